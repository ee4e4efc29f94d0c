#include "bridge/rpc.hpp"

#include <chrono>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "file_export.hpp"
#include "identity.hpp"
#include "bridge/sender.hpp"
#include "host/host.hpp"
#include "profile.hpp"
#include "call_message.hpp"
#include "recording_host.hpp"

namespace {

const std::string token(testToken);
// The unit tests' profile names this candidate; it is never listened on.
const std::string appPage = "http://127.0.0.1:47801/app/?app=client";

struct Settled {
    std::string Token;
    std::string Seq;
    bool Failed = false;
    std::string Value;  // as written into the script: a JSON value
};

// window.__VL_settle("<token>",<seq>,<true|false>,<value>);
Settled parseSettle(const std::string& script) {
    const std::string head = "window.__VL_settle(\"";
    EXPECT_EQ(script.rfind(head, 0), 0u) << script;
    EXPECT_EQ(script.substr(script.size() - 2), ");") << script;
    Settled s;
    std::size_t at = head.size();
    std::size_t quote = script.find('"', at);
    s.Token = script.substr(at, quote - at);
    at = quote + 2;
    std::size_t comma = script.find(',', at);
    s.Seq = script.substr(at, comma - at);
    at = comma + 1;
    comma = script.find(',', at);
    s.Failed = script.substr(at, comma - at) == "true";
    s.Value = script.substr(comma + 1, script.size() - 2 - (comma + 1));
    return s;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Where two long texts first differ, instead of both texts in full.
std::string firstDifference(const std::string& a, const std::string& b) {
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
           ", first difference at byte " + std::to_string(at) + ": '" + a.substr(at, 24) + "' vs '" +
           b.substr(at, 24) + "'";
}

const std::string refusedPage = "https://elsewhere.test/app/";

// The clock invalid-message lines are counted by, moved by the test alone.
std::chrono::steady_clock::time_point fakeNow{std::chrono::hours(1)};
struct ScopedLogClock {
    rpc::LogClock before = rpc::useLogClock([] { return fakeNow; });
    ~ScopedLogClock() { rpc::useLogClock(before); }
    void advance(std::chrono::steady_clock::duration by) { fakeNow += by; }
};

int voidCalls = 0;

class Rpc : public ::testing::Test {
protected:
    void SetUp() override {
        voidCalls = 0;
        rpc::bindFunction(view(), "tNone", [] { return std::string("none"); });
        rpc::bindFunction(view(), "tEcho", [](const std::string& s) { return s; });
        rpc::bindFunction(view(), "tJoin",
                          [](std::string a, std::string_view b) { return a + "|" + std::string(b); });
        rpc::bindFunction(view(), "tVoid", [](const std::string&) { ++voidCalls; });
        rpc::bindFunction(view(), "tResult", [](const std::string& s) {
            return s == "bad" ? Result<bool>::failure("it went wrong") : Result<bool>{true, {}};
        });
        rpc::bindFunction(view(), "tPair", [](const std::string& s) {
            return std::pair<std::string, std::string>{"v:" + s, s == "bad" ? "pair failed" : ""};
        });
        rpc::bindFunction(view(), "tTuple", [](const std::string& s) {
            return std::tuple<int, std::string>{7, s == "bad" ? "tuple failed" : ""};
        });
        rpc::bindFunction(view(), "tIdentity", [] {
            return identity::Identity{"win-1", "Kasse \"1\"", "1.0.0", "windows", "client"};
        });
        rpc::bindFunction(view(), "tSave", [] {
            return Result<file_export::SaveResult>{{true, "C:\\Users\\a\\Documents\\Vellamoria\\x.pdf"}, {}};
        });
        rpc::bindFunction(view(), "tBool", [](const std::string& s) { return s == "yes"; });
        rpc::bindFunction(view(), "tBytes", [] { return std::string("\xff\xfe"); });
        rpc::bindFunction(view(), "tSeparators", [] { return std::string("a\u2028b\u2029c"); });
        rpc::bindFunction(view(), "tFail", [](const std::string& s) { return Result<bool>::failure(s); });
        host().documentScripts.clear();
    }

    host::View* view() { return scoped.recorder.view(); }
    RecordingHost& host() { return scoped.recorder; }

    void deliver(const std::string& message, std::string_view source = appPage) {
        rpc::onWebMessage(view(), message, source);
    }
    // Delivers one call and returns how it settled, after the queued work has run.
    Settled call(std::string_view name, std::string_view argsJson) {
        std::size_t before = host().scripts.size();
        deliver(callMessage(name, argsJson));
        EXPECT_EQ(host().scripts.size(), before) << "settled inside the call";
        host().runQueued();
        EXPECT_EQ(host().scripts.size(), before + 1);
        return parseSettle(host().scripts.back());
    }

    ScopedRecordingHost scoped;
};

TEST_F(Rpc, ConvertsArgumentsAndChecksTheirCount) {
    struct Case {
        const char* name;
        const char* args;
        bool failed;
        std::string value;
    };
    const std::string notText = "json: cannot decode ";
    const Case cases[] = {
        {"tEcho", R"(["x"])", false, R"("x")"},
        {"tEcho", R"([null])", false, R"("")"},
        {"tEcho", R"(["Grüße – \u00e9 \"q\" \\"])", false, R"("Grüße – é \"q\" \\")"},
        {"tEcho", R"(["1970-01-01T00:00:00.000Z"])", false, R"("1970-01-01T00:00:00.000Z")"},
        // A lone surrogate from JSON.stringify arrives as U+FFFD instead of losing the call.
        {"tEcho", R"(["a\ud800b\udc00"])", false, "\"a\uFFFDb\uFFFD\""},
        {"tEcho", R"(["\ud83c\udf7d"])", false, "\"\U0001F37D\""},
        {"tEcho", R"([42])", true, '"' + notText + "number as text\""},
        {"tEcho", R"([true])", true, '"' + notText + "boolean as text\""},
        {"tEcho", R"([{"a":"b"}])", true, '"' + notText + "object as text\""},
        {"tEcho", R"([["a"]])", true, '"' + notText + "array as text\""},
        {"tEcho", R"([])", true, R"("function arguments mismatch")"},
        {"tEcho", R"(["a","b"])", true, R"("function arguments mismatch")"},
        {"tNone", R"([null])", true, R"("function arguments mismatch")"},
        {"tNone", R"([])", false, R"("none")"},
        {"tJoin", R"(["a","b"])", false, R"("a|b")"},
        {"tJoin", R"([null,"b"])", false, R"("|b")"},
        // The first argument that fails decides; later ones are not looked at.
        {"tJoin", R"([1,{}])", true, '"' + notText + "number as text\""},
        {"tJoin", R"(["a",false])", true, '"' + notText + "boolean as text\""},
        {"tJoin", R"(["a"])", true, R"("function arguments mismatch")"},
    };
    for (const Case& c : cases) {
        Settled s = call(c.name, c.args);
        EXPECT_EQ(s.Failed, c.failed) << c.name << c.args;
        EXPECT_EQ(s.Value, c.value) << c.name << c.args;
        EXPECT_EQ(s.Token, token);
        EXPECT_EQ(s.Seq, "1");
    }
}

TEST_F(Rpc, RefusedCallsNeverRunTheFunction) {
    for (const char* args : {"[]", R"(["a","b"])", "[1]", "[[]]"}) call("tVoid", args);
    EXPECT_EQ(voidCalls, 0);
    Settled s = call("tVoid", "[null]");
    EXPECT_EQ(voidCalls, 1);
    EXPECT_FALSE(s.Failed);
    EXPECT_EQ(s.Value, "null");
}

TEST_F(Rpc, EncodesResults) {
    struct Case {
        const char* name;
        const char* args;
        bool failed;
        const char* value;
    };
    const Case cases[] = {
        {"tIdentity", "[]", false,
         R"({"deviceId":"win-1","name":"Kasse \"1\"","version":"1.0.0","platform":"windows","role":"client"})"},
        {"tSave", "[]", false, R"({"ok":true,"path":"C:\\Users\\a\\Documents\\Vellamoria\\x.pdf"})"},
        {"tBool", R"(["yes"])", false, "true"},
        {"tBool", R"(["no"])", false, "false"},
        {"tResult", R"(["good"])", false, "true"},
        {"tResult", R"(["bad"])", true, R"("it went wrong")"},
        {"tPair", R"(["x"])", false, R"("v:x")"},
        {"tPair", R"(["bad"])", true, R"("pair failed")"},
        {"tTuple", R"(["x"])", false, "7"},
        {"tTuple", R"(["bad"])", true, R"("tuple failed")"},
        // Line and paragraph separators stay escapes inside the settling script.
        {"tSeparators", "[]", false, R"("a\u2028b\u2029c")"},
        // A text that is not UTF-8 cannot be encoded: the encoder's text is settled.
        {"tBytes", "[]", true, R"("[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF")"},
        {"notBound", R"([1,{"a":2},[3]])", false, "null"},
    };
    for (const Case& c : cases) {
        Settled s = call(c.name, c.args);
        EXPECT_EQ(s.Failed, c.failed) << c.name;
        EXPECT_EQ(s.Value, c.value) << c.name;
    }
}

TEST_F(Rpc, WritesSeparatorsAsEscapesInTextsOfAnyLength) {
    struct Case {
        const char* name;
        std::string text;
        std::string settled;
    };
    const std::string many = repeat("\u2028", 800000);
    const std::string manyEscaped = repeat("\\u2028", 800000);
    const Case cases[] = {
        {"tEcho", "\u2028", R"("\u2028")"},
        {"tEcho", "a\u2028\u2029b\u2029", R"("a\u2028\u2029b\u2029")"},
        // Neighbours that share the first two bytes stay as they are.
        {"tEcho", "\u2027\u202a\u20ac\u2028\u2000", "\"\u2027\u202a\u20ac\\u2028\u2000\""},
        {"tFail", "x\u2029", R"("x\u2029")"},
        // What a page gets back from vlSetName("\u2028".repeat(800000)), and the same length
        // without separators.
        {"tEcho", many, '"' + manyEscaped + '"'},
        {"tEcho", repeat("\u00e9", 800000), '"' + repeat("\u00e9", 800000) + '"'},
    };
    for (const Case& c : cases) {
        Settled s = call(c.name, "[\"" + c.text + "\"]");
        EXPECT_EQ(s.Failed, std::string(c.name) == "tFail") << c.text.substr(0, 24);
        EXPECT_TRUE(s.Value == c.settled) << firstDifference(s.Value, c.settled);
    }
}

TEST_F(Rpc, KeepsNoArgumentsOfARefusedPageAndAtMostTheMostAFunctionTakes) {
    const std::string tenMillion = "[" + repeat("0,", 9999999) + "0]";
    const std::string million = "[" + repeat("0,", 999999) + "0]";
    const std::string mismatch = R"("function arguments mismatch")";
    const std::string refusal = R"("bridge not available for this page")";
    struct Case {
        const char* name;
        std::string args;
        std::string source;
        std::size_t kept;  // the most any function of the fixture takes is two
        bool failed;
        std::string value;
    };
    const Case cases[] = {
        {"tJoin", tenMillion, refusedPage, 0, true, refusal},
        {"tEcho", R"(["x"])", refusedPage, 0, true, refusal},
        {"notBound", "[]", refusedPage, 0, true, refusal},
        {"tJoin", million, appPage, 2, true, mismatch},
        {"notBound", million, appPage, 2, false, "null"},
        {"tJoin", R"(["a","b","c"])", appPage, 2, true, mismatch},
        // The count decides before any argument is converted, as it always has.
        {"tEcho", R"([1,[],{}])", appPage, 2, true, mismatch},
        {"tEcho", R"(["x"])", appPage, 1, false, R"("x")"},
        {"tJoin", R"(["a","b"])", appPage, 2, false, R"("a|b")"},
    };
    for (const Case& c : cases) {
        const std::string shown = std::string(c.name) + " " + c.args.substr(0, 16) + " from " + c.source;
        std::size_t kept = rpc::handleWebMessage(view(), callMessage(c.name, c.args), c.source);
        EXPECT_EQ(kept, c.kept) << shown;
        host().runQueued();
        ASSERT_FALSE(host().scripts.empty());
        Settled s = parseSettle(host().scripts.back());
        EXPECT_EQ(s.Failed, c.failed) << shown;
        EXPECT_EQ(s.Value, c.value) << shown;
        EXPECT_EQ(s.Token, token);
        EXPECT_EQ(s.Seq, "1");
    }
    EXPECT_EQ(host().scripts.size(), std::size(cases));
}

TEST_F(Rpc, SettlesLaterInCallOrderAndEchoesEachMessage) {
    std::vector<std::string> messages = {callMessage("tEcho", R"(["first"])", 1),
                                         callMessage("tEcho", "[]", 2), callMessage("notBound", "[]", 3),
                                         callMessage("tEcho", R"(["last"])", 4)};
    for (const std::string& m : messages) deliver(m);
    EXPECT_TRUE(host().scripts.empty());
    EXPECT_EQ(host().posted, messages);
    // Calls handled in the same turn settle together, in one script, in call order.
    EXPECT_EQ(host().queue.size(), 1u);
    host().runQueued();
    const std::string t = "window.__VL_settle(\"" + token + "\",";
    ASSERT_EQ(host().scripts.size(), 1u);
    EXPECT_EQ(host().scripts[0], t + "1,false,\"first\");" + t + "2,true,\"function arguments mismatch\");" +
                                     t + "3,false,null);" + t + "4,false,\"last\");");

    // A call joins the settling still waiting, even past functions queued after it (it
    // settles sooner, never out of call order); once that has run, the next call waits for a
    // turn of its own.
    deliver(callMessage("tEcho", R"(["a"])", 5));
    bool otherRan = false;
    host().queue.push_back([&] { otherRan = true; });
    deliver(callMessage("tEcho", R"(["b"])", 6));
    ASSERT_EQ(host().queue.size(), 2u);
    host().queue.front()();
    host().queue.pop_front();
    EXPECT_FALSE(otherRan);
    ASSERT_EQ(host().scripts.size(), 2u);
    EXPECT_EQ(host().scripts[1], t + "5,false,\"a\");" + t + "6,false,\"b\");");
    host().runQueued();
    EXPECT_TRUE(otherRan);
    deliver(callMessage("tEcho", R"(["c"])", 7));
    host().runQueued();
    ASSERT_EQ(host().scripts.size(), 3u);
    EXPECT_EQ(host().scripts[2], t + "7,false,\"c\");");
}

TEST_F(Rpc, InvalidMessagesGoToStandardErrorAndSettleNothing) {
    const std::string good = callMessage("tEcho", R"(["x"])");
    const char* invalid[] = {
        "not json",
        "",
        R"(["tEcho","x"])",
        R"({"seq":1,"name":"tEcho","args":[]})",
        R"({"token":"ABCDEF0123456789ABCDEF0123456789","seq":1,"name":"tEcho","args":[]})",
        R"({"token":"0123456789abcdef0123456789abcdef\"+alert(1)+\"","seq":1,"name":"tEcho","args":[]})",
        R"({"token":"0123456789abcdef0123456789abcdef","seq":-1,"name":"tEcho","args":[]})",
        R"({"token":"0123456789abcdef0123456789abcdef","seq":1.5,"name":"tEcho","args":[]})",
        R"({"token":"0123456789abcdef0123456789abcdef","seq":"1","name":"tEcho","args":[]})",
        R"({"token":"0123456789abcdef0123456789abcdef","seq":1,"name":5,"args":[]})",
        R"({"token":"0123456789abcdef0123456789abcdef","seq":1,"name":"tEcho","args":"x"})",
        R"({"token":"0123456789abcdef0123456789abcdef","seq":1,"name":"tEcho"})",
        // Arguments past those a function could take are read all the same.
        R"({"token":"0123456789abcdef0123456789abcdef","seq":1,"name":"tEcho","args":["a","b",01]})",
        R"({"token":"0123456789abcdef0123456789abcdef","seq":1,"name":"tEcho","args":["a","b","c)",
    };
    // Each in a second of its own, so none is left out for the rate (see below).
    ScopedLogClock clock;
    for (const char* m : invalid) {
        clock.advance(std::chrono::seconds(1));
        ::testing::internal::CaptureStderr();
        deliver(m, appPage);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("invalid RPC message: ", 0), 0u) << m << " -> " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    host().runQueued();
    EXPECT_TRUE(host().scripts.empty());
    EXPECT_TRUE(host().posted.empty());
    // A refused page's messages are not read beyond what an answer needs, and nothing of
    // them is reported: a refused page cannot fill the log. Where the beginning gives the
    // token and number, the answer is the refusal.
    for (const char* m : invalid) {
        clock.advance(std::chrono::seconds(1));
        ::testing::internal::CaptureStderr();
        deliver(m, refusedPage);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << m;
    }
    host().runQueued();
    const std::string refusal = ",true,\"bridge not available for this page\");";
    for (const std::string& script : host().scripts) {
        const std::string head = "window.__VL_settle(";
        for (std::size_t at = 0; (at = script.find(head, at)) != std::string::npos; at += head.size()) {
            std::size_t end = script.find(head, at + head.size());
            std::string one = script.substr(at, end == std::string::npos ? end : end - at);
            EXPECT_TRUE(one.ends_with(refusal)) << one;
        }
    }
    EXPECT_TRUE(host().posted.empty());
}

