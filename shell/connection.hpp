// What the window shows after start-up: the server's web application, or the offline page.
#pragma once

#include <string>
#include <string_view>

namespace connection {

// Starts one connection attempt in the background and returns at once. Attempts are never
// merged or cancelled: each applies its own outcome on the UI thread, so the last to finish
// decides what the window shows.
void connect();

// Where the web application for a role lives on a found server: the role goes in as it is.
std::string appAddress(std::string_view base, std::string_view role);

// The offline page with its countdown starting at `countdownSeconds` (the page as embedded
// when that is its own 20).
std::string offlinePage(int countdownSeconds);

}  // namespace connection
