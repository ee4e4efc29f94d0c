// Which documents may call the bridge. Apart from the rest of rpc, so that a host can name
// the address of its HTML-text documents without taking in the bridge.
#include "rpc.hpp"

#include "platform/platform.hpp"
#include "profile.hpp"

namespace rpc {

namespace {

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

const std::string& htmlDocumentUri() {
    static const std::string uri = [] {
        unsigned char bytes[16] = {};
        platform::randomBytes(bytes, sizeof bytes);
        static constexpr char hex[] = "0123456789abcdef";
        std::string random;
        for (unsigned char b : bytes) {
            random += hex[b >> 4];
            random += hex[b & 0xF];
        }
#ifdef _WIN32
        // WebView2 lets the shell answer requests for http(s) addresses only: a host under a
        // name that never resolves (.invalid is reserved for that), so no server can answer.
        return "https://" + random + ".vellamoria.invalid/";
#else
        // WebKit serves a scheme of the shell's own; nothing else answers for it.
        return "vellamoria-page://" + random + "/";
#endif
    }();
    return uri;
}

std::string originOf(std::string_view uri) {
    std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0 || uri.substr(colon + 1, 2) != "//") return {};
    std::string scheme = lowered(uri.substr(0, colon));
    std::string_view rest = uri.substr(colon + 3);
    // A backslash ends the authority as a slash does: browsers read it so in http and https.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    // The first colon outside an IPv6 literal's brackets starts the port, which is digits
    // only: "host:1:80" is no address, not host:1 on the default port.
    std::string_view hostPart = authority, port;
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return {};
        hostPart = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') return {};
        if (!after.empty()) port = after.substr(1);
    } else if (std::size_t portColon = authority.find(':'); portColon != std::string_view::npos) {
        hostPart = authority.substr(0, portColon);
        port = authority.substr(portColon + 1);
    }
    if (port.find_first_not_of("0123456789") != std::string_view::npos) return {};
    std::string host = lowered(hostPart);
    if (host.empty()) return {};
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port = {};
    std::string origin = scheme + "://" + host;
    if (!port.empty()) origin += ":" + std::string(port);
    return origin;
}

bool senderAllowed(std::string_view sourceUri, bool fromTopLevel,
                   std::span<const std::string_view> serverCandidates) {
    if (!fromTopLevel) return false;
    std::string origin = originOf(sourceUri);
    if (origin.empty()) return false;
    // Any page under the shell's own address is one of its own: only the shell serves there.
    if (origin == originOf(htmlDocumentUri())) return true;
    for (std::string_view candidate : serverCandidates)
        if (originOf(candidate) == origin) return true;
    return false;
}

}  // namespace rpc

namespace rpc {

bool pageMayUseBridge(std::string_view topLevelUri) {
    return senderAllowed(topLevelUri, true, profile::serverCandidates);
}

}  // namespace rpc
