// Start-up: the whole life of the shell, top to bottom, for the shipped executables and every
// test driver alike, so that what a test drives is what ships. A driver changes only what
// these options let it change.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/host.hpp"

namespace startup {

struct Options {
    // The window's caption; empty: the role's title.
    std::string Title;
    // What the window shows first instead of the splash and discovery: a page shown from this
    // text as the shell shows its own pages, or else the page at FirstAddress. Either leaves
    // discovery out altogether, its early attempt included, so that no candidate is probed.
    std::string FirstHtml;
    std::string FirstAddress;
    // Binds functions of the driver's own (rpc::bindFunction) right after the bridge's.
    std::function<void(host::View*)> BindMore;
    // Scripts run in every document after the bridge's (and after BindMore's).
    std::vector<std::string> DocumentScripts;
};

// Runs the shell until it ends, and ends the process.
[[noreturn]] void run(const Options& options = {});

}  // namespace startup
