// What both hosts keep for their one view alike: what start-up hands over, and the shell's
// own pages. Each host's View builds on it; the rest of the view is the OS's own.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host.hpp"

namespace host {

// The texts showHtml was given, each served under ownPagesAddress() followed by its number
// (from 1), for as long as the process runs: the browser asks again when one comes back from
// history. The shell has two (splash and offline page).
class OwnPages {
public:
    // The address the text is served under; a text shown before keeps its address.
    std::string addressOf(std::string_view html);
    // The text served under an address (its query and fragment aside); nullptr when the
    // address names none of them.
    const std::string* find(std::string_view address) const;

private:
    std::vector<std::string> Texts;
};

// 32 hex digits from the system's secure random source: the part of ownPagesAddress() that
// no page can guess.
std::string unguessableName();

struct ViewCommon {
    bool FocusOnActivation = true;
    std::function<void(const std::string&)> OnNewWindow;
    std::function<void()> OnPageProcessGone;
    // A page that stopped answering is given up once it has not answered for this long.
    std::chrono::milliseconds UnresponsiveLimit{60000};
    std::function<void(std::string_view, std::string_view)> OnWebMessage;
    std::function<bool(std::string_view)> MaySend;
    std::span<const platform::TlsPin> Pins;
    OwnPages Pages;

    // Takes over what start-up gives both hosts alike.
    void takeOptions(const StartOptions& options);
};

}  // namespace host
