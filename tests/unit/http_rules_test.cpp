#include "http_rules.hpp"
#include "platform/http_get.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"

namespace {

using platform::HttpUrl;

std::string resolved(std::string_view base, std::string_view location) {
    auto b = platform::parseHttpUrl(base);
    if (!b) return "<bad base>";
    auto r = platform::resolveRedirect(*b, location);
    return r ? platform::formatHttpUrl(*r) : "<none>";
}

TEST(HttpUrl, TakesApartAbsoluteHttpAddresses) {
    struct Case {
        const char* in;
        const char* scheme;
        const char* host;
        int port;
        const char* target;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/api/ping", "http", "127.0.0.1", 8080, "/api/ping"},
        {"https://Vellamoria.Example", "https", "vellamoria.example", 443, "/"},
        {"HTTP://host:/x?y=1#frag", "http", "host", 80, "/x?y=1"},
        {"http://[::1]:9000/p", "http", "::1", 9000, "/p"},
        {"http://h/a/./b/../c/", "http", "h", 80, "/a/c/"},
        {"http://h/caf\xc3\xa9 x", "http", "h", 80, "/caf%C3%A9%20x"},
        {"http://h?q", "http", "h", 80, "/?q"},
    };
    for (const Case& c : cases) {
        auto u = platform::parseHttpUrl(c.in);
        ASSERT_TRUE(u) << c.in;
        EXPECT_EQ(u->Scheme, c.scheme) << c.in;
        EXPECT_EQ(u->Host, c.host) << c.in;
        EXPECT_EQ(u->Port, c.port) << c.in;
        EXPECT_EQ(u->Target, c.target) << c.in;
    }
    for (const char* bad :
         {"", "127.0.0.1:8080", "ftp://h/", "file:///etc/passwd", "http://", "http://:80/", "http://h:0/",
          "http://h:65536/", "http://h:8o/", "http://user:pw@h/", "http://h\x01/", "http://h/a\x7f",
          "http://a b/", "http://[::1/", "http://[::1]x/"})
        EXPECT_FALSE(platform::parseHttpUrl(bad)) << bad;
    EXPECT_EQ(platform::formatHttpUrl(*platform::parseHttpUrl("http://H:80/p?q")), "http://h/p?q");
    EXPECT_EQ(platform::formatHttpUrl(*platform::parseHttpUrl("https://[::1]:8443")), "https://[::1]:8443/");
}

// The origin the bridge's sender check compares is read by the same rules as an address
// discovery fetches: whatever parseHttpUrl refuses has no origin either, user names included.
TEST(HttpUrl, OriginsAreReadAsAddressesAre) {
    struct Case {
        const char* in;
        const char* origin;  // nullptr: none
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/api/ping", "http://127.0.0.1:8080"},
        {"HTTPS://Vellamoria.Example:443/app/?x#y", "https://vellamoria.example"},
        {"http://h:80", "http://h"},
        {"http://h:", "http://h"},
        {"https://h:80/", "https://h:80"},
        {"http://[::1]:9000/p", "http://[::1]:9000"},
        {"http://[::1]:80/p", "http://[::1]"},
        // Other schemes with an authority keep every port: only http and https have defaults.
        {"vellamoria-page://0123abcd/1", "vellamoria-page://0123abcd"},
        {"Vellamoria-Page://X:443/", "vellamoria-page://x:443"},
        {"http://user@h/", nullptr},
        {"http://user:pw@h:8080/", nullptr},
        {"http://h@evil.test/", nullptr},
        {"http://h\\x/", nullptr},
        {"http://h:8o/", nullptr},
        {"http://h\x01/", nullptr},
        {"about:blank", nullptr},
        {"data:text/html,<p>", nullptr},
        {"file:///etc/passwd", nullptr},
        {"1http://h/", nullptr},
        {"ht tp://h/", nullptr},
        {"://h/", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        std::optional<std::string> origin = platform::originOf(c.in);
        if (c.origin) {
            EXPECT_EQ(origin.value_or("<none>"), c.origin) << c.in;
        } else {
            EXPECT_FALSE(origin) << c.in << " -> " << *origin;
        }
        // Both readings agree on every http(s) address: one has an origin exactly when the
        // other takes it apart.
        std::string_view in = c.in;
        if (in.starts_with("http") || in.starts_with("HTTP")) {
            EXPECT_EQ(origin.has_value(), platform::parseHttpUrl(c.in).has_value()) << c.in;
        }
    }
}

TEST(HttpUrl, ResolvesRedirectTargetsLikeABrowser) {
    // The reference resolution examples every URL library is checked against.
    const char* base = "http://a/b/c/d;p?q";
    const std::pair<const char*, const char*> cases[] = {
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g/"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q"},
        {"g#s", "http://a/b/c/g"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"g/../h", "http://a/b/c/h"},
        {"https://x:8443/p", "https://x:8443/p"},
        {"HTTP://X/Y", "http://x/Y"},
        {" /spaced ", "http://a/spaced"},
        {"/a b", "http://a/a%20b"},
    };
    for (const auto& [location, want] : cases) EXPECT_EQ(resolved(base, location), want) << location;
    for (const char* bad : {"ftp://a/", "javascript:alert(1)", "http://[::1", "http://a:99999/", "/x\x01",
                            "//user@h/", "http://"})
        EXPECT_EQ(resolved(base, bad), "<none>") << bad;
    // An https candidate keeps its scheme for a scheme-relative target.
    EXPECT_EQ(resolved("https://a:8443/x", "//b/y"), "https://b/y");
}

TEST(HttpUrl, FollowsTheFiveRedirectStatuses) {
    for (int s : {301, 302, 303, 307, 308}) EXPECT_TRUE(platform::isFollowedRedirect(s)) << s;
    for (int s : {200, 300, 304, 305, 306, 309, 399}) EXPECT_FALSE(platform::isFollowedRedirect(s)) << s;
}

std::string proxied(const char* target, const char* proxy, const char* noProxy) {
    auto t = platform::parseHttpUrl(target);
    auto r = platform::proxyFrom(*t, proxy, noProxy);
    if (!r.ok()) return "error";
    if (r.Value.Host.empty()) return "direct";
    return r.Value.Host + ":" + std::to_string(r.Value.Port);
}

TEST(Proxy, NoProxyEntriesMatchHostsDomainsNetworksAndPorts) {
    struct Case {
        const char* target;
        const char* noProxy;
        bool direct;
    };
    const Case cases[] = {
        {"http://a.example.com/", "", false},
        {"http://a.example.com/", "*", true},
        {"http://a.example.com/", "example.com", true},
        {"http://example.com/", "example.com", true},
        {"http://badexample.com/", "example.com", false},
        {"http://example.com/", ".example.com", false},
        {"http://a.example.com/", ".example.com", true},
        {"http://a.example.com/", "*.example.com", true},
        {"http://a.EXAMPLE.com/", " other.org , EXAMPLE.COM ", true},
        {"http://example.com:8080/", "example.com:8080", true},
        {"http://example.com:8081/", "example.com:8080", false},
        {"http://example.com/", "example.com:80", true},
        {"http://127.0.0.1:47801/", "127.0.0.1", true},
        {"http://127.0.0.2/", "127.0.0.1", false},
        {"http://10.1.2.3/", "10.0.0.0/8", true},
        {"http://11.1.2.3/", "10.0.0.0/8", false},
        {"http://192.168.1.20:8080/", "192.168.1.0/24", true},
        {"http://[::1]:8080/", "::1", true},
        {"http://[::1]:8080/", "[::1]:8080", true},
        {"http://[::1]:8080/", "[::1]:9090", false},
        {"http://h/", ",,", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proxied(c.target, "proxy:3128", c.noProxy), c.direct ? "direct" : "proxy:3128")
            << c.target << " / " << c.noProxy;
}

TEST(Proxy, ProxyValuesAreHttpProxiesOrAnError) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "direct"},
        {"proxy:3128", "proxy:3128"},
        {"http://Proxy:3128/", "proxy:3128"},
        {"http://proxy", "proxy:80"},
        {"  127.0.0.1:8888  ", "127.0.0.1:8888"},
        {"http://[::1]:3128", "::1:3128"},
        {"https://proxy:443", "error"},
        {"socks5://proxy:1080", "error"},
        {"http://user:secret@proxy:3128", "error"},
        {"http://proxy:99999", "error"},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(proxied("http://h/", value, ""), want) << value;
}

