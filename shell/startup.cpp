#include "startup.hpp"

#include "bridge/bridge.hpp"
#include "connection.hpp"
#include "http_rules.hpp"
#include "links.hpp"
#include "pages.hpp"
#include "profile.hpp"
#include "recovery.hpp"

namespace startup {

void run(const Options& startup) {
    const bool discovery = startup.FirstHtml.empty() && startup.FirstAddress.empty();
    host::initUiThread();

    host::StartOptions options;
    options.UserDataFolder = profile::webViewDataDir();
    options.Debug = profile::debugEnabled();
    options.Title = startup.Title.empty() ? std::string(profile::windowTitle(profile::role)) : startup.Title;
    options.AppId = std::string(profile::programName(profile::role));
    options.AppUserModelId = profile::windowClassName(profile::role);  // the shortcuts' too
    options.Pins = profile::tlsPins();
    for (std::string_view candidate : profile::serverCandidates)
        if (auto url = platform::parseHttpUrl(candidate)) options.ServerHosts.push_back(url->Host);
    // Discovery as early as the host allows: the ping needs nothing of the browser, so it goes
    // out while the browser starts, and its outcome waits for the splash.
    if (discovery) options.OnBrowserStarting = [] { connection::startEarly(); };
    // A popup's address leaves the window by the rules of any external link, or not at all.
    options.OnNewWindow = [](const std::string& address) { links::openURL(address); };
    // A page process that died took the page with it: start over as at start-up, within
    // limits.
    options.OnPageProcessGone = recovery::pageGone;
    options.UnresponsiveLimit = profile::unresponsiveLimit;

    bridge::attach(options, profile::serverCandidates);

    // One shell per role in the user's session: a second start only brings the first forward.
    options.SessionLock = profile::sessionLockName(profile::role);
    options.WindowClass = profile::windowClassName(profile::role);
    options.ApplicationId = profile::applicationId(profile::role);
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
    if (startup.BindMore) startup.BindMore(view);
    for (const std::string& script : startup.DocumentScripts) host::addDocumentScript(view, script);
    // The splash (and the offline page's first countdown) must not run without the bridge.
    if (!host::documentScriptsReady(view)) {
        host::showStartupFailure();
        host::exitProcess(1);
    }

    if (discovery) {
        host::showHtml(view, pages::splash_html);
        connection::connect();
    } else if (!startup.FirstHtml.empty()) {
        host::showHtml(view, startup.FirstHtml);
    } else {
        host::navigateTo(view, startup.FirstAddress);
    }

    host::runMessageLoop(view);

    // The WM_CLOSE this posts is never handled: the process ends first, and with it any
    // attempt still running in the background.
    host::destroyView(view);
    host::exitProcess(0);
}

}  // namespace startup
