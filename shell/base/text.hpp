// Small text rules the shell and its test programs share, kept in one place so that every
// part lower-cases, writes hex, reads UTF-8 and quotes texts for scripts and JSON the same
// way. Header-only: test programs that link nothing of the shell include it too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// ---- ASCII letter case: addresses, header names, file extensions and JSON keys are
// compared in ASCII only, whatever the user's locale.

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

inline bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

inline bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalNoCase(s.substr(0, prefix.size()), prefix);
}

inline bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && equalNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// ---- hex

inline constexpr char hexDigits[] = "0123456789abcdef";

// A hex digit's value (either case); -1 for anything else.
inline constexpr int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes as lower-case hex, two digits each.
inline std::string hex(const void* bytes, std::size_t size) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += hexDigits[b[i] >> 4];
        out += hexDigits[b[i] & 0xF];
    }
    return out;
}

// ---- UTF-8

// One character read from UTF-8 text. Malformed input reads as U+FFFD, one for each maximal
// subpart of a sequence (a lead byte and the continuation bytes that could still have made a
// character of it), as browsers and Windows decode: "\xE2\x82" is one replacement, "\xC0\xAF"
// two. Size is how many bytes were read, at least 1.
struct Utf8Char {
    char32_t CodePoint = 0;
    std::size_t Size = 0;
    bool Valid = false;
};

// The character starting at s[at] (at < s.size()).
inline Utf8Char decodeUtf8(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b = byte(at);
    if (b < 0x80) return {b, 1, true};
    std::size_t length;
    char32_t cp;
    // The second byte's range narrows after some lead bytes: no overlong forms, no
    // surrogates, nothing beyond U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        cp = b & 0x0F;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        cp = b & 0x07;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return {0xFFFD, 1, false};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= s.size()) return {0xFFFD, k, false};
        const unsigned char c = byte(at + k);
        if (c < low || c > high) return {0xFFFD, k, false};
        low = 0x80;
        high = 0xBF;
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, length, true};
}

// Appends one code point (not a surrogate) as UTF-8.
inline void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// ---- quoting

// How a text is written as a double-quoted string. Every style escapes `"` and `\`, writes
// each character of well-formed UTF-8 as itself unless said otherwise below, and writes
// malformed input as \ufffd (a raw stray byte would make a JSON file invalid, and a script
// string holds no bytes). U+2028 and U+2029 are always escaped: older script parsers read
// them as line breaks, and JSON texts end up in scripts.
enum class Quoting {
    // JSON: \b \f \n \r \t, other controls below U+0020 as \u00xx.
    Json,
    // JSON that is also safe to paste into HTML: < > & as \u003c \u003e \u0026 as well.
    JsonForHtml,
    // A JavaScript literal meant to be read: \b \f \n \r \t \v, the other C0 controls and DEL
    // as \xHH, the C1 controls U+0080..U+009F as \uHHHH.
    Script,
};

inline void appendQuoted(std::string& out, std::string_view s, Quoting style = Quoting::Json) {
    const auto escape = [&out](char kind, unsigned value, int digits) {
        out += '\\';
        out += kind;
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hexDigits[(value >> shift) & 0xF];
    };
    out += '"';
    std::size_t plain = 0;  // start of the run written as it is, appended in one piece
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\' &&
            !(style == Quoting::JsonForHtml && (b == '<' || b == '>' || b == '&'))) {
            ++i;
            continue;
        }
        const Utf8Char c = decodeUtf8(s, i);
        const char32_t cp = c.CodePoint;
        const bool asItIs =
            c.Valid && cp >= 0x80 && cp != 0x2028 && cp != 0x2029 && !(style == Quoting::Script && cp < 0xA0);
        if (asItIs) {
            i += c.Size;
            continue;
        }
        out.append(s, plain, i - plain);
        i += c.Size;
        plain = i;
        if (!c.Valid) {
            out += "\\ufffd";
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (style == Quoting::Script) {
            // "\a" would read as a plain "a" in JavaScript, so BEL goes the \x way too.
            if (cp == '\v')
                out += "\\v";
            else if (cp < 0x20 || cp == 0x7F)
                escape('x', cp, 2);
            else
                escape('u', cp, 4);  // C1 controls, U+2028, U+2029
        } else if (cp == 0x7F) {
            out += static_cast<char>(cp);
        } else {
            escape('u', cp, 4);  // controls, < > &, U+2028, U+2029
        }
    }
    out.append(s, plain, s.size() - plain);
    out += '"';
}

inline std::string quoted(std::string_view s, Quoting style = Quoting::Json) {
    std::string out;
    out.reserve(s.size() + 2);
    appendQuoted(out, s, style);
    return out;
}

}  // namespace text
