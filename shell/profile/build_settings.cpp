// What one program is, from its own build settings (vellamoria_profile): role, version,
// candidates, timing and pinned keys. The only file compiled once per program; the rules
// that follow from these values are compiled once (profile.cpp).
#include "profile.hpp"

#ifdef VELLAMORIA_TEST_PINS_FROM_ENV
#include <string>
#include <vector>

#include "platform.hpp"
#endif

#ifndef VELLAMORIA_ROLE
#error "VELLAMORIA_ROLE must name the build's role"
#endif
#ifndef VELLAMORIA_PROBE_LIMIT_MS
#define VELLAMORIA_PROBE_LIMIT_MS 5000
#endif
#ifndef VELLAMORIA_COUNTDOWN_SECONDS
#define VELLAMORIA_COUNTDOWN_SECONDS 20
#endif
#ifndef VELLAMORIA_UNRESPONSIVE_LIMIT_MS
#define VELLAMORIA_UNRESPONSIVE_LIMIT_MS 60000
#endif
#ifndef VELLAMORIA_RECOVERY_WINDOW_MS
#define VELLAMORIA_RECOVERY_WINDOW_MS 300000
#endif

namespace profile {
namespace {

constexpr std::string_view candidates[] = {VELLAMORIA_SERVERS};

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

// Only test programs read pins from their environment; shipped ones do not have the code.
std::span<const platform::TlsPin> tlsPins() {
#ifdef VELLAMORIA_TEST_PINS_FROM_ENV
    static const std::string setting = platform::getEnv("VELLAMORIA_TEST_TLS_PINS");
    static const std::vector<platform::TlsPin> fromTest = platform::parsePins(setting);
    if (!setting.empty()) return fromTest;
#endif
    return std::span(builtInPins, std::size(builtInPins) - 1);
}

}  // namespace profile
