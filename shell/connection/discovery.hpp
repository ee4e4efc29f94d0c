// Which of the built-in servers is a Vellamoria server reachable right now. Blocks while it
// probes (up to about 5 seconds a candidate), so it runs on a background task only.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "http_trace.hpp"
#include "tls_pin.hpp"

namespace discovery {

// The first of profile::serverCandidates whose ping answer says it is a Vellamoria server,
// exactly as listed; the empty text when none is. Silent: no error, no log.
// Pinned candidates (profile::tlsPins) are asked with their keys; when the window cannot show
// a pinned origin (`pinsShown` false: a browser without the means), they are skipped, and
// that is said on stderr.
std::string findServer(bool pinsShown = true);

// The same over any candidates, version (the User-Agent's) and pins, for tests and tools;
// each probe bounded by `limit`, or by the shipped 5 seconds.
std::string findServerAmong(std::span<const std::string_view> candidates, std::string_view version,
                            std::chrono::milliseconds limit, std::span<const platform::TlsPin> pins = {},
                            bool pinsShown = true);
std::string findServerAmong(std::span<const std::string_view> candidates, std::string_view version,
                            std::span<const platform::TlsPin> pins = {}, bool pinsShown = true);

// What one candidate's ping came to. Only `vellamoria` makes it the server.
enum class Verdict {
    vellamoria,
    noAnswer,   // the request failed: Trace.Failure says why
    status,     // an answer other than 200
    empty,      // 200 with no body
    tooLarge,   // the body's first value did not end within the bound the shell reads
    notJson,    // the first value is not JSON (or is incomplete)
    notObject,  // JSON, but not an object
    noName,     // an object without a text member "name"
    otherName,  // an object that names another server
};

struct Probe {
    std::string Base;
    Verdict Outcome = Verdict::noAnswer;
    int Status = 0;    // of the last answer, after redirects
    std::string Name;  // what the answer called itself
    platform::HttpTrace Trace;
    std::chrono::milliseconds Took{0};
    bool found() const { return Outcome == Verdict::vellamoria; }
};

// One candidate asked by the shell's rules (findServer is the first of these that is found);
// `trace` also keeps what the HTTP stack saw of each hop, for the workstation check.
Probe probe(std::string_view base, std::string_view version, std::chrono::milliseconds limit,
            std::span<const platform::TlsPin> pins = {}, bool trace = false);

}  // namespace discovery
