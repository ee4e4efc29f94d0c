// What the window shows after start-up: the server's web application, or the offline page.
#pragma once

#include <string>
#include <string_view>

namespace connection {

// Starts the first attempt at once, before there is a window: the ping needs nothing of the
// browser, which takes far longer to start than discovery does. Callable from any thread,
// once, before currentView is set; the outcome waits for the connect() that takes it.
void startEarly();

// Starts one connection attempt in the background and returns at once. Attempts are never
// merged or cancelled: each applies its own outcome on the UI thread, so the last to finish
// decides what the window shows. The first call after startEarly() starts nothing: it takes
// the early attempt, whose outcome is applied once the page the window was last given (the
// splash) has been shown, however early the server answered.
void connect();

// Where the web application for a role lives on a found server: the role goes in as it is.
std::string appAddress(std::string_view base, std::string_view role);

// The offline page with its countdown starting at `countdownSeconds` (the page as embedded
// when that is its own 20).
std::string offlinePage(int countdownSeconds);

}  // namespace connection
