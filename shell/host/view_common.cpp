/*
 * Numbers the shell's own pages, finds them again by address, and copies the start-up options both
 * hosts share.
 */
#include "view_common.hpp"

#include <algorithm>

#include "platform.hpp"
#include "text.hpp"

namespace host {

std::string OwnPages::addressOf(std::string_view html) {
    auto known = std::find(Texts.begin(), Texts.end(), html);
    // Counted before the append, which may invalidate the iterator: with two texts kept, a new one
    // gets index 2 and so number 3.
    std::size_t n = static_cast<std::size_t>(known - Texts.begin()) + 1;
    if (known == Texts.end()) Texts.emplace_back(html);
    return ownPagesAddress() + std::to_string(n);
}

const std::string* OwnPages::find(std::string_view address) const {
    const std::string& base = ownPagesAddress();
    if (!address.starts_with(base)) return nullptr;
    std::string_view rest = address.substr(base.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    // Six digits at most: no number that could overflow, and more than the shell ever shows.
    if (rest.empty() || rest.size() > 6 || rest.find_first_not_of("0123456789") != std::string_view::npos)
        return nullptr;
    std::size_t n = 0;
    for (char c : rest) n = n * 10 + static_cast<std::size_t>(c - '0');
    // Number 0 and numbers past the end name no page. The pointer leads into Texts, so it holds
    // only until addressOf adds another text.
    return n >= 1 && n <= Texts.size() ? &Texts[n - 1] : nullptr;
}

std::string unguessableName() {
    unsigned char bytes[16] = {};
    platform::randomBytes(bytes, sizeof bytes);
    return text::hex(bytes, sizeof bytes);
}

void ViewCommon::takeOptions(const StartOptions& options) {
    FocusOnActivation = options.FocusOnActivation;
    OnNewWindow = options.OnNewWindow;
    OnPageProcessGone = options.OnPageProcessGone;
    UnresponsiveLimit = options.UnresponsiveLimit;
    OnWebMessage = options.OnWebMessage;
    MaySend = options.MaySend;
    // Copies only the span, not the pins: the array behind it must outlive the view.
    Pins = options.Pins;
}

}  // namespace host
