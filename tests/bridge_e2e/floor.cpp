// The engine's floor for the bridge benchmark: the same host, window and transport, but each
// message the page sends is answered at once with a script evaluated back in the page, with
// no bridge logic between (no call message, binding table, conversion or settling queue).
//   bridge_floor URL
#include <string>

#include "host/host.hpp"
#include "profile.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    host::initUiThread();
    host::StartOptions options;
    options.Title = "Vellamoria bridge floor";
    options.UserDataFolder = profile::webViewDataDir();
    options.OnWebMessage = [](std::string_view message, std::string_view) {
        host::runScript(host::currentView, "window.__floorBack(" + std::string(message) + ");");
    };
    host::View* view = host::createView(options);
    host::currentView = view;
    if (!view) return 1;
    host::navigateTo(view, argv[1]);
    host::runMessageLoop(view);
    host::exitProcess(0);
}
