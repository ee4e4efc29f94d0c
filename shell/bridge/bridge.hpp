// The page bridge as the shell wires it: the globals every document sees, the six functions
// bound for it, and which documents may call them. Beside it in this folder: rpc (binding
// table, call messages, settling), call_message (reading a call's JSON) and sender (the
// origins allowed to call). The host knows none of it; start-up hands the bridge to the host
// as the host's message handler.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "host.hpp"

namespace bridge {

// window.__VL_WINDOWS / __VL_ROLE / __VL_VERSION, set before the page's own scripts.
std::string pageGlobalsScript(std::string_view role, std::string_view version);

// Makes the bridge the receiver of the view's web messages (options.OnWebMessage and
// onUnreadMessage, for host::currentView; options.MaySend is its sender rule) and lets the top-level
// documents of the shell's own pages and of the server candidates call it; the same documents may read the
// clipboard (options.MayReadClipboard). Before createView.
void attach(host::StartOptions& options, std::span<const std::string_view> serverCandidates);

// Binds vlGetIdentity, vlSetName, vlSaveFile, vlOpenUrl, vlRetry and vlExit, in that order.
void bindAll(host::View* view);

}  // namespace bridge
