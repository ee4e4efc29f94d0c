// The Linux host's window and its handlers, the dispatch queue and the GLib main loop of the
// process's main thread.
#include <unistd.h>

#include <cstdio>

#include "icons.hpp"
#include "view.hpp"

namespace host {
namespace webkitgtk {

namespace {

// Windows keeps the minimum as an outer size; GTK's hints are for the client area, so the
// frame is taken off once the window manager has said how large it is.
void applyMinimum(View* view) {
    if (view->MinWidth <= 0 || view->MinHeight <= 0 || !view->Window) return;
    int frameWidth = 0, frameHeight = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view->Window))) {
        GdkRectangle outer;
        gdk_window_get_frame_extents(gdk, &outer);
        frameWidth = outer.width - gdk_window_get_width(gdk);
        frameHeight = outer.height - gdk_window_get_height(gdk);
        if (frameWidth < 0 || frameHeight < 0) frameWidth = frameHeight = 0;
    }
    int width = view->MinWidth - frameWidth, height = view->MinHeight - frameHeight;
    if (width == view->HintWidth && height == view->HintHeight) return;
    view->HintWidth = width;
    view->HintHeight = height;
    GdkGeometry hints{};
    hints.min_width = width;
    hints.min_height = height;
    gtk_window_set_geometry_hints(view->Window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

gboolean onConfigure(GtkWidget*, GdkEvent*, gpointer data) {
    applyMinimum(static_cast<View*>(data));
    return FALSE;
}

gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (view->FocusOnActivation && !view->Closed) gtk_widget_grab_focus(GTK_WIDGET(view->WebView));
    return FALSE;
}

void quitNow(View* view) {
    view->QuitPending = true;
    if (gtk_main_level() > 0) gtk_main_quit();
}

// Closing the window ends the loop, as WM_DESTROY does on Windows.
void onDestroy(GtkWidget*, gpointer data) {
    auto* view = static_cast<View*>(data);
    view->Closed = true;
    quitNow(view);
}

// The user closes the window: the loop ends at once and the process with it. Destroying the
// window first would take the web view down with it, a round of teardown with the browser's
// processes that nothing needs; the X server takes the window away when the process ends.
gboolean onDeleteEvent(GtkWidget* window, GdkEvent*, gpointer data) {
    onDestroy(window, data);
    return TRUE;
}

gboolean drainQueue(gpointer data) {
    auto* view = static_cast<View*>(data);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard guard(view->Lock);
        batch.swap(view->Queue);
    }
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
}

// Like WM_QUIT, which GetMessage returns only once no posted message is left: every
// function queued before the loop ends still runs.
gboolean quitWhenDrained(gpointer data) {
    auto* view = static_cast<View*>(data);
    bool empty;
    {
        std::lock_guard guard(view->Lock);
        empty = view->Queue.empty();
    }
    if (!empty) {
        drainQueue(view);
        return G_SOURCE_CONTINUE;
    }
    quitNow(view);
    return G_SOURCE_REMOVE;
}

void setIcons(GtkWindow* window) {
    GList* list = nullptr;
    for (std::size_t i = 0; i < icons::count; ++i) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        const auto& png = icons::all[i];
        bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                          nullptr) &&
                  gdk_pixbuf_loader_close(loader, nullptr);
        if (GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
            list = g_list_append(list, g_object_ref(pixbuf));
        else
            gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
    if (list) gtk_window_set_icon_list(window, list);
    g_list_free_full(list, g_object_unref);
}

// What the X server fills the window with when it is mapped, before GTK has drawn anything
// (GTK leaves it unset, which shows black).
void onRealize(GtkWidget* window, gpointer data) {
    const GdkRGBA colour = rgba(static_cast<View*>(data)->Background);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (GdkWindow* gdk = gtk_widget_get_window(window)) gdk_window_set_background_rgba(gdk, &colour);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// The window's own background, seen before the web view first paints.
void setBackground(GtkWidget* window, unsigned rgb) {
    char css[64];
    std::snprintf(css, sizeof css, "window { background-color: #%06x; }", rgb & 0xffffffu);
    GtkCssProvider* provider = gtk_css_provider_new();
    if (gtk_css_provider_load_from_data(provider, css, -1, nullptr))
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

}  // namespace

GdkRGBA rgba(unsigned rgb) {
    return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
}

bool usable(View* view) { return view && !view->Closed; }

bool createWindow(View* view, const StartOptions& options) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view->Window = GTK_WINDOW(window);
    gtk_window_set_title(view->Window, options.Title.c_str());
    setIcons(view->Window);
    view->Background = options.Background;
    setBackground(window, options.Background);
    g_signal_connect_after(window, "realize", G_CALLBACK(onRealize), view);
    gtk_window_set_default_size(view->Window, options.Width, options.Height);
    if (options.Centre) {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (monitor) {
            GdkRectangle screen;
            gdk_monitor_get_geometry(monitor, &screen);
            auto half = [](int n) { return n >= 0 ? n / 2 : -((1 - n) / 2); };  // floor
            gtk_window_move(view->Window, screen.x + half(screen.width - options.Width),
                            screen.y + half(screen.height - options.Height));
        }
    }
    g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), view);
    g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), view);
    g_signal_connect(window, "configure-event", G_CALLBACK(onConfigure), view);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(onFocusIn), view);
    return true;
}

}  // namespace webkitgtk

using namespace webkitgtk;

void setMinimumSize(View* view, int width, int height) {
    view->MinWidth = width;
    view->MinHeight = height;
    applyMinimum(view);
}

void setContentSize(View* view, int width, int height) {
    if (usable(view)) gtk_window_resize(view->Window, width, height);
}

void* windowHandle(View* view) { return view->Window; }

void showMaximized(void* windowHandle) {
    if (windowHandle) gtk_window_maximize(GTK_WINDOW(windowHandle));
}

void runOnUiThread(View* view, std::function<void()> fn) {
    {
        std::lock_guard guard(view->Lock);
        view->Queue.push_back(std::move(fn));
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, drainQueue, view, nullptr);
}

void runMessageLoop(View* view) {
    if (view->QuitPending) return;
    gtk_main();
}

void quitMessageLoop(View* view) { g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, quitWhenDrained, view, nullptr); }

// As WM_CLOSE posted to the window: handled only if a loop still runs.
void destroyView(View* view) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* v = static_cast<View*>(data);
            if (!v->Closed) gtk_window_close(v->Window);
            return G_SOURCE_REMOVE;
        },
        view, nullptr);
}

std::mutex& lock(View* view) { return view->Lock; }

void exitProcess(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

}  // namespace host
