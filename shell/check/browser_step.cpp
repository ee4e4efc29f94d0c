#include "browser_step.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include "bridge/bridge.hpp"
#include "host/host.hpp"
#include "pages.hpp"
#include "profile.hpp"

#ifndef _WIN32
#include <webkit2/webkit2.h>

#include "platform/platform.hpp"
#endif

namespace check {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view mark = "__vl-check:";
constexpr auto patience = std::chrono::seconds(20);

std::string took(Clock::time_point from, Clock::time_point to) {
    return std::to_string(
               std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count()) +
           " ms";
}

}  // namespace

#ifndef _WIN32
std::vector<std::string> browserDescription() {
    return {"Browser: WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
            std::to_string(webkit_get_minor_version()) + "." +
            std::to_string(webkit_get_micro_version())};
}

// Only what the shell's own start-up message says on standard error is more precise.
std::string startFailure() {
    if (platform::getEnv("DISPLAY").empty() && platform::getEnv("WAYLAND_DISPLAY").empty())
        return "Der Browser startet nicht: keine Anzeige (DISPLAY/WAYLAND_DISPLAY nicht gesetzt).";
    return "Der Browser startet nicht (Ursache in der Meldung darüber).";
}
#endif

BrowserResult runBrowserStep() {
    BrowserResult result;
    host::initUiThread();

    // As start-up sets them up (main.cpp), but hidden.
    host::StartOptions options;
    options.userDataFolder = profile::webViewDataDir();
    options.debug = profile::debugEnabled();
    options.title = std::string(profile::windowTitle(profile::role));
    options.appId = "vellamoria-" + std::string(profile::role);
    options.hidden = true;
    bridge::attach(options, profile::serverCandidates);

    // The bridge keeps every text but the check's own.
    Clock::time_point loaded{}, answered{};
    bool done = false;
    auto bridgeMessages = options.onWebMessage;
    options.onWebMessage = [&](std::string_view text, std::string_view source) {
        if (!text.starts_with(mark)) {
            bridgeMessages(text, source);
            return;
        }
        text.remove_prefix(mark.size());
        if (text == "loaded") {
            loaded = Clock::now();
            return;
        }
        answered = Clock::now();
        done = true;
        if (text.starts_with("ok:")) {
            result.Ok = true;
            result.Lines.push_back("vlGetIdentity beantwortet nach " + took(loaded, answered) +
                                   ": " + std::string(text.substr(3)));
        } else {
            result.Lines.push_back("vlGetIdentity abgelehnt nach " + took(loaded, answered) +
                                   ": " + std::string(text.substr(7)));
        }
        host::quitMessageLoop(host::currentView);
    };

    const Clock::time_point start = Clock::now();
    host::View* view = host::createView(options);
    host::currentView = view;
    if (!view) {
        result.Lines.push_back(startFailure());
        result.Lines.push_back("Die Shell zeigte die Meldung, dass sie nicht starten kann, und endete.");
        return result;
    }
    result.Lines.push_back("Browser gestartet nach " + took(start, Clock::now()) +
                           " (Datenordner " + options.userDataFolder + ")");

    host::addDocumentScript(view, bridge::pageGlobalsScript(profile::role, profile::version));
    bridge::bindAll(view);
    host::addDocumentScript(view, pages::check_roundtrip_js);
    if (!host::documentScriptsReady(view)) {
        result.Lines.push_back("Die Skripte der Shell ließen sich nicht einrichten.");
        return result;
    }
    const Clock::time_point shown = Clock::now();
    host::showHtml(view, pages::splash_html);

    // The loop ends with the answer, or after our patience: a browser that never loads the
    // page must not keep the check from reporting.
    std::thread([view] {
        std::this_thread::sleep_for(patience);
        host::runOnUiThread(view, [view] { host::quitMessageLoop(view); });
    }).detach();
    host::runMessageLoop(view);

    if (loaded != Clock::time_point{})
        result.Lines.insert(result.Lines.begin() + 1,
                            "Eigene Seite (Startbild) geladen nach " + took(shown, loaded));
    if (!done) {
        result.Ok = false;
        result.Lines.push_back(loaded == Clock::time_point{}
                                   ? "Die eigene Seite lud nicht binnen 20 s."
                                   : "Keine Antwort auf vlGetIdentity binnen 20 s.");
    }
    return result;
}

}  // namespace check
