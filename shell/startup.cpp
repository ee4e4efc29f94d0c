#include "startup.hpp"

#include "bridge/bridge.hpp"
#include "connection.hpp"
#include "links.hpp"
#include "pages.hpp"
#include "profile.hpp"
#include "recovery.hpp"

namespace startup {

void run(const Options& startup) {
    const bool discovery = startup.firstHtml.empty() && startup.firstAddress.empty();
    host::initUiThread();

    host::StartOptions options;
    options.userDataFolder = profile::webViewDataDir();
    options.debug = profile::debugEnabled();
    options.title = startup.title.empty() ? std::string(profile::windowTitle(profile::role)) : startup.title;
    options.appId = std::string(profile::programName(profile::role));
    options.appUserModelId = "Vellamoria." + std::string(profile::roleFolder(profile::role));
    options.pins = profile::tlsPins();
    // Discovery as early as the host allows: the ping needs nothing of the browser, so it goes
    // out while the browser starts, and its outcome waits for the splash.
    if (discovery) options.onBrowserStarting = [] { connection::startEarly(); };
    // A popup's address leaves the window by the rules of any external link, or not at all.
    options.onNewWindow = [](const std::string& address) { links::openURL(address); };
    // A page process that died took the page with it: start over as at start-up, within
    // limits.
    options.onPageProcessGone = recovery::pageGone;
    options.unresponsiveLimit = profile::unresponsiveLimit;

    bridge::attach(options, profile::serverCandidates);

    // One shell per role in the user's session: a second start only brings the first forward.
    options.sessionLock = profile::sessionLockName(profile::role);
    options.windowClass = profile::windowClassName(profile::role);
    options.applicationId = profile::applicationId(profile::role);
    if (host::bringRunningShellForward(options)) host::exitProcess(0);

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
    if (startup.bindMore) startup.bindMore(view);
    for (const std::string& script : startup.documentScripts) host::addDocumentScript(view, script);
    // The splash (and the offline page's first countdown) must not run without the bridge.
    if (!host::documentScriptsReady(view)) {
        host::showStartupFailure();
        host::exitProcess(1);
    }

    if (discovery) {
        host::showHtml(view, pages::splash_html);
        connection::connect();
    } else if (!startup.firstHtml.empty()) {
        host::showHtml(view, startup.firstHtml);
    } else {
        host::navigateTo(view, startup.firstAddress);
    }

    host::runMessageLoop(view);

    // The WM_CLOSE this posts is never handled: the process ends first, and with it any
    // attempt still running in the background.
    host::destroyView(view);
    host::exitProcess(0);
}

}  // namespace startup
