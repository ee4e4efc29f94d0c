// The floor of this engine: the least a GTK + WebKitGTK program does to show the splash, or,
// given an address, to load that address straight away as a browser that already knows it
// would.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "pages.hpp"

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    gtk_window_maximize(GTK_WINDOW(window));
    if (argc > 1)
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    else
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), std::string(pages::splash_html).c_str(), nullptr);
    gtk_main();
}
