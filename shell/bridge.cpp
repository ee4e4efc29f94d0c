#include "bridge.hpp"

#include "connection.hpp"
#include "file_export.hpp"
#include "host/rpc.hpp"
#include "identity.hpp"
#include "js.hpp"
#include "links.hpp"

namespace bridge {

std::string pageGlobalsScript(std::string_view role, std::string_view version) {
    return "window.__VL_WINDOWS = true; window.__VL_ROLE = " + js::quote(role) +
           "; window.__VL_VERSION = " + js::quote(version) + ";";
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
