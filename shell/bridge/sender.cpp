#include "sender.hpp"

#include <string>
#include <vector>

#include "host.hpp"
#include "http_rules.hpp"

namespace rpc {

namespace {

std::vector<std::string> allowed;

}  // namespace

void allowSenders(std::span<const std::string_view> serverCandidates) {
    allowed.clear();
    // Any page under the shell's own address is one of its own: only the shell serves there.
    allowed.push_back(*platform::originOf(host::ownPagesAddress()));
    for (std::string_view address : serverCandidates)
        if (std::optional<std::string> origin = platform::originOf(address)) allowed.push_back(*origin);
}

bool senderAllowed(std::string_view sourceUri) {
    std::optional<std::string> origin = platform::originOf(sourceUri);
    if (!origin) return false;
    for (const std::string& known : allowed)
        if (known == *origin) return true;
    return false;
}

}  // namespace rpc
