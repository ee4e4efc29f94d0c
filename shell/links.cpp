#include "links.hpp"

namespace links {

// No link leaves the window until the allowed kinds are checked and the system hand-off exists.
bool openURL(const std::string&) { return false; }

}  // namespace links
