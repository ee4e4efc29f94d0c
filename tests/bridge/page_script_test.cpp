// The page side of the bridge (the stub scripts the host registers) running in a real
// JavaScript engine, JavaScriptCore, against the real rpc behind a recording host: what
// the page's promises see, without a browser window.
#include <jsc/jsc.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "bridge/rpc.hpp"
#include "recording_host.hpp"
#include "test_env.hpp"

namespace {

// One document: a fresh global object with the transport, the page globals and the six
// stubs, in the order they were registered, or with the transport after all of them (the
// browser promises no order among document scripts).
class Document {
public:
    explicit Document(const std::vector<std::string>& documentScripts, bool transportFirst = true)
        : Context(jsc_context_new()) {
        // What the browser provides to every document, and the host's transport script.
        const std::string transport =
            "Object.defineProperty(window, '__VL_send', { value: function (text) { sent.push(text); } });";
        run(R"(
            var window = globalThis;
            var sent = [];
            var crypto = { getRandomValues: function (a) {
                for (var i = 0; i < a.length; i++) a[i] = Math.floor(Math.random() * 256);
                return a; } };
            var log = [];
            function record(label, p) {
                p.then(function (v) { log.push([label, 'resolved', typeof v, v]); },
                       function (e) { log.push([label, 'rejected', typeof e, e]); });
            })");
        if (transportFirst) run(transport);
        for (const std::string& s : documentScripts) run(s);
        if (!transportFirst) run(transport);
    }
    ~Document() { g_object_unref(Context); }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Evaluates and returns the result as JSON text ("undefined" for undefined).
    std::string run(const std::string& script) {
        JSCValue* v = jsc_context_evaluate(Context, script.c_str(), static_cast<gssize>(script.size()));
        if (JSCException* e = jsc_context_get_exception(Context)) {
            std::string text = jsc_exception_get_message(e);
            jsc_context_clear_exception(Context);
            g_object_unref(v);
            ADD_FAILURE() << "script failed: " << text << "\n" << script;
            return {};
        }
        std::string out = "undefined";
        if (!jsc_value_is_undefined(v)) {
            char* json = jsc_value_to_json(v, 0);
            out = json ? json : "?";  // a value JSON cannot write (the global object, say)
            g_free(json);
            jsc_context_clear_exception(Context);
        }
        g_object_unref(v);
        return out;
    }
    // The messages the page has sent so far, taken out.
    std::vector<std::string> takeSent() {
        std::vector<std::string> out;
        while (run("sent.length") != "0") {
            std::string m = run("sent.shift()");
            char* text = nullptr;
            JSCValue* v = jsc_value_new_from_json(Context, m.c_str());
            text = jsc_value_to_string(v);
            out.emplace_back(text);
            g_free(text);
            g_object_unref(v);
        }
        return out;
    }

private:
    JSCContext* Context;
};

class PageScripts : public ::testing::Test {
protected:
    void SetUp() override {
        scripts.push_back(bridge::pageGlobalsScript("client", "1.0.0"));
        bridge::bindAll(rec().view());
        rpc::bindFunction(rec().view(), "vlTestEcho", [](const std::string& s) { return s; });
        for (const std::string& s : rec().documentScripts) scripts.push_back(s);
    }
    RecordingHost& rec() { return scoped.recorder; }

    // Hands the page's messages to the shell and runs what it queued in `into`.
    void deliverAll(Document& from, Document& into) {
        for (const std::string& m : from.takeSent())
            rpc::onWebMessage(rec().view(), m, host::ownPagesAddress());
        rec().runQueued();
        for (const std::string& s : rec().scripts) into.run(s);
        rec().scripts.clear();
    }