// A page sending invalid messages by the hundred thousand: a few lines a second, and then one
// line telling how many were left out, with the first message of a later second.
TEST_F(Rpc, InvalidMessagesAreReportedAFewASecond) {
    ScopedLogClock clock;
    clock.advance(std::chrono::seconds(1));
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 100000; ++i) deliver("not json");
    clock.advance(std::chrono::milliseconds(999));
    deliver("not json");
    std::string first = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 5) << first.substr(0, 2000);

    clock.advance(std::chrono::milliseconds(1));
    ::testing::internal::CaptureStderr();
    deliver(callMessage("tEcho", R"(["x"])"));  // any message ends the second's count
    deliver("not json");
    std::string next = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(next.rfind("invalid RPC messages: 99996 more left out\ninvalid RPC message: ", 0), 0u) << next;
    EXPECT_EQ(std::count(next.begin(), next.end(), '\n'), 2) << next;
    host().runQueued();
}

// What the host hands on of a text it did not read whole (WebKitGTK: a refused sender's, or
// one too long to join): its first characters, which give the answer's token and sequence
// number. A refused page whose message breaks off or goes wrong after them is answered all
// the same; what gives no token and number is dropped without a word.
TEST_F(Rpc, AnswersMessagesReadOnlyByTheirBeginning) {
    const std::string refusal = "\"bridge not available for this page\"";
    const std::string tooLong =
        "\"call message too long: more than " + std::to_string(host::maxMessageLength) + " characters\"";
    const std::string message =
        callMessage("tEcho", "[\"" + std::string(host::unreadHeadLength, 'a') + "\"]", 7);
    const std::string head = message.substr(0, host::unreadHeadLength);
    struct Case {
        const char* what;
        std::string text;
        std::string source;
        bool unread;         // handed on as the host's unread message
        bool tooLong;        // ... as one too long
        std::string answer;  // "" when none
    };
    const Case cases[] = {
        {"refused, whole", message, refusedPage, false, false, refusal},
        {"refused, broken off", head, refusedPage, false, false, refusal},
        {"refused, wrong after the head", message.substr(0, 80) + "}}}", refusedPage, false, false, refusal},
        {"refused, by its head", head, refusedPage, true, false, refusal},
        {"too long", head, appPage, true, true, tooLong},
        {"too long, from a refused page", head, refusedPage, true, true, refusal},
        {"seq first", R"({"seq":7,"token":")" + std::string(testToken) + R"(","name)", refusedPage, true,
         false, refusal},
        {"no token", R"({"seq":7,"name":"tEcho","args":[]})", refusedPage, false, false, ""},
        {"upper-case token", callMessage("tEcho", "[]", 7, "0123456789ABCDEF0123456789abcdef"), refusedPage,
         false, false, ""},
        {"seq cut where the head ends", message.substr(0, message.find(",\"name")), refusedPage, true, false,
         ""},
        {"not json", "x", refusedPage, false, false, ""},
    };
    ScopedLogClock clock;
    for (const Case& c : cases) {
        const std::size_t before = host().scripts.size();
        ::testing::internal::CaptureStderr();
        if (c.unread)
            rpc::onUnreadMessage(view(), c.text, c.source, c.tooLong);
        else
            deliver(c.text, c.source);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.what;
        host().runQueued();
        if (c.answer.empty()) {
            EXPECT_EQ(host().scripts.size(), before) << c.what;
            continue;
        }
        ASSERT_EQ(host().scripts.size(), before + 1) << c.what;
        Settled s = parseSettle(host().scripts.back());
        EXPECT_EQ(s.Token, token) << c.what;
        EXPECT_EQ(s.Seq, "7") << c.what;
        EXPECT_TRUE(s.Failed) << c.what;
        EXPECT_EQ(s.Value, c.answer) << c.what;
    }
    EXPECT_EQ(voidCalls, 0);
    EXPECT_TRUE(host().posted.empty());
}

