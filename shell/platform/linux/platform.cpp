#include "../platform.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/random.h>
#include <sys/stat.h>

#include "../../paths.hpp"

namespace platform {

std::string getEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

namespace {
std::string xdgBase(const char* windowsName, const char* xdgName, const char* homeRelative) {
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

bool createFolders(const std::string& path) {
    if (path.empty()) return false;
    // Walk the path once, creating each level; existing levels are fine.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        std::string level = path.substr(0, i);
        if (::mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool randomBytes(void* buffer, std::size_t size) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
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
