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
    ScopedEnv(const char* name, std::optional<std::string> value)
        : name_(name), old_(platform::findEnv(name)) {
        platform::setEnv(name, value);
    }
    ~ScopedEnv() { platform::setEnv(name_.c_str(), old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A folder of the caller's own, empty, under the system's temporary folder (or `parent`),
// removed with everything in it when it goes. A random tag keeps tests and builds that run at
// the same time apart.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag,
                        const std::filesystem::path& parent = std::filesystem::temp_directory_path())
        : root_(parent / ("vellamoria-" + tag + "-" + randomTag())) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return root_; }

private:
    static std::string randomTag() {
        unsigned char bytes[8] = {};
        platform::randomBytes(bytes, sizeof bytes);
        return text::hex(bytes, sizeof bytes);
    }
    std::filesystem::path root_;
};

// A fresh, empty application data folder (APPDATA) for one test, removed afterwards, so no
// test reaches the real profile.
class ScopedAppData {
public:
    explicit ScopedAppData(const std::string& tag) : dir_(tag) {
        env_.emplace("APPDATA", dir_.path().string());
    }
    ScopedAppData(const ScopedAppData&) = delete;
    ScopedAppData& operator=(const ScopedAppData&) = delete;
    const std::filesystem::path& root() const { return dir_.path(); }

private:
    ScratchDir dir_;
    std::optional<ScopedEnv> env_;  // put back before the folder goes
};
