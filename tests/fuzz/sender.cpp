// The sender rule: a document is allowed only when the origin a browser gives its address is
// a candidate's or that of the shell's own pages. The browser's view is a small URL
// reader written here after the URL Standard's rules for http and https: tab and newline
// dropped, either slash ends the authority, user info up to the last "@", a host that is
// bracketed or runs to the first ":", a port of digits only (leading zeros allowed, default
// ports dropped). A text that reader refuses is no address a browser reports, and must not be
// allowed either.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "bridge/sender.hpp"
#include "host/host.hpp"
#include "text.hpp"

namespace {

constexpr std::string_view candidates[] = {"http://127.0.0.1:47801", "https://vellamoria.example",
                                           "http://[::1]:8080", "http://localhost",
                                           "https://host.example:8443"};

// "scheme://host[:port]" as a browser sees the address, for http, https and the scheme the
// shell serves its own pages under; nothing for other schemes (their documents have no origin
// a candidate or the shell's pages could share) or failures.
std::optional<std::string> browserOrigin(std::string_view text) {
    std::string s;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') s += c;
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.erase(0, 1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.pop_back();
    std::size_t colon = s.find(':');
    if (colon == std::string::npos) return {};
    std::string scheme = text::lowered(s.substr(0, colon));
    const std::string& own = host::ownPagesAddress();
    if (scheme != "http" && scheme != "https" && scheme != text::lowered(own.substr(0, own.find(':'))))
        return {};
    std::size_t at = colon + 1;
    while (at < s.size() && (s[at] == '/' || s[at] == '\\')) ++at;
    std::string authority = s.substr(at, s.find_first_of("/\\?#", at) - at);
    if (std::size_t userEnd = authority.rfind('@'); userEnd != std::string::npos)
        authority.erase(0, userEnd + 1);
    std::string host, port;
    if (authority.starts_with("[")) {
        std::size_t close = authority.find(']');
        if (close == std::string::npos) return {};
        host = authority.substr(0, close + 1);
        std::string rest = authority.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return {};
        if (!rest.empty()) port = rest.substr(1);
    } else {
        std::size_t p = authority.find(':');
        host = authority.substr(0, p);
        if (p != std::string::npos) port = authority.substr(p + 1);
    }
    if (host.empty()) return {};
    if (host.starts_with("[")) {
        if (host.find_first_not_of("0123456789abcdefABCDEF:.", 1) != host.size() - 1) return {};
    } else {
        for (char c : host)
            if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F ||
                std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
                return {};
    }
    if (port.find_first_not_of("0123456789") != std::string::npos) return {};
    std::size_t firstDigit = port.find_first_not_of('0');
    port = firstDigit == std::string::npos ? (port.empty() ? "" : "0") : port.substr(firstDigit);
    if (port.size() > 5 || (!port.empty() && std::stoul(port) > 65535)) return {};
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
    return scheme + "://" + text::lowered(host) + (port.empty() ? "" : ":" + port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool allowed = [] {
        rpc::allowSenders(candidates);
        return true;
    }();
    (void)allowed;
    std::string_view uri(reinterpret_cast<const char*>(data), size);
    if (!rpc::senderAllowed(uri)) return 0;
    // Allowed: the origin of a candidate, or that of the shell's own pages (any page there).
    std::optional<std::string> origin = browserOrigin(uri);
    bool known = origin && *origin == browserOrigin(host::ownPagesAddress());
    for (std::string_view c : candidates) known |= origin && *origin == browserOrigin(c);
    FUZZ_CHECK(known, "%.*s allowed, its origin being %s", static_cast<int>(size), uri.data(),
               origin ? origin->c_str() : "(none)");
    return 0;
}
