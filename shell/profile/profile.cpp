// The rules that follow from a build's role, the same for every program: compiled once
// (what one program is: build_settings.cpp).
#include "profile.hpp"

#include <cstring>

#include "paths.hpp"
#include "platform.hpp"

namespace profile {
namespace {

// The role table (shell/profile/roles.tsv), every role of it, as the build read it.
struct Role {
    std::string_view role, title, folder, program, appId;
};

constexpr Role roles[] = {
#include "roles.inc"
};

constexpr const Role* find(std::string_view key) {
    for (const Role& r : roles)
        if (r.role == key) return &r;
    return nullptr;
}

}  // namespace

std::string_view windowTitle(std::string_view r) {
    const Role* found = find(r);
    return found ? found->title : std::string_view();
}
std::string_view roleFolder(std::string_view r) {
    const Role* found = find(r);
    return found ? found->folder : std::string_view();
}
std::string_view programName(std::string_view r) {
    const Role* found = find(r);
    return found ? found->program : std::string_view();
}

bool isDebugValue(const char* value) { return value && std::strcmp(value, "1") == 0; }

bool debugEnabled() {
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

std::string windowClassName(std::string_view r) {
    const Role* known = find(r);
    return known ? std::string(known->appId) : std::string();
}

std::string sessionLockName(std::string_view r) {
    std::string name = windowClassName(r);
    return name.empty() ? name : "Local\\" + name;
}

std::string applicationId(std::string_view r) {
    std::string_view folder = roleFolder(r);
    return folder.empty() ? std::string() : "app.vellamoria." + std::string(folder);
}

std::string appDir() { return appDirFor(role); }
std::string webViewDataDir() { return webViewDataDirFor(role); }

}  // namespace profile
