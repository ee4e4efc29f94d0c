#include "connection.hpp"

#include <system_error>
#include <thread>

#include "discovery.hpp"
#include "host/host.hpp"
#include "pages.hpp"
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

}  // namespace

std::string offlinePage(int countdownSeconds) {
    // The page's script counts down from whatever the counter shows when it loads.
    static constexpr std::string_view shown = "<span id=\"n\">20</span>";
    std::string page(pages::offline_html);
    const std::size_t at = page.find(shown);
    if (at != std::string::npos && countdownSeconds != 20)
        page.replace(at, shown.size(),
                     "<span id=\"n\">" + std::to_string(countdownSeconds) + "</span>");
    return page;
}

std::string appAddress(std::string_view base, std::string_view role) {
    std::string address(base);
    address += "/app/?app=";
    address += role;
    return address;
}

void connect() {
    // Set once before the first attempt and never changed, so the task may read it unlocked.
    host::View* view = host::currentView;
    try {
        std::thread([view] {
            std::string base = discovery::findServer(host::checksPins(view));
            host::runOnUiThread(view, [view, base = std::move(base)] { apply(view, base); });
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had (the process is at its limit): the clerk gets the offline page,
        // whose countdown tries again, rather than a splash that never changes.
        host::runOnUiThread(view, [view] { apply(view, {}); });
    }
}

}  // namespace connection
