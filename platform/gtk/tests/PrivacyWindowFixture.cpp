// Another application with one window, for the privacy probes' tests: it shows
// the window and waits to be ended. With QM_FIXTURE_PLACEHOLDER the window
// holds a text field with that placeholder, focused, and QM_FIXTURE_DESCRIPTION
// gives the field a description for screen readers.
#include <gtk/gtk.h>

#include <cstdlib>

namespace {

void showFixtureWindow(GtkApplication *app, gpointer) {
    GtkWidget *window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), "Privacy probe fixture");
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
    if (const char *placeholder = getenv("QM_FIXTURE_PLACEHOLDER")) {
        GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_box_append(GTK_BOX(box), gtk_button_new_with_label("Before"));
        GtkWidget *field = gtk_entry_new();
        gtk_entry_set_placeholder_text(GTK_ENTRY(field), placeholder);
        gtk_box_append(GTK_BOX(box), field);
        gtk_window_set_child(GTK_WINDOW(window), box);
        if (const char *description = getenv("QM_FIXTURE_DESCRIPTION")) {
            // The focus lands on the entry's inner text; both carry it.
            gtk_accessible_update_property(GTK_ACCESSIBLE(field),
                                           GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, description, -1);
            for (GtkWidget *child = gtk_widget_get_first_child(field); child;
                 child = gtk_widget_get_next_sibling(child))
                gtk_accessible_update_property(GTK_ACCESSIBLE(child),
                                               GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, description, -1);
        }
        gtk_window_set_focus(GTK_WINDOW(window), field);
    } else {
        gtk_window_set_child(GTK_WINDOW(window), gtk_label_new("fixture"));
    }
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
