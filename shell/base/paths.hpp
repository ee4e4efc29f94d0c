// Path joining by the rules of either platform, as pure text functions: the Windows rules
// are exercised on Linux too, and the shell itself uses the rules of the platform it runs on.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace paths {

enum class Style { windows, posix };

#ifdef _WIN32
inline constexpr Style native = Style::windows;
#else
inline constexpr Style native = Style::posix;
#endif

// Joins the elements (empty ones skipped) with one separator and normalises the result
// lexically: '/' counts as a separator on Windows, runs of separators collapse, "."
// elements go, ".." removes the element before it, and no separator is left at the end
// unless the whole path is a root ("C:\", "\", "/").
std::string join(Style style, std::initializer_list<std::string_view> elements);

inline std::string join(std::initializer_list<std::string_view> elements) { return join(native, elements); }

}  // namespace paths
