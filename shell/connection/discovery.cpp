/*
 * Looks for a usable server by pinging candidates in order, blocking the calling thread until one
 * is found or the list ends. findServer supplies the profile's list and limits, findServerAmong
 * walks the list, and probe sends one request and turns its answer into a Verdict. Nothing is kept
 * between calls here, so each search starts afresh.
 */
#include "discovery.hpp"

#include <cstdio>

#include "json.hpp"
#include "platform.hpp"
#include "profile.hpp"

namespace discovery {

// One candidate: an answer 200 whose first JSON value names Vellamoria. The body is read
// (up to its first value) and judged before the status, whatever the status is.
Probe probe(std::string_view base, std::string_view version, std::chrono::milliseconds limit,
            std::span<const platform::TlsPin> pins, bool trace) {
    Probe result;
    result.Base = std::string(base);
    const auto start = std::chrono::steady_clock::now();
    json::FirstValueScan scan;
    platform::HttpRequest request;
    request.Url = std::string(base) + "/api/ping";
    request.UserAgent = "Vellamoria-Windows/" + std::string(version);
    request.TimeLimit = limit;
    request.Pins = pins;
    // The scan carries its progress from piece to piece and is held by reference, so it must
    // outlive the request; its Done flag is read again for the verdict.
    request.BodyComplete = [&scan](std::string_view piece) { return json::scanFirstValue(scan, piece); };
    if (trace) request.Trace = &result.Trace;
    Result<platform::HttpAnswer> answer = platform::httpGet(request);
    // Taken before the outcome is judged, so a failed request has its duration too.
    result.Took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!answer.ok()) {
        result.Outcome = Verdict::noAnswer;
        // A detail already in the trace is kept; the general error only fills a gap, even when no
        // trace was asked for.
        if (result.Trace.Detail.empty()) result.Trace.Detail = answer.Error;
        return result;
    }
    const json::PingAnswer record = json::readPingAnswer(answer.Value.Body);
    result.Status = answer.Value.Status;
    result.Name = record.Name;
    // The order decides: a 500 that names the right server is still `status`. An unfinished first
    // value is `tooLarge` only if the body reached MaxBody, otherwise `notJson`. A body of [1]
    // parses but ends as `notObject`.
    if (answer.Value.Status != 200)
        result.Outcome = Verdict::status;
    else if (record.Name == "Vellamoria")
        result.Outcome = Verdict::vellamoria;
    else if (answer.Value.Body.empty())
        result.Outcome = Verdict::empty;
    else if (!record.Parsed && !scan.Done && answer.Value.Body.size() >= request.MaxBody)
        result.Outcome = Verdict::tooLarge;
    else if (!record.Parsed)
        result.Outcome = Verdict::notJson;
    else if (!record.Object)
        result.Outcome = Verdict::notObject;
    else if (record.Name.empty())
        result.Outcome = Verdict::noName;
    else
        result.Outcome = Verdict::otherName;
    return result;
}

std::string findServerAmong(std::span<const std::string_view> candidates, std::string_view version,
                            std::chrono::milliseconds limit, std::span<const platform::TlsPin> pins,
                            bool pinsShown) {
    // One after the other, never side by side: the list's order is the order of preference.
    for (std::string_view base : candidates) {
        // Only pinned candidates are passed over; those without pins are still asked.
        if (!pinsShown && !platform::pinsFor(pins, base).empty()) {
            // Found, it would only show the browser's certificate error in the window.
            std::fprintf(stderr, "Skipping %.*s: its key is pinned, and this browser cannot check pins\n",
                         static_cast<int>(base.size()), base.data());
            continue;
        }
        // The first match ends the search, so later candidates are never contacted.
        if (probe(base, version, limit, pins).found()) return std::string(base);
    }
    return {};
}

std::string findServerAmong(std::span<const std::string_view> candidates, std::string_view version,
                            std::span<const platform::TlsPin> pins, bool pinsShown) {
    // The limit comes from a default-constructed request, so the default is not repeated here.
    return findServerAmong(candidates, version, platform::HttpRequest{}.TimeLimit, pins, pinsShown);
}

std::string findServer(bool pinsShown) {
    return findServerAmong(profile::serverCandidates, profile::version, profile::probeTimeLimit,
                           profile::tlsPins(), pinsShown);
}

}  // namespace discovery
