// What the window shows after start-up: the server's web application, or the offline page.
#pragma once

namespace connection {

// Starts one connection attempt in the background and returns at once.
void connect();

}  // namespace connection
