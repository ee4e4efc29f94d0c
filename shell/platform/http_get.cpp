// The redirect loop both HTTP stacks run their single hops in, so that they count, time and
// proxy redirects alike; see http_get.hpp.
#include "http_get.hpp"

namespace platform {
namespace {

constexpr int maxRedirects = 9;

}  // namespace

Result<HttpAnswer> followRedirects(const HttpRequest& request, const FetchHop& fetchHop) {
    using Failure = Result<HttpAnswer>;
    const HttpClock::time_point deadline = HttpClock::now() + request.TimeLimit;
    auto url = parseHttpUrl(request.Url);
    if (!url) return Failure::failure("malformed address");

    for (int redirects = 0;; ++redirects) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - HttpClock::now());
        if (left.count() <= 0) return Failure::failure("time limit reached");
        // Chosen again for every hop: a redirect may lead to a host that NO_PROXY names.
        Result<ProxyChoice> proxy = proxyFor(*url);
        if (!proxy.ok()) return Failure::failure(proxy.error);

        Result<HopAnswer> hop = fetchHop(*url, proxy.value, deadline, left);
        if (!hop.ok()) return Failure::failure(hop.error);
        if (hop.value.Location.empty())
            return {HttpAnswer{hop.value.Status, std::move(hop.value.Body)}, {}};
        if (redirects + 1 > maxRedirects) return Failure::failure("too many redirects");
        auto next = resolveRedirect(*url, hop.value.Location);
        if (!next) return Failure::failure("malformed redirect target");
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
