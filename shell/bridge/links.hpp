// Links that open outside the window, in the programs the system has registered for them.
#pragma once

#include <string>
#include <string_view>

namespace links {

// Whether the link begins, byte for byte, with one of the kinds that may leave the window:
// "https://", "http://", "tel:" or "mailto:".
bool allowed(std::string_view link);

// Hands an allowed link, exactly as given, to the system; true when it was handed on, false
// when it was refused. Whether a program then opened it is never known.
bool openURL(const std::string& link);

}  // namespace links
