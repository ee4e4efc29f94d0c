#include "discovery.hpp"

#include "json.hpp"
#include "platform/platform.hpp"
#include "profile.hpp"

namespace discovery {
namespace {

// One candidate: an answer 200 whose first JSON value names Vellamoria. The body is read
// (up to its first value) and judged before the status, whatever the status is.
bool answersAsVellamoria(std::string_view base, std::string_view version,
                         std::chrono::milliseconds limit) {
    json::FirstValueScan scan;
    platform::HttpRequest request;
    request.Url = std::string(base) + "/api/ping";
    request.UserAgent = "Vellamoria-Windows/" + std::string(version);
    request.TimeLimit = limit;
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
                            std::string_view version, std::chrono::milliseconds limit) {
    // One after the other, never side by side: the list's order is the order of preference.
    for (std::string_view base : candidates)
        if (answersAsVellamoria(base, version, limit)) return std::string(base);
    return {};
}

std::string findServerAmong(std::span<const std::string_view> candidates,
                            std::string_view version) {
    return findServerAmong(candidates, version, platform::HttpRequest{}.TimeLimit);
}

std::string findServer() {
    return findServerAmong(profile::serverCandidates, profile::version, profile::probeTimeLimit);
}

}  // namespace discovery
