#include "file_export.hpp"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base64.hpp"
#include "links.hpp"
#include "paths.hpp"
#include "platform/platform.hpp"
#include "test_env.hpp"
#include "text.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// ---- names -----------------------------------------------------------------------------

struct NameCase {
    const char* suggested;
    const char* saved;
};

TEST(ExportName, SameRulesOnEveryPlatform) {
    const NameCase cases[] = {
        {"report.pdf", "report.pdf"},
        {"a<b>:c?.pdf", "a_b_c_.pdf"},  // ">:" in a row is one run
        {"a**??b|\"x.pdf", "a_b_x.pdf"},
        {"../../x.pdf", "x.pdf"},
        {"..\\..\\x.pdf", "x.pdf"},
        {"C:\\Users\\kasse\\x.pdf", "x.pdf"},
        {"/home/kasse/x.pdf", "x.pdf"},
        {"x.pdf/", "x.pdf"},
        {"x.pdf\\\\", "x.pdf"},
        {"C:report.pdf", "report.pdf"},
        {"?:report.pdf", "report.pdf"},  // a drive is any byte before the colon
        {"ab:c.pdf", "ab_c.pdf"},
        {"", "Vellamoria.pdf"},
        {".", "Vellamoria.pdf"},
        {"x/.", "Vellamoria.pdf"},
        {"/", "_"},
        {"\\/\\", "_"},
        {"C:", "_"},
        {"Report.PDF", "Report.PDF"},
        {"..", ".."},
        {"   ", "   "},
        {"a.pdf. ", "a.pdf. "},
        {"CON", "CON"},
        {"a\x01\x1f"
         "b.pdf",
         "a_b.pdf"},
        {"tab\there.pdf", "tab_here.pdf"},
        {"del\x7f.pdf", "del\x7f.pdf"},
        {"Bestellübersicht – März.pdf", "Bestellübersicht – März.pdf"},
        // Shares and device paths: the volume goes as a whole.
        {"\\\\server\\share\\x.pdf", "x.pdf"},
        {"//server/share/x.pdf", "x.pdf"},
        {"\\\\server\\share", "_"},
        {"\\\\server", "_"},
        {"\\\\.\\C:\\x.pdf", "x.pdf"},
        {"\\\\?\\C:\\x.pdf", "x.pdf"},
        {"\\??\\C:\\x.pdf", "x.pdf"},
        {"//./C:/x.pdf", "x.pdf"},
        {"\\\\.\\PIPE", "_"},
        {"\\\\.", "_"},
        {"\\\\.\\UNC\\host\\share", "_"},
        {"\\\\?\\unc\\host\\share\\x.pdf", "x.pdf"},
        {"\\\\.x\\share", "_"},  // ".x" is a host name, not a device
        {"\\??x.pdf", "_x.pdf"},
    };
    for (const NameCase& c : cases) EXPECT_EQ(file_export::exportName(c.suggested), c.saved) << c.suggested;
}

// ---- base64 ------------------------------------------------------------------------------

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(gen() & 0xFF);
    return out;
}

struct Base64Case {
    std::string text;
    std::optional<std::string> bytes;  // or the error's offset
    long offset = -1;
};

TEST(Base64, DecodesOrNamesTheFirstBadByte) {
    const Base64Case cases[] = {
        {"", std::string()},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TR==", "M"},  // leftover bits of a padded group are not looked at
        {"TWFuTWE=", "ManMa"},
        {"TW\nFu", "Man"},
        {"\r\nTWFu\r\n", "Man"},
        {"TQ=\r\n=", "M"},
        {"TQ==\n\n", "M"},
        {"%%%", std::nullopt, 0},
        {"data:application/pdf;base64,JVBERg==", std::nullopt, 4},
        {"TWF", std::nullopt, 0},  // a last group that stops short: where it began
        {"TWFuTQ", std::nullopt, 4},
        {"TWFuT", std::nullopt, 4},
        {"TQ=", std::nullopt, 3},  // the second pad is missing: the text's length
        {"TQ=\n", std::nullopt, 4},
        {"=AAA", std::nullopt, 0},
        {"T===", std::nullopt, 1},
        {"TQ=A", std::nullopt, 2},
        {"TQ==TWFu", std::nullopt, 4},  // nothing but line breaks after the padding
        {"TWE=\nx", std::nullopt, 5},
        {"TWE==", std::nullopt, 4},
        {"TW Fu", std::nullopt, 2},
        {std::string("TW\0u", 4), std::nullopt, 2},
        {"TWFu\xC3\xA4", std::nullopt, 4},
        {"TWFu-_==", std::nullopt, 4},  // the URL alphabet is not this one
    };
    for (const Base64Case& c : cases) {
        Result<std::string> r = file_export::decodeBase64(c.text);
        if (c.bytes) {
            EXPECT_TRUE(r.ok()) << c.text << ": " << r.Error;
            EXPECT_EQ(r.Value, *c.bytes) << c.text;
        } else {
            EXPECT_EQ(r.Error, "illegal base64 data at input byte " + std::to_string(c.offset)) << c.text;
        }
    }
}

