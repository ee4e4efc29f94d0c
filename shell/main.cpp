// Start-up: the whole life of the shell, top to bottom.
#include "bridge.hpp"
#include "connection.hpp"
#include "host/host.hpp"
#include "pages.hpp"
#include "profile.hpp"

int main() {
    host::initUiThread();

    host::StartOptions options;
    options.userDataFolder = profile::webViewDataDir();
    options.debug = profile::debugEnabled();
    options.title = std::string(profile::windowTitle(profile::role));
    options.appId = "vellamoria-" + std::string(profile::role);

    host::View* view = host::createView(options);
    host::currentView = view;
    if (!view) {
        host::showStartupFailure();
        host::exitProcess(1);
    }

    host::setMinimumSize(view, 1024, 680);
    host::setContentSize(view, 1400, 900);
    host::showMaximized(host::windowHandle(view));

    host::addDocumentScript(view, bridge::pageGlobalsScript(profile::role, profile::version));
    bridge::bindAll(view);

    host::showHtml(view, pages::splash_html);
    connection::connect();

    host::runMessageLoop(view);

    // The WM_CLOSE this posts is never handled: the process ends first, and with it any
    // attempt still running in the background.
    host::destroyView(view);
    host::exitProcess(0);
}
