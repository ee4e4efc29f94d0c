// Text at the boundary to Windows: UTF-16 for every call, UTF-8 inside the shell.
#include <cstdio>

#include "platform.hpp"
#include "windows/wide.hpp"
#include "view.hpp"

namespace host::webview2 {

// Asks the system for the message and falls back to the hexadecimal code, so the result is never
// empty and callers can append it unchecked.
std::string errorText(HRESULT hr) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length && buffer) text = narrow(buffer);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER leaves the buffer to the caller; it can go now because text
    // holds its own UTF-8 copy.
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    // Also reached when the message was nothing but line breaks and spaces.
    if (text.empty()) {
        char code[32];
        std::snprintf(code, sizeof code, "error %08lx", static_cast<unsigned long>(hr));
        text = code;
    }
    return text;
}

}  // namespace host::webview2

namespace host::webview2 {

bool check(const char* call, HRESULT hr) {
    // Any non-negative code passes, so S_FALSE counts as success and prints nothing.
    if (SUCCEEDED(hr)) return true;
    std::fprintf(stderr, "%s failed with %08lx\n", call, static_cast<unsigned long>(hr));
    return false;
}

}  // namespace host::webview2
