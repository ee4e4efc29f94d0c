/*
 * Takes http(s) addresses apart into scheme, host, port and request target, writes them back as
 * text, resolves redirects and decides whether a request goes through a proxy. Both parseHttpUrl
 * and originOf start from readAuthority, which cuts the fragment off and leaves host and port to
 * parseHostPort; that function also reads the proxy address and the domain entries of NO_PROXY.
 * Paths from an address or a Location pass through makeTarget, which removes dot segments before
 * it percent-encodes. Nothing is kept between calls, and malformed input comes back as an empty
 * optional, false or a failed Result.
 */
#include "http_rules.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "text.hpp"

namespace platform {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// The cast matters where char is signed: without it, bytes from 0x80 up would be negative and
// count as controls, so UTF-8 text would be refused instead of encoded.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

int defaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// A port text: digits only, 1..65535.
std::optional<int> parsePort(std::string_view s) {
    // Five characters at most keep the sum below from overflowing. Leading zeros count towards
    // them: "00080" is 80, "000080" is refused.
    if (s.empty() || s.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : s) {
        if (!isDigit(c)) return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

bool isHostChar(char c) { return isAlpha(c) || isDigit(c) || c == '.' || c == '-' || c == '_'; }

// host[:port] or [v6]:port; the host lower-cased, IPv6 without brackets.
bool parseHostPort(std::string_view authority, std::string& host, std::optional<int>& port) {
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = text::lowered(authority.substr(1, close - 1));
        for (char c : host)
            if (!(isDigit(c) || (c >= 'a' && c <= 'f') || c == ':' || c == '.')) return false;
        if (host.find(':') == std::string::npos) return false;
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            portText = rest.substr(1);
            hasPort = true;
        }
    } else {
        // Splits at the last colon. With more than one, as in "a:b:80", the name "a:b" still holds
        // a colon and fails the character check below, so IPv6 needs its brackets here.
        std::size_t colon = authority.rfind(':');
        std::string_view name = authority;
        if (colon != std::string_view::npos) {
            name = authority.substr(0, colon);
            portText = authority.substr(colon + 1);
            hasPort = true;
        }
        host = text::lowered(name);
        for (char c : host)
            if (!isHostChar(c)) return false;
    }
    if (host.empty()) return false;
    // Clears whatever the caller passed in, so an empty port after a true return means that the
    // text named none. After a false return, host may already be overwritten.
    port.reset();
    if (hasPort && !portText.empty()) {  // "host:" means the default port
        port = parsePort(portText);
        if (!port) return false;
    }
    return true;
}

// Path and query as sent: characters a request line cannot carry are percent-encoded.
std::optional<std::string> encodeTarget(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : s) {
        if (isControl(c)) return std::nullopt;
        const auto b = static_cast<unsigned char>(c);
        // "%" is not in this list, so text that is already encoded passes unchanged: "%20" stays
        // "%20", while a space becomes "%20". This lets resolveRedirect run an encoded base path
        // through here again.
        if (b >= 0x80 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}') {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// RFC 3986, 5.2.4.
std::string removeDotSegments(std::string_view path) {
    std::vector<std::string_view> kept;
    std::size_t i = 0;
    const bool absolute = !path.empty() && path.front() == '/';
    if (absolute) i = 1;
    bool trailingSlash = false;
    // The "<=" gives a path that ends in "/" one last empty segment, which keeps its slash: "/a/"
    // yields "a" and "", joined again as "/a/".
    while (i <= path.size()) {
        std::size_t next = path.find('/', i);
        if (next == std::string_view::npos) next = path.size();
        std::string_view seg = path.substr(i, next - i);
        const bool last = next == path.size();
        if (seg == ".") {
            trailingSlash = last;
        } else if (seg == "..") {
            // With nothing left to remove, ".." is simply dropped, so "/../a" becomes "/a".
            if (!kept.empty()) kept.pop_back();
            trailingSlash = last;
        } else {
            kept.push_back(seg);
            trailingSlash = false;
        }
        i = next + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (k) out += '/';
        out += kept[k];
    }
    // A final "." or ".." names a folder and so ends in a slash: "/a/b/../c/." keeps "a" and "c"
    // and becomes "/a/c/". For "/.." the output is already "/", and no second slash is added.
    if (trailingSlash && !out.empty() && out.back() != '/') out += '/';
    return out;
}

// Splits "path?query" (fragment already gone) and normalises the path part.
std::optional<std::string> makeTarget(std::string_view pathAndQuery) {
    std::size_t q = pathAndQuery.find('?');
    std::string path(pathAndQuery.substr(0, q));
    // The query keeps its "?" and stays out of the dot removal, so "/../" inside a query value
    // survives.
    std::string_view query = q == std::string_view::npos ? "" : pathAndQuery.substr(q);
    path = removeDotSegments(path);
    // An address without a path still needs one in the request line: "?q=1" becomes "/?q=1".
    if (path.empty() || path.front() != '/') path.insert(0, "/");
    return encodeTarget(path + std::string(query));
}

std::string_view dropFragment(std::string_view s) { return s.substr(0, s.find('#')); }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::optional<std::uint32_t> parseIpv4(std::string_view s) {
    std::uint32_t value = 0;
    int parts = 0;
    while (parts < 4) {
        std::size_t dot = s.find('.');
        std::string_view part = s.substr(0, dot);
        if (part.empty() || part.size() > 3) return std::nullopt;
        unsigned n = 0;
        for (char c : part) {
            if (!isDigit(c)) return std::nullopt;
            n = n * 10 + static_cast<unsigned>(c - '0');
        }
        if (n > 255) return std::nullopt;
        value = (value << 8) | n;
        ++parts;
        if (dot == std::string_view::npos) break;
        s = s.substr(dot + 1);
    }
    if (parts != 4 || s.find('.') != std::string_view::npos) return std::nullopt;
    return value;
}

// One NO_PROXY entry against the target's host and port: "*", an address, an IPv4 network
// (10.0.0.0/8), a domain with its subdomains, or ".domain" for subdomains only; addresses
// and domains may carry ":port".
bool bypasses(std::string_view entry, const HttpUrl& target) {
    if (entry == "*") return true;
    if (std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
        auto net = parseIpv4(entry.substr(0, slash));
        auto bits = parsePort(entry.substr(slash + 1));  // digits, 1..65535 is enough here
        auto ip = parseIpv4(target.Host);
        // parsePort refuses 0, so the prefix length "/0", which matches any IPv4 target, is let in
        // separately.
        if (entry.substr(slash + 1) == "0") bits = 0;
        if (!net || !bits || *bits > 32 || !ip) return false;
        const std::uint32_t mask = *bits == 0 ? 0 : ~std::uint32_t{0} << (32 - *bits);
        return (*net & mask) == (*ip & mask);
    }
    std::string host;
    std::optional<int> port;
    std::string_view name = entry;
    // "*.example.com" turns into ".example.com" and so means subdomains only.
    if (name.starts_with("*.")) name.remove_prefix(1);
    const bool subdomainsOnly = name.starts_with(".");
    if (subdomainsOnly) name.remove_prefix(1);
    if (name.find(':') != name.rfind(':') && !name.starts_with("[")) {
        host = std::string(name);  // a bare IPv6 address: its colons are no port
    } else if (!parseHostPort(name, host, port)) {
        return false;
    }
    // target.Port is already filled in with the scheme's default, so "example.com:443" matches an
    // https address that names no port. An entry without a port matches any.
    if (port && *port != target.Port) return false;
    while (!host.empty() && host.back() == '.') host.pop_back();
    std::string targetHost = target.Host;
    while (!targetHost.empty() && targetHost.back() == '.') targetHost.pop_back();
    // The dot before the suffix is required: for "example.com", "api.example.com" has one at index
    // 15 - 11 - 1 = 3 and matches, while "badexample.com" has a "d" there and does not.
    if (targetHost.size() > host.size() && targetHost.ends_with(host) &&
        targetHost[targetHost.size() - host.size() - 1] == '.')
        return true;
    return !subdomainsOnly && targetHost == host;
}

// An absolute address taken apart up to its authority, the fragment dropped. The scheme
// is RFC 3986's (a letter, then letters, digits, "+", "-", "."), lower-cased; user names are
// refused, as are control characters anywhere.
struct Authority {
    std::string Scheme;
    std::string Host;
    std::optional<int> Port;
    // A view into the address given to readAuthority, so it must be used while that text is still
    // alive.
    std::string_view Rest;  // path and query, as written
};

std::optional<Authority> readAuthority(std::string_view address) {
    address = dropFragment(address);
    for (char c : address)
        if (isControl(c)) return std::nullopt;
    std::size_t colon = address.find("://");
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(address.front())) return std::nullopt;
    for (char c : address.substr(0, colon))
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    Authority out;
    out.Scheme = text::lowered(address.substr(0, colon));
    std::string_view rest = address.substr(colon + 3);
    std::size_t end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    if (!parseHostPort(authority, out.Host, out.Port)) return std::nullopt;
    out.Rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    return out;
}

}  // namespace