TEST(Base64, RoundTripsEveryLengthAndLineWrapping) {
    for (std::size_t n = 0; n < 70; ++n) {
        std::string bytes = randomBytes(n, static_cast<unsigned>(n));
        Result<std::string> r = file_export::decodeBase64(base64Encode(bytes));
        ASSERT_TRUE(r.ok()) << n << ": " << r.Error;
        EXPECT_EQ(r.Value, bytes) << n;
    }
    // A PDF as mail programs and other encoders wrap it: lines of 76, CR LF or LF.
    std::string bytes = randomBytes(100000, 7);
    std::string plain = base64Encode(bytes);
    for (const char* eol : {"\n", "\r\n"}) {
        std::string wrapped;
        for (std::size_t i = 0; i < plain.size(); i += 76) wrapped += plain.substr(i, 76) + eol;
        Result<std::string> r = file_export::decodeBase64(wrapped);
        ASSERT_TRUE(r.ok()) << r.Error;
        EXPECT_EQ(r.Value, bytes);
    }
}

// Long texts go through a quicker path than the tail; a bad byte must be named at the same
// offset wherever it sits, whatever else is broken after it.
TEST(Base64, BadByteAnywhereInALongTextIsNamedExactly) {
    const std::string good = base64Encode(randomBytes(300, 3));
    for (std::size_t at = 0; at < good.size(); ++at) {
        for (char bad : {'*', '=', '\x80'}) {
            std::string text = good;
            text[at] = bad;
            text += "%%";
            Result<std::string> r = file_export::decodeBase64(text);
            // A pad where one may stand ends the data there; the garbage after it is named.
            std::size_t expected = at;
            if (bad == '=' && at % 4 == 3) expected = at + 1;
            if (bad == '=' && at % 4 == 2) expected = at;  // "==" due; the next is no pad
            ASSERT_EQ(r.Error, "illegal base64 data at input byte " + std::to_string(expected))
                << "byte " << at << " = " << int(static_cast<unsigned char>(bad));
        }
    }
}

// The wide path (where the processor has one) and the plain one must agree on everything:
// every byte value at every place of a block, line breaks and padding around blocks.
TEST(Base64, WidePathAgreesWithThePlainOne) {
    const auto both = [](const std::string& text) {
        file_export::useAvx2 = false;
        Result<std::string> plain = file_export::decodeBase64(text);
        file_export::useAvx2 = true;
        Result<std::string> wide = file_export::decodeBase64(text);
        EXPECT_EQ(plain.Error, wide.Error) << text;
        EXPECT_EQ(plain.Value, wide.Value) << text;
        return plain;
    };
    const std::string good = base64Encode(randomBytes(96, 5));  // 128 characters, four blocks
    ASSERT_EQ(both(good).Value, randomBytes(96, 5));
    for (int b = 0; b < 256; ++b) {
        for (std::size_t at : {0, 1, 2, 3, 17, 31, 32, 45, 63, 127}) {
            std::string text = good;
            text[at] = static_cast<char>(b);
            Result<std::string> r = both(text);
            const bool alphabet = std::isalnum(b) || b == '+' || b == '/';
            if (alphabet && b < 128) {
                EXPECT_TRUE(r.ok()) << b << " at " << at;
            } else if (b != '=') {
                // A line break leaves the last group a character short; anything else is named.
                const bool lineBreak = b == '\n' || b == '\r';
                EXPECT_EQ(r.Error.rfind("illegal base64 data at input byte ", 0), 0u) << b << " at " << at;
                if (!lineBreak) {
                    EXPECT_EQ(r.Error, "illegal base64 data at input byte " + std::to_string(at));
                }
            }
        }
    }
    std::string bytes = randomBytes(300000, 9), plain = base64Encode(bytes);
    for (std::size_t width : {76, 64, 33, 5}) {
        std::string wrapped;
        for (std::size_t i = 0; i < plain.size(); i += width) wrapped += plain.substr(i, width) + "\r\n";
        EXPECT_EQ(both(wrapped).Value, bytes) << width;
    }
    EXPECT_EQ(both(plain + "\n%").Error,
              "illegal base64 data at input byte " + std::to_string(plain.size() + 1));
}

