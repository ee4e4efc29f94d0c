#include "links.hpp"

#include "platform.hpp"

namespace links {

bool allowed(std::string_view link) {
    // Case matters: "HTTPS://" or " https://" is not a link the web application would make.
    for (std::string_view prefix : {"https://", "http://", "tel:", "mailto:"})
        if (link.starts_with(prefix)) return true;
    return false;
}

bool openURL(const std::string& link) {
    if (!allowed(link)) return false;
    platform::shellOpen(link);
    return true;
}

}  // namespace links
