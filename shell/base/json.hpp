// The JSON rules the shell needs on top of nlohmann/json: reading only the first value of a
// text that may go on with something else, and the records read from such values.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace json {

// Follows a text piece by piece and tells when its first JSON value has ended, so a reader
// can stop before the rest arrives. It only tracks nesting, strings and scalars; whether the
// value is well formed is for the parser to say.
struct FirstValueScan {
    std::size_t Consumed = 0;  // bytes fed so far
    std::size_t End = 0;       // length of the first value once Done
    bool Done = false;         // the first value has ended, or the text cannot hold one
    int Depth = 0;
    char Kind = 0;  // 0 before the value starts; '{', '[', '"' or 's' (scalar)
    bool InString = false;
    bool Escaped = false;
};
// Feeds the next piece of text; returns Done.
bool scanFirstValue(FirstValueScan& scan, std::string_view more);

// Reads a text's first JSON value without building a tree, so a hostile text costs no more
// memory than itself, and hands on each member of it, if it is an object, whose key equals one
// of `names` but for ASCII letter case, in the order they stand: which name, the key, and the
// value if it is a string (nothing for any other value). `whole`: nothing but white space may
// follow the value. A text that starts with a byte order mark holds no value here.
struct TopLevel {
    bool Parsed = false;  // the value (`whole`: the text) is well-formed JSON
    bool Object = false;  // and an object
};
using MemberFound =
    std::function<void(std::size_t name, std::string_view key, std::optional<std::string> value)>;
TopLevel readMembers(std::string_view text, bool whole, std::initializer_list<std::string_view> names,
                     const MemberFound& found);

// What a server says about itself at /api/ping.
struct PingAnswer {
    std::string Name;
    bool Parsed = false;  // the first value was complete, well-formed JSON
    bool Object = false;  // and an object
};
// Reads the body's first JSON value, and nothing after it, into the record. Name comes from
// the member "name" or, failing that, from a key that differs only in ASCII letter case (of
// several such, the first in byte order); only a JSON string counts. Anything else (no
// object, another type, an incomplete or malformed first value, text that is not UTF-8)
// leaves Name empty. No tree is built, so a hostile body costs no more memory than itself.
PingAnswer readPingAnswer(std::string_view body);

}  // namespace json
