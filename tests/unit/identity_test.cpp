/*
 * Checks the identity store from outside, by what it returns and by the bytes it leaves on disk.
 * The fixture gives a test its own application data folder; a test plants a file or an obstacle
 * there, calls a load, a save or a name setter, then compares the returned record with the file
 * read back raw. The helper that builds the expected text leaves version, platform and role empty,
 * so a stored build value shows up as a mismatch. Damaged files, blocked saves and parallel loads
 * are judged by one question: does the device ID survive, or is a new one made?
 */
#include "identity.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "paths.hpp"
#include "profile.hpp"
#include "test_env.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// Expected in the Platform field of loaded records. The choice falls at compile time, and a build
// for anything but Windows expects "linux".
constexpr const char* platformName = "windows";
#else
constexpr const char* platformName = "linux";
#endif

// The file exactly as the shell writes it, for texts that need no escapes.
std::string layout(const std::string& id, const std::string& name) {
    // The comparison is byte for byte, so the two-space indent, the member order and the lack of a
    // final newline are all part of the contract. Nothing is escaped here: a caller whose name
    // needs escapes passes it already escaped.
    return "{\n  \"deviceId\": \"" + id + "\",\n  \"name\": \"" + name +
           "\",\n  \"version\": \"\",\n  \"platform\": \"\",\n  \"role\": \"\"\n}";
}

