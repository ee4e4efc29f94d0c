// Which of the built-in servers is a Vellamoria server reachable right now. Blocks while it
// probes (up to about 5 seconds a candidate), so it runs on a background task only.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/tls_pin.hpp"

namespace discovery {

// The first of profile::serverCandidates whose ping answer says it is a Vellamoria server,
// exactly as listed; the empty text when none is. Silent: no error, no log.
// Pinned candidates (profile::tlsPins) are asked with their keys; when the window cannot show
// a pinned origin (`pinsShown` false: a browser without the means), they are skipped, and
// that is said on stderr.
std::string findServer(bool pinsShown = true);

// The same over any candidates, version (the User-Agent's) and pins, for tests and tools.
std::string findServerAmong(std::span<const std::string_view> candidates,
                            std::string_view version,
                            std::span<const platform::TlsPin> pins = {}, bool pinsShown = true);

}  // namespace discovery
