#include "rpc.hpp"

#include <cstdio>
#include <map>
#include <memory>

#include "js.hpp"
#include "pages.hpp"
#include "platform/platform.hpp"
#include "profile.hpp"

namespace rpc {

namespace {

HostCalls hostCalls{host::addDocumentScript, host::runScript, host::postWebMessage,
                    host::runOnUiThread, host::lock};

// Name -> function, for the whole run; read and written under the host's lock.
std::map<std::string, std::shared_ptr<const Native>, std::less<>> bindings;

constexpr std::string_view notAvailable = "bridge not available for this page";
constexpr std::string_view stubName = "\"__VL_NAME__\"";

struct Call {
    std::string Token;
    nlohmann::json Seq;
    std::string Name;
    nlohmann::json Args;
};

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isToken(const std::string& t) {
    if (t.size() != 32) return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// JSON.stringify writes a lone UTF-16 surrogate as a \uD8xx escape, which the JSON reader
// refuses; like the reference decoder, read it as U+FFFD instead of losing the whole call.
std::string withLoneSurrogatesReplaced(std::string_view text) {
    const auto escapeAt = [&](std::size_t at, unsigned& unit) {
        if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
        unit = 0;
        for (std::size_t k = at + 2; k < at + 6; ++k) {
            char c = text[k];
            unit <<= 4;
            if (c >= '0' && c <= '9') unit |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') unit |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') unit |= static_cast<unsigned>(c - 'A' + 10);
            else return false;
        }
        return true;
    };
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') continue;
        unsigned unit = 0, next = 0;
        if (!escapeAt(i, unit)) {
            ++i;  // any other escape: skip the escaped character with it
            continue;
        }
        bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && escapeAt(i + 6, next) && next >= 0xDC00 && next <= 0xDFFF) {
            i += 11;  // a proper pair
            continue;
        }
        if (high || low) {
            out.append(text.substr(copied, i - copied));
            out += "\\ufffd";
            copied = i + 6;
        }
        i += 5;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

Result<Call> decodeCall(std::string_view message) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(withLoneSurrogatesReplaced(message));
    } catch (const nlohmann::json::exception& e) {
        return Result<Call>::failure(e.what());
    }
    if (!doc.is_object()) return Result<Call>::failure("a call message is a JSON object");
    const auto member = [&](const char* key) -> const nlohmann::json* {
        auto it = doc.find(key);
        return it == doc.end() ? nullptr : &*it;
    };
    const nlohmann::json* token = member("token");
    const nlohmann::json* seq = member("seq");
    const nlohmann::json* name = member("name");
    const nlohmann::json* args = member("args");
    if (!token || !token->is_string() || !isToken(token->get<std::string>()))
        return Result<Call>::failure("\"token\" is not 32 lowercase hex digits");
    if (!seq || !seq->is_number_unsigned())
        return Result<Call>::failure("\"seq\" is not a whole number");
    if (!name || !name->is_string()) return Result<Call>::failure("\"name\" is not a text");
    if (!args || !args->is_array()) return Result<Call>::failure("\"args\" is not a list");
    return {Call{token->get<std::string>(), *seq, name->get<std::string>(), *args}, {}};
}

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

void settleLater(host::View* view, const Call& call, const Settlement& s) {
    std::string value =
        s.Rejected ? nlohmann::json(s.Value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                   : s.Value;
    std::string script = "window.__VL_settle(\"" + call.Token + "\"," + call.Seq.dump() + "," +
                         (s.Rejected ? "true" : "false") + "," + scriptSafe(std::move(value)) + ");";
    hostCalls.runOnUiThread(view, [view, script = std::move(script)] {
        hostCalls.runScript(view, script);
    });
}

Settlement convertArguments(const nlohmann::json& args, std::vector<std::string>& out) {
    out.reserve(args.size());
    for (const nlohmann::json& arg : args) {
        if (arg.is_null()) {
            out.emplace_back();
            continue;
        }
        try {
            out.push_back(arg.get<std::string>());
        } catch (const nlohmann::json::exception& e) {
            return {true, e.what()};
        }
    }
    return {};
}

}  // namespace

HostCalls useHost(const HostCalls& calls) {
    HostCalls before = hostCalls;
    hostCalls = calls;
    return before;
}

const std::string& htmlDocumentUri() {
    static const std::string uri = [] {
        unsigned char bytes[16] = {};
        platform::randomBytes(bytes, sizeof bytes);
        static constexpr char hex[] = "0123456789abcdef";
        std::string u = "vellamoria-page://";
        for (unsigned char b : bytes) {
            u += hex[b >> 4];
            u += hex[b & 0xF];
        }
        return u + "/";
    }();
    return uri;
}

std::string originOf(std::string_view uri) {
    std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0 || uri.substr(colon + 1, 2) != "//") return {};
    std::string scheme = lowered(uri.substr(0, colon));
    std::string_view rest = uri.substr(colon + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    // An IPv6 literal keeps its colons inside the brackets.
    std::size_t portColon = authority.rfind(':');
    if (portColon != std::string_view::npos && authority.find(']', portColon) != std::string_view::npos)
        portColon = std::string_view::npos;
    std::string host = lowered(authority.substr(0, portColon));
    std::string_view port =
        portColon == std::string_view::npos ? std::string_view() : authority.substr(portColon + 1);
    if (host.empty()) return {};
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port = {};
    std::string origin = scheme + "://" + host;
    if (!port.empty()) origin += ":" + std::string(port);
    return origin;
}

bool senderAllowed(std::string_view sourceUri, bool fromTopLevel,
                   std::span<const std::string_view> serverCandidates) {
    if (!fromTopLevel) return false;
    if (sourceUri == htmlDocumentUri()) return true;
    std::string origin = originOf(sourceUri);
    if (origin.empty()) return false;
    for (std::string_view candidate : serverCandidates)
        if (originOf(candidate) == origin) return true;
    return false;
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
    Result<Call> decoded = decodeCall(message);
    if (!decoded.ok()) {
        std::fprintf(stderr, "invalid RPC message: %s\n", decoded.error.c_str());
        return;
    }
    const Call& call = decoded.value;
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