// A large document is decoded and written a piece at a time; whatever the piece size, the
// pieces must join to exactly what the whole decode gives, errors included, with no piece
// larger than its bound. Small sizes put boundaries inside groups, line breaks and padding.
TEST(Base64, PiecesJoinToTheWholeDecodeWhereverTheyBreak) {
    const std::string plain = base64Encode(randomBytes(301, 13));  // ends in "="
    std::string wrapped;
    for (std::size_t i = 0; i < plain.size(); i += 7) wrapped += plain.substr(i, 7) + "\r\n";
    const std::string texts[] = {
        "",
        "QQ==",
        "QUI=\r\n",
        "QQ=\r\n=",
        "\r\n\r\n\r\nQUJD\r\n\r\n",
        plain,
        wrapped,
        base64Encode(randomBytes(3000, 17)),
        plain.substr(0, 100) + "*" + plain.substr(101),   // bad byte mid-text
        plain + "QQ",                                     // a group cut short at the end
        plain.substr(0, plain.size() - 1) + "=" + "\n%",  // something after the padding
    };
    const std::size_t before = file_export::pieceSize;
    for (bool avx2 : {false, true}) {
        file_export::useAvx2 = avx2;
        for (std::size_t size : {1, 2, 3, 4, 5, 7, 8, 31, 32, 33, 100, 1 << 20}) {
            file_export::pieceSize = size;
            for (const std::string& text : texts) {
                Result<std::string> whole = file_export::decodeBase64(text);
                file_export::Base64Pieces pieces(text);
                std::string joined;
                std::size_t count = 0;
                for (std::string_view piece; pieces.next(piece); ++count) {
                    EXPECT_LE(piece.size(), size / 4 * 3 + 3) << "piece size " << size;
                    joined += piece;
                }
                EXPECT_EQ(pieces.error(), whole.Error) << "piece size " << size << ": " << text.substr(0, 40);
                if (whole.ok()) {
                    EXPECT_EQ(joined, whole.Value) << "piece size " << size << ": " << text.substr(0, 40);
                }
                if (size == 1 << 20 && whole.ok() && !text.empty()) { EXPECT_EQ(count, 1u); }
            }
        }
    }
    file_export::pieceSize = before;
    file_export::useAvx2 = true;
}

// ---- saving ------------------------------------------------------------------------------

std::optional<std::string> contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A Documents folder of the test's own, and a recorder file for whatever would be opened.
class Saving : public ::testing::Test {
protected:
    Saving() : documents(root / "Eigene Dateien"), record(root / "opened.jsonl") {
        fs::create_directories(documents);
        recordEnv.emplace("VELLAMORIA_OPEN_RECORD", record.string());
    }
    ~Saving() override { recordEnv.reset(); }

    std::vector<std::string> opened() const {
        std::vector<std::string> out;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line).get<std::string>());
        return out;
    }
    Result<file_export::SaveResult> save(const std::string& name, const std::string& bytes) {
        return file_export::saveFileIn(documents.string(), name, base64Encode(bytes));
    }
    std::string exportPath(const std::string& name = "") const {
        return paths::join({documents.string(), "Vellamoria", name});
    }

    ScratchDir scratch{"export"};
    const fs::path& root = scratch.path();
    fs::path documents, record;
    std::optional<ScopedEnv> recordEnv;
};

