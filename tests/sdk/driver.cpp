// The shell's start-up with the bridge as shipped, opening the page the contract test names
// instead of looking for a server:
//   sdk_driver URL
#include <cstdio>

#include "bridge/bridge.hpp"
#include "host/host.hpp"
#include "profile.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: sdk_driver URL\n", stderr);
        return 2;
    }
    host::initUiThread();
    host::StartOptions options;
    options.userDataFolder = profile::webViewDataDir();
    options.title = "Vellamoria contract test";
    bridge::attach(options, profile::serverCandidates);
    host::View* view = host::createView(options);
    host::currentView = view;
    if (!view) return 1;

    host::addDocumentScript(view, bridge::pageGlobalsScript(profile::role, profile::version));
    bridge::bindAll(view);
    host::navigateTo(view, argv[1]);

    host::runMessageLoop(view);
    host::destroyView(view);
    host::exitProcess(0);
}
