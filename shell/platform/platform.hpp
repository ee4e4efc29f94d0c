// Thin seams over the operating system. One header; one implementation file per platform
// (windows/ or linux/) chosen at build time, plus the pure helpers in platform/common.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"
#include "tls_pin.hpp"

namespace platform {

struct HttpTrace;  // http_trace.hpp

// "windows" or "linux": what the shell tells pages and stores with a device's identity.
std::string_view name();

// The variable's value; an unset variable reads as the empty text.
std::string getEnv(const char* name);
// The same, telling an unset variable (nothing) from an empty one.
std::optional<std::string> findEnv(const char* name);
// Sets the variable for this process, or removes it (nothing): for test programs, which
// change what the shell reads. Windows: the wide environment block the shell reads.
void setEnv(const char* name, const std::optional<std::string>& value);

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
// The same for folders of the shell's own data (profile, cookies, identity): on Linux the
// folders it creates are 0700, as other local accounts may traverse home folders; Windows
// keeps the security each new folder inherits.
bool createPrivateFolders(const std::string& path);

// Fills the buffer from the system's cryptographically secure random source.
bool randomBytes(void* buffer, std::size_t size);

// Files, by UTF-8 paths. Linux and Windows each keep these in files.cpp.
// The whole file; an error when it cannot be opened or read.
Result<std::string> readFile(const std::string& path);
// A small file the shell keeps, which someone else may have replaced: opened without
// blocking and without following a link (Windows: a reparse point), taken only when it is
// a regular file of at most `most` bytes; anything else is an error.
Result<std::string> readSmallFile(const std::string& path, std::size_t most);
// Creates the file, which must not exist yet, writes the content and has it on the disk
// before returning; owner read and write only (0600) where modes mean anything. On failure
// nothing of it is left behind.
bool writeNewFile(const std::string& path, std::string_view content);
// Puts the file `from` in the place of `to` (same folder) in one step, replacing `to` when
// it exists: a reader, also after a crash or power loss, finds the old or the new file whole.
// Linux: rename; Windows: MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH.
bool replaceFile(const std::string& from, const std::string& to);
bool removeFile(const std::string& path);
// When `path` is a symbolic link (Windows: a reparse point) that leads out of `folder`, the
// system's message for a link refused (as writeWholeFile's open gives it); else "".
std::string linkOutside(const std::string& path, const std::string& folder);
// Creates or empties the file and writes the content in place (0644 where modes mean
// anything). Returns "" or the failing step's text: "open|write|close <path>: <system
// message>". A failed open leaves an existing file as it was. A symbolic link (Windows: a
// reparse point) in the file's place fails the open: it is never followed.
std::string writeWholeFile(const std::string& path, std::string_view content);
// The same with the content in pieces: `next` gives one piece after the other, each written
// before the next is asked for, and false when there is none left.
std::string writeWholeFile(const std::string& path, const std::function<bool(std::string_view& piece)>& next);

// The user's Documents folder, looked up anew on every call. Windows: the known folder,
// else USERPROFILE + "Documents"; Linux: XDG_DOCUMENTS_DIR of user-dirs.dirs, else
// $HOME/Documents. Relative ("Documents") when nothing names a home.
std::string documentsFolder();

// Asks the desktop to open a file, a folder or a link in the program registered for it.
// Nothing is reported: whether a program opened it is not the caller's concern. Windows:
// ShellExecuteW "open"; Linux: the desktop's default handler through GIO. Alone in
// shell_open.cpp of each platform, so that test programs can link a recorder in its place.
void shellOpen(const std::string& target);

// UTF-8 <-> UTF-16 for calls into Windows. Malformed input becomes U+FFFD (as text.hpp
// reads UTF-8; a lone surrogate is one), never an error.
std::u16string toUtf16(std::string_view utf8);
std::string fromUtf16(std::u16string_view utf16);

// One HTTP GET, redirects included (at most nine in a row), under one overall time limit
// that covers name resolution, connecting, TLS, every redirect and the body. The
// "User-Agent" goes with every request; proxies come from HTTP_PROXY, HTTPS_PROXY and
// NO_PROXY only (see http_rules.hpp); TLS is checked against the system's roots and the
// host name; gzip is offered only where the stack decodes it. The redirects, proxy choice and
// deadline are one loop for both (http_get.hpp); each request in it is made by libcurl on
// Linux and by WinHTTP on Windows.
struct HttpRequest {
    std::string Url;
    std::string UserAgent;
    std::chrono::milliseconds TimeLimit{5000};
    std::size_t MaxBody = 1 << 20;  // the reading stops there, whatever the server sends
    // Given each new piece of the body in turn; true ends the reading there (the caller has
    // what it needs, and the rest is not waited for).
    std::function<bool(std::string_view piece)> BodyComplete;
    // When given, filled with each hop and the reason a request failed (http_trace.hpp);
    // nothing the request does depends on it.
    HttpTrace* Trace = nullptr;
    // Pinned keys (tls_pin.hpp). A request to a pinned origin, redirected there or not, trusts
    // a certificate by its key in place of the roots and the host name; every other origin is
    // checked as ever.
    std::span<const TlsPin> Pins;
};
struct HttpAnswer {
    int Status = 0;    // of the last answer, after the redirects
    std::string Body;  // decoded, at most MaxBody bytes
};
// An error when no answer came: resolution, connection, TLS, time limit, a tenth redirect
// in a row, a malformed redirect target, an unusable proxy setting.
Result<HttpAnswer> httpGet(const HttpRequest& request);
// Whether requests offer gzip (the stack in use can decode it).
bool httpOffersGzip();

}  // namespace platform
