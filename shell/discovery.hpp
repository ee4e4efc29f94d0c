// Which of the built-in servers is a Vellamoria server reachable right now. Blocks while it
// probes (up to about 5 seconds a candidate), so it runs on a background task only.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

namespace discovery {

// The first of profile::serverCandidates whose ping answer says it is a Vellamoria server,
// exactly as listed; the empty text when none is. Silent: no error, no log.
std::string findServer();

// The same over any candidates and version (the User-Agent's), for tests and tools; each
// probe bounded by `limit`, or by the shipped 5 seconds.
std::string findServerAmong(std::span<const std::string_view> candidates,
                            std::string_view version, std::chrono::milliseconds limit);
std::string findServerAmong(std::span<const std::string_view> candidates,
                            std::string_view version);

}  // namespace discovery
