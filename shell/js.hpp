// Texts placed into scripts that the shell hands to the page.
#pragma once

#include <string>
#include <string_view>

namespace js {

// The text as a double-quoted JavaScript string literal that evaluates to the same text:
// `"` and `\` escaped with a backslash, control characters as backslash escapes (\b \f \n
// \r \t \v, the rest as \xHH or \uHHHH), U+2028 and U+2029 escaped so that no script parser
// sees a line break in them, every other character as itself in UTF-8. A byte that is not
// part of well-formed UTF-8 becomes U+FFFD.
std::string quote(std::string_view text);

}  // namespace js
