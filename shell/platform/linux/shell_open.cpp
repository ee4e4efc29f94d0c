#include "../platform.hpp"

#include <gio/gio.h>

namespace platform {

void shellOpen(const std::string& target) {
    // The target goes to GIO as one URI: no shell and no command line is ever built from it.
    // Saved files and their folder come as paths (absolute, or relative when no home is
    // known); links come with their scheme.
    gchar* scheme = target.starts_with('/') ? nullptr : g_uri_parse_scheme(target.c_str());
    if (scheme) {
        // Only the program registered for the scheme: GIO's default for a URI falls back to
        // the content type of the remote resource, which would have it fetched and whatever
        // handles that type started with it.
        if (GAppInfo* app = g_app_info_get_default_for_uri_scheme(scheme)) {
            GList uris = {const_cast<gchar*>(target.c_str()), nullptr, nullptr};
            g_app_info_launch_uris(app, &uris, nullptr, nullptr);
            g_object_unref(app);
        }
        g_free(scheme);
        return;
    }
    gchar* absolute = g_canonicalize_filename(target.c_str(), nullptr);
    gchar* uri = g_filename_to_uri(absolute, nullptr, nullptr);
    g_free(absolute);
    if (uri) g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    g_free(uri);
}

}  // namespace platform
