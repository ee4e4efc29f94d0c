/*
 * Turns a role key into its window title and data folders, and reads the debug switch. Titles and
 * folder names come from small constant tables; the folder functions join a platform base, the
 * product folder and the role's folder. The versions without a parameter pass the role compiled
 * into this executable.
 */
#include "profile.hpp"

#include <array>
#include <cstring>

#include "paths.hpp"
#include "platform/platform.hpp"

// Each executable is compiled with its own role; version and servers come from the build.
#ifndef VELLAMORIA_ROLE
#error "VELLAMORIA_ROLE must name the build's role"
#endif

namespace profile {
namespace {

struct Entry {
    std::string_view role, text;
};

constexpr std::array<Entry, 3> windowTitles{{
    {"client", "Vellamoria"},
    {"admin", "Vellamoria \u2013 Admin"},
    {"root", "Vellamoria \u2013 Root"},
}};

constexpr std::array<Entry, 3> roleFolders{{
    {"client", "Client"},
    {"admin", "Admin"},
    {"root", "Root"},
}};

// Compares keys exactly: "admin" finds its entry, "Admin" runs through the table to the empty
// view. The texts are literals, so a returned view stays valid.
template <std::size_t N>
constexpr std::string_view lookup(const std::array<Entry, N>& table, std::string_view key) {
    for (const Entry& e : table)
        if (e.role == key) return e.text;
    return {};
}

constexpr std::string_view candidates[] = {VELLAMORIA_SERVERS};

}  // namespace

const std::string_view role = VELLAMORIA_ROLE;
const std::string_view version = VELLAMORIA_VERSION;
// The span owns nothing; the array's static storage keeps it valid.
const std::span<const std::string_view> serverCandidates{candidates};

std::string_view windowTitle(std::string_view r) { return lookup(windowTitles, r); }
std::string_view roleFolder(std::string_view r) { return lookup(roleFolders, r); }

// The null test must come first, since strcmp may not be given null.
bool isDebugValue(const char* value) { return value && std::strcmp(value, "1") == 0; }

bool debugEnabled() {
    // An unset variable arrives as empty text, so it counts as off, like "0" or "11".
    std::string v = platform::getEnv("VELLAMORIA_DEBUG");
    return isDebugValue(v.c_str());
}

std::string appDirFor(std::string_view r) {
    std::string dir = paths::join({platform::roamingDataBase(), "Vellamoria", roleFolder(r)});
    (void)platform::createPrivateFolders(dir);  // convenience only: later file access reports trouble
    return dir;
}

std::string webViewDataDirFor(std::string_view r) {
    return paths::join(
        {platform::localDataBase(), "Vellamoria", roleFolder(r), platform::webViewFolderName()});
}

std::string appDir() { return appDirFor(role); }
std::string webViewDataDir() { return webViewDataDirFor(role); }

}  // namespace profile
