// What makes one build of the shell what it is: role, version, server candidates (fixed
// when the executable is built), the role tables, the debug switch and the per-role folders.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "tls_pin.hpp"

namespace profile {

extern const std::string_view role;     // "client", "admin" or "root"
extern const std::string_view version;  // reported to the server and the page
// Base addresses tried in order: scheme://host[:port], no path, no trailing slash.
extern const std::span<const std::string_view> serverCandidates;
// How long one candidate's probe may take (5 s) and where the offline page's countdown
// starts (20 s). Test builds that do not check these values may set them shorter
// (vellamoria_test_timing), so that waiting for them costs no test real time.
extern const std::chrono::milliseconds probeTimeLimit;
extern const int retryCountdownSeconds;
// How long a page may go on not answering before it is given up (60 s), and the span within
// which at most three page recoveries are made before the offline page paces them (5 min).
// Test builds shorten both, as they choose their own candidates.
extern const std::chrono::milliseconds unresponsiveLimit;
extern const std::chrono::milliseconds recoveryWindow;
// Keys that https candidates are pinned to (a candidate may have several); empty unless the
// build names some. Test programs take theirs from VELLAMORIA_TEST_TLS_PINS when it is set.
std::span<const platform::TlsPin> tlsPins();

// The role table (shell/profile/roles.tsv); a role without an entry gives the empty text.
// Keys are case-sensitive.
std::string_view windowTitle(std::string_view role);
std::string_view roleFolder(std::string_view role);
// The Linux program's name (vellamoria-client): the class the desktop knows its window by.
std::string_view programName(std::string_view role);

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

// What the one running shell of a role is known by in the user's session; a second start,
// and any program that asks whether the role runs, looks for exactly these. <Role> is the
// role's folder name (Client, Admin, Root); a role without one gets empty texts: no lock.
// Windows: the named mutex, "Local\Vellamoria.<Role>" (the session's own namespace).
std::string sessionLockName(std::string_view role);
// Windows: the class of the main window and the process's AppUserModelID, "Vellamoria.<Role>".
std::string windowClassName(std::string_view role);
// Linux: the application ID owned on the session bus, "app.vellamoria.<Role>".
std::string applicationId(std::string_view role);

}  // namespace profile
