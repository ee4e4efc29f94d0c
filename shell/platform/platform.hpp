// Thin seams over the operating system. One header; one implementation file per platform
// (windows/ or linux/) chosen at build time, plus the pure helpers in platform/common.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The variable's value; an unset variable reads as the empty text.
std::string getEnv(const char* name);

// Base folders, before "Vellamoria" and the role are appended. Windows: APPDATA and
// LOCALAPPDATA. Linux keeps data where its users expect it (XDG_CONFIG_HOME, default
// ~/.config; XDG_DATA_HOME, default ~/.local/share), but APPDATA and LOCALAPPDATA win
// where they are set. Empty when nothing names a base: callers then get a relative path.
std::string roamingDataBase();
std::string localDataBase();
// The last element of the web view data folder: "WebView2" or, for WebKit, "WebView".
std::string_view webViewFolderName();

// Creates the folder and every missing parent (0755 where that means anything).
// Returns false on any failure; callers that only want the folder to exist ignore it.
bool createFolders(const std::string& path);

// Fills the buffer from the system's cryptographically secure random source.
bool randomBytes(void* buffer, std::size_t size);

// UTF-8 <-> UTF-16 for calls into Windows. Malformed input becomes U+FFFD, never an error.
std::u16string toUtf16(std::string_view utf8);
std::string fromUtf16(std::u16string_view utf16);

}  // namespace platform