// Written a piece at a time: the file is whole and exact across many pieces, and a bad byte
// near the end still leaves nothing on the disk (the text is read through before writing).
TEST_F(Saving, LargeDocumentsAreWrittenInPiecesAndCheckedFirst) {
    const std::size_t before = file_export::pieceSize;
    file_export::pieceSize = 4096 + 3;  // boundaries off the group grid
    const std::string pdf = "%PDF-1.7\n" + randomBytes(200000, 19) + "\n%%EOF\n";
    Result<file_export::SaveResult> r = save("gross.pdf", pdf);
    ASSERT_TRUE(r.ok()) << r.Error;
    EXPECT_EQ(contents(r.Value.Path), pdf);

    std::string text = base64Encode(randomBytes(200000, 23));
    text[text.size() - 10] = '*';
    Result<file_export::SaveResult> bad = file_export::saveFileIn(documents.string(), "kaputt.pdf", text);
    EXPECT_EQ(bad.Error, "illegal base64 data at input byte " + std::to_string(text.size() - 10));
    EXPECT_FALSE(fs::exists(exportPath("kaputt.pdf")));
    file_export::pieceSize = before;
}

TEST_F(Saving, WritesTheBytesAndOpensAPdfOrElseTheFolder) {
    std::string pdf = "%PDF-1.4\n" + randomBytes(5000, 11) + "\n%%EOF\n";
    Result<file_export::SaveResult> r = save("Rechnung 2026/12.pdf", pdf);
    ASSERT_TRUE(r.ok()) << r.Error;
    EXPECT_EQ(r.Value.Path, exportPath("12.pdf"));
    EXPECT_EQ(contents(r.Value.Path), pdf);
    const std::string json = nlohmann::ordered_json(r.Value).dump();
    EXPECT_EQ(json, "{\"ok\":true,\"path\":" + nlohmann::json(r.Value.Path).dump() + "}");

    ASSERT_TRUE(save("Report.PDF", "x").ok());
    ASSERT_TRUE(save(".pdf", "x").ok());
    ASSERT_TRUE(save("liste.csv", "a;b\n").ok());
    ASSERT_TRUE(save("", "").ok());
    EXPECT_EQ(contents(exportPath("Vellamoria.pdf")), "");
    std::vector<std::string> expected = {exportPath("12.pdf"), exportPath("Report.PDF"), exportPath(".pdf"),
                                         exportPath(), exportPath("Vellamoria.pdf")};
    EXPECT_EQ(opened(), expected);
}

TEST_F(Saving, SameNameAgainOverwrites) {
    ASSERT_TRUE(save("x.pdf", std::string(10000, 'a')).ok());
    ASSERT_TRUE(save("sub/x.pdf", "short").ok());
    EXPECT_EQ(contents(exportPath("x.pdf")), "short");
}

TEST_F(Saving, BadContentLeavesNoTrace) {
    Result<file_export::SaveResult> r =
        file_export::saveFileIn(documents.string(), "x.pdf", "data:application/pdf;base64,AAAA");
    EXPECT_EQ(r.Error, "illegal base64 data at input byte 4");
    EXPECT_FALSE(fs::exists(exportPath()));
    EXPECT_TRUE(opened().empty());
}

TEST_F(Saving, FailuresNameTheStepAndThePath) {
    // ".." is the Documents folder itself: it cannot be opened as a file, but the export
    // folder has been made on the way.
    Result<file_export::SaveResult> up = save("..", "x");
    EXPECT_EQ(up.Error.rfind("open " + documents.string() + ": ", 0), 0u) << up.Error;
    EXPECT_GT(up.Error.size(), ("open " + documents.string() + ": ").size());
    EXPECT_TRUE(fs::is_directory(exportPath()));

    // A folder of that name in the way.
    fs::create_directories(exportPath("busy.pdf"));
    Result<file_export::SaveResult> folder = save("busy.pdf", "x");
    EXPECT_EQ(folder.Error.rfind("open " + exportPath("busy.pdf") + ": ", 0), 0u) << folder.Error;
    EXPECT_TRUE(fs::is_directory(exportPath("busy.pdf")));

    // The export folder cannot be made (a file stands where it belongs): the write says so.
    fs::remove_all(exportPath());
    std::ofstream(exportPath()) << "a file";
    Result<file_export::SaveResult> blocked = save("x.pdf", "x");
    EXPECT_EQ(blocked.Error.rfind("open " + exportPath("x.pdf") + ": ", 0), 0u) << blocked.Error;
    EXPECT_TRUE(opened().empty());
}

