#include "profile.hpp"

#include <cstring>
#include <vector>

#include "paths.hpp"
#include "platform.hpp"

// Each executable is compiled with its own role; version and servers come from the build.
#ifndef VELLAMORIA_ROLE
#error "VELLAMORIA_ROLE must name the build's role"
#endif
#ifndef VELLAMORIA_PROBE_LIMIT_MS
#define VELLAMORIA_PROBE_LIMIT_MS 5000
#endif
#ifndef VELLAMORIA_COUNTDOWN_SECONDS
#define VELLAMORIA_COUNTDOWN_SECONDS 20
#endif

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

constexpr std::string_view candidates[] = {VELLAMORIA_SERVERS};

#ifndef VELLAMORIA_UNRESPONSIVE_LIMIT_MS
#define VELLAMORIA_UNRESPONSIVE_LIMIT_MS 60000
#endif
#ifndef VELLAMORIA_RECOVERY_WINDOW_MS
#define VELLAMORIA_RECOVERY_WINDOW_MS 300000
#endif
// The build's pairs of candidate and pin, and an end mark (so that none is no empty array).
constexpr platform::TlsPin builtInPins[] = {VELLAMORIA_TLS_PINS platform::TlsPin{}};

}  // namespace

const std::string_view role = VELLAMORIA_ROLE;
const std::string_view version = VELLAMORIA_VERSION;
const std::span<const std::string_view> serverCandidates{candidates};
const std::chrono::milliseconds probeTimeLimit{VELLAMORIA_PROBE_LIMIT_MS};
const int retryCountdownSeconds = VELLAMORIA_COUNTDOWN_SECONDS;
const std::chrono::milliseconds unresponsiveLimit{VELLAMORIA_UNRESPONSIVE_LIMIT_MS};
const std::chrono::milliseconds recoveryWindow{VELLAMORIA_RECOVERY_WINDOW_MS};

std::span<const platform::TlsPin> tlsPins() {
#ifdef VELLAMORIA_TEST_PINS_FROM_ENV
    static const std::string setting = platform::getEnv("VELLAMORIA_TEST_TLS_PINS");
    static const std::vector<platform::TlsPin> fromTest = platform::parsePins(setting);
    if (!setting.empty()) return fromTest;
#endif
    return std::span(builtInPins, std::size(builtInPins) - 1);
}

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
