// Which documents may call the bridge: top-level documents whose origin (scheme, host, port)
// is that of the shell's own pages or of a server candidate given at start-up. Origins are
// read as discovery reads addresses (platform::originOf), so the check and the servers it
// protects agree on what an origin is.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace rpc {

// Allows the shell's own pages (host::ownPagesAddress) and the servers at these addresses,
// replacing what was allowed before; an address without an origin allows nothing. Called on
// the UI thread before the first message.
void allowSenders(std::span<const std::string_view> serverCandidates);

// Whether a message from the top-level document at this address may call the bridge: its
// origin is an allowed one. about:blank and data: documents never pass, nor does an address
// naming a user. Also what a host grants beyond the defaults (reading the clipboard).
bool senderAllowed(std::string_view sourceUri);

}  // namespace rpc
