#include "json.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "text.hpp"

namespace json {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters that can continue a number or a literal (true, false, null).
bool isScalarChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '-' || c == '+' || c == '.';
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
            if (s.Escaped) s.Escaped = false;
            else if (c == '\\') s.Escaped = true;
            else if (c == '"') {
                s.InString = false;
                if (s.Kind == '"') {
                    s.Done = true;
                    s.End = at + 1;
                }
            }
            continue;
        }
        if (c == '"') s.InString = true;
        else if (c == '{' || c == '[') ++s.Depth;
        else if ((c == '}' || c == ']') && --s.Depth == 0) {
            s.Done = true;
            s.End = at + 1;
        }
    }
    s.Consumed += more.size();
    return s.Done;
}

namespace {

// Collects the top-level members of the first value that could fill PingAnswer::Name,
// without keeping anything else.
struct PingAnswerReader {
    using json = nlohmann::json;
    int Depth = 0;
    bool TopIsObject = false;
    std::string Key;            // the top-level key whose value comes next
    std::optional<std::string> Exact;
    bool HaveExact = false;
    std::string FoldKey;        // the case variant chosen so far, first in byte order
    std::optional<std::string> FoldValue;
    bool HaveFold = false;

    void member(std::optional<std::string> value) {
        if (Depth != 1 || !TopIsObject) return;
        if (Key == "name") {
            HaveExact = true;
            Exact = std::move(value);  // a repeated key: the last one stands
        } else if (text::equalNoCase(Key, "name") && (!HaveFold || Key <= FoldKey)) {
            HaveFold = true;
            FoldKey = Key;
            FoldValue = std::move(value);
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
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }
};

}  // namespace

PingAnswer readPingAnswer(std::string_view body) {
    PingAnswer answer;
    // nlohmann/json would skip a byte order mark; JSON on the wire has none, and the
    // scanner that decides how much of a body is read treats it as no value at all.
    if (body.starts_with("\xEF\xBB\xBF")) return answer;
    PingAnswerReader reader;
    // Not strict: the parse ends with the first value, whatever follows it.
    const bool parsed = nlohmann::json::sax_parse(body.begin(), body.end(), &reader,
                                                  nlohmann::json::input_format_t::json, false);
    if (!parsed) return answer;
    answer.Parsed = true;
    answer.Object = reader.TopIsObject;
    std::optional<std::string>& name = reader.HaveExact ? reader.Exact : reader.FoldValue;
    if (name) answer.Name = std::move(*name);
    return answer;
}

}  // namespace json