// Accepts "win-" plus 32 lowercase hex digits, 4 + 32 = 36 characters. The prefix is the same on
// Linux. The size is tested first, so substr(4) cannot throw on a short string.
bool isNewDeviceID(const std::string& id) {
    if (id.size() != 36 || id.rfind("win-", 0) != 0) return false;
    for (char c : id.substr(4))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Counts copies, not bytes: 40 copies of a two-byte character give 80 bytes. Whole strings are
// appended, so a multi-byte character is not split.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Every test gets an application data folder of its own; nothing reaches the real profile.
class IdentityStore : public ::testing::Test {
protected:
    // The folder carries the name of the running test. Asking for the current test works here
    // because GoogleTest constructs the fixture anew for a test that has already begun.
    IdentityStore()
        : appData("identity-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())),
          root(appData.root()) {}

    // Asks the store for the path instead of building it, which also creates the role's folder. A
    // test that needs the folder absent must therefore not call this between removing it and
    // loading.
    fs::path file(std::string_view role = "client") { return fs::path(identity::identityPathFor(role)); }
    // Replaces the whole file. Binary mode keeps Windows from turning \n into \r\n, and the
    // temporary stream closes at the end of its statement, so the bytes are there before the next
    // load.
    void put(const std::string& bytes) {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    // An absent file gives nullopt and an empty one gives an empty string, so a comparison can
    // tell them apart. Binary mode again, because the expected text is compared byte for byte.
    static std::optional<std::string> contents(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // What the role's folder holds: identity.json alone, once a save is done with.
    std::vector<std::string> folderEntries(std::string_view role = "client") {
        // Directory order is unspecified, which does not matter while one name is expected. A
        // temporary file left behind by a save would appear as a second entry and fail the
        // comparison.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(file(role).parent_path()))
            names.push_back(e.path().filename().string());
        return names;
    }

    // Must stay declared before root: members are initialised in declaration order, and root takes
    // its value from this one.
    ScopedAppData appData;
    fs::path root;
};

TEST_F(IdentityStore, FirstLoadMakesTheFileAndLaterLoadsKeepIt) {
    EXPECT_EQ(identity::identityPath(),
              paths::join({root.string(), "Vellamoria", "Client", "identity.json"}));
    fs::remove_all(root / "Vellamoria");  // identityPath made the folder; a load must too

    identity::Identity first = identity::loadIdentity();
    EXPECT_TRUE(isNewDeviceID(first.DeviceID)) << first.DeviceID;
    EXPECT_EQ(first.Name, "");
    EXPECT_EQ(first.Version, profile::version);
    EXPECT_EQ(first.Platform, platformName);
    EXPECT_EQ(first.Role, "client");
    EXPECT_EQ(contents(file()), layout(first.DeviceID, ""));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"identity.json"});
    // Owner read and write only; on Windows that only means: not read-only.
    fs::perms mode = fs::status(file()).permissions();
#ifdef _WIN32
    EXPECT_NE(mode & fs::perms::owner_write, fs::perms::none);
#else
    // The mask drops the set-ID and sticky bits, so exactly 0600 is required of the remaining
    // permissions: any access for group or others fails.
    EXPECT_EQ(mode & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif

    // Read again, not rewritten: a compact copy of the same values stays compact.
    put("{\"deviceId\":\"" + first.DeviceID + "\",\"name\":\"\"}");
    identity::Identity second = identity::loadIdentity();
    EXPECT_EQ(second.DeviceID, first.DeviceID);
    // The planted text lacks three members and all white space. Any save during the load would
    // have turned it into the five-member layout, so equality proves that none took place.
    EXPECT_EQ(contents(file()), "{\"deviceId\":\"" + first.DeviceID + "\",\"name\":\"\"}");

    // A deleted folder is made again, and the workstation is then a new device.
    fs::remove_all(root / "Vellamoria");
    identity::Identity third = identity::loadIdentity();
    EXPECT_TRUE(isNewDeviceID(third.DeviceID));
    // The ID lives in the file alone: if the store kept a copy in memory, the third load would
    // return the first ID again.
    EXPECT_NE(third.DeviceID, first.DeviceID);
    EXPECT_EQ(contents(file()), layout(third.DeviceID, ""));
}

// Whatever is put under the file's name in place of a small regular file counts as damaged:
// the load neither blocks nor reads without end, and a new device ID takes its place.
TEST_F(IdentityStore, OnlyASmallRegularFileIsRead) {
    const std::string id = "win-0123456789abcdef0123456789abcdef";
    // Exactly the most that is read, then one byte more: white space after the value.
    const std::string largest = layout(id, "") + std::string(64 * 1024 - layout(id, "").size(), ' ');
    // The padding brings the text to 64 * 1024 = 65536 bytes. White space after the value is
    // valid, so the ID must come back.
    put(largest);
    EXPECT_EQ(identity::loadIdentity().DeviceID, id);
    // 65537 bytes, and still well-formed JSON. Only the size can be the reason for rejecting it.
    put(largest + " ");
    identity::Identity fromLarger = identity::loadIdentity();
    EXPECT_TRUE(isNewDeviceID(fromLarger.DeviceID) && fromLarger.DeviceID != id) << fromLarger.DeviceID;
    EXPECT_EQ(contents(file()), layout(fromLarger.DeviceID, ""));
#ifndef _WIN32
    struct Planted {
        const char* what;
        std::function<void(const fs::path&)> plant;
    };
    // A valid identity file outside the store's folder. A load that followed the link to it would
    // return the known ID, which the check after the load rejects.
    const fs::path kept = root / "elsewhere.json";
    std::ofstream(kept, std::ios::binary) << layout(id, "Kasse 1");
    const Planted planted[] = {
        {"a FIFO nobody writes to", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"a link to another file", [&](const fs::path& p) { fs::create_symlink(kept, p); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const Planted& c : planted) {
        // Clears what the previous round left, be it a file, a link or a folder. remove_all
        // deletes a link itself and not its target, so the linked file survives.
        fs::remove_all(file());
        c.plant(file());
        // A load that blocks or reads without end never comes back: run it aside and wait.
        auto load = std::async(std::launch::async, [] { return identity::loadIdentity(); });
        if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << c.what << ": the load did not come back";
            // Unblock it (a writer for the FIFO; the link is then removed) so the test can end.
            std::ofstream(file()) << "";
            // The load must have ended before the next round changes the path under it. Its result
            // is not looked at, since the failure is already recorded.
            load.wait();
            continue;
        }
        identity::Identity loaded = load.get();
        EXPECT_TRUE(isNewDeviceID(loaded.DeviceID) && loaded.DeviceID != id)
            << c.what << ": " << loaded.DeviceID;
        // A folder may stay where it is, as long as the load still returned a new ID. For the
        // other cases symlink_status looks at the entry itself: plain status would follow a link
        // left in place and report its target as a regular file.
        if (!fs::is_directory(file())) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file()))) << c.what << ": not replaced";
        }
    }
    EXPECT_EQ(contents(kept), layout(id, "Kasse 1"));  // what a link pointed at is left alone
#endif
}

