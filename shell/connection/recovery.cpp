/*
 * Answers a lost page with the splash and a new connection attempt, or with the offline page once
 * too many recoveries lie within the window. The times in `recent` decide which.
 */
#include "recovery.hpp"

#include <chrono>
#include <cstdio>
#include <deque>

#include "connection.hpp"
#include "host.hpp"
#include "pages.hpp"
#include "profile.hpp"

namespace recovery {
namespace {

constexpr std::size_t mostRecoveries = 3;

// When the recoveries of the last window were made; only the UI thread touches it.
std::deque<std::chrono::steady_clock::time_point> recent;

}  // namespace

void pageGone() {
    auto now = std::chrono::steady_clock::now();
    while (!recent.empty() && now - recent.front() >= profile::recoveryWindow) recent.pop_front();
    // With three recoveries still in the window, a fourth loss stops here. It is not recorded, so
    // the older entries can expire.
    if (recent.size() >= mostRecoveries) {
        std::fprintf(stderr, "The page was lost %zu times within %lld s: the offline page\n",
                     recent.size() + 1,
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::seconds>(profile::recoveryWindow).count()));
        host::showHtml(host::currentView, connection::offlinePage(profile::retryCountdownSeconds));
        return;
    }
    recent.push_back(now);
    // The splash goes first, because connect() waits for the page last given before applying its
    // outcome.
    host::showHtml(host::currentView, pages::splash_html);
    connection::connect();
}

}  // namespace recovery
