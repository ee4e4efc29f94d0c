// One shell per role in the user's session: GApplication's uniqueness on the session bus.
// The first start owns the role's application ID; a later one finds it owned, asks the owner
// to activate (which presents its window) and ends. The bus lets the name go with the
// process, however it ends, so a crashed shell leaves nothing behind.
//
// GApplication rather than GtkApplication: GtkApplication's start-up looks for a session
// manager and then starts the desktop portal when none runs, and waits for it (15 s seen
// under Xvfb) before the window can open. The one thing it would add here, handing the later
// start's start-up notice to the window that comes forward, is done below as GTK does it.
#include <string>

#include "view.hpp"

namespace host {
namespace {

struct ShellApplication {
    GApplication Parent;
};
struct ShellApplicationClass {
    GApplicationClass Parent;
};

G_DEFINE_TYPE(ShellApplication, shell_application, G_TYPE_APPLICATION)

// The start-up notice of this start (later start), and the one the last request brought
// (first start). The desktop lets a window take the focus on the strength of the notice of
// the start the user just made.
std::string ownNotice, requestNotice;

void shell_application_init(ShellApplication*) {}

void addPlatformData(GApplication* app, GVariantBuilder* builder) {
    G_APPLICATION_CLASS(shell_application_parent_class)->add_platform_data(app, builder);
    if (!ownNotice.empty())
        g_variant_builder_add(builder, "{sv}", "desktop-startup-id", g_variant_new_string(ownNotice.c_str()));
}

void beforeEmit(GApplication* app, GVariant* platformData) {
    G_APPLICATION_CLASS(shell_application_parent_class)->before_emit(app, platformData);
    const char* notice = nullptr;
    requestNotice =
        g_variant_lookup(platformData, "desktop-startup-id", "&s", &notice) && notice ? notice : "";
}

void shell_application_class_init(ShellApplicationClass* type) {
    G_APPLICATION_CLASS(type)->add_platform_data = addPlatformData;
    G_APPLICATION_CLASS(type)->before_emit = beforeEmit;
}

// With no bus named, GLib would start one of its own for the display (dbus-launch): slow,
// and it outlives the shell. Only a bus the session already has counts, found where GLib
// looks for it.
bool sessionBusKnown() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    std::string socket = std::string(g_get_user_runtime_dir()) + "/bus";
    return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

// A later start asked for the window; the view may not exist yet (or no longer).
void onActivate(GApplication*, gpointer) {
    View* view = currentView;
    if (!webkitgtk::usable(view)) return;
    if (!requestNotice.empty()) gtk_window_set_startup_id(view->Window, requestNotice.c_str());
    gtk_window_present(view->Window);
}

}  // namespace

bool bringRunningShellForward(const StartOptions& options) {
    const std::string& id = options.ApplicationId;
    if (id.empty() || !g_application_id_is_valid(id.c_str())) return false;
    // GTK takes the notice out of the environment when it opens the display.
    const char* notice = g_getenv("DESKTOP_STARTUP_ID");
    if (!notice || !*notice) notice = g_getenv("XDG_ACTIVATION_TOKEN");
    ownNotice = notice ? notice : "";
    // The display first, so that the window, when there is to be one, opens without delay;
    // without a display createView says what is wrong.
    if (!webkitgtk::openDisplay(options) || !sessionBusKnown()) return false;

#if GLIB_CHECK_VERSION(2, 74, 0)
    constexpr GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
#else
    constexpr GApplicationFlags flags = G_APPLICATION_FLAGS_NONE;
#endif
    auto* app = static_cast<GApplication*>(
        g_object_new(shell_application_get_type(), "application-id", id.c_str(), "flags", flags, nullptr));
    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
        // The bus named is not there after all: this start runs on its own, as without one.
        g_clear_error(&error);
        g_object_unref(app);
        return false;
    }
    if (!g_application_get_is_remote(app)) {
        // Kept for the life of the process: it holds the name. The window is GTK's own, with
        // the name and class the desktop knows it by (appId).
        g_signal_connect(app, "activate", G_CALLBACK(onActivate), nullptr);
        return false;
    }
    g_application_activate(app);
    // The request is sent without waiting for an answer; it must have left before the process
    // ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(app))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return true;
}

}  // namespace host
