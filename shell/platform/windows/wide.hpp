// UTF-8 inside the shell, UTF-16 at every call into Windows: the one pair of conversions the
// Windows code uses (malformed text becomes U+FFFD, as platform::toUtf16 has it).
#pragma once

#include <string>
#include <string_view>

#include "../platform.hpp"

namespace platform {

inline std::wstring wide(std::string_view utf8) {
    std::u16string w = toUtf16(utf8);
    return std::wstring(w.begin(), w.end());
}

inline std::string narrow(const wchar_t* utf16) {
    if (!utf16) return {};
    return fromUtf16(reinterpret_cast<const char16_t*>(utf16));
}

}  // namespace platform
