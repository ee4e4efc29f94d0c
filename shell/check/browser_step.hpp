// The check's browser step: the shell's own browser start, hidden, with the shell's options
// and data folder, one of the shell's own pages and one vlGetIdentity through the real
// transport.
#pragma once

#include <string>
#include <vector>

namespace check {

// Which browser the shell would start, and through what (report lines).
std::vector<std::string> browserDescription();

struct BrowserResult {
    bool Ok = false;
    std::vector<std::string> Lines;  // each step with its time, or the exact failure
};
// On the calling thread, which becomes the UI thread; once per process.
BrowserResult runBrowserStep();

}  // namespace check
