#include "js.hpp"

namespace js {

namespace {

// Length of the well-formed UTF-8 sequence at `at`, or 0 when the byte there starts none.
std::size_t sequenceLength(std::string_view s, std::size_t at, char32_t& cp) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b = byte(at);
    std::size_t len;
    char32_t min;
    if (b < 0x80) { cp = b; return 1; }
    if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; len = 4; min = 0x10000; }
    else return 0;
    if (at + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(at + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void hexEscape(std::string& out, char kind, unsigned value, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '\\';
    out += kind;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        std::size_t len = sequenceLength(text, i, cp);
        if (len == 0) {
            // JavaScript strings hold no raw bytes; "\xHH" would silently mean U+00HH.
            out += "\\ufffd";
            ++i;
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                // "\a" would read as a plain "a" in JavaScript, so BEL goes the \x way too.
                if (cp < 0x20 || cp == 0x7F) hexEscape(out, 'x', cp, 2);
                else if ((cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029)
                    hexEscape(out, 'u', cp, 4);
                else out.append(text.substr(i, len));
        }
        i += len;
    }
    out += '"';
    return out;
}

}  // namespace js
