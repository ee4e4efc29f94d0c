// Address rules shared by both HTTP implementations and the browsers, so they agree on what an
// address means, where a redirect leads and which proxy a request takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace platform {

// An absolute http or https address taken apart. Target is the path and query as sent in the
// request line ("/" at least), with spaces and non-ASCII bytes percent-encoded.
struct HttpUrl {
    std::string Scheme;  // "http" or "https"
    std::string Host;    // lower case; an IPv6 literal without brackets
    int Port = 0;        // the scheme's default when the address names none
    std::string Target;
};

// Nothing for anything but a well-formed absolute http(s) address (control characters,
// user names, bad ports and empty hosts are refused; a fragment is dropped).
std::optional<HttpUrl> parseHttpUrl(std::string_view address);
std::string formatHttpUrl(const HttpUrl& url);

// "scheme://host[:port]" of an absolute address of any scheme with an authority, read as
// parseHttpUrl reads one (user names refused): scheme and host in lower case, an IPv6 host
// in brackets, the port only when it is not the scheme's default (http 80, https 443).
// Nothing for an address that has no such origin (about:, data:, a malformed authority).
std::optional<std::string> originOf(std::string_view address);

// Where a redirect's Location leads from the address that answered (relative references
// resolved the usual way); nothing when the target is malformed or not http(s).
std::optional<HttpUrl> resolveRedirect(const HttpUrl& base, std::string_view location);

// The answer statuses that are followed when they carry a Location.
bool isFollowedRedirect(int status);

// The proxy for one request to `target`, from the value of HTTP_PROXY or HTTPS_PROXY (by the
// target's scheme) and of NO_PROXY; platform::proxyFor (http_get.hpp) reads them. Host empty:
// go directly. A proxy value that cannot be used (another scheme than http, a user name, a
// bad port) is an error, so the request fails rather than slipping past the proxy.
struct ProxyChoice {
    std::string Host;
    int Port = 0;
};
Result<ProxyChoice> proxyFrom(const HttpUrl& target, std::string_view proxyValue, std::string_view noProxy);

}  // namespace platform
