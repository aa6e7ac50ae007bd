#include "app/feedback/ui/FeedbackComposerWindow.h"

#include "app/feedback/ui/FeedbackView.h"
#include "app/feedback/ui/FeedbackWindowPlacement.h"

#include <memory>

namespace {

// The kit's composer window while it exists, shown or hidden.
GtkWindow *gComposerWindow = nullptr;

} // namespace

namespace FeedbackComposerWindow {

void present(FeedbackIntent intent, std::optional<std::string> screenshot) {
    if (gComposerWindow) {
        gtk_window_present(gComposerWindow);
        FeedbackWindowPlacement::front(gComposerWindow);
        return;
    }
    // Close and Done close this window; the weak pointer covers a window
    // already gone when the composer asks.
    std::shared_ptr<GWeakRef> weak(new GWeakRef, [](GWeakRef *ref) {
        g_weak_ref_clear(ref);
        delete ref;
    });
    GtkWidget *view = FeedbackView::create(intent, std::move(screenshot), [weak] {
        if (gpointer w = g_weak_ref_get(weak.get())) {
            gtk_window_close(GTK_WINDOW(w));
            g_object_unref(w);
        }
    });
    GtkWindow *window = FeedbackWindowPlacement::newComposerWindow(view);
    g_weak_ref_init(weak.get(), window);
    gComposerWindow = window;
    // Closing forgets the record. With an external host owner, the owner is
    // not activated here: on this desktop one process cannot hand the focus
    // to another's window, so the window manager picks the next window.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget *w, gpointer) {
                         if (gComposerWindow == GTK_WINDOW(w))
                             gComposerWindow = nullptr;
                     }),
                     nullptr);
    FeedbackWindowPlacement::showCentred(window);
}

bool isOpen() { return gComposerWindow != nullptr; }

bool owns(GtkWindow *window) { return gComposerWindow && window && gComposerWindow == window; }

} // namespace FeedbackComposerWindow
