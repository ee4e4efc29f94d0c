#include "../platform.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <shlobj.h>

#include "paths.hpp"
#include "system_library.hpp"
#include "wide.hpp"

namespace platform {

std::string_view name() { return "windows"; }

std::optional<std::string> findEnv(const char* name) {
    // The wide variant: the ANSI one would mangle a user folder with non-Latin letters.
    std::wstring wname = wide(name);
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return narrow(value.c_str());
}

std::string getEnv(const char* name) { return findEnv(name).value_or(std::string()); }

void setEnv(const char* name, const std::optional<std::string>& value) {
    SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
}

std::string roamingDataBase() { return getEnv("APPDATA"); }
std::string localDataBase() { return getEnv("LOCALAPPDATA"); }
std::string_view webViewFolderName() { return "WebView2"; }

std::string documentsFolder() {
    // FOLDERID_Documents, spelt out so that no GUID library is needed.
    static constexpr GUID documents = {
        0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
    // shell32 only when a document is saved; it is no part of start-up.
    static const auto knownFolderPath = windows::systemFunction<decltype(::SHGetKnownFolderPath)>(
        windows::systemLibrary(L"shell32.dll"), "SHGetKnownFolderPath");
    PWSTR path = nullptr;
    if (knownFolderPath && SUCCEEDED(knownFolderPath(documents, 0, nullptr, &path)) && path) {
        std::string folder = narrow(path);
        CoTaskMemFree(path);
        return folder;
    }
    CoTaskMemFree(path);  // null, or whatever a failed call left
    return paths::join({getEnv("USERPROFILE"), "Documents"});
}

bool createFolders(const std::string& path) {
    if (path.empty()) return false;
    std::wstring w = wide(path);
    // Create each level in turn; a level that exists already (or is a drive) is fine.
    for (std::size_t i = 1; i <= w.size(); ++i) {
        if (i != w.size() && w[i] != L'\\' && w[i] != L'/') continue;
        std::wstring level = w.substr(0, i);
        if (level.size() == 2 && level[1] == L':') continue;
        if (!CreateDirectoryW(level.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            // A UNC server or share cannot be created; only its absence below matters.
            if (level.rfind(L"\\\\", 0) == 0) continue;
            return false;
        }
    }
    DWORD attributes = GetFileAttributesW(w.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool createPrivateFolders(const std::string& path) { return createFolders(path); }

bool randomBytes(void* buffer, std::size_t size) {
    // bcrypt.dll is no known DLL: loaded from the system folder only (system_library.hpp).
    static const auto genRandom = windows::systemFunction<decltype(::BCryptGenRandom)>(
        windows::systemLibrary(L"bcrypt.dll"), "BCryptGenRandom");
    return genRandom && genRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(size),
                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace platform