std::optional<HttpUrl> parseHttpUrl(std::string_view address) {
    std::optional<Authority> read = readAuthority(address);
    if (!read || (read->Scheme != "http" && read->Scheme != "https")) return std::nullopt;
    HttpUrl url;
    url.Scheme = std::move(read->Scheme);
    url.Host = std::move(read->Host);
    // Asks url.Scheme because read->Scheme has just been moved from.
    url.Port = read->Port.value_or(defaultPort(url.Scheme));
    auto target = makeTarget(read->Rest);
    if (!target) return std::nullopt;
    url.Target = std::move(*target);
    return url;
}

std::optional<std::string> originOf(std::string_view address) {
    std::optional<Authority> read = readAuthority(address);
    if (!read) return std::nullopt;
    const bool http = read->Scheme == "http" || read->Scheme == "https";
    std::string origin = read->Scheme + "://";
    origin += read->Host.find(':') != std::string::npos ? "[" + read->Host + "]" : read->Host;
    if (read->Port && !(http && *read->Port == defaultPort(read->Scheme)))
        origin += ":" + std::to_string(*read->Port);
    return origin;
}

std::string formatHttpUrl(const HttpUrl& url) {
    std::string out = url.Scheme + "://";
    out += url.Host.find(':') != std::string::npos ? "[" + url.Host + "]" : url.Host;
    if (url.Port != defaultPort(url.Scheme)) out += ":" + std::to_string(url.Port);
    return out + url.Target;
}

