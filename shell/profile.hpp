// What makes one build of the shell what it is: role, version, server candidates (fixed
// when the executable is built), the role tables, the debug switch and the per-role folders.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/tls_pin.hpp"

namespace profile {

extern const std::string_view role;     // "client", "admin" or "root"
extern const std::string_view version;  // reported to the server and the page
// Base addresses tried in order: scheme://host[:port], no path, no trailing slash.
extern const std::span<const std::string_view> serverCandidates;
// Keys that https candidates are pinned to (a candidate may have several); empty unless the
// build names some. Test programs take theirs from VELLAMORIA_TEST_TLS_PINS when it is set.
std::span<const platform::TlsPin> tlsPins();

// Table lookups; a role without an entry gives the empty text. Keys are case-sensitive.
std::string_view windowTitle(std::string_view role);
std::string_view roleFolder(std::string_view role);

// True exactly when VELLAMORIA_DEBUG holds the one character "1".
bool debugEnabled();
bool isDebugValue(const char* value);  // nullptr: unset

// <roaming data base>\Vellamoria\<role folder>, created on every call (any failure is
// ignored: the path is returned all the same).
std::string appDir();
// <local data base>\Vellamoria\<role folder>\WebView2; touches nothing on disk.
std::string webViewDataDir();

// The same for any role, so every role's folders can be checked in one build.
std::string appDirFor(std::string_view role);
std::string webViewDataDirFor(std::string_view role);

}  // namespace profile
