/*
 * Takes a page's call messages apart with a small strict JSON reader that checks the text as it
 * goes and keeps only what a call needs. A Reader holds the text, a cursor and the first error;
 * its methods move the cursor past what they accept and return false on failure, at which the
 * callers give up. readCallMessage reads a complete message, its members in any order, while
 * readCallHead gets just the token and sequence number from the start of a text that may be cut
 * off. Borrowed arguments point into the message text, so it must outlive them.
 */
#include "call_message.hpp"

#include <cstring>

#include "text.hpp"

namespace rpc {

namespace {

// `value` calls itself for each nested list or object, so this bounds the stack a message can use.
// Depth 256 is still read, 257 is refused.
constexpr int maxDepth = 256;

// The cursor `at` never passes the end of `s`, which lets the methods call substr without a check
// of their own.
struct Reader {
    std::string_view s;
    std::size_t at = 0;
    std::string error;

    // Only the first error is kept, with the cursor's position counted from 0: a message of just
    // "{" gives "expected a string at byte 1". It returns false so that callers can return its
    // result directly.
    bool fail(const char* what) {
        if (error.empty()) error = std::string(what) + " at byte " + std::to_string(at);
        return false;
    }
    void skipSpace() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
    }
    // For tokens that may be absent: a mismatch records no error. Spaces before it are skipped in
    // either case.
    bool take(char c) {
        skipSpace();
        if (at < s.size() && s[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    bool expect(char c) {
        if (take(c)) return true;
        char what[] = "expected ' '";
        // Index 10 is the blank between the two quotes.
        what[10] = c;
        return fail(what);
    }

    bool hex4(unsigned& unit) {
        // Checked once for all four digits, so the loop can read without looking for the end.
        if (at + 4 > s.size()) return fail("unfinished \\u escape");
        unit = 0;
        for (int k = 0; k < 4; ++k) {
            int digit = text::hexValue(s[at++]);
            if (digit < 0) return fail("bad \\u escape");
            unit = unit << 4 | static_cast<unsigned>(digit);
        }
        return true;
    }

    // A string of plain ASCII without escapes, taken as a view into the message without
    // copying it: a saved file's base64 is tens of megabytes. False, having read nothing, for
    // anything else (which the full reader then checks, UTF-8 included).
    bool plainString(CallArgument& arg) {
        skipSpace();
        if (at >= s.size() || s[at] != '"') return false;
        std::size_t run = at + 1;
        while (run < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[run]);
            // The same four conditions end a run in `string`: the closing quote, an escape, a
            // control character or a byte outside ASCII.
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++run;
        }
        // Only a closing quote will do. Otherwise the cursor still stands at the opening quote,
        // and `string` can start over from there.
        if (run >= s.size() || s[run] != '"') return false;
        arg.Kind = "string";
        arg.Borrowed = s.substr(at + 1, run - at - 1);
        arg.IsBorrowed = true;
        at = run + 1;
        return true;
    }

    // At the opening quote. With `out` null the text is only checked.
    bool string(std::string* out) {
        skipSpace();
        if (at >= s.size() || s[at] != '"') return fail("expected a string");
        ++at;
        for (;;) {
            // Ordinary characters are gathered as a run and appended in one go; only the character
            // that ends the run is looked at singly.
            std::size_t run = at;
            while (run < s.size()) {
                unsigned char c = static_cast<unsigned char>(s[run]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++run;
            }
            if (out) out->append(s.data() + at, run - at);
            at = run;
            if (at >= s.size()) return fail("unterminated string");
            char c = s[at];
            if (c == '"') {
                ++at;
                return true;
            }
            if (static_cast<unsigned char>(c) >= 0x80) {
                // Well-formed UTF-8 only: no overlong forms, surrogates or code points past
                // U+10FFFF.
                const text::Utf8Char u = text::decodeUtf8(s, at);
                if (!u.Valid) return fail("text that is not UTF-8");
                if (out) out->append(s.data() + at, u.Size);
                at += u.Size;
                continue;
            }
            // Quotes and bytes from 0x80 up are dealt with above, so what is left is a backslash
            // or a control character, which JSON requires to be escaped.
            if (c != '\\') return fail("control character in a string");
            if (++at >= s.size()) return fail("unterminated string");
            char e = s[at++];
            char plain = 0;
            switch (e) {
                case '"': plain = '"'; break;
                case '\\': plain = '\\'; break;
                case '/': plain = '/'; break;
                case 'b': plain = '\b'; break;
                case 'f': plain = '\f'; break;
                case 'n': plain = '\n'; break;
                case 'r': plain = '\r'; break;
                case 't': plain = '\t'; break;
                case 'u': {
                    unsigned unit = 0;
                    if (!hex4(unit)) return false;
                    char32_t cp = unit;
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        unsigned low = 0;
                        std::size_t back = at;
                        if (at + 1 < s.size() && s[at] == '\\' && s[at + 1] == 'u') {
                            at += 2;
                            // Bad digits in the second escape fail the message even if it would
                            // not have made a pair.
                            if (!hex4(low)) return false;
                        }
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            // Example: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                            // 0x1F600.
                            cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            // JSON's grammar lets half a surrogate pair through, but UTF-8 cannot
                            // hold one, so the replacement character stands in for it.
                            cp = 0xFFFD;
                            at = back;  // whatever follows is read on its own
                        }
                    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                        cp = 0xFFFD;
                    }
                    if (out) text::appendUtf8(*out, cp);
                    // The character is already appended; going on to the code after the switch
                    // would add a zero byte.
                    continue;
                }
                // Steps back so that the error names the position of the wrong letter.
                default: --at; return fail("bad escape");
            }
            if (out) *out += plain;
        }
    }

    // Checks the form only and converts nothing; a caller that wants the digits cuts them out of
    // the text between the old and the new cursor.
    bool number() {
        skipSpace();
        std::size_t start = at;
        if (at < s.size() && s[at] == '-') ++at;
        const auto digits = [&] {
            std::size_t from = at;
            while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
            return at - from;
        };
        // A leading zero stands alone, as JSON demands: of "01" only the 0 is taken, and the
        // caller then trips over the 1.
        if (at < s.size() && s[at] == '0')
            ++at;
        else if (digits() == 0)
            return at = start, fail("expected a value");
        if (at < s.size() && s[at] == '.') {
            ++at;
            if (digits() == 0) return fail("expected a digit");
        }
        if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
            ++at;
            if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
            if (digits() == 0) return fail("expected a digit");
        }
        return true;
    }