// Runs a table of file texts through a load. A case with an expected ID must leave the file
// untouched; one without must end with a new ID saved together with whatever name could be read.
TEST_F(IdentityStore, ReadingRules) {
    const std::string id = "win-00112233445566778899aabbccddeeff";
    const std::string written = layout(id, "Kasse 1");
    // Has outer spaces, an inner run of spaces and more than 40 characters, all of which setName
    // would change. A load must return it unaltered.
    const std::string longName = "  Kasse   mit einem Namen, der l\xC3\xA4nger als vierzig Zeichen ist ";
    struct Case {
        const char* what;
        std::optional<std::string> file;  // nullopt: no file
        std::optional<std::string> id;    // nullopt: a new ID is made and saved with the name
        std::string name;
    };
    // Two kinds of damage differ in cost. If the text as a whole is unacceptable (syntax error,
    // byte-order mark, bad UTF-8, trailing text, no object at the top), ID and name are both lost.
    // If only deviceId is unusable, the name is kept. A value that is not text counts as absent:
    // with deviceId null and DEVICEID "upper", the result is "upper". The ping answer reader
    // differs here, as an exact null name there yields an empty name.
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt, ""},
        {"the file as written", written, id, "Kasse 1"},
        {"an ID of any form, compact file", R"({"deviceId":"my id","name":"Bar"})", "my id", "Bar"},
        {"a stored name is used as it is", R"({"deviceId":"a","name":")" + longName + "\"}", "a", longName},
        {"white space after the object", written + "\n\t \r\n", id, "Kasse 1"},
        {"empty file", "", std::nullopt, ""},
        {"byte-order mark", "\xEF\xBB\xBF" + written, std::nullopt, ""},
        {"text after the object", written + "x", std::nullopt, ""},
        {"a second value", written + "{}", std::nullopt, ""},
        {"syntax error", R"({"deviceId":"a","name":"b",})", std::nullopt, ""},
        {"comment", R"({"deviceId":"a" /* x */,"name":"b"})", std::nullopt, ""},
        {"not UTF-8", "{\"deviceId\":\"a\",\"name\":\"K\xE4se\"}", std::nullopt, ""},
        {"array", R"([{"deviceId":"a","name":"b"}])", std::nullopt, ""},
        {"null", "null", std::nullopt, ""},
        {"a text", "\"" + id + "\"", std::nullopt, ""},
        {"deviceId null", R"({"deviceId":null,"name":"Kasse 1"})", std::nullopt, "Kasse 1"},
        {"deviceId a number", R"({"deviceId":42,"name":"Kasse 1"})", std::nullopt, "Kasse 1"},
        {"deviceId empty", R"({"deviceId":"","name":"Kasse 1"})", std::nullopt, "Kasse 1"},
        {"deviceId an object", R"({"deviceId":{"id":"a"},"name":"Kasse 1"})", std::nullopt, "Kasse 1"},
        {"deviceId missing", R"({"name":"Kasse 1"})", std::nullopt, "Kasse 1"},
        {"name a number", R"({"deviceId":"a","name":7})", "a", ""},
        {"name a list", R"({"deviceId":"a","name":["x"]})", "a", ""},
        {"name true, first", R"({"name":true,"deviceId":"a"})", "a", ""},
        {"exact key beats a case variant after it", R"({"deviceId":"exact","DEVICEID":"upper"})", "exact",
         ""},
        {"exact key beats a case variant before it", R"({"DEVICEID":"upper","deviceId":"exact"})", "exact",
         ""},
        {"case variants alone count", R"({"DeviceID":"folded","NAME":"Kasse"})", "folded", "Kasse"},
        {"of two case variants the later", R"({"DEVICEID":"first","DeviceId":"second"})", "second", ""},
        {"an exact null leaves the case variant", R"({"deviceId":null,"DEVICEID":"upper"})", "upper", ""},
        {"an escaped key is the same key", R"({"device\u0049d":"escaped"})", "escaped", ""},
        {"a later duplicate wins", R"({"deviceId":"1","name":"eins","deviceId":"2","name":"zwei"})", "2",
         "zwei"},
        {"a later null or number is skipped", R"({"deviceId":"1","deviceId":null,"name":"eins","name":5})",
         "1", "eins"},
        {"unknown and nested members",
         R"({"x":{"deviceId":"n","name":"n"},"deviceId":"a","l":[{"name":"n"}],"name":"b","f":1.5})", "a",
         "b"},
        {"only nested", R"({"x":{"deviceId":"nested"}})", std::nullopt, ""},
        {"edited version, platform and role",
         R"({"deviceId":"a","name":"","version":"9.9","platform":"mac","role":"root"})", "a", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the "no file" case, or any later one, could see the file of an earlier
        // round.
        fs::remove_all(root / "Vellamoria");
        if (c.file) put(*c.file);
        identity::Identity got = identity::loadIdentity();
        EXPECT_EQ(got.Name, c.name);
        EXPECT_EQ(got.Version, profile::version);
        EXPECT_EQ(got.Platform, platformName);
        EXPECT_EQ(got.Role, "client");
        if (c.id) {
            EXPECT_EQ(got.DeviceID, *c.id);
            EXPECT_EQ(contents(file()), c.file);  // nothing to save: left as it was
        } else {
            EXPECT_TRUE(isNewDeviceID(got.DeviceID)) << got.DeviceID;
            // The name goes into the expected text unescaped. That works because the cases without
            // an ID expect either an empty name or "Kasse 1".
            EXPECT_EQ(contents(file()), layout(got.DeviceID, c.name));
        }
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"identity.json"});
    }
}

