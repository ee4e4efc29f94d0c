#include "../platform.hpp"

#include <gio/gio.h>

namespace platform {

void shellOpen(const std::string& target) {
    // The target goes to GIO as one URI: no shell and no command line is ever built from it.
    // Saved files and their folder come as paths (absolute, or relative when no home is
    // known); links come with their scheme.
    gchar* scheme = target.starts_with('/') ? nullptr : g_uri_parse_scheme(target.c_str());
    gchar* uri = nullptr;
    if (scheme) {
        uri = g_strdup(target.c_str());
    } else {
        gchar* absolute = g_canonicalize_filename(target.c_str(), nullptr);
        uri = g_filename_to_uri(absolute, nullptr, nullptr);
        g_free(absolute);
    }
    if (uri) g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    g_free(uri);
    g_free(scheme);
}

}  // namespace platform
