#include "bridge.hpp"

namespace bridge {

std::string pageGlobalsScript(std::string_view role, std::string_view version) {
    // Placeholder until the quoting rules land; the values in use need no escaping.
    return "window.__VL_WINDOWS = true; window.__VL_ROLE = \"" + std::string(role) +
           "\"; window.__VL_VERSION = \"" + std::string(version) + "\";";
}

void bindAll(host::View*) {}

}  // namespace bridge
