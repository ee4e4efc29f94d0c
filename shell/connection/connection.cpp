#include "connection.hpp"

#include <mutex>
#include <system_error>
#include <thread>

#include "discovery.hpp"
#include "host.hpp"
#include "pages.hpp"
#include "tls_pin.hpp"
#include "profile.hpp"

namespace connection {
namespace {

// On the UI thread: the outcome replaces whatever the window shows, the app or an earlier
// offline page alike.
void apply(host::View* view, const std::string& base) {
    if (base.empty())
        host::showHtml(view, offlinePage(profile::retryCountdownSeconds));
    else
        host::navigateTo(view, appAddress(base, profile::role));
}

// An attempt on a thread of its own; its outcome is applied on the UI thread.
void startAttempt(host::View* view) {
    try {
        std::thread([view] {
            std::string base = discovery::findServer(host::checksPins(view));
            // As at start-up, the shell's own page on its way (the splash after a lost page)
            // is shown before the outcome replaces it, however soon the server answered.
            host::runOnUiThread(view, [view, base = std::move(base)] {
                host::afterPageShown(view, [view, base] { apply(view, base); });
            });
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had (the process is at its limit): the clerk gets the offline page,
        // whose countdown tries again, rather than a splash that never changes.
        host::runOnUiThread(view, [view] { apply(view, {}); });
    }
}

// The early attempt asked before the browser could tell whether it can show a pinned origin.
// A pinned server it found, in a browser that cannot, is not shown: the candidates are asked
// again by that browser's rules (the pinned one skipped, as said on stderr).
void applyEarly(host::View* view, const std::string& base) {
    if (!base.empty() && !host::checksPins(view) && !platform::pinsFor(profile::tlsPins(), base).empty())
        startAttempt(view);
    else
        apply(view, base);
}

// The early attempt: its outcome once it is over, and whether connect() has taken it, that is
// whether the splash is shown (or being shown) and the outcome may be applied.
struct Early {
    std::mutex Lock;
    bool Started = false;
    bool Over = false;
    std::string Base;
    bool Taken = false;
    bool Shown = false;
};

Early& early() {
    static Early* e = new Early;  // never destroyed: the attempt may outlive main
    return *e;
}

}  // namespace

std::string offlinePage(int countdownSeconds) {
    // The page's script counts down from whatever the counter shows when it loads.
    static constexpr std::string_view shown = "<span id=\"n\">20</span>";
    std::string page(pages::offline_html);
    const std::size_t at = page.find(shown);
    if (at != std::string::npos && countdownSeconds != 20)
        page.replace(at, shown.size(), "<span id=\"n\">" + std::to_string(countdownSeconds) + "</span>");
    return page;
}

std::string appAddress(std::string_view base, std::string_view role) {
    std::string address(base);
    address += "/app/?app=";
    address += role;
    return address;
}

void startEarly() {
    Early& e = early();
    {
        std::lock_guard guard(e.Lock);
        if (e.Started) return;
        e.Started = true;
    }
    try {
        std::thread([&e] {
            std::string base = discovery::findServer();
            std::unique_lock guard(e.Lock);
            e.Base = base;
            e.Over = true;
            if (!e.Shown) return;  // applied once the splash is shown (connect())
            guard.unlock();
            // The splash is shown, so currentView is set.
            host::View* view = host::currentView;
            host::runOnUiThread(view, [view, base = std::move(base)] { applyEarly(view, base); });
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: an attempt that found nothing, so the offline page follows the
        // splash and its countdown tries again.
        std::lock_guard guard(e.Lock);
        e.Over = true;
    }
}

void connect() {
    // Set once before the first attempt and never changed, so the task may read it unlocked.
    host::View* view = host::currentView;
    {
        Early& e = early();
        std::lock_guard guard(e.Lock);
        if (e.Started && !e.Taken) {
            e.Taken = true;
            host::afterPageShown(view, [view, &e] {
                std::unique_lock lock(e.Lock);
                e.Shown = true;
                if (!e.Over) return;  // the attempt applies its outcome when it ends
                std::string base = e.Base;
                lock.unlock();
                applyEarly(view, base);
            });
            return;
        }
    }
    startAttempt(view);
}

}  // namespace connection
