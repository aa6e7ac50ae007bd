#include "app/feedback/ui/FeedbackWindowPlacement.h"

#include "platform/gtk/Windows.h"

namespace FeedbackWindowPlacement {

GtkWindow *newComposerWindow(GtkWidget *content) {
    GtkWindow *window = GTK_WINDOW(gtk_window_new());
    if (GApplication *app = g_application_get_default(); app && GTK_IS_APPLICATION(app))
        gtk_window_set_application(window, GTK_APPLICATION(app));
    gtk_window_set_title(window, kTitle);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_default_size(window, kWidth, kHeight);
    // A fixed window takes its content's natural size, which wrapping labels
    // make far taller than the composer needs: the frame below asks for
    // exactly 460 × 580 and lays the composer out in it.
    GtkWidget *frame = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(frame), GTK_POLICY_NEVER, GTK_POLICY_EXTERNAL);
    gtk_scrolled_window_set_min_content_width(GTK_SCROLLED_WINDOW(frame), kWidth);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(frame), kHeight);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(frame), content);
    gtk_window_set_child(window, frame);
    return window;
}

void front(GtkWindow *window) {
    platform::gtk::makeKey(window);
    platform::gtk::activateIgnoringOtherApps(window);
}

void showCentred(GtkWindow *window) {
    gtk_widget_realize(GTK_WIDGET(window));
    if (platform::gtk::canPlaceWindows()) {
        auto area = platform::gtk::workAreaAtPointer();
        if (!area)
            area = platform::gtk::primaryWorkArea();
        if (area) {
            // The frame is the content plus the title bar the toolkit draws.
            int width = kWidth, height = kHeight;
            gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_VERTICAL, -1, nullptr, &height,
                               nullptr, nullptr);
            platform::gtk::setFrame(window, {area->x + (area->width - width) / 2,
                                             area->y + (area->height - height) / 2, double(width),
                                             double(height)});
        }
    }
    gtk_window_present(window);
    front(window);
    // The composer asks for no first focus: a click puts it where the
    // person wants it.
    gtk_window_set_focus(window, nullptr);
}

} // namespace FeedbackWindowPlacement