TEST_F(IdentityStore, FileLayoutAndEscapes) {
    identity::Identity record;
    record.DeviceID = "win-\"id\"";
    // Covers the groups that are written differently: markup characters, quote and backslash,
    // control characters with and without a short escape, DEL, the two Unicode line separators,
    // and ordinary non-ASCII text.
    record.Name =
        "<b>Kasse</b> & \"Bar\" \\ \n\r\t\b\f\x01\x1f\x7f \u2028\u2029 Gr\u00fc\u00dfe \u2013 \U0001F37D";
    record.Version = "9.9";  // never stored, whatever the record holds
    record.Platform = "mac";
    record.Role = "root";
    // Saving directly bypasses the name clean-up in setName, so the line breaks, tabs and control
    // characters reach the file.
    identity::saveIdentity(record);
    EXPECT_EQ(contents(file()),
              "{\n"
              "  \"deviceId\": \"win-\\\"id\\\"\",\n"
              "  \"name\": \"\\u003cb\\u003eKasse\\u003c/b\\u003e \\u0026 \\\"Bar\\\" \\\\ "
              "\\n\\r\\t\\b\\f\\u0001\\u001f\x7f \\u2028\\u2029 Gr\u00fc\u00dfe \u2013 \U0001F37D\",\n"
              "  \"version\": \"\",\n"
              "  \"platform\": \"\",\n"
              "  \"role\": \"\"\n"
              "}");
    identity::Identity back = identity::loadIdentity();
    EXPECT_EQ(back.DeviceID, record.DeviceID);
    EXPECT_EQ(back.Name, record.Name);
}

TEST_F(IdentityStore, NameWithMarkupCharactersRoundTrips) {
    identity::Identity got = identity::setName("Kasse <1> & Bar");
    EXPECT_EQ(got.Name, "Kasse <1> & Bar");
    // The escapes are spelled out by hand because layout adds none. They exist in the file only:
    // the returned and the reloaded name hold the plain characters.
    EXPECT_EQ(contents(file()), layout(got.DeviceID, "Kasse \\u003c1\\u003e \\u0026 Bar"));
    EXPECT_EQ(identity::loadIdentity().Name, "Kasse <1> & Bar");
}

