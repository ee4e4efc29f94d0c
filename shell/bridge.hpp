// The page bridge: the globals every document sees and the six functions bound for it.
#pragma once

#include <string>
#include <string_view>

#include "host/host.hpp"

namespace bridge {

// window.__VL_WINDOWS / __VL_ROLE / __VL_VERSION, set before the page's own scripts.
std::string pageGlobalsScript(std::string_view role, std::string_view version);

// Binds vlGetIdentity, vlSetName, vlSaveFile, vlOpenUrl, vlRetry and vlExit, in that order.
void bindAll(host::View* view);

}  // namespace bridge
