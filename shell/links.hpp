// Links that open outside the window, in the programs the system has registered for them.
#pragma once

#include <string>

namespace links {

// True when the link was handed to the system, false when it was refused.
bool openURL(const std::string& link);

}  // namespace links
