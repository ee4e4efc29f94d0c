// The page bridge's host side, shared by both hosts: the binding table, call messages
// from the page and settling their promises.
#pragma once

#include <string_view>

#include "host.hpp"

namespace rpc {

// Every web message the page sends arrives here, on the UI thread. `sourceUri` is the
// address of the document that sent it, as the browser reports it; `fromTopLevel` is false
// for a message from a frame inside the document.
void onWebMessage(host::View* view, std::string_view message, std::string_view sourceUri,
                  bool fromTopLevel);

}  // namespace rpc