    // Near the end substr gives a shorter piece, which simply does not match. Letters after the
    // word are left for the caller, which finds no comma or bracket there.
    bool literal(const char* word) {
        std::size_t n = std::strlen(word);
        if (s.substr(at, n) != word) return fail("expected a value");
        at += n;
        return true;
    }

    // Any JSON value, checked and passed over; its kind is reported.
    bool value(std::string_view& kind, std::string* text, int depth) {
        if (depth > maxDepth) return fail("nesting too deep");
        skipSpace();
        if (at >= s.size()) return fail("unexpected end");
        switch (s[at]) {
            case '"': kind = "string"; return string(text);
            case 'n': kind = "null"; return literal("null");
            case 't': kind = "boolean"; return literal("true");
            case 'f': kind = "boolean"; return literal("false");
            case '[': {
                kind = "array";
                ++at;
                // The empty list is settled before the loop, so a bracket after a comma, as in
                // "[1,]", fails as a missing value.
                if (take(']')) return true;
                do {
                    std::string_view inner;
                    if (!value(inner, nullptr, depth + 1)) return false;
                } while (take(','));
                return expect(']');
            }
            case '{': {
                kind = "object";
                ++at;
                if (take('}')) return true;
                do {
                    std::string_view inner;
                    if (!string(nullptr) || !expect(':') || !value(inner, nullptr, depth + 1)) return false;
                } while (take(','));
                return expect('}');
            }
            // Anything that starts no other value ends up here too, and `number` reports it as
            // "expected a value".
            default: kind = "number"; return number();
        }
    }
};

bool isToken(const std::string& t) {
    if (t.size() != 32) return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

// Arguments past `keepArguments` are checked and counted but not kept. With `borrow`, plain
// strings stay views into `text`. Malformed JSON is reported before a member of the wrong type,
// wherever the two stand.
Result<CallMessage> readCallMessage(std::string_view text, std::size_t keepArguments, bool borrow) {
    Reader r{text, 0, {}};
    CallMessage call;
    bool haveToken = false, haveSeq = false, haveName = false, haveArgs = false;
    // Each member's last occurrence counts, so a wrong type is only held against the message
    // once the whole text has been read.
    const char *tokenWrong = nullptr, *seqWrong = nullptr, *nameWrong = nullptr, *argsWrong = nullptr;
    const auto failed = [&] { return Result<CallMessage>::failure(r.error); };
    const auto wrong = [&](const char* what) { return Result<CallMessage>::failure(what); };

    r.skipSpace();
    // Another kind of value is still read through, so that broken JSON gets its syntax error and
    // only a readable value is told that it is no object.
    if (r.at < text.size() && text[r.at] != '{') {
        std::string_view kind;
        if (!r.value(kind, nullptr, 0)) return failed();
        return wrong("a call message is a JSON object");
    }
    if (!r.expect('{')) return failed();
    if (!r.take('}')) {
        do {
            std::string key;
            if (!r.string(&key) || !r.expect(':')) return failed();
            r.skipSpace();
            std::string_view kind;
            if (key == "args") {
                // A repeated "args" starts afresh, or its arguments would be added to those of the
                // earlier one.
                call.Args.clear();
                call.ArgCount = 0;
                if (!r.take('[')) {
                    if (!r.value(kind, nullptr, 1)) return failed();
                    // haveArgs may still be set from an earlier list; argsWrong is looked at first
                    // and decides.
                    argsWrong = "\"args\" is not a list";
                    // In a do loop this jumps to the condition, so the comma before the next
                    // member is still taken.
                    continue;
                }
                haveArgs = true;
                argsWrong = nullptr;
                if (!r.take(']')) {
                    do {
                        if (call.ArgCount < keepArguments) {
                            CallArgument arg;
                            // plainString refuses without taking anything but spaces, so `value`
                            // can read the same argument in full. The depth is 2 because the
                            // message is 0 and its members are 1.
                            if (!(borrow && r.plainString(arg)) && !r.value(arg.Kind, &arg.Text, 2))
                                return failed();
                            call.Args.push_back(std::move(arg));
                        } else if (!r.value(kind, nullptr, 2)) {
                            return failed();
                        }
                        ++call.ArgCount;
                    } while (r.take(','));
                    if (!r.expect(']')) return failed();
                }
            } else if (key == "seq") {
                // The spaces were skipped above and `value` stops right behind the number, so the
                // cut holds the digits and nothing else.
                std::size_t start = r.at;
                if (!r.value(kind, nullptr, 1)) return failed();
                std::string_view digits = text.substr(start, r.at - start);
                // Signs, fractions and exponents are refused, even "1.0". With at most 15 digits
                // the number stays below 2^53, exact in JavaScript too, and stoull cannot
                // overflow.
                haveSeq = kind == "number" && !digits.empty() && digits.size() <= 15 &&
                          digits.find_first_not_of("0123456789") == std::string_view::npos;
                seqWrong = haveSeq ? nullptr : "\"seq\" is not a whole number";
                if (haveSeq) call.Seq = std::stoull(std::string(digits));
            } else if (key == "token" || key == "name") {
                std::string value;
                // For a value that is not a string, `value` stays empty and replaces what an
                // earlier member of that name had left.
                if (!r.value(kind, &value, 1)) return failed();
                bool isText = kind == "string";
                (key == "token" ? tokenWrong : nameWrong) = isText           ? nullptr
                                                            : key == "token" ? "\"token\" is not a text"
                                                                             : "\"name\" is not a text";
                (key == "token" ? call.Token : call.Name) = std::move(value);
                (key == "token" ? haveToken : haveName) = isText;
            } else if (!r.value(kind, nullptr, 1)) {
                return failed();
            }
        } while (r.take(','));
        if (!r.expect('}')) return failed();
    }
    r.skipSpace();
    if (r.at != text.size()) {
        r.fail("unexpected text after the message");
        return failed();
    }
    // With several wrong members the first in this order is reported, whatever their order in the
    // message.
    for (const char* problem : {tokenWrong, seqWrong, nameWrong, argsWrong})
        if (problem) return wrong(problem);
    // A missing token and a malformed one get the same answer.
    if (!haveToken || !isToken(call.Token)) return wrong("\"token\" is not 32 lowercase hex digits");
    if (!haveSeq) return wrong("\"seq\" is missing");
    if (!haveName) return wrong("\"name\" is missing");
    if (!haveArgs) return wrong("\"args\" is missing");
    return {std::move(call), {}};
}

// Succeeds only if the token and the sequence number are the first two members, in either order.
// The text after them is not checked, since it may be incomplete.
std::optional<CallHead> readCallHead(std::string_view text) {
    Reader r{text, 0, {}};
    CallHead head;
    bool haveToken = false, haveSeq = false;
    if (!r.expect('{')) return std::nullopt;
    while (!(haveToken && haveSeq)) {
        // From the second member on a comma has to come first.
        if ((haveToken || haveSeq) && !r.expect(',')) return std::nullopt;
        std::string key;
        if (!r.string(&key) || !r.expect(':')) return std::nullopt;
        r.skipSpace();
        std::string_view kind;
        const std::size_t start = r.at;
        // A repeated member fails both conditions and ends in the last branch, which gives
        // nothing.
        if (key == "token" && !haveToken) {
            // A token cut off by the end of the text fails here as an unterminated string.
            if (!r.value(kind, &head.Token, 1) || kind != "string" || !isToken(head.Token))
                return std::nullopt;
            haveToken = true;
        } else if (key == "seq" && !haveSeq) {
            if (!r.value(kind, nullptr, 1) || kind != "number") return std::nullopt;
            std::string_view digits = text.substr(start, r.at - start);
            // A number at the very end of the head may go on past it.
            r.skipSpace();
            // At least one more character must follow: if the text broke off inside 123, the 12
            // before the break would pass for the whole number.
            if (r.at == text.size() || digits.empty() || digits.size() > 15 ||
                digits.find_first_not_of("0123456789") != std::string_view::npos)
                return std::nullopt;
            head.Seq = std::stoull(std::string(digits));
            haveSeq = true;
        } else {
            return std::nullopt;
        }
    }
    return head;
}

}  // namespace rpc
