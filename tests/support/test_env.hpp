// For tests that change what the shell reads: an environment variable set or cleared for one
// test (the old value put back after), and a fresh application data folder.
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

// A fresh, empty application data folder (APPDATA) for one test, removed afterwards, so no
// test reaches the real profile. A random tag keeps builds that test at the same time apart.
class ScopedAppData {
public:
    explicit ScopedAppData(const std::string& tag)
        : root_(std::filesystem::temp_directory_path() /
                ("vellamoria-" + tag + "-" + randomTag())) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        env_.emplace("APPDATA", root_.string());
    }
    ~ScopedAppData() {
        env_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScopedAppData(const ScopedAppData&) = delete;
    ScopedAppData& operator=(const ScopedAppData&) = delete;
    const std::filesystem::path& root() const { return root_; }

private:
    static std::string randomTag() {
        unsigned char bytes[8] = {};
        platform::randomBytes(bytes, sizeof bytes);
        return text::hex(bytes, sizeof bytes);
    }
    std::filesystem::path root_;
    std::optional<ScopedEnv> env_;
};
