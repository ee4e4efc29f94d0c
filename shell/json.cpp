/*
 * Finds where the first JSON value in a text ends, parses just that stretch and picks string
 * members out of the result. The scanner keeps its whole state in the caller's struct, so a text
 * may arrive in pieces cut anywhere, even inside a string or escape. It judges only extent; the
 * strict parse that follows decides validity. Reading a ping answer runs through all of these
 * steps in turn.
 */
#include "json.hpp"

namespace json {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters that can continue a number or a literal (true, false, null).
bool isScalarChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '-' || c == '+' || c == '.';
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

}  // namespace

bool scanFirstValue(FirstValueScan& s, std::string_view more) {
    for (std::size_t i = 0; i < more.size() && !s.Done; ++i) {
        const char c = more[i];
        // Offset from the start of the whole text, not of this piece, so End stays right across
        // calls.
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
                // A scalar ends only when a byte that cannot belong to it shows up, and that byte
                // is left out: "12 x" gives End 2.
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
        // Bracket kinds are not matched here, so "[}" also ends at depth 0 and is left for the
        // parser to reject.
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

std::optional<nlohmann::json> parseFirstValue(std::string_view text) {
    FirstValueScan scan;
    // A scalar that runs to the end of the text ends there; anything else unfinished is
    // incomplete, which the strict parse below reports.
    if (scanFirstValue(scan, text)) text = text.substr(0, scan.End);
    // With exceptions off, malformed or empty text yields a discarded value instead of a throw.
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<std::string> textMember(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end()) {
        // Keys iterate in byte order, so the choice among several case variants is stable.
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (equalIgnoringAsciiCase(it.key(), key)) {
                found = it;
                break;
            }
        }
    }
    // An exact key holding a non-string ends the search: {"name":1,"Name":"x"} gives nothing for
    // "name".
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

PingAnswer readPingAnswer(std::string_view body) {
    PingAnswer answer;
    if (auto value = parseFirstValue(body))
        if (auto name = textMember(*value, "name")) answer.Name = std::move(*name);
    return answer;
}

}  // namespace json
