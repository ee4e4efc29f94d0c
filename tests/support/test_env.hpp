// For tests that change what the shell reads: an environment variable set or cleared for one
// test (the old value put back after), a scratch folder, and a fresh application data folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/platform.hpp"
#include "text.hpp"

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : Name(name), Old(platform::findEnv(name)) {
        platform::setEnv(name, value);
    }
    ~ScopedEnv() { platform::setEnv(Name.c_str(), Old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string Name;
    std::optional<std::string> Old;
};

// A folder of the caller's own, empty, under the system's temporary folder (or `parent`),
// removed with everything in it when it goes. A random tag keeps tests and builds that run at
// the same time apart.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag,
                        const std::filesystem::path& parent = std::filesystem::temp_directory_path())
        : Root(parent / ("vellamoria-" + tag + "-" + randomTag())) {
        std::filesystem::remove_all(Root);
        std::filesystem::create_directories(Root);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(Root, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return Root; }

private:
    static std::string randomTag() {
        unsigned char bytes[8] = {};
        platform::randomBytes(bytes, sizeof bytes);
        return text::hex(bytes, sizeof bytes);
    }
    std::filesystem::path Root;
};

// A fresh, empty application data folder (APPDATA) for one test, removed afterwards, so no
// test reaches the real profile.
class ScopedAppData {
public:
    explicit ScopedAppData(const std::string& tag) : Dir(tag) { Env.emplace("APPDATA", Dir.path().string()); }
    ScopedAppData(const ScopedAppData&) = delete;
    ScopedAppData& operator=(const ScopedAppData&) = delete;
    const std::filesystem::path& root() const { return Dir.path(); }

private:
    ScratchDir Dir;
    std::optional<ScopedEnv> Env;  // put back before the folder goes
};