TEST_F(Rpc, RefusesPagesOfOtherOrigins) {
    const std::string refused[] = {
        "https://elsewhere.test/app/",
        "http://127.0.0.1:47803/app/",  // right host, port of no candidate
        "about:blank",
        "data:text/html,<p>x</p>",
        "",
    };
    for (const std::string& source : refused) {
        deliver(callMessage("tVoid", "[null]"), source);
        host().runQueued();
        ASSERT_FALSE(host().scripts.empty()) << source;
        Settled s = parseSettle(host().scripts.back());
        EXPECT_TRUE(s.Failed) << source;
        EXPECT_EQ(s.Value, "\"bridge not available for this page\"") << source;
    }
    EXPECT_EQ(voidCalls, 0);
    EXPECT_TRUE(host().posted.empty());

    // The shell's own HTML documents and the server's pages are answered.
    for (const std::string& source : {host::ownPagesAddress(), appPage}) {
        deliver(callMessage("tVoid", "[null]"), source);
        host().runQueued();
        Settled s = parseSettle(host().scripts.back());
        EXPECT_FALSE(s.Failed) << source;
        EXPECT_EQ(s.Value, "null");
    }
    EXPECT_EQ(voidCalls, 2);
    EXPECT_EQ(host().posted.size(), 2u);
}

