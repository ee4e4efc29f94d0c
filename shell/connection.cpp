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
        host::showHtml(view, pages::offline_html);
    else
        host::navigateTo(view, appAddress(base, profile::role));
}

}  // namespace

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
