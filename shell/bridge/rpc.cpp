#include "rpc.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "call_message.hpp"
#include "pages.hpp"
#include "sender.hpp"
#include "text.hpp"

namespace rpc {

namespace {

HostCalls hostCalls{host::addDocumentScript, host::runScript, host::postWebMessage, host::runOnUiThread,
                    host::lock};

// Name -> function, for the whole run; read and written under the host's lock.
std::map<std::string, std::shared_ptr<const Native>, std::less<>> bindings;
// The most parameters a bound function takes: no call needs more arguments kept than that.
std::size_t mostParams = 0;

constexpr std::string_view notAvailable = "bridge not available for this page";
const std::string tooLong =
    "call message too long: more than " + std::to_string(host::maxMessageLength) + " characters";

// Invalid messages on standard error: at most a few lines a second, so that a page sending
// them by the hundred thousand cannot fill the log; what was left out is counted and said in
// one line once the second is over (with the next message that arrives).
LogClock logClock = std::chrono::steady_clock::now;
constexpr int invalidLinesPerSecond = 5;
std::chrono::steady_clock::time_point invalidSince{};
int invalidLines = 0;
std::size_t invalidLeftOut = 0;

void startNewSecondIfDue() {
    const auto now = logClock();
    if (now - invalidSince < std::chrono::seconds(1)) return;
    if (invalidLeftOut) std::fprintf(stderr, "invalid RPC messages: %zu more left out\n", invalidLeftOut);
    invalidSince = now;
    invalidLines = 0;
    invalidLeftOut = 0;
}

void reportInvalid(const std::string& error) {
    startNewSecondIfDue();
    if (invalidLines < invalidLinesPerSecond) {
        ++invalidLines;
        std::fprintf(stderr, "invalid RPC message: %s\n", error.c_str());
    } else {
        ++invalidLeftOut;
    }
}
constexpr std::string_view stubName = "\"__VL_NAME__\"";

// The page's JSON parser reads the value as a script expression; U+2028 and U+2029 are
// line breaks to older script parsers, so they go as escapes. One pass into a new text:
// replacing in place would move the rest of the text once per separator, and a page can
// send millions of them.
std::string scriptSafe(std::string json) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = 0; (at = json.find("\xE2\x80", at)) != std::string::npos; at += 2) {
        if (at + 2 >= json.size() || (json[at + 2] != '\xA8' && json[at + 2] != '\xA9')) continue;
        out.append(json, copied, at - copied);
        out += json[at + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        copied = at + 3;
    }
    if (copied == 0) return json;
    out.append(json, copied);
    return out;
}

// Settling scripts queued but not yet run; only the UI thread touches them.
struct SettleBatch {
    host::View* View;
    std::string Script;
};
std::shared_ptr<SettleBatch> openBatch;

void settleLater(host::View* view, const CallMessage& call, const Settlement& s) {
    // A rejection's text is quoted here, separators escaped; a value is JSON already.
    std::string value = s.Rejected ? text::quoted(s.Value) : scriptSafe(s.Value);
    std::string script = "window.__VL_settle(\"" + call.Token + "\"," + std::to_string(call.Seq) + "," +
                         (s.Rejected ? "true" : "false") + "," + value + ");";
    // Settlings made before the queued function runs ride along in its one script: a page
    // with many calls in flight costs the browser one evaluation per turn, not one per call.
    // They still run in call order, and each after its function returned.
    if (openBatch && openBatch->View == view) {
        openBatch->Script += script;
        return;
    }
    openBatch = std::make_shared<SettleBatch>(SettleBatch{view, std::move(script)});
    hostCalls.runOnUiThread(view, [batch = openBatch] {
        if (openBatch == batch) openBatch.reset();
        hostCalls.runScript(batch->View, batch->Script);
    });
}

// Each argument becomes a text: a JSON string its value, null the empty text; any other
// value is refused, and the arguments after it are not looked at. The texts are views into
// the call message or its decoded arguments, which outlive the call.
Settlement convertArguments(const std::vector<CallArgument>& args, std::vector<std::string_view>& out) {
    out.reserve(args.size());
    for (const CallArgument& arg : args) {
        if (arg.Kind == "null")
            out.emplace_back();
        else if (arg.Kind == "string")
            out.push_back(arg.text());
        else
            return {true, "json: cannot decode " + std::string(arg.Kind) + " as text"};
    }
    return {};
}

}  // namespace

