// The JSON rules the shell needs on top of nlohmann/json: reading only the first value of a
// text that may go on with something else, and finding a member the way our servers' JSON
// encoders are matched (exact key first, then a key that differs only in letter case).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace json {

// Follows a text piece by piece and tells when its first JSON value has ended, so a reader
// can stop before the rest arrives. It only tracks nesting, strings and scalars; whether the
// value is well formed is left to parseFirstValue.
struct FirstValueScan {
    std::size_t Consumed = 0;  // bytes fed so far
    std::size_t End = 0;       // length of the first value once Done
    bool Done = false;         // the first value has ended, or the text cannot hold one
    int Depth = 0;
    char Kind = 0;             // 0 before the value starts; '{', '[', '"' or 's' (scalar)
    bool InString = false;
    bool Escaped = false;
};
// Feeds the next piece of text; returns Done.
bool scanFirstValue(FirstValueScan& scan, std::string_view more);

// The first JSON value of the text; whatever follows it is not read. Nothing when that value
// is incomplete or malformed (including text that is not UTF-8).
std::optional<nlohmann::json> parseFirstValue(std::string_view text);

// The object's member by exact key or, failing that, by a key that differs only in ASCII
// letter case (of several such, the first in byte order). Only a JSON string counts: any
// other value, a missing member or a value that is no object gives nothing.
std::optional<std::string> textMember(const nlohmann::json& object, std::string_view key);

// What a server says about itself at /api/ping.
struct PingAnswer {
    std::string Name;  // empty unless the member "name" is a JSON string
};
PingAnswer readPingAnswer(std::string_view body);

}  // namespace json
