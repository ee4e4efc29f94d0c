#include "rpc.hpp"

#include <cstdio>
#include <map>
#include <memory>

#include "call_message.hpp"
#include "js.hpp"
#include "pages.hpp"
#include "profile.hpp"

namespace rpc {

namespace {

HostCalls hostCalls{host::addDocumentScript, host::runScript, host::postWebMessage,
                    host::runOnUiThread, host::lock};

// Name -> function, for the whole run; read and written under the host's lock.
std::map<std::string, std::shared_ptr<const Native>, std::less<>> bindings;

constexpr std::string_view notAvailable = "bridge not available for this page";
constexpr std::string_view stubName = "\"__VL_NAME__\"";

// The page's JSON parser reads the value as a script expression; U+2028 and U+2029 are
// line breaks to older script parsers, so they go as escapes.
std::string scriptSafe(std::string json) {
    for (std::size_t at = 0; (at = json.find("\xE2\x80", at)) != std::string::npos; at += 2) {
        if (at + 2 < json.size() && (json[at + 2] == '\xA8' || json[at + 2] == '\xA9')) {
            json.replace(at, 3, json[at + 2] == '\xA8' ? "\\u2028" : "\\u2029");
        }
    }
    return json;
}

// Settling scripts queued but not yet run; only the UI thread touches them.
struct SettleBatch {
    host::View* View;
    std::string Script;
};
std::shared_ptr<SettleBatch> openBatch;

void settleLater(host::View* view, const CallMessage& call, const Settlement& s) {
    std::string value =
        s.Rejected ? nlohmann::json(s.Value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                   : s.Value;
    std::string script = "window.__VL_settle(\"" + call.Token + "\"," + std::to_string(call.Seq) + "," +
                         (s.Rejected ? "true" : "false") + "," + scriptSafe(std::move(value)) + ");";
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
// value is refused, and the arguments after it are not looked at.
Settlement convertArguments(std::vector<CallArgument>& args, std::vector<std::string>& out) {
    out.reserve(args.size());
    for (CallArgument& arg : args) {
        if (arg.Kind == "null") out.emplace_back();
        else if (arg.Kind == "string") out.push_back(std::move(arg.Text));
        else return {true, "json: cannot decode " + std::string(arg.Kind) + " as text"};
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
    } catch (const nlohmann::json::exception& e) {
        return {true, e.what()};
    }
}

Result<bool> bindNative(host::View* view, std::string_view name, Native native) {
    if (native.Results > 2)
        return Result<bool>::failure("function may only return a value or a value+error");
    {
        std::lock_guard<std::mutex> hold(hostCalls.lock(view));
        bindings.insert_or_assign(std::string(name), std::make_shared<const Native>(std::move(native)));
    }
    std::string stub(pages::stub_js);
    if (std::size_t at = stub.rfind(stubName); at != std::string::npos)
        stub.replace(at, stubName.size(), js::quote(name));
    hostCalls.addDocumentScript(view, stub);
    return {true, {}};
}

void onWebMessage(host::View* view, std::string_view message, std::string_view sourceUri,
                  bool fromTopLevel) {
    Result<CallMessage> decoded = readCallMessage(message);
    if (!decoded.ok()) {
        std::fprintf(stderr, "invalid RPC message: %s\n", decoded.error.c_str());
        return;
    }
    CallMessage& call = decoded.value;
    // A frame cannot be answered: the settling script runs in the top-level document.
    if (!fromTopLevel) return;
    if (!senderAllowed(sourceUri, fromTopLevel, profile::serverCandidates)) {
        settleLater(view, call, {true, std::string(notAvailable)});
        return;
    }

    std::shared_ptr<const Native> native;
    {
        std::lock_guard<std::mutex> hold(hostCalls.lock(view));
        if (auto it = bindings.find(call.Name); it != bindings.end()) native = it->second;
    }
    Settlement result{false, "null"};
    if (native) {
        std::vector<std::string> args;
        if (call.Args.size() != native->Params) result = {true, "function arguments mismatch"};
        else if (result = convertArguments(call.Args, args); !result.Rejected)
            result = native->Call(args);
    }
    settleLater(view, call, result);
    hostCalls.postWebMessage(view, message);
}

}  // namespace rpc