std::string proxyHost(const char* target) {
    auto r = platform::proxyFor(*platform::parseHttpUrl(target));
    return r.ok() ? r.Value.Host : "error";
}

TEST(Proxy, ComesFromTheSchemesVariableOnly) {
    ScopedEnv a("HTTP_PROXY", std::nullopt), b("http_proxy", std::nullopt), c("HTTPS_PROXY", std::nullopt),
        d("https_proxy", std::nullopt), e("NO_PROXY", std::nullopt), f("no_proxy", std::nullopt),
        g("ALL_PROXY", "all"), h("all_proxy", "all");
    EXPECT_EQ(proxyHost("http://h/"), "");  // ALL_PROXY is never read
    {
        ScopedEnv lower("http_proxy", "plain");
        ScopedEnv secure("https_proxy", "secure");
        EXPECT_EQ(proxyHost("http://h/"), "plain");
        EXPECT_EQ(proxyHost("https://h/"), "secure");
        ScopedEnv bypass("no_proxy", "h");
        EXPECT_EQ(proxyHost("http://h/"), "");
        EXPECT_EQ(proxyHost("https://other/"), "secure");
    }
    ScopedEnv upper("HTTP_PROXY", "plain");
    EXPECT_EQ(proxyHost("http://h/"), "plain");
    EXPECT_EQ(proxyHost("https://h/"), "");
}

#ifndef _WIN32
// Only POSIX tells the two spellings apart; on Windows they are one variable.
TEST(Proxy, UpperCaseSpellingWinsUnlessEmpty) {
    ScopedEnv a("HTTP_PROXY", "upper"), b("http_proxy", "lower"), c("NO_PROXY", "other"), d("no_proxy", "h");
    EXPECT_EQ(proxyHost("http://h/"), "upper");  // NO_PROXY "other" holds, not no_proxy
    ScopedEnv empty("HTTP_PROXY", ""), emptyNo("NO_PROXY", "");
    EXPECT_EQ(proxyHost("http://h/"), "");  // both lower-case ones now: h bypassed
    ScopedEnv elsewhere("no_proxy", "x");
    EXPECT_EQ(proxyHost("http://h/"), "lower");
}
#endif

}  // namespace
