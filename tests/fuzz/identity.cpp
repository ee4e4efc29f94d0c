// The identity file, read and written through the shell's own functions in a scratch
// profile folder:
//  - any file gives a record: the device ID it holds (the rules for "deviceId" checked here
//    against nlohmann/json where no letter-case variant of a key is involved) or a fresh
//    "win-" ID that is then stored, so a second load gives the same ID;
//  - a record the writer made reads back the same: exactly, for UTF-8 texts; for others,
//    as UTF-8 text, the same on every load.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "identity.hpp"
#include "test_env.hpp"

namespace {

constexpr std::string_view role = "admin";  // no naming rules; the file is the same for all

bool isFresh(const std::string& id) {
    return id.size() == 36 && id.starts_with("win-") &&
           id.find_first_not_of("0123456789abcdef", 4) == std::string::npos;
}

bool isUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80                 ? 1
                          : b >= 0xC2 && b <= 0xDF ? 2
                          : b >= 0xE0 && b <= 0xEF ? 3
                          : b >= 0xF0 && b <= 0xF4 ? 4
                                                   : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        unsigned char c = static_cast<unsigned char>(s[i + 1 < s.size() ? i + 1 : i]);
        if ((b == 0xE0 && c < 0xA0) || (b == 0xED && c > 0x9F) || (b == 0xF0 && c < 0x90) ||
            (b == 0xF4 && c > 0x8F))
            return false;
        i += len;
    }
    return true;
}

bool foldedKey(const nlohmann::json& j) {
    for (auto it = j.begin(); it != j.end(); ++it) {
        std::string k = it.key();
        for (char& c : k) c = static_cast<char>(c | 0x20);
        if ((k == "deviceid" && it.key() != "deviceId") || (k == "name" && it.key() != "name")) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every save syncs the file and its folder; in memory that costs nothing, on a disk it
    // would cost most of the run.
    std::filesystem::path parent = std::filesystem::is_directory("/dev/shm")
                                       ? std::filesystem::path("/dev/shm")
                                       : std::filesystem::temp_directory_path();
    static const ScratchDir profileBase("fuzz", parent);
    ::setenv("XDG_CONFIG_HOME", profileBase.path().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string path = identity::identityPathFor(role);

    // The input as the file.
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << input; }
    identity::Identity loaded = identity::loadIdentityFor(role);
    FUZZ_CHECK(!loaded.DeviceID.empty());
    nlohmann::json j = input.starts_with("\xEF\xBB\xBF")
                           ? nlohmann::json(nlohmann::json::value_t::discarded)
                           : nlohmann::json::parse(input.begin(), input.end(), nullptr, false);
    if (!j.is_discarded() && j.is_object() && !foldedKey(j)) {
        auto id = j.find("deviceId");
        if (id != j.end() && id->is_string() && !id->get<std::string>().empty())
            FUZZ_CHECK(loaded.DeviceID == id->get<std::string>(), "read %s", loaded.DeviceID.c_str());
        else
            FUZZ_CHECK(isFresh(loaded.DeviceID), "read %s", loaded.DeviceID.c_str());
    } else if (j.is_discarded()) {
        FUZZ_CHECK(isFresh(loaded.DeviceID), "read %s from no JSON", loaded.DeviceID.c_str());
    }
    FUZZ_CHECK(identity::loadIdentityFor(role).DeviceID == loaded.DeviceID, "the ID was not kept");

    // The input as a record: device ID up to the first NUL, the name after it.
    identity::Identity record;
    std::size_t cut = input.find('\0');
    record.DeviceID = std::string(input.substr(0, cut));
    record.Name = cut == std::string_view::npos ? "" : std::string(input.substr(cut + 1));
    if (record.DeviceID.empty()) return 0;
    std::filesystem::remove(path);
    identity::saveIdentityFor(role, record);
    identity::Identity back = identity::loadIdentityFor(role);
    if (isUtf8(record.DeviceID) && isUtf8(record.Name)) {
        FUZZ_CHECK(back.DeviceID == record.DeviceID && back.Name == record.Name);
    } else {
        FUZZ_CHECK(isUtf8(back.DeviceID) && isUtf8(back.Name) && !back.DeviceID.empty());
        identity::Identity again = identity::loadIdentityFor(role);
        FUZZ_CHECK(again.DeviceID == back.DeviceID && again.Name == back.Name);
    }
    return 0;
}
