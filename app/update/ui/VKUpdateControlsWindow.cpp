/*
 * Keeps the update settings window unique by holding its pointer in one static slot that present,
 * current and close all go through. present builds the window only when the slot is empty, and the
 * window's own destroy signal empties it again, so the keys, the header button, a dying parent and
 * close() all lead back to the same state.
 */
#include "app/update/ui/VKUpdateControlsWindow.h"

#include "app/update/ui/VKUpdateControlsView.h"

namespace {

// Returned by reference, so present and the destroy handler can write the slot as well as read it.
GtkWindow *&openWindow() {
    static GtkWindow *window = nullptr;
    return window;
}

GtkWindow *build(const std::string &appName, GtkWindow *parent) {
    GtkWindow *window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window, VKUpdateControlsWindow::kTitle);
    gtk_window_set_resizable(window, FALSE);
    GtkWidget *bar = gtk_header_bar_new();
    // Nothing stands before the colon, so the bar's start side has no buttons and its end side has
    // close alone.
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), ":close");
    gtk_window_set_titlebar(window, bar);
    if (parent) {
        gtk_window_set_transient_for(window, parent);
        gtk_window_set_destroy_with_parent(window, TRUE);
    }

    GtkWidget *view = VKUpdateControlsView::create(appName);
    gtk_widget_set_margin_top(view, 16);
    gtk_widget_set_margin_bottom(view, 20);
    gtk_widget_set_margin_start(view, 20);
    gtk_widget_set_margin_end(view, 20);
    gtk_widget_set_size_request(view, 400, -1);
    gtk_window_set_child(window, view);

    GtkEventController *keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(keys), GTK_SHORTCUT_SCOPE_LOCAL);
    for (const char *trigger : {"Escape", "<Control>w"})
        gtk_shortcut_controller_add_shortcut(
            GTK_SHORTCUT_CONTROLLER(keys),
            gtk_shortcut_new(gtk_shortcut_trigger_parse_string(trigger),
                             gtk_named_action_new("window.close")));
    gtk_widget_add_controller(GTK_WIDGET(window), keys);

    // However it closes, the next request builds a fresh one.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget *gone, gpointer) {
                         // Cleared only while the slot still names the dying window, so a later
                         // window's entry would survive.
                         if (openWindow() == GTK_WINDOW(gone))
                             openWindow() = nullptr;
                     }),
                     nullptr);
    return window;
}

} // namespace

void VKUpdateControlsWindow::present(const std::string &appName, GtkWindow *parent) {
    if (!openWindow())
        openWindow() = build(appName, parent);
    gtk_window_present(openWindow());
}

GtkWindow *VKUpdateControlsWindow::current() {
    return openWindow();
}

void VKUpdateControlsWindow::close() {
    // The slot is not reset here: the destroy handler does that.
    if (GtkWindow *window = openWindow())
        gtk_window_destroy(window);
}
