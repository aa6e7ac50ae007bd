/*
 * Shows the composer in a window over the host's own and reports when that window goes. Each
 * window carries a Sheet record, which also marks it as a sheet: close(), intentOf() and
 * screenshotOf() ignore a window without one. However the window is destroyed, its destroy handler
 * runs the caller's `closed`. takeSnapshot() is a separate step that present() does not call; a
 * caller that wants a picture takes it first and passes the result on.
 */
#include "app/feedback/ui/FeedbackSheet.h"

#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/ui/FeedbackView.h"
#include "app/feedback/ui/FeedbackWindowSnapshot.h"
#include "platform/Dispatch.h"
#include "platform/gtk/Windows.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace FeedbackSheet {

namespace {

constexpr const char *kTitle = "Send Feedback";
constexpr int kWidth = 460;
constexpr int kHeight = 580;
constexpr const char *kSheetKey = "qm-feedback-sheet";

struct Sheet {
    FeedbackIntent intent = FeedbackIntent::idea;
    // A separate copy from the one the composer receives, so screenshotOf() returns what present()
    // was given.
    std::optional<std::string> screenshot;
    std::function<void()> closed;
};

Sheet *sheetOf(GtkWindow *window) {
    return window ? static_cast<Sheet *>(g_object_get_data(G_OBJECT(window), kSheetKey)) : nullptr;
}

// Window managers put a transient window where they like; over its parent's
// middle is where a sheet belongs.
void centreOnParent(GtkWindow *sheet) {
    GtkWindow *parent = gtk_window_get_transient_for(sheet);
    // Without a parent, or where windows cannot be placed, the window manager's choice stands.
    if (!parent || !platform::gtk::canPlaceWindows())
        return;
    auto outer = platform::gtk::frameOf(parent);
    auto own = platform::gtk::frameOf(sheet);
    if (!outer || !own)
        return;
    platform::gtk::Rect frame = *own;
    // Half the difference in width goes on each side: a parent at x 100 and 1000 wide puts a 460
    // wide sheet at 100 + 270 = 370. A parent narrower than the sheet gives a negative offset.
    frame.x = outer->x + (outer->width - own->width) / 2;
    frame.y = outer->y + (outer->height - own->height) / 2;
    if (auto area = platform::gtk::workAreaOf(parent)) {
        // Keeps the sheet inside the work area: in one from 0 to 1920, a 460 wide sheet at 1700
        // moves back to 1460. The max comes last, so a sheet larger than the area keeps its left
        // and top edges visible.
        frame.x = std::max(area->x, std::min(frame.x, area->x + area->width - frame.width));
        frame.y = std::max(area->y, std::min(frame.y, area->y + area->height - frame.height));
    }
    platform::gtk::setFrame(sheet, frame);
}

GtkWindow *parentOf(GtkWidget *host) {
    if (!host)
        return nullptr;
    // A host not yet placed in a window has no root; the sheet then opens without a parent and is
    // not modal.
    GtkRoot *root = gtk_widget_get_root(host);
    return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

} // namespace

GtkWindow *present(GtkWidget *host, FeedbackIntent intent, std::optional<std::string> screenshot,
                   std::function<void()> closed) {
    GtkWindow *window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window, kTitle);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_default_size(window, kWidth, kHeight);
    GtkWidget *bar = gtk_header_bar_new();
    // Only a close button, at the end of the bar.
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), ":close");
    gtk_window_set_titlebar(window, bar);
    if (GtkWindow *parent = parentOf(host)) {
        gtk_window_set_transient_for(window, parent);
        gtk_window_set_modal(window, TRUE);
        // The parent's end destroys the sheet too, so `closed` runs in that case as well.
        gtk_window_set_destroy_with_parent(window, TRUE);
    }

    // The screenshot is copied here because the call below moves the original into the composer.
    auto *sheet = new Sheet{intent, screenshot, std::move(closed)};
    g_object_set_data_full(G_OBJECT(window), kSheetKey, sheet,
                           [](gpointer data) { delete static_cast<Sheet *>(data); });
    // Without a close handler the composer's Close and Done close this window.
    gtk_window_set_child(window, FeedbackView::create(intent, std::move(screenshot)));

    // Escape takes the same route as the title bar's close button.
    GtkEventController *keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                         gtk_named_action_new("window.close")));
    gtk_widget_add_controller(GTK_WIDGET(window), keys);

    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget *widget, gpointer) {
                         // Object data outlives the "destroy" signal and is freed only at
                         // finalisation, so the record can still be read.
                         Sheet *s = sheetOf(GTK_WINDOW(widget));
                         if (!s || !s->closed)
                             return;
                         // Once, and after the window is no longer the caller's.
                         auto done = std::move(s->closed);
                         // A moved-from std::function has an unspecified value, so it is emptied
                         // explicitly; a repeated "destroy" then stops at the check above.
                         s->closed = nullptr;
                         done();
                     }),
                     nullptr);
    // Connected before gtk_window_present(), which maps the window; connected later, it could miss
    // the first showing.
    g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget *widget, gpointer) {
                         centreOnParent(GTK_WINDOW(widget));
                     }),
                     nullptr);
    gtk_window_present(window);
    // GTK holds the reference to a toplevel, so the caller must drop this pointer once `closed`
    // runs.
    return window;
}

void close(GtkWindow *sheet) {
    // Destroys at once, without the close request that a handler could refuse.
    if (sheetOf(sheet))
        gtk_window_destroy(sheet);
}

std::optional<FeedbackIntent> intentOf(GtkWindow *sheet) {
    if (Sheet *s = sheetOf(sheet))
        return s->intent;
    return std::nullopt;
}

std::optional<std::string> screenshotOf(GtkWindow *sheet) {
    if (Sheet *s = sheetOf(sheet))
        return s->screenshot;
    return std::nullopt;
}

// Both routes end in `finish`, so `done` runs from the main queue even when there is no provider.
void takeSnapshot(std::function<void(std::optional<std::string>)> done) {
    auto finish = [done = std::move(done)](std::optional<std::string> bytes) {
        // Back on the main thread before anything is captured or stored.
        platform::Dispatch::main()->async([done, bytes = std::move(bytes)]() mutable {
            // Reached without a provider and also when the provider answered with nothing.
            if (!bytes)
                bytes = Feedback::captureWindowSnapshot(nullptr);
            done(std::move(bytes));
        });
    };
    if (auto provider = Feedback::snapshotProvider.get()) {
        // The provider promises one answer; a second one is ignored.
        auto once = std::make_shared<std::atomic<bool>>(false);
        provider([finish, once](std::optional<std::string> bytes) {
            // exchange() returns the earlier value, so only the first answer sees false. It is
            // atomic because answers may come from different threads.
            if (!once->exchange(true))
                finish(std::move(bytes));
        });
        return;
    }
    finish(std::nullopt);
}

} // namespace FeedbackSheet
