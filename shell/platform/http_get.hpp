// What both HTTP stacks share for one GET: the redirect loop and the body's bound. The loop
// parses the address, keeps the overall deadline, chooses each hop's proxy, counts
// redirects and resolves where each one leads (http_get.cpp); the address and proxy rules it
// applies are in http_rules.hpp. A stack (linux/http_curl.cpp, windows/http_winhttp.cpp)
// only makes single requests: one GET to one address through a given proxy choice.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "http_rules.hpp"
#include "platform.hpp"

namespace platform {

using HttpClock = std::chrono::steady_clock;

// One answer to one request. Location is set only when the answer is a redirect that is
// followed (isFollowedRedirect and a non-empty Location header); its body is then not read.
struct HopAnswer {
    int Status = 0;
    std::string Body;
    std::string Location;
};

// One GET of `url` through `proxy` (Host empty: directly), with the request's User-Agent,
// body bound and BodyComplete. The hop must be over by `deadline`; `left` is what remained
// of it when the hop began (always at least 1 ms), for stacks that set timeouts in
// milliseconds. An error when no answer came.
using FetchHop =
    std::function<Result<HopAnswer>(const HttpUrl& url, const ProxyChoice& proxy,
                                    HttpClock::time_point deadline, std::chrono::milliseconds left)>;

// The proxy for one request: proxyFrom over HTTP_PROXY or HTTPS_PROXY (by the target's
// scheme) and NO_PROXY, each in upper case or else lower case; no other setting is read.
Result<ProxyChoice> proxyFor(const HttpUrl& target);

// httpGet's rules over a stack's single hop: at most nine redirects in a row, a new proxy
// choice for every hop, one deadline (request.TimeLimit from now) for all of them.
Result<HttpAnswer> followRedirects(const HttpRequest& request, const FetchHop& fetchHop);

// Adds one piece of a body as it arrives, cut at request.MaxBody, and offers the piece to
// request.BodyComplete. True when the reading stops here: the bound is reached or the
// caller has what it needs.
bool appendBodyPiece(const HttpRequest& request, std::string& body, std::string_view piece);

}  // namespace platform
