#include "bridge.hpp"

#include "connection.hpp"
#include "file_export.hpp"
#include "identity.hpp"
#include "links.hpp"
#include "rpc.hpp"
#include "sender.hpp"
#include "text.hpp"

namespace bridge {

std::string pageGlobalsScript(std::string_view role, std::string_view version) {
    return "window.__VL_WINDOWS = true; window.__VL_ROLE = " + text::quoted(role, text::Quoting::Script) +
           "; window.__VL_VERSION = " + text::quoted(version, text::Quoting::Script) + ";";
}

void attach(host::StartOptions& options, std::span<const std::string_view> serverCandidates) {
    rpc::allowSenders(serverCandidates);
    options.OnWebMessage = [](std::string_view text, std::string_view sourceUri) {
        rpc::onWebMessage(host::currentView, text, sourceUri);
    };
    options.MaySend = [](std::string_view address) { return rpc::senderAllowed(address); };
    options.OnUnreadMessage = [](std::string_view head, std::string_view sourceUri, bool tooLong) {
        rpc::onUnreadMessage(host::currentView, head, sourceUri, tooLong);
    };
    options.MayReadClipboard = [](std::string_view address) { return rpc::senderAllowed(address); };
}

void bindAll(host::View* view) {
    // None of these shapes can be refused, so the outcomes need no look.
    rpc::bindFunction(view, "vlGetIdentity", [] { return identity::loadIdentity(); });
    rpc::bindFunction(view, "vlSetName", [](const std::string& name) { return identity::setName(name); });
    // The content is a view into the call message: a document of many megabytes is not copied
    // before it is decoded.
    rpc::bindFunction(view, "vlSaveFile", [](const std::string& name, std::string_view content) {
        return file_export::saveFile(name, content);
    });
    rpc::bindFunction(view, "vlOpenUrl", [](const std::string& link) { return links::openURL(link); });
    rpc::bindFunction(view, "vlRetry", [] { connection::connect(); });
    rpc::bindFunction(view, "vlExit", [] { host::quitMessageLoop(host::currentView); });
}

}  // namespace bridge
