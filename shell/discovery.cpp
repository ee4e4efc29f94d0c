#include "discovery.hpp"

#include <cstdio>

#include "json.hpp"
#include "platform/platform.hpp"
#include "profile.hpp"

namespace discovery {
namespace {

// One candidate: an answer 200 whose first JSON value names Vellamoria. The body is read
// (up to its first value) and judged before the status, whatever the status is.
bool answersAsVellamoria(std::string_view base, std::string_view version,
                         std::span<const platform::TlsPin> pins) {
    json::FirstValueScan scan;
    platform::HttpRequest request;
    request.Url = std::string(base) + "/api/ping";
    request.UserAgent = "Vellamoria-Windows/" + std::string(version);
    request.Pins = pins;
    request.BodyComplete = [&scan](std::string_view piece) {
        return json::scanFirstValue(scan, piece);
    };
    Result<platform::HttpAnswer> answer = platform::httpGet(request);
    if (!answer.ok()) return false;
    const json::PingAnswer record = json::readPingAnswer(answer.value.Body);
    return answer.value.Status == 200 && record.Name == "Vellamoria";
}

}  // namespace

std::string findServerAmong(std::span<const std::string_view> candidates,
                            std::string_view version, std::span<const platform::TlsPin> pins,
                            bool pinsShown) {
    // One after the other, never side by side: the list's order is the order of preference.
    for (std::string_view base : candidates) {
        if (!pinsShown && !platform::pinsFor(pins, base).empty()) {
            // Found, it would only show the browser's certificate error in the window.
            std::fprintf(stderr,
                         "Skipping %.*s: its key is pinned, and this browser cannot check pins\n",
                         static_cast<int>(base.size()), base.data());
            continue;
        }
        if (answersAsVellamoria(base, version, pins)) return std::string(base);
    }
    return {};
}

std::string findServer(bool pinsShown) {
    return findServerAmong(profile::serverCandidates, profile::version, profile::tlsPins(),
                           pinsShown);
}

}  // namespace discovery