TEST_F(IdentityStore, NamesAreSingleSpacedAndCutAt40CodePoints) {
    const std::string a39 = repeat("a", 39), a40 = repeat("a", 40);
    struct Case {
        const char* what;
        std::string in;
        std::string stored;
    };
    const Case cases[] = {
        {"outer spaces, inner run", "  Kasse   1  ", "Kasse 1"},
        {"every kind of white space",
         "\tKasse\n\v\f\r1\u0085\u00a0\u16802\u2000\u200a3\u2028\u2029\u202f4\u205f\u30005 ",
         "Kasse 1 2 3 4 5"},
        {"look-alikes that are no white space", "a\u200bb\u180ec\ufeffd", "a\u200bb\u180ec\ufeffd"},
        {"exactly 40", a40, a40},
        {"41 ASCII", a40 + "b", a40},
        {"40 two-byte characters, 80 bytes", repeat("\u00e4", 40), repeat("\u00e4", 40)},
        {"41 two-byte characters", repeat("\u00e4", 41), repeat("\u00e4", 40)},
        {"four-byte characters count once", repeat("\U0001F37D", 41), repeat("\U0001F37D", 40)},
        {"a cut on a space keeps it", a39 + " bcd", a39 + " "},
        {"white space is collapsed before counting", "   " + a39 + "     b", a39 + " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A name once stored is not replaced, so without a fresh profile the later cases would all
        // get the name from the first one.
        fs::remove_all(root / "Vellamoria");
        identity::Identity got = identity::setName(c.in);
        EXPECT_EQ(got.Name, c.stored);
        EXPECT_EQ(identity::loadIdentity().Name, c.stored);
    }
}

TEST_F(IdentityStore, NoNameFromEmptyOrWhiteSpaceAndThenOnlyOnce) {
    identity::Identity first = identity::loadIdentity();
    // All three are empty once white space is removed; U+3000 is the ideographic space. Such a
    // call must not use up the single chance to set a name, which the next call after the loop
    // proves.
    for (const char* empty : {"", " \t\n ", "\u3000"}) {
        SCOPED_TRACE(empty);
        identity::Identity got = identity::setName(empty);
        EXPECT_EQ(got.DeviceID, first.DeviceID);
        EXPECT_EQ(got.Name, "");
        EXPECT_EQ(contents(file()), layout(first.DeviceID, ""));
    }
    EXPECT_EQ(identity::setName(" Kasse  1 ").Name, "Kasse 1");
    const std::string named = layout(first.DeviceID, "Kasse 1");
    EXPECT_EQ(contents(file()), named);
    // A second name is dropped without an error. The caller learns of it only from the returned
    // record, which still carries the first name.
    identity::Identity again = identity::setName("Kasse 2");
    EXPECT_EQ(again.DeviceID, first.DeviceID);
    EXPECT_EQ(again.Name, "Kasse 1");
    EXPECT_EQ(contents(file()), named);
}

TEST_F(IdentityStore, FreshProfileGetsAnIDAndTheNameInOneCall) {
    identity::Identity got = identity::setName("Kasse 1");
    EXPECT_TRUE(isNewDeviceID(got.DeviceID)) << got.DeviceID;
    EXPECT_EQ(got.Name, "Kasse 1");
    EXPECT_EQ(contents(file()), layout(got.DeviceID, "Kasse 1"));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"identity.json"});
}

TEST_F(IdentityStore, OnlyTheClientRoleSetsAName) {
    // The role is compared with case: "Client" is not "client" and may not set a name either.
    for (const char* role : {"admin", "root", "Client"}) {
        SCOPED_TRACE(role);
        identity::Identity got = identity::setNameFor(role, "Kasse 1");
        EXPECT_TRUE(isNewDeviceID(got.DeviceID)) << got.DeviceID;
        EXPECT_EQ(got.Name, "");
        EXPECT_EQ(got.Role, role);
        EXPECT_EQ(contents(file(role)), layout(got.DeviceID, ""));
        // The refused name still left a saved identity behind, so a second call finds the same ID
        // instead of making another.
        EXPECT_EQ(identity::setNameFor(role, "Kasse 2").DeviceID, got.DeviceID);
    }
    // Each role keeps an identity of its own.
    EXPECT_TRUE(fs::exists(root / "Vellamoria" / "Admin" / "identity.json"));
    EXPECT_NE(identity::loadIdentityFor("admin").DeviceID, identity::loadIdentityFor("root").DeviceID);
}

