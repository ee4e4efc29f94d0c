// The page bridge's reader of the call message a page's stub sends:
// {"token":…,"seq":…,"name":…,"args":[…]}.
// A reader of its own rather than a general JSON tree: a file the page saves travels as one
// base64 text of many megabytes, which is copied once here, not token by token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace rpc {

struct CallArgument {
    std::string_view Kind;  // "string", "null", "number", "boolean", "object" or "array"
    std::string Text;       // the decoded text of a string, unless it is borrowed
    // With borrowing asked for, a string that needed no decoding is this view into the
    // message instead (valid as long as the message's text is), and Text stays empty.
    std::string_view Borrowed;
    bool IsBorrowed = false;

    std::string_view text() const { return IsBorrowed ? Borrowed : std::string_view(Text); }
};

struct CallMessage {
    std::string Token;  // 32 lowercase hex digits
    std::uint64_t Seq = 0;
    std::string Name;
    std::vector<CallArgument> Args;  // the first arguments, as many as the reader was asked to keep
    std::size_t ArgCount = 0;        // every argument the message holds
};

// Strict JSON (RFC 8259, UTF-8 only) with the members above; other members are skipped, a
// repeated one counts as its last occurrence. A lone UTF-16 surrogate escape, which JSON.stringify writes
// for a lone surrogate in a page's text, reads as U+FFFD.
// Arguments past the first `keepArguments` are checked and counted but not kept: a page can
// send millions of them, and each kept one costs a record of its own. With `borrow`, kept
// strings without escapes are views into `text` (see CallArgument).
Result<CallMessage> readCallMessage(std::string_view text,
                                    std::size_t keepArguments = std::numeric_limits<std::size_t>::max(),
                                    bool borrow = false);

// What answering a call needs of its message: the sending document's token and the call's
// sequence number.
struct CallHead {
    std::string Token;
    std::uint64_t Seq = 0;
};

// The token and sequence number from the first characters of a call message, where the
// stub writes them (its first two members, in either order, with the same checks as
// readCallMessage), without reading the rest; nothing when they are not there. For messages
// the bridge answers without reading them: a refused sender's, one too long to take.
std::optional<CallHead> readCallHead(std::string_view head);

}  // namespace rpc
