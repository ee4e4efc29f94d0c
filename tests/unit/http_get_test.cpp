// The redirect loop both HTTP stacks share, run over a table of pretend servers in place of
// a stack's single hop.
#include "platform/http_get.hpp"
#include "platform/http_trace.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "test_env.hpp"

namespace {

using namespace std::chrono_literals;
using platform::HttpClock;

struct Answer {
    int status = 200;
    std::string location;
    std::string body;
    std::optional<std::string> error;  // the hop fails with this text
    std::chrono::milliseconds delay{0};
};
Answer redirect(int status, std::string location) { return {status, std::move(location), {}, {}, {}}; }
Answer page(int status, std::string body = {}) { return {status, {}, std::move(body), {}, {}}; }
Answer failing(std::string error) { return {0, {}, {}, std::move(error), {}}; }

// Answers by address, and remembers every hop as "address" or "address via proxy:port".
struct Servers {
    std::map<std::string, Answer> answers;
    std::vector<std::string> visits;
    std::vector<HttpClock::time_point> deadlines;
    std::vector<std::chrono::milliseconds> lefts;

    platform::FetchHop hop() {
        return [this](const platform::HttpUrl& url, const platform::ProxyChoice& proxy,
                      HttpClock::time_point deadline,
                      std::chrono::milliseconds left) -> Result<platform::HopAnswer> {
            const std::string address = platform::formatHttpUrl(url);
            visits.push_back(proxy.Host.empty()
                                 ? address
                                 : address + " via " + proxy.Host + ":" + std::to_string(proxy.Port));
            deadlines.push_back(deadline);
            lefts.push_back(left);
            auto it = answers.find(address);
            if (it == answers.end()) return Result<platform::HopAnswer>::failure("nobody there");
            const Answer& a = it->second;
            if (a.delay.count()) std::this_thread::sleep_for(a.delay);
            if (a.error) return Result<platform::HopAnswer>::failure(*a.error);
            platform::HopAnswer out{a.status, a.body, {}};
            if (platform::isFollowedRedirect(a.status)) out.Location = a.location;
            return {out, {}};
        };
    }

