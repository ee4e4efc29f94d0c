#include "sender.hpp"

#include <string>
#include <vector>

#include "platform/http_rules.hpp"

namespace rpc {

namespace {

std::vector<std::string> allowed;

}  // namespace

void allowSenders(std::span<const std::string_view> addresses) {
    allowed.clear();
    for (std::string_view address : addresses)
        if (std::optional<std::string> origin = platform::originOf(address)) allowed.push_back(*origin);
}

void allowSenders(std::initializer_list<std::string_view> addresses) {
    allowSenders(std::span<const std::string_view>(addresses.begin(), addresses.size()));
}

bool senderAllowed(std::string_view sourceUri) {
    std::optional<std::string> origin = platform::originOf(sourceUri);
    if (!origin) return false;
    for (const std::string& known : allowed)
        if (known == *origin) return true;
    return false;
}

}  // namespace rpc
