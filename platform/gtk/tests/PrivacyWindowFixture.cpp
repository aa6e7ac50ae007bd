// Another application with one window, for the privacy probes' tests: it shows
// the window and waits to be ended.
#include <gtk/gtk.h>

namespace {

void showFixtureWindow(GtkApplication *app, gpointer) {
    GtkWidget *window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), "Privacy probe fixture");
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
    gtk_window_set_child(GTK_WINDOW(window), gtk_label_new("fixture"));
    gtk_window_present(GTK_WINDOW(window));
}

} // namespace

int main(int argc, char **argv) {
    GtkApplication *app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(showFixtureWindow), nullptr);
    const int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
}