TEST_F(IdentityStore, BuildValuesAreNeverStored) {
    // The short ID "win-a" is deliberate: a stored ID is kept whatever its form, and the save
    // below must carry it over while blanking the three build values.
    put(R"({"deviceId":"win-a","name":"","version":"9.9","platform":"mac","role":"root"})");
    identity::Identity got = identity::loadIdentity();
    EXPECT_EQ(got.Version, profile::version);
    EXPECT_EQ(got.Platform, platformName);
    EXPECT_EQ(got.Role, "client");
    identity::setName("Kasse 1");
    EXPECT_EQ(contents(file()), layout("win-a", "Kasse 1"));
}

// Where the folder should be there is a file: nothing can be read or written there, for
// root as for anyone.
TEST_F(IdentityStore, UnwritableFolderGivesANewIDEveryTime) {
    fs::create_directories(root / "Vellamoria");
    // A regular file now has the name the role's folder needs, so creating that folder fails.
    // Taking away permissions would not stop root, this does.
    std::ofstream(root / "Vellamoria" / "Client") << "in the way";
    std::set<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        identity::Identity got = identity::loadIdentity();
        EXPECT_TRUE(isNewDeviceID(got.DeviceID)) << got.DeviceID;
        ids.insert(got.DeviceID);
    }
    // A set drops duplicates, so three entries mean three different IDs: with nothing stored, one
    // load cannot know what the previous one returned.
    EXPECT_EQ(ids.size(), 3u);
    identity::Identity named = identity::setName("Kasse 1");
    EXPECT_TRUE(isNewDeviceID(named.DeviceID));
    EXPECT_EQ(named.Name, "");  // the final reload shows that the name did not stick
    EXPECT_EQ(contents(root / "Vellamoria" / "Client"), "in the way");
}

// A save that cannot finish must leave the previous file byte for byte: a damaged file
// would cost the workstation its device ID and its name at the next load.
TEST_F(IdentityStore, FailedSaveLeavesThePreviousFile) {
    const std::string before = layout("win-00112233445566778899aabbccddeeff", "");
    put(before);
#ifdef _WIN32
    // Held open without delete sharing: Windows refuses to replace the file.
    HANDLE held = CreateFileW(file().wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // Without the open handle the save would succeed and the test would prove nothing, so it stops
    // here.
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    identity::Identity got = identity::setName("Kasse 1");
    CloseHandle(held);
#else
    // Files may not grow past 16 bytes: the new text cannot be written in full.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 16;
    // Must come before the limit is set: by default SIGXFSZ ends the process. Ignored, it lets the
    // oversized write fail with an error that the save can handle.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    identity::Identity got = identity::setName("Kasse 1");
    // The limit holds for the whole process, including any log file of the test run, so it is
    // lifted before the first check can report something. The signal handler follows once no write
    // can exceed the limit.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
#endif
    EXPECT_EQ(got.DeviceID, "win-00112233445566778899aabbccddeeff");
    EXPECT_EQ(got.Name, "");
    EXPECT_EQ(contents(file()), before);
    // The half-written text must be gone too, not just kept out of the real file.
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"identity.json"});
    // Once the obstacle is gone the name can still be set.
    EXPECT_EQ(identity::setName("Kasse 1").Name, "Kasse 1");
}

TEST_F(IdentityStore, LoadsAtTheSameTimeAgreeOnOneID) {
    // Sized up front, so the vector does not reallocate while the threads hold references to its
    // elements. Each thread writes one element of its own, which needs no lock, and the joins come
    // before the first read.
    std::vector<std::string> ids(8);
    std::vector<std::thread> threads;
    for (std::string& id : ids) threads.emplace_back([&id] { id = identity::loadIdentity().DeviceID; });
    for (std::thread& t : threads) t.join();
    for (const std::string& id : ids) EXPECT_EQ(id, ids[0]);
    // Agreement in memory is not enough: the ID that the loads returned must also be the one in
    // the file, or the next start would be a different device.
    EXPECT_EQ(contents(file()), layout(ids[0], ""));
}

}  // namespace