// The shell's own address with its scheme and what follows the host replaced.
std::string shellHost(std::string_view scheme, std::string_view after) {
    const std::string& own = host::ownPagesAddress();
    std::size_t start = own.find("://") + 3;
    return std::string(scheme) + own.substr(start, own.size() - start - 1) + std::string(after);
}

TEST(RpcSender, AnswersTopLevelDocumentsOfTheShellAndOfServerOrigins) {
    const std::string_view candidates[] = {"http://127.0.0.1:47801", "https://Vellamoria.example",
                                           "http://[::1]:8080", "http://10.0.0.5:80"};
    struct Case {
        std::string source;
        bool allowed;
    };
    const Case cases[] = {
        {"http://127.0.0.1:47801/app/?app=client", true},
        {"http://127.0.0.1:47801", true},
        {"HTTP://127.0.0.1:47801/x#y", true},
        {"http://127.0.0.1:47802/", false},
        {"https://127.0.0.1:47801/", false},
        {"http://127.0.0.1/", false},
        {"https://vellamoria.example/app/", true},
        {"https://vellamoria.example:443/app/", true},
        {"https://vellamoria.example:8443/app/", false},
        {"https://vellamoria.example.evil.test/", false},
        {"https://evil.test/?u=https://vellamoria.example", false},
        {"http://127.0.0.1:47801@evil.test/", false},
        // A user name makes no origin, as discovery refuses such an address (browsers never
        // report one for a page they show, nor a backslash in place of a slash).
        {"http://user@127.0.0.1:47801/", false},
        // Found by the sender fuzz target: what a browser reads differently from a plain split.
        {"http://127.0.0.1:47801:80/", false},
        {"http://evil.test\\@127.0.0.1:47801/", false},
        {"http://127.0.0.1:47801\\x", false},
        {"http://127.0.0.1:047801/", false},
        {"http://[::1]:8080:80/", false},
        {"http://[::1]x:8080/", false},
        {"http://127.0.0.1:47801 /", false},
        {"http://[::1]:8080/app/", true},
        {"http://[::1]/app/", false},
        {"http://10.0.0.5/app/", true},
        {"about:blank", false},
        {"about:blank#x", false},
        {"data:text/html;base64,PHA+", false},
        {"file:///C:/x.html", false},
        {"", false},
        {host::ownPagesAddress(), true},
        // Every page the shell serves under its address, and nothing beside it.
        {host::ownPagesAddress() + "2", true},
        {host::ownPagesAddress() + "?x#y", true},
        {shellHost("http://", "/"), false},
        {shellHost("https://", "/"), host::ownPagesAddress().starts_with("https://")},
        {shellHost("vellamoria-page://", "/"), host::ownPagesAddress().starts_with("vellamoria-page://")},
        {shellHost("vellamoria-page://", ":444/"), false},
        {shellHost("https://", ":444/"), false},
        {shellHost("https://", ".evil.test/"), false},
        {shellHost("https://x", "/"), false},
        {"https://00000000000000000000000000000000.vellamoria.invalid/", false},
        {"vellamoria-page://00000000000000000000000000000000/", false},
    };
    rpc::allowSenders(candidates);
    for (const Case& c : cases) EXPECT_EQ(rpc::senderAllowed(c.source), c.allowed) << c.source;
    // What start-up sets is all there is: a page of an origin given before is refused after.
    rpc::allowSenders({});
    EXPECT_FALSE(rpc::senderAllowed("http://127.0.0.1:47801/app/"));
    EXPECT_TRUE(rpc::senderAllowed(host::ownPagesAddress() + "1"));
}

