// The platform helpers that are the same everywhere: UTF-8 <-> UTF-16 for calls into Windows
// (and for tests of them on any machine), and writing a whole file from one text.
#include "platform.hpp"

#include <utility>

#include "text.hpp"

namespace platform {

std::u16string toUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const text::Utf8Char c = text::decodeUtf8(s, i);
        i += c.Size;
        char32_t cp = c.CodePoint;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string fromUtf16(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate
        }
        text::appendUtf8(out, cp);
    }
    return out;
}

// The piecewise writer of each platform, given the text as its one piece.
std::string writeWholeFile(const std::string& path, std::string_view content) {
    bool given = false;
    return writeWholeFile(path, [&](std::string_view& piece) {
        piece = content;
        return !std::exchange(given, true);
    });
}

}  // namespace platform
