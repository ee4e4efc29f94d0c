// Sets or clears an environment variable for one test and puts the old value back after.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include "platform/platform.hpp"
#else
#include <unistd.h>
#endif

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
#ifdef _WIN32
        // The shell reads the wide environment block; keep the C runtime's copy in step.
        if (!old_) {
            std::u16string w = platform::toUtf16(name);
            DWORD n = GetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(w.c_str()), nullptr, 0);
            if (n) old_ = std::string();  // set but not visible to getenv; restored as empty
        }
#endif
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value) {
#ifdef _WIN32
        std::u16string n = platform::toUtf16(name_);
        if (value) {
            std::u16string v = platform::toUtf16(*value);
            SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(n.c_str()),
                                    reinterpret_cast<const wchar_t*>(v.c_str()));
        } else {
            SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(n.c_str()), nullptr);
        }
#else
        if (value)
            setenv(name_.c_str(), value->c_str(), 1);
        else
            unsetenv(name_.c_str());
#endif
    }
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh, empty application data folder (APPDATA) for one test, removed afterwards, so no
// test reaches the real profile. The process ID keeps builds that test at the same time apart.
class ScopedAppData {
public:
    explicit ScopedAppData(const std::string& tag)
        : root_(std::filesystem::temp_directory_path() /
                ("vellamoria-" + tag + "-" + std::to_string(processId()))) {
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
    static unsigned long processId() {
#ifdef _WIN32
        return GetCurrentProcessId();
#else
        return static_cast<unsigned long>(getpid());
#endif
    }
    std::filesystem::path root_;
    std::optional<ScopedEnv> env_;
};