TEST(RpcSender, HtmlDocumentAddressIsStableAndUnguessable) {
    const std::string& uri = host::ownPagesAddress();
    EXPECT_EQ(&uri, &host::ownPagesAddress());
#ifdef _WIN32
    const std::string scheme = "https://", after = ".vellamoria.invalid/";
#else
    const std::string scheme = "vellamoria-page://", after = "/";
#endif
    ASSERT_EQ(uri.size(), scheme.size() + 32 + after.size());
    EXPECT_EQ(uri.rfind(scheme, 0), 0u);
    EXPECT_EQ(uri.substr(scheme.size() + 32), after);
    const std::string random = uri.substr(scheme.size(), 32);
    EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(random, std::string(32, '0'));
}

TEST(RpcBind, RefusesMoreThanTwoResultsAndBindsNothing) {
    ScopedRecordingHost scoped;
    host::View* view = scoped.recorder.view();
    bool ran = false;
    rpc::Native three{0, 3, [&](const std::vector<std::string_view>&) {
                          ran = true;
                          return rpc::Settlement{false, "1"};
                      }};
    Result<bool> r = rpc::bindNative(view, "tThree", three);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.Error, "function may only return a value or a value+error");
    EXPECT_TRUE(scoped.recorder.documentScripts.empty());
    rpc::onWebMessage(view, callMessage("tThree", "[]"), appPage);
    scoped.recorder.runQueued();
    EXPECT_FALSE(ran);
    ASSERT_EQ(scoped.recorder.scripts.size(), 1u);
    EXPECT_EQ(parseSettle(scoped.recorder.scripts[0]).Value, "null");
}

TEST(RpcBind, RegistersOneStubPerNameWithTheNameQuoted) {
    ScopedRecordingHost scoped;
    EXPECT_TRUE(rpc::bindFunction(scoped.recorder.view(), "tStub", [] {}).ok());
    EXPECT_TRUE(rpc::bindFunction(scoped.recorder.view(), "t\"Odd\\", [] {}).ok());
    ASSERT_EQ(scoped.recorder.documentScripts.size(), 2u);
    const std::string& stub = scoped.recorder.documentScripts[0];
    EXPECT_NE(stub.find("})(\"tStub\");"), std::string::npos);
    EXPECT_EQ(stub.find("})(\"__VL_NAME__\")"), std::string::npos);
    EXPECT_NE(scoped.recorder.documentScripts[1].find("})(\"t\\\"Odd\\\\\");"), std::string::npos);
}

}  // namespace
