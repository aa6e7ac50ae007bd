/*
 * Creates web views that work without the application's own loop, and turns GTK's default main
 * context by hand so that they make progress. A view comes either bare or inside a window that
 * lives exactly as long as the view's shared pointer. Callers create a view first and then run one
 * of the two loops, by time or by condition.
 */
#include "platform/gtk/web/OffscreenPage.h"

#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/web/GtkWebView.h"

#include <gtk/gtk.h>

#include <chrono>

namespace platform::gtk {

std::shared_ptr<platform::WebView> makeOffscreenWebView(const platform::WebViewConfig& config) {
    if (!gtk_is_initialized() && !gtk_init_check()) return nullptr;
    return std::make_shared<GtkWebView>(config);
}

// Iterates without blocking so the deadline is checked even when no event comes; an idle pass
// sleeps 2 ms instead of spinning. A slow callback can carry it past the span.
void runMainLoopFor(platform::Duration span) {
    auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
}

namespace {
// A web view that takes its window with it.
class WindowedWebView final {
public:
    WindowedWebView(std::shared_ptr<GtkWebView> view, GtkWindow* window) : view_(std::move(view)), window_(window) {}
    // The body runs before view_ is released, so the window lets go of its child while the view
    // still exists.
    ~WindowedWebView() { gtk_window_destroy(window_); }
    std::shared_ptr<GtkWebView> view_;
    GtkWindow* window_;
};
} // namespace

std::shared_ptr<platform::WebView> makeOffscreenWindowedWebView(double width, double height, bool dark) {
    if (!gtk_is_initialized() && !gtk_init_check()) return nullptr;
    // Rounds to the nearest whole pixel for positive sizes: 799.5 becomes 800.
    const int w = int(width + 0.5), h = int(height + 0.5);
    auto view = std::make_shared<GtkWebView>(platform::WebViewConfig{});
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    gtk_widget_set_size_request(view->widget(), w, h);
    gtk_window_set_child(window, view->widget());
    setAppearance(window, dark ? Appearance::dark : Appearance::light);
    gtk_widget_realize(GTK_WIDGET(window));
    keepOffFocus(window);
    setFrame(window, {-30000, -30000, width, height});
    gtk_widget_set_visible(GTK_WIDGET(window), TRUE);
    setFrame(window, {-30000, -30000, width, height});
    auto holder = std::make_shared<WindowedWebView>(view, window);
    // The aliasing pointer shows the caller the view but owns the holder, so the last copy to go
    // destroys the window as well.
    return std::shared_ptr<platform::WebView>(holder, holder->view_.get());
}

// Each pass blocks until a source is dispatched, so a change that `done` looks for must come with
// something that wakes the main context.
void runMainLoopUntil(const std::function<bool()>& done) {
    const bool bound = bindMainQueue();
    while (!done()) g_main_context_iteration(nullptr, TRUE);
    // Undoes the binding only if this call's bind reported true.
    if (bound) unbindMainQueue();
}

} // namespace platform::gtk
