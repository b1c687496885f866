// The yardstick for the launcher's window: the least a WebKitGTK program does to show the
// same page in the same kind of window (728x624, no frame, see-through), with nothing of the
// launcher's own (no engine module, no bridge script, no disk inventory, no network work).
//
//   bench_minimal_window PAGE.html
//
// The window closes when the page's close button runs view.close() in the launcher; here
// the benchmark ends the process itself.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bench_minimal_window PAGE.html\n");
        return 2;
    }
    gchar* html = nullptr;
    GError* error = nullptr;
    if (!g_file_get_contents(argv[1], &html, nullptr, &error)) {
        fprintf(stderr, "bench_minimal_window: %s\n", error->message);
        return 1;
    }
    gtk_init(&argc, &argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Korvane");
    gtk_window_set_default_size(GTK_WINDOW(window), 728, 624);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    if (visual != nullptr)
        gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = webkit_web_view_new();
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, nullptr);

    gtk_widget_show_all(window);
    gtk_main();
    g_free(html);
    return 0;
}