    Result<platform::HttpAnswer> get(const std::string& url, std::chrono::milliseconds limit = 5000ms) {
        platform::HttpRequest request;
        request.Url = url;
        request.TimeLimit = limit;
        return platform::followRedirects(request, hop());
    }
};

// http://h/0 -> /1 -> ... -> /n, which answers 200 "end".
Servers chain(int redirects) {
    Servers s;
    for (int i = 0; i < redirects; ++i)
        s.answers["http://h/" + std::to_string(i)] = redirect(302, "/" + std::to_string(i + 1));
    s.answers["http://h/" + std::to_string(redirects)] = page(200, "end");
    return s;
}

// No test here may pick up a proxy from the machine it runs on.
class RedirectLoop : public ::testing::Test {
    ScopedEnv HttpUpper{"HTTP_PROXY", std::nullopt}, HttpLower{"http_proxy", std::nullopt},
        HttpsUpper{"HTTPS_PROXY", std::nullopt}, HttpsLower{"https_proxy", std::nullopt},
        NoUpper{"NO_PROXY", std::nullopt}, NoLower{"no_proxy", std::nullopt};
};

TEST_F(RedirectLoop, FollowsNineRedirectsInARowAndRefusesTheTenth) {
    for (int redirects : {0, 1, 9}) {
        Servers s = chain(redirects);
        auto r = s.get("http://h/0");
        ASSERT_TRUE(r.ok()) << redirects << ": " << r.Error;
        EXPECT_EQ(r.Value.Status, 200);
        EXPECT_EQ(r.Value.Body, "end");
        EXPECT_EQ(s.visits.size(), static_cast<std::size_t>(redirects + 1));
        EXPECT_EQ(s.visits.back(), "http://h/" + std::to_string(redirects));
    }
    Servers s = chain(10);
    auto r = s.get("http://h/0");
    EXPECT_EQ(r.Error, "too many redirects");
    EXPECT_EQ(s.visits.size(), 10u);  // the tenth redirect is received, not followed
}

TEST_F(RedirectLoop, ResolvesEachLocationAgainstTheAddressThatAnswered) {
    Servers s;
    s.answers["http://h/a/b?q"] = redirect(301, "c/../d?x#frag");
    s.answers["http://h/a/d?x"] = redirect(307, "//other:8080/p q");
    s.answers["http://other:8080/p%20q"] = redirect(308, "https://secure/");
    s.answers["https://secure/"] = redirect(303, "?page=2");
    s.answers["https://secure/?page=2"] = page(404, "not here");
    auto r = s.get("HTTP://H/a/b?q");
    ASSERT_TRUE(r.ok()) << r.Error;
    EXPECT_EQ(r.Value.Status, 404);  // whatever the last answer says
    EXPECT_EQ(r.Value.Body, "not here");
    const std::vector<std::string> want = {"http://h/a/b?q", "http://h/a/d?x", "http://other:8080/p%20q",
                                           "https://secure/", "https://secure/?page=2"};
    EXPECT_EQ(s.visits, want);
}

TEST_F(RedirectLoop, FailsWithTheFirstFaultOnTheWay) {
    struct Case {
        const char* what;
        const char* start;
        std::map<std::string, Answer> answers;
        const char* error;
        std::size_t hops;
    };
    const Case cases[] = {
        {"malformed address", "http://user@h/", {}, "malformed address", 0},
        {"not http", "ftp://h/", {}, "malformed address", 0},
        {"redirect to another scheme",
         "http://h/",
         {{"http://h/", redirect(302, "ftp://h/")}},
         "malformed redirect target",
         1},
        {"redirect to a bad port",
         "http://h/",
         {{"http://h/", redirect(301, "http://h:99999/")}},
         "malformed redirect target",
         1},
        {"redirect with user info",
         "http://h/",
         {{"http://h/", redirect(302, "//user:pw@h/")}},
         "malformed redirect target",
         1},
        {"the stack's error, word for word",
         "http://h/",
         {{"http://h/", redirect(302, "/next")}, {"http://h/next", failing("Connection refused")}},
         "Connection refused",
         2},
    };
    for (const Case& c : cases) {
        Servers s;
        s.answers = c.answers;
        auto r = s.get(c.start);
        EXPECT_EQ(r.Error, c.error) << c.what;
        EXPECT_EQ(s.visits.size(), c.hops) << c.what;
    }
}

TEST_F(RedirectLoop, OneDeadlineCoversEveryHop) {
    Servers s = chain(3);
    ASSERT_TRUE(s.get("http://h/0", 5000ms).ok());
    ASSERT_EQ(s.deadlines.size(), 4u);
    for (std::size_t i = 0; i < s.deadlines.size(); ++i) {
        EXPECT_EQ(s.deadlines[i], s.deadlines[0]) << i;  // not a fresh limit per hop
        EXPECT_GT(s.lefts[i].count(), 0) << i;
        EXPECT_LE(s.lefts[i], 5000ms) << i;
    }

    Servers none = chain(0);
    EXPECT_EQ(none.get("http://h/0", 0ms).Error, "time limit reached");
    EXPECT_TRUE(none.visits.empty());

    // The first hop uses up the time; the redirect it answers is not followed.
    Servers slow = chain(1);
    slow.answers["http://h/0"].delay = 60ms;
    EXPECT_EQ(slow.get("http://h/0", 30ms).Error, "time limit reached");
    EXPECT_EQ(slow.visits.size(), 1u);
}

TEST_F(RedirectLoop, ChoosesTheProxyAgainForEveryHop) {
    ScopedEnv http("HTTP_PROXY", "plain:3128"), https("HTTPS_PROXY", "secure:3129"),
        bypass("NO_PROXY", "inside.example");
    Servers s;
    s.answers["http://h/"] = redirect(302, "http://inside.example/");
    s.answers["http://inside.example/"] = redirect(302, "https://h/");
    s.answers["https://h/"] = page(200, "end");
    auto r = s.get("http://h/");
    ASSERT_TRUE(r.ok()) << r.Error;
    const std::vector<std::string> want = {"http://h/ via plain:3128", "http://inside.example/",
                                           "https://h/ via secure:3129"};
    EXPECT_EQ(s.visits, want);
}

TEST_F(RedirectLoop, AnUnusableProxyFailsTheHopThatWouldTakeIt) {
    ScopedEnv https("HTTPS_PROXY", "http://user:secret@proxy:3128");
    Servers s;
    s.answers["http://h/"] = redirect(302, "https://h/");
    s.answers["https://h/"] = page(200);
    EXPECT_EQ(s.get("http://h/").Error, "proxy user names are not supported");
    EXPECT_EQ(s.visits, std::vector<std::string>{"http://h/"});  // never went around it

    ScopedEnv http("HTTP_PROXY", "socks5://proxy:1080");
    Servers first;
    EXPECT_EQ(first.get("http://h/").Error, "only HTTP proxies are supported");
    EXPECT_TRUE(first.visits.empty());
}

TEST_F(RedirectLoop, ATraceKeepsEveryHopAndNamesTheLoopsOwnFailures) {
    using platform::HttpFailure;
    ScopedEnv http("HTTP_PROXY", "plain:3128"), bypass("NO_PROXY", "inside.example");
    Servers s;
    s.answers["http://inside.example/"] = redirect(302, "http://h/next");
    s.answers["http://h/next"] = page(200, "end");
    platform::HttpTrace trace;
    platform::HttpRequest request;
    request.Url = "http://inside.example/";
    request.Trace = &trace;
    auto r = platform::followRedirects(request, s.hop());
    ASSERT_TRUE(r.ok()) << r.Error;
    ASSERT_EQ(trace.Hops.size(), 2u);
    EXPECT_EQ(trace.Hops[0].Url, "http://inside.example/");
    EXPECT_EQ(trace.Hops[0].Proxy, "");
    EXPECT_EQ(trace.Hops[0].Status, 302);
    EXPECT_EQ(trace.Hops[0].Location, "http://h/next");
    EXPECT_EQ(trace.Hops[1].Url, "http://h/next");
    EXPECT_EQ(trace.Hops[1].Proxy, "plain:3128");
    EXPECT_EQ(trace.Hops[1].Status, 200);
    EXPECT_EQ(trace.Hops[1].BodyBytes, 3u);
    EXPECT_EQ(trace.Failure, HttpFailure::none);

    struct Case {
        const char* what;
        Servers servers;
        const char* start;
        std::chrono::milliseconds limit;
        HttpFailure failure;
        const char* detail;
        std::size_t hops;
    };
    Servers bad;
    bad.answers["http://h/"] = redirect(302, "ftp://h/");
    Servers down;  // a stack that cannot say why: its words are kept
    down.answers["http://h/"] = failing("something odd");
    Case cases[] = {
        {"malformed address",
         {},
         "http://user@h/",
         5000ms,
         HttpFailure::malformedAddress,
         "malformed address",
         0},
        {"ten redirects", chain(10), "http://h/0", 5000ms, HttpFailure::tooManyRedirects,
         "too many redirects", 10},
        {"redirect to another scheme", bad, "http://h/", 5000ms, HttpFailure::malformedRedirect,
         "malformed redirect target", 1},
        {"no time", chain(0), "http://h/0", 0ms, HttpFailure::timeLimit, "time limit reached", 0},
        {"the stack's own failure", down, "http://h/", 5000ms, HttpFailure::other, "something odd", 1},
    };
    for (Case& c : cases) {
        platform::HttpTrace t;
        platform::HttpRequest q;
        q.Url = c.start;
        q.TimeLimit = c.limit;
        q.Trace = &t;
        EXPECT_FALSE(platform::followRedirects(q, c.servers.hop()).ok()) << c.what;
        EXPECT_EQ(t.Failure, c.failure) << c.what;
        EXPECT_EQ(t.Detail, c.detail) << c.what;
        EXPECT_EQ(t.Hops.size(), c.hops) << c.what;
    }

    ScopedEnv socks("HTTP_PROXY", "socks5://proxy:1080");
    platform::HttpTrace t;
    platform::HttpRequest q;
    q.Url = "http://h/";
    q.Trace = &t;
    Servers any;
    EXPECT_FALSE(platform::followRedirects(q, any.hop()).ok());
    EXPECT_EQ(t.Failure, HttpFailure::proxySetting);
    EXPECT_EQ(t.Detail, "only HTTP proxies are supported");
}

TEST(BodyBound, CutsAtTheBoundAndStopsWhenTheCallerHasEnough) {
    struct Case {
        std::size_t max;
        std::vector<const char*> pieces;
        const char* completeAt;  // BodyComplete answers true for this piece
        const char* body;        // what was kept when the reading stopped
        std::size_t stoppedAt;   // index of the piece that stopped it; pieces.size(): none
        const char* lastSeen;    // the last piece BodyComplete was given
    };
    const Case cases[] = {
        {10, {"ab", "cd"}, nullptr, "abcd", 2, "cd"},
        {5, {"ab", "cd", "efg", "h"}, nullptr, "abcde", 2, "e"},
        {4, {"ab", "cd", "e"}, nullptr, "abcd", 1, "cd"},  // exactly full stops too
        {10, {"ab", "cd", "ef"}, "cd", "abcd", 1, "cd"},
    };
    for (const Case& c : cases) {
        platform::HttpRequest request;
        request.MaxBody = c.max;
        std::string seen;
        request.BodyComplete = [&](std::string_view piece) {
            seen = std::string(piece);
            return c.completeAt && piece == c.completeAt;
        };
        std::string body;
        std::size_t i = 0;
        while (i < c.pieces.size() && !platform::appendBodyPiece(request, body, c.pieces[i])) ++i;
        EXPECT_EQ(body, c.body) << c.max;
        EXPECT_EQ(i, c.stoppedAt) << c.max;
        EXPECT_EQ(seen, c.lastSeen) << c.max;
    }
    platform::HttpRequest plain;  // no BodyComplete: only the bound stops the reading
    plain.MaxBody = 3;
    std::string body;
    EXPECT_FALSE(platform::appendBodyPiece(plain, body, "ab"));
    EXPECT_TRUE(platform::appendBodyPiece(plain, body, "cd"));
    EXPECT_EQ(body, "abc");
}

}  // namespace
