#include "app/feedback/FeedbackWindow.h"

#include "app/feedback/ui/FeedbackView.h"
#include "app/feedback/ui/FeedbackWindowPlacement.h"

#include <gtk/gtk.h>

#include <utility>

namespace {

// The one "Send Feedback" window while it exists.
GtkWindow *gFeedbackWindow = nullptr;

} // namespace

namespace FeedbackWindow {

void present(FeedbackIntent intent) {
    if (isOpen()) {
        FeedbackWindowPlacement::front(gFeedbackWindow);
        return;
    }
    // A hidden window is not reused: a fresh one takes its place.
    if (gFeedbackWindow)
        gtk_window_destroy(std::exchange(gFeedbackWindow, nullptr));
    GtkWindow *window =
        FeedbackWindowPlacement::newComposerWindow(FeedbackView::create(intent, std::nullopt));
    gFeedbackWindow = window;
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget *w, gpointer) {
                         if (gFeedbackWindow == GTK_WINDOW(w))
                             gFeedbackWindow = nullptr;
                     }),
                     nullptr);
    FeedbackWindowPlacement::showCentred(window);
}

bool isOpen() { return gFeedbackWindow && gtk_widget_get_visible(GTK_WIDGET(gFeedbackWindow)); }

} // namespace FeedbackWindow
