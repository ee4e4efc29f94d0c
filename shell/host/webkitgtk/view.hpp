// What the Linux host keeps for its one view, shared by the host's own files: window.cpp
// (the GTK window, the dispatch queue and the main loop) and host.cpp (the web view, the
// transport, the shell's own pages).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <deque>
#include <chrono>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../view_common.hpp"

namespace host {

struct View : ViewCommon {
    std::mutex Lock;
    std::deque<std::function<void()>> Queue;
    GtkWindow* Window = nullptr;
    WebKitWebView* WebView = nullptr;
    WebKitUserContentManager* Content = nullptr;
    unsigned Background = 0;              // 0xRRGGBB, StartOptions::Background
    bool Closed = false;                  // the window is gone; browser calls are dropped from then on
    bool QuitPending = false;             // the loop has been told to end (or must not start)
    int MinWidth = 0, MinHeight = 0;      // outer size, frame included; 0: none
    int HintWidth = -1, HintHeight = -1;  // what the window manager was last told
    // The message being handed to the bridge, with the id the relay keeps its text under
    // (transport-webkitgtk-relay.js) and whether the relay has been told what to do with it.
    std::string_view Incoming;
    std::string IncomingId;
    bool IncomingAnswered = false;
    // Events for the page not yet sent (echoes, and the relay's answers); they go ahead of the
    // next script, in one call to the page.
    std::string ToPage;
    bool EventsDue = false;  // an idle call will send them
    // The latest text the relay may forget without an echo, and whether a timer will tell it.
    std::string ForgetId;
    bool ForgetDue = false;
    // A long text arriving in parts: what has come so far.
    struct TextInParts {
        std::string Id;
        std::string Text;
        bool Cut = false;     // a NUL ended it: later parts are not looked at
        bool Unread = false;  // answered at its first part: the rest is dropped unread
    } Parts;
    guint UnresponsiveTimer = 0;  // runs while the page does not answer
    std::function<void(std::string_view, std::string_view, bool)> OnUnreadMessage;
    // The pinned certificates (DER) already let through (pins.cpp), each for its host: one
    // that fails again is not tried again.
    std::vector<std::pair<std::string, std::string>> PinnedAllowed;
    // Counts the loads the shell asked for: a load waiting on a pinned origin's handshake is
    // dropped when a later one has been asked for meanwhile.
    unsigned Load = 0;
    // A page of the shell's own is loading, and what is to run once it has been shown.
    bool OwnPageLoading = false;
    std::vector<std::function<void()>> AfterShown;
};

namespace webkitgtk {

// Names the program to GTK (StartOptions::AppId) and opens the display, once; false when there
// is none (the caller says so).
bool openDisplay(const StartOptions& options);

// Makes the top-level window (title, icons, size, centring; the close, size and focus
// handlers) and keeps it in the view; false when GTK could not make one.
bool createWindow(View* view, const StartOptions& options);
// Whether the browser still takes calls: the view exists and its window is not gone.
bool usable(View* view);
// Lets the view's pinned origins load with a certificate whose key is pinned (pins.cpp).
void checkPins(View* view);
// Loads a pinned https address once a handshake of the host's own has let its pinned
// certificate through (or failed: then WebKit judges as usual); false, and nothing done, for
// any other address.
bool loadPinned(View* view, const std::string& address);
// An 0xRRGGBB colour, opaque.
GdkRGBA rgba(unsigned rgb);

}  // namespace webkitgtk
}  // namespace host
