// Which documents may call the bridge: top-level documents whose origin (scheme, host, port)
// is one the shell was given at start-up, that of its own pages and those of the server
// candidates. Origins are read as discovery reads addresses (platform::originOf), so the
// check and the servers it protects agree on what an origin is.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace rpc {

// Sets the allowed origins from whole addresses, replacing those set before; an address
// without an origin allows nothing. Called on the UI thread before the first message.
void allowSenders(std::span<const std::string_view> addresses);
void allowSenders(std::initializer_list<std::string_view> addresses);

// Whether a message from the top-level document at this address may call the bridge: its
// origin is an allowed one. about:blank and data: documents never pass, nor does an address
// naming a user. Also what a host grants beyond the defaults (reading the clipboard).
bool senderAllowed(std::string_view sourceUri);

}  // namespace rpc