HostCalls useHost(const HostCalls& calls) {
    HostCalls before = hostCalls;
    hostCalls = calls;
    return before;
}

Settlement encodeValue(const nlohmann::ordered_json& value) {
    try {
        return {false, value.dump()};
    } catch (const nlohmann::json::exception& e) { return {true, e.what()}; }
}

Result<bool> bindNative(host::View* view, std::string_view name, Native native) {
    if (native.Results > 2) return Result<bool>::failure("function may only return a value or a value+error");
    {
        std::lock_guard<std::mutex> hold(hostCalls.lock(view));
        bindings.insert_or_assign(std::string(name), std::make_shared<const Native>(std::move(native)));
        mostParams = 0;
        for (const auto& [bound, fn] : bindings) mostParams = std::max(mostParams, fn->Params);
    }
    std::string stub(pages::stub_js);
    if (std::size_t at = stub.rfind(stubName); at != std::string::npos)
        stub.replace(at, stubName.size(), text::quoted(name, text::Quoting::Script));
    hostCalls.addDocumentScript(view, stub);
    return {true, {}};
}

void onWebMessage(host::View* view, std::string_view message, std::string_view sourceUri) {
    handleWebMessage(view, message, sourceUri);
}

void onUnreadMessage(host::View* view, std::string_view head, std::string_view sourceUri, bool longText) {
    // Nothing is reported of what cannot be answered: the page that sent it is refused, or
    // sent a text that no stub makes.
    std::optional<CallHead> call = readCallHead(head);
    if (!call) return;
    const bool refused = !longText || !senderAllowed(sourceUri);
    CallMessage answer;
    answer.Token = std::move(call->Token);
    answer.Seq = call->Seq;
    settleLater(view, answer, {true, refused ? std::string(notAvailable) : tooLong});
}

LogClock useLogClock(LogClock clock) {
    LogClock before = logClock;
    logClock = clock;
    invalidSince = {};
    invalidLines = 0;
    invalidLeftOut = 0;
    return before;
}

std::size_t handleWebMessage(host::View* view, std::string_view message, std::string_view sourceUri) {
    startNewSecondIfDue();
    // The sender decides first what is worth reading: of a refused page's message only the
    // token and sequence number its rejection needs, and no call keeps more arguments than
    // the largest function takes; the rest are counted, which is all the count check needs.
    if (!senderAllowed(sourceUri)) {
        onUnreadMessage(view, message.substr(0, host::unreadHeadLength), sourceUri, false);
        return 0;
    }
    std::size_t keep = 0;
    {
        std::lock_guard<std::mutex> hold(hostCalls.lock(view));
        keep = mostParams;
    }
    Result<CallMessage> decoded = readCallMessage(message, keep, true);
    if (!decoded.ok()) {
        reportInvalid(decoded.Error);
        return 0;
    }
    CallMessage& call = decoded.Value;

    std::shared_ptr<const Native> native;
    {
        std::lock_guard<std::mutex> hold(hostCalls.lock(view));
        if (auto it = bindings.find(call.Name); it != bindings.end()) native = it->second;
    }
    Settlement result{false, "null"};
    if (native) {
        std::vector<std::string_view> args;
        if (call.ArgCount != native->Params)
            result = {true, "function arguments mismatch"};
        else if (result = convertArguments(call.Args, args); !result.Rejected)
            result = native->Call(args);
    }
    settleLater(view, call, result);
    // The page gets back the very text it sent, on the web-message channel, once the call has
    // been handled: what the web application has always been told on that channel, so a page
    // listening there can follow each call it made being taken (refused senders get no echo).
    hostCalls.postWebMessage(view, message);
    return call.Args.size();
}

}  // namespace rpc
