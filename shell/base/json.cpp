#include "json.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "text.hpp"

namespace json {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters that can continue a number or a literal (true, false, null).
bool isScalarChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '+' || c == '.';
}

}  // namespace

bool scanFirstValue(FirstValueScan& s, std::string_view more) {
    for (std::size_t i = 0; i < more.size() && !s.Done; ++i) {
        const char c = more[i];
        const std::size_t at = s.Consumed + i;
        if (s.Kind == 0) {
            if (isSpace(c)) continue;
            if (c == '{' || c == '[') {
                s.Kind = c;
                s.Depth = 1;
            } else if (c == '"') {
                s.Kind = c;
                s.InString = true;
            } else if (isScalarChar(c)) {
                s.Kind = 's';
            } else {
                s.Done = true;  // cannot start a value: no later byte changes that
                s.End = at + 1;
            }
            continue;
        }
        if (s.Kind == 's') {
            if (!isScalarChar(c)) {
                s.Done = true;
                s.End = at;
            }
            continue;
        }
        if (s.InString) {
            if (s.Escaped)
                s.Escaped = false;
            else if (c == '\\')
                s.Escaped = true;
            else if (c == '"') {
                s.InString = false;
                if (s.Kind == '"') {
                    s.Done = true;
                    s.End = at + 1;
                }
            }
            continue;
        }
        if (c == '"')
            s.InString = true;
        else if (c == '{' || c == '[')
            ++s.Depth;
        else if ((c == '}' || c == ']') && --s.Depth == 0) {
            s.Done = true;
            s.End = at + 1;
        }
    }
    s.Consumed += more.size();
    return s.Done;
}

namespace {

// Hands on the top-level members whose key matches, without keeping anything else.
struct MemberReader {
    using json = nlohmann::json;
    MemberReader(std::initializer_list<std::string_view> names, const MemberFound& found)
        : Names(names), Found(found) {}
    std::initializer_list<std::string_view> Names;
    const MemberFound& Found;
    int Depth = 0;
    bool TopIsObject = false;
    std::string Key;  // the top-level key whose value comes next

    void member(std::optional<std::string> value) {
        if (Depth != 1 || !TopIsObject) return;
        std::size_t which = 0;
        for (std::string_view name : Names) {
            if (text::equalNoCase(Key, name)) return Found(which, Key, std::move(value));
            ++which;
        }
    }
    bool null() { return member({}), true; }
    bool boolean(bool) { return member({}), true; }
    bool number_integer(json::number_integer_t) { return member({}), true; }
    bool number_unsigned(json::number_unsigned_t) { return member({}), true; }
    bool number_float(json::number_float_t, const json::string_t&) { return member({}), true; }
    bool string(json::string_t& value) { return member(std::move(value)), true; }
    bool binary(json::binary_t&) { return member({}), true; }
    bool start_object(std::size_t) {
        member({});
        if (++Depth == 1) TopIsObject = true;
        return true;
    }
    bool key(json::string_t& k) {
        if (Depth == 1) Key = std::move(k);
        return true;
    }
    bool end_object() { return --Depth, true; }
    bool start_array(std::size_t) {
        member({});
        ++Depth;
        return true;
    }
    bool end_array() { return --Depth, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

}  // namespace

TopLevel readMembers(std::string_view text, bool whole, std::initializer_list<std::string_view> names,
                     const MemberFound& found) {
    TopLevel result;
    // nlohmann/json would skip a byte order mark; JSON on the wire and in the shell's files
    // has none, and the scanner that decides how much of a body is read treats it as no
    // value at all.
    if (text.starts_with("\xEF\xBB\xBF")) return result;
    MemberReader reader(names, found);
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                   whole))
        return result;
    result.Parsed = true;
    result.Object = reader.TopIsObject;
    return result;
}

PingAnswer readPingAnswer(std::string_view body) {
    PingAnswer answer;
    std::optional<std::string> exact, folded;
    bool haveExact = false, haveFolded = false;
    std::string foldedKey;  // the case variant chosen so far, first in byte order
    // Not whole: the read ends with the first value, whatever follows it.
    const TopLevel read = readMembers(
        body, false, {"name"}, [&](std::size_t, std::string_view key, std::optional<std::string> value) {
            if (key == "name") {
                haveExact = true;
                exact = std::move(value);  // a repeated key: the last one stands
            } else if (!haveFolded || key <= foldedKey) {
                haveFolded = true;
                foldedKey = key;
                folded = std::move(value);
            }
        });
    if (!read.Parsed) return answer;
    answer.Parsed = true;
    answer.Object = read.Object;
    std::optional<std::string>& name = haveExact ? exact : folded;
    if (name) answer.Name = std::move(*name);
    return answer;
}

}  // namespace json
