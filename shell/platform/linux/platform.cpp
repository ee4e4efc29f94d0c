/*
 * Answers the shell's questions to a Linux system: environment variables, base folders, folder
 * creation and random bytes. Every environment read goes through findEnv, mostly by way of getEnv,
 * which flattens unset to empty. The folder lookups build on that and take the first non-empty
 * source; they only compute paths and create nothing. Creating is a separate step, with one walk
 * shared by the ordinary and the private variant.
 */
#include "../platform.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/random.h>
#include <sys/stat.h>

#include "paths.hpp"

namespace platform {

std::string_view name() { return "linux"; }

std::optional<std::string> findEnv(const char* name) {
    const char* v = std::getenv(name);
    // Constructing a std::string from a null pointer is undefined, so unset has to leave here.
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string getEnv(const char* name) { return findEnv(name).value_or(std::string()); }

void setEnv(const char* name, const std::optional<std::string>& value) {
    // An empty string still sets the variable, to an empty value; only nullopt removes it.
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

namespace {
std::string xdgBase(const char* windowsName, const char* xdgName, const char* homeRelative) {
    // A variable set to the empty text counts as unset and falls through to the next source.
    if (std::string v = getEnv(windowsName); !v.empty()) return v;
    if (std::string v = getEnv(xdgName); !v.empty()) return v;
    if (std::string home = getEnv("HOME"); !home.empty())
        return paths::join(paths::Style::posix, {home, homeRelative});
    return {};
}
}  // namespace

std::string roamingDataBase() { return xdgBase("APPDATA", "XDG_CONFIG_HOME", ".config"); }
std::string localDataBase() { return xdgBase("LOCALAPPDATA", "XDG_DATA_HOME", ".local/share"); }
std::string_view webViewFolderName() { return "WebView"; }

std::string documentsFolder() {
    // Where the desktop keeps documents (xdg-user-dirs), read anew each time: a line
    // XDG_DOCUMENTS_DIR="$HOME/…" or "/…" in user-dirs.dirs.
    std::string home = getEnv("HOME");
    std::string config = getEnv("XDG_CONFIG_HOME");
    if (config.empty() && !home.empty()) config = paths::join(paths::Style::posix, {home, ".config"});
    if (!config.empty()) {
        Result<std::string> dirs = readFile(paths::join(paths::Style::posix, {config, "user-dirs.dirs"}));
        std::string_view rest = dirs.ok() ? std::string_view(dirs.Value) : std::string_view();
        constexpr std::string_view key = "XDG_DOCUMENTS_DIR=\"";
        while (!rest.empty()) {
            std::size_t end = rest.find('\n');
            // On a last line without a newline, end is npos: substr takes all that remains, and
            // rest becomes empty, which ends the loop.
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            // The size test demands a second quote: a line holding just the key ends with its own
            // opening quote, and the length computed below would wrap around.
            if (!line.starts_with(key) || !line.ends_with('"') || line.size() < key.size() + 1) continue;
            std::string_view value = line.substr(key.size(), line.size() - key.size() - 1);
            // "$HOME/Docs" gives home plus "/Docs"; "$HOMEwork" is another name and is passed
            // over.
            if (value.starts_with("$HOME") && (value.size() == 5 || value[5] == '/')) {
                if (home.empty()) continue;
                return paths::join(paths::Style::posix, {home, value.substr(5)});
            }
            if (value.starts_with('/')) return paths::join(paths::Style::posix, {value});
        }
    }
    return paths::join(paths::Style::posix, {home, "Documents"});
}

namespace {
bool createFoldersWithMode(const std::string& path, mode_t mode) {
    if (path.empty()) return false;
    // Walk the path once, creating each level; existing levels are fine.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        // For "/a/b" the levels are "/a" and "/a/b"; starting at 1 keeps the leading slash from
        // yielding an empty level.
        std::string level = path.substr(0, i);
        if (::mkdir(level.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    // EEXIST also comes back for a plain file, so the end of the path must prove to be a folder;
    // stat accepts a link to one.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

bool createFolders(const std::string& path) { return createFoldersWithMode(path, 0755); }
bool createPrivateFolders(const std::string& path) { return createFoldersWithMode(path, 0700); }

bool randomBytes(void* buffer, std::size_t size) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, hence the
        // loop.
        ssize_t n = ::getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace platform
