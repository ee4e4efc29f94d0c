// The shell's start-up as main.cpp has it, plus one document script of the test's own that
// reports what every document shows (the offline page's counter and button above all):
//   connection_driver WATCHER.js
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bridge/bridge.hpp"
#include "connection.hpp"
#include "host/host.hpp"
#include "pages.hpp"
#include "profile.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: connection_driver WATCHER.js\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream watcher;
    watcher << in.rdbuf();

    host::initUiThread();
    host::StartOptions options;
    options.userDataFolder = profile::webViewDataDir();
    options.title = std::string(profile::windowTitle(profile::role));
    options.onBrowserStarting = [] { connection::startEarly(); };
    bridge::attach(options, profile::serverCandidates);
    host::View* view = host::createView(options);
    host::currentView = view;
    if (!view) return 1;
    host::setMinimumSize(view, 1024, 680);
    host::setContentSize(view, 1400, 900);
    host::showMaximized(host::windowHandle(view));

    host::addDocumentScript(view, bridge::pageGlobalsScript(profile::role, profile::version));
    bridge::bindAll(view);
    host::addDocumentScript(view, watcher.str());

    host::showHtml(view, pages::splash_html);
    connection::connect();
    host::runMessageLoop(view);
    host::destroyView(view);
    host::exitProcess(0);
}