    // vlGetIdentity and vlSetName keep their file here, in a fresh profile for every test.
    ScopedAppData appData{"page-scripts-" +
                          std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    ScopedRecordingHost scoped;
    std::vector<std::string> scripts;
};

TEST_F(PageScripts, GlobalsHaveTheirTypesAndValues) {
    Document doc(scripts);
    EXPECT_EQ(doc.run("[typeof __VL_WINDOWS, __VL_WINDOWS, __VL_ROLE, __VL_VERSION]"),
              R"(["boolean",true,"client","1.0.0"])");
    EXPECT_EQ(doc.run("['vlGetIdentity','vlSetName','vlSaveFile','vlOpenUrl','vlRetry','vlExit']"
                      ".map(function (n) { return typeof window[n]; })"),
              R"(["function","function","function","function","function","function"])");
}

TEST_F(PageScripts, CallsSettleInOrderWithPlainStringRejections) {
    Document doc(scripts);
    doc.run(R"(
        record('identity', vlGetIdentity());
        record('extra', vlGetIdentity('x'));
        record('undefined', vlGetIdentity(undefined));
        record('null', vlSetName(null));
        record('none', vlSetName(undefined));
        record('number', vlSetName(42));
        record('date', vlSetName(new Date(0)));
        record('ftp', vlOpenUrl('ftp:x'));
        record('bad', vlSaveFile('a.pdf', '%%%'));)");
    EXPECT_EQ(doc.run("log.length"), "0");
    deliverAll(doc, doc);
    EXPECT_EQ(doc.run("log.map(function (e) { return e[0] + ' ' + e[1] + ' ' + e[2]; })"),
              R"(["identity resolved object","extra rejected string","undefined rejected string",)"
              R"("null resolved object","none resolved object","number rejected string",)"
              R"("date resolved object","ftp resolved boolean","bad rejected string"])");
    EXPECT_EQ(doc.run("Object.keys(log[0][3])"), R"(["deviceId","name","version","platform","role"])");
    EXPECT_EQ(doc.run("log[1][3]"), R"("function arguments mismatch")");
    EXPECT_EQ(doc.run("log[2][3]"), R"("function arguments mismatch")");
    EXPECT_EQ(doc.run("log[3][3].name"), R"("")");
    EXPECT_EQ(doc.run("log[4][3].name"), R"("")");
    EXPECT_EQ(doc.run("log[5][3]"), R"("json: cannot decode number as text")");
    EXPECT_EQ(doc.run("log[6][3].name"), R"("1970-01-01T00:00:00.000Z")");
    // The first call made the device ID; every later one reads the same.
    EXPECT_EQ(doc.run("/^win-[0-9a-f]{32}$/.test(log[0][3].deviceId)"), "true");
    EXPECT_EQ(doc.run("[3, 4, 6].every(function (i) { return log[i][3].deviceId === log[0][3].deviceId; })"),
              "true");
    EXPECT_EQ(doc.run("log[7][3]"), "false");
    EXPECT_EQ(doc.run("log[8][3]"), R"("illegal base64 data at input byte 0")");
}

TEST_F(PageScripts, StubsThatRanBeforeTheTransportSendThroughIt) {
    Document doc(scripts, false);
    doc.run("record('late', vlTestEcho('the transport came last'))");
    deliverAll(doc, doc);
    EXPECT_EQ(doc.run("log"), R"([["late","resolved","string","the transport came last"]])");
}

TEST_F(PageScripts, WhatJsonCannotWriteThrowsInThePageAndSendsNothing) {
    Document doc(scripts);
    EXPECT_EQ(doc.run(R"(
        var outcomes = [];
        try { vlSetName(1n); outcomes.push('sent'); } catch (e) { outcomes.push(e instanceof TypeError); }
        var cycle = {}; cycle.self = cycle;
        try { vlSetName(cycle); outcomes.push('sent'); } catch (e) { outcomes.push(e instanceof TypeError); }
        outcomes)"),
              "[true,true]");
    EXPECT_TRUE(doc.takeSent().empty());
    // The failed calls took no sequence number the next call would miss.
    doc.run("record('after', vlTestEcho('ok'))");
    std::vector<std::string> sent = doc.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\"seq\":1,"), std::string::npos) << sent[0];
}

TEST_F(PageScripts, AResultForAReplacedDocumentSettlesNothingInTheNewOne) {
    Document old(scripts);
    old.run("record('old', vlTestEcho('from the old document'))");
    std::vector<std::string> oldSent = old.takeSent();
    ASSERT_EQ(oldSent.size(), 1u);

    // The window now shows a new document, whose first call also has the number 1.
    Document fresh(scripts);
    fresh.run("record('new', vlTestEcho('from the new document'))");
    for (const std::string& m : oldSent) rpc::onWebMessage(rec().view(), m, host::ownPagesAddress());
    rec().runQueued();
    ASSERT_EQ(rec().scripts.size(), 1u);
    fresh.run(rec().scripts[0]);
    rec().scripts.clear();
    EXPECT_EQ(fresh.run("log.length"), "0");

    deliverAll(fresh, fresh);
    EXPECT_EQ(fresh.run("log"), R"([["new","resolved","string","from the new document"]])");
    EXPECT_EQ(old.run("log.length"), "0");
}

TEST_F(PageScripts, ArgumentsCrossAsJsonStringifyWritesThem) {
    Document doc(scripts);
    doc.run(
        R"(record('text', vlTestEcho('a\u2028b "q" \\ \ud800 Grüße')); vlTestEcho(); vlTestEcho(undefined, NaN, function () {});)");
    std::vector<std::string> sent = doc.takeSent();
    ASSERT_EQ(sent.size(), 3u);
    rpc::onWebMessage(rec().view(), sent[0], host::ownPagesAddress());
    rec().runQueued();
    doc.run(rec().scripts[0]);
    EXPECT_EQ(doc.run("log[0][3] === 'a\\u2028b \"q\" \\\\ \\ufffd Grüße'"), "true");
    EXPECT_NE(sent[1].find(R"("args":[])"), std::string::npos) << sent[1];
    EXPECT_NE(sent[2].find(R"("args":[null,null,null])"), std::string::npos) << sent[2];
}

}  // namespace