bool isFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<HttpUrl> resolveRedirect(const HttpUrl& base, std::string_view location) {
    location = dropFragment(trim(location));
    for (char c : location)
        if (isControl(c)) return std::nullopt;
    // A scheme: letter, then letters, digits, "+", "-", "." up to a colon before any "/?".
    std::size_t i = 0;
    if (!location.empty() && isAlpha(location[0])) {
        i = 1;
        while (i < location.size() && (isAlpha(location[i]) || isDigit(location[i]) || location[i] == '+' ||
                                       location[i] == '-' || location[i] == '.'))
            ++i;
        // A colon right after the scheme characters decides: "mailto:x" is refused as another
        // scheme, while "a/b:c" stops at the slash and is resolved as a relative path.
        if (i < location.size() && location[i] == ':') {
            std::string scheme = text::lowered(location.substr(0, i));
            if (scheme != "http" && scheme != "https") return std::nullopt;
            return parseHttpUrl(location);
        }
    }
    if (location.starts_with("//")) return parseHttpUrl(base.Scheme + ":" + std::string(location));

    // The remaining forms stay on the same server, so scheme, host and port are copied and only
    // Target is replaced.
    HttpUrl url = base;
    std::string basePath = base.Target.substr(0, base.Target.find('?'));
    std::optional<std::string> target;
    if (location.empty()) {
        target = base.Target;
    } else if (location.front() == '/') {
        target = makeTarget(location);
    } else if (location.front() == '?') {
        target = makeTarget(basePath + std::string(location));
    } else {
        // Replaces what follows the last slash of the base path: "/docs/a/b?x=1" with "../c" gives
        // "/docs/a/../c", which makeTarget reduces to "/docs/c".
        std::string merged = basePath.substr(0, basePath.rfind('/') + 1) + std::string(location);
        target = makeTarget(merged);
    }
    if (!target) return std::nullopt;
    url.Target = std::move(*target);
    return url;
}

Result<ProxyChoice> proxyFrom(const HttpUrl& target, std::string_view proxyValue, std::string_view noProxy) {
    proxyValue = trim(proxyValue);
    if (proxyValue.empty()) return {};
    // target.Host is in lower case and bypasses compares exactly, so the entries are lowered
    // first. The entry views point into this string.
    std::string entries = text::lowered(noProxy);
    std::size_t start = 0;
    while (start <= entries.size()) {
        std::size_t comma = entries.find(',', start);
        if (comma == std::string::npos) comma = entries.size();
        std::string_view entry = trim(std::string_view(entries).substr(start, comma - start));
        // NO_PROXY is consulted before the proxy value is examined, so an exempt target goes
        // directly even when that value is unusable. Empty entries, as in "a,,b", are skipped.
        if (!entry.empty() && bypasses(entry, target)) return {};
        start = comma + 1;
    }

    // "host:port" without a scheme means an HTTP proxy, as everywhere these variables are read.
    std::string value(proxyValue);
    if (value.find("://") == std::string::npos) value = "http://" + value;
    std::size_t colon = value.find("://");
    if (text::lowered(value.substr(0, colon)) != "http")
        return Result<ProxyChoice>::failure("only HTTP proxies are supported");
    std::string_view authority = std::string_view(value).substr(colon + 3);
    authority = authority.substr(0, authority.find('/'));
    if (authority.find('@') != std::string_view::npos)
        return Result<ProxyChoice>::failure("proxy user names are not supported");
    ProxyChoice choice;
    std::optional<int> port;
    if (!parseHostPort(authority, choice.Host, port))
        return Result<ProxyChoice>::failure("malformed proxy address");
    choice.Port = port.value_or(80);
    return {choice, {}};
}

}  // namespace platform