// A symbolic link (on Windows, a reparse point of that kind) made as the user may make one;
// false where the system gives none. Wine makes its links as the host's own symbolic links,
// which its CreateFileW follows even when asked for the reparse point itself: what the shell
// does with them there says nothing about Windows, so there are none under Wine (the
// real-Windows list checks them).
bool makeLink(const fs::path& target, const fs::path& link, bool folder) {
#ifdef _WIN32
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) return false;
    DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    return CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), flags) &&
           (GetFileAttributesW(link.wstring().c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    std::error_code error;
    folder ? fs::create_directory_symlink(target, link, error) : fs::create_symlink(target, link, error);
    return !error;
#endif
}

// Someone made x.pdf in the export folder a link to another of the user's files: a save under
// that name fails as an open does, and the file the link leads to stays as it was. A link
// that leads nowhere yet makes no file there either.
TEST_F(Saving, ALinkInTheFilesPlaceIsNotFollowed) {
    const fs::path own = root / "Lohnabrechnung.pdf";
    std::ofstream(own, std::ios::binary) << "the user's own file";
    fs::create_directories(exportPath());
    if (!makeLink(own, exportPath("x.pdf"), false)) GTEST_SKIP() << "no symbolic links to test with here";
    Result<file_export::SaveResult> r = save("x.pdf", "replacement");
    EXPECT_EQ(r.Error.rfind("open " + exportPath("x.pdf") + ": ", 0), 0u) << r.Error;
    EXPECT_GT(r.Error.size(), ("open " + exportPath("x.pdf") + ": ").size());
    EXPECT_EQ(contents(own), "the user's own file");

    const fs::path nowhere = root / "neu.pdf";
    ASSERT_TRUE(makeLink(nowhere, exportPath("y.pdf"), false));
    Result<file_export::SaveResult> dangling = save("y.pdf", "replacement");
    EXPECT_EQ(dangling.Error.rfind("open " + exportPath("y.pdf") + ": ", 0), 0u) << dangling.Error;
    EXPECT_FALSE(fs::exists(nowhere));
    EXPECT_TRUE(opened().empty());
}

// The export folder itself a link: refused when it leads out of Documents, followed when it
// stays inside (a user's own way of keeping exports elsewhere in Documents).
TEST_F(Saving, AnExportFolderLinkedOutOfDocumentsIsRefused) {
    const fs::path outside = root / "Fremd";
    fs::create_directories(outside);
    if (!makeLink(outside, exportPath(), true)) GTEST_SKIP() << "no symbolic links to test with here";
    Result<file_export::SaveResult> r = save("x.pdf", "x");
    EXPECT_EQ(r.Error.rfind("open " + exportPath("x.pdf") + ": ", 0), 0u) << r.Error;
    EXPECT_GT(r.Error.size(), ("open " + exportPath("x.pdf") + ": ").size());
    EXPECT_FALSE(fs::exists(outside / "x.pdf"));
    EXPECT_TRUE(opened().empty());

    fs::remove(exportPath());
    fs::create_directories(documents / "Ablage");
    ASSERT_TRUE(makeLink(documents / "Ablage", exportPath(), true));
    Result<file_export::SaveResult> inside = save("x.pdf", "x");
    ASSERT_TRUE(inside.ok()) << inside.Error;
    EXPECT_EQ(contents(documents / "Ablage" / "x.pdf"), "x");
}

TEST_F(Saving, ReadOnlyFileStaysAsItWas) {
    ASSERT_TRUE(save("fixed.pdf", "original").ok());
    fs::permissions(exportPath("fixed.pdf"),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    if (std::ofstream(exportPath("fixed.pdf"), std::ios::app)) {
        fs::permissions(exportPath("fixed.pdf"), fs::perms::owner_write, fs::perm_options::add);
        GTEST_SKIP() << "this user may write read-only files (root)";
    }
    Result<file_export::SaveResult> r = save("fixed.pdf", "replacement");
    EXPECT_EQ(r.Error.rfind("open " + exportPath("fixed.pdf") + ": ", 0), 0u) << r.Error;
    EXPECT_EQ(contents(exportPath("fixed.pdf")), "original");
    fs::permissions(exportPath("fixed.pdf"), fs::perms::owner_write, fs::perm_options::add);
}

#ifdef _WIN32
// Reserved device names open a device instead of a file: the document would be gone while
// the page is told where it lies.
TEST_F(Saving, DeviceNamesAreNotReportedAsSaved) {
    Result<file_export::SaveResult> r = save("NUL", "x");
    EXPECT_EQ(r.Error.rfind("open " + exportPath("NUL") + ": ", 0), 0u) << r.Error;
    EXPECT_TRUE(opened().empty());
}

// The real known-folder call: the file lands in the user's Documents\Vellamoria.
TEST_F(Saving, DocumentsFolderIsTheKnownFolder) {
    std::string documentsNow = platform::documentsFolder();
    ASSERT_TRUE(fs::is_directory(documentsNow)) << documentsNow;
    EXPECT_TRUE(fs::path(documentsNow).is_absolute()) << documentsNow;
    unsigned char tag[8] = {};
    platform::randomBytes(tag, sizeof tag);
    std::string name = "vellamoria-unit-" + text::hex(tag, sizeof tag) + ".pdf";
    Result<file_export::SaveResult> r = file_export::saveFile(name, base64Encode("%PDF"));
    ASSERT_TRUE(r.ok()) << r.Error;
    EXPECT_EQ(r.Value.Path, paths::join({documentsNow, "Vellamoria", name}));
    EXPECT_EQ(contents(r.Value.Path), "%PDF");
    fs::remove(r.Value.Path);
}
#else
TEST_F(Saving, DocumentsFolderFollowsTheDesktopSetting) {
    ScopedEnv home("HOME", root.string());
    ScopedEnv config("XDG_CONFIG_HOME", (root / "config").string());
    fs::create_directories(root / "config");
    const std::pair<std::string, std::string> cases[] = {
        {"", (root / "Documents").string()},
        {"# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         (root / "Dokumente").string()},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"/srv/ablage/\"\n", "/srv/ablage"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", root.string()},
        {"XDG_DOCUMENTS_DIR=\"relative\"\n", (root / "Documents").string()},
        {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", (root / "Documents").string()},
    };
    for (const auto& [file, expected] : cases) {
        std::ofstream(root / "config" / "user-dirs.dirs") << file;
        EXPECT_EQ(platform::documentsFolder(), expected) << file;
    }

    std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    Result<file_export::SaveResult> r = file_export::saveFile("a.pdf", base64Encode("%PDF"));
    ASSERT_TRUE(r.ok()) << r.Error;
    EXPECT_EQ(r.Value.Path, (root / "Dokumente" / "Vellamoria" / "a.pdf").string());
    EXPECT_EQ(contents(r.Value.Path), "%PDF");
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(static_cast<mode_t>(fs::status(r.Value.Path).permissions() & fs::perms::all), 0644 & ~mask);
}

TEST_F(Saving, WithoutAHomeTheFolderIsRelative) {
    ScopedEnv home("HOME", "");
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(platform::documentsFolder(), "Documents");
}
#endif

// ---- links -------------------------------------------------------------------------------

TEST_F(Saving, OnlyTheFourKindsOfLinkLeaveAndThenUnchanged) {
    const std::pair<std::string, bool> cases[] = {
        {"https://vellamoria.example/hilfe?a=1#x", true},
        {"http://192.168.1.20:8080/", true},
        {"tel:+49 30 1234567", true},
        {"mailto:kasse@vellamoria.example?subject=Bestellung%20%C3%BC", true},
        {"tel:", true},
        {"mailto:", true},
        {"https://", true},
        {"HTTPS://vellamoria.example", false},
        {"Mailto:x@y", false},
        {"Tel:1", false},
        {" https://vellamoria.example", false},
        {"https:/vellamoria.example", false},
        {"https:", false},
        {"tel", false},
        {"file:///C:/Windows/system32/calc.exe", false},
        {"ftp://x", false},
        {"javascript:alert(1)", false},
        {"/app/?app=client", false},
        {"", false},
    };
    std::vector<std::string> expected;
    for (const auto& [link, allowed] : cases) {
        EXPECT_EQ(links::openURL(link), allowed) << link;
        if (allowed) expected.push_back(link);
    }
    EXPECT_EQ(opened(), expected);
}

}  // namespace
