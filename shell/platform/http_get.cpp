// The redirect loop both HTTP stacks run their single hops in, so that they count, time and
// proxy redirects alike; see http_get.hpp.
#include "http_get.hpp"

#include "http_trace.hpp"

namespace platform {
namespace {

constexpr int maxRedirects = 9;

std::string envEither(const char* upper, const char* lowerName) {
    std::string v = getEnv(upper);
    return v.empty() ? getEnv(lowerName) : v;
}

// The loop's own failures, named for a trace where one is kept.
Result<HttpAnswer> failed(const HttpRequest& request, HttpFailure why, std::string text) {
    if (request.Trace && request.Trace->Failure == HttpFailure::none) {
        request.Trace->Failure = why;
        request.Trace->Detail = text;
    }
    return Result<HttpAnswer>::failure(std::move(text));
}

}  // namespace

Result<ProxyChoice> proxyFor(const HttpUrl& target) {
    const std::string proxy = target.Scheme == "https" ? envEither("HTTPS_PROXY", "https_proxy")
                                                       : envEither("HTTP_PROXY", "http_proxy");
    return proxyFrom(target, proxy, envEither("NO_PROXY", "no_proxy"));
}

Result<HttpAnswer> followRedirects(const HttpRequest& request, const FetchHop& fetchHop) {
    const HttpClock::time_point deadline = HttpClock::now() + request.TimeLimit;
    auto url = parseHttpUrl(request.Url);
    if (!url) return failed(request, HttpFailure::malformedAddress, "malformed address");

    for (int redirects = 0;; ++redirects) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - HttpClock::now());
        if (left.count() <= 0) return failed(request, HttpFailure::timeLimit, "time limit reached");
        // Chosen again for every hop: a redirect may lead to a host that NO_PROXY names.
        Result<ProxyChoice> proxy = proxyFor(*url);
        if (!proxy.ok()) return failed(request, HttpFailure::proxySetting, proxy.Error);
        if (request.Trace) {
            HttpHop& traced = request.Trace->Hops.emplace_back();
            traced.Url = formatHttpUrl(*url);
            if (!proxy.Value.Host.empty())
                traced.Proxy = proxy.Value.Host + ":" + std::to_string(proxy.Value.Port);
        }

        Result<HopAnswer> hop = fetchHop(*url, proxy.Value, deadline, left);
        // A stack that could not say why has still said something.
        if (!hop.ok()) return failed(request, HttpFailure::other, hop.Error);
        if (request.Trace) {
            request.Trace->Hops.back().Status = hop.Value.Status;
            request.Trace->Hops.back().Location = hop.Value.Location;
            request.Trace->Hops.back().BodyBytes = hop.Value.Body.size();
        }
        if (hop.Value.Location.empty()) return {HttpAnswer{hop.Value.Status, std::move(hop.Value.Body)}, {}};
        if (redirects + 1 > maxRedirects)
            return failed(request, HttpFailure::tooManyRedirects, "too many redirects");
        auto next = resolveRedirect(*url, hop.Value.Location);
        if (!next) return failed(request, HttpFailure::malformedRedirect, "malformed redirect target");
        url = std::move(next);
    }
}

bool appendBodyPiece(const HttpRequest& request, std::string& body, std::string_view piece) {
    const std::size_t room = request.MaxBody - body.size();
    const bool full = piece.size() >= room;
    if (full) piece = piece.substr(0, room);
    body.append(piece);
    const bool complete = request.BodyComplete && request.BodyComplete(piece);
    return full || complete;
}

}  // namespace platform
