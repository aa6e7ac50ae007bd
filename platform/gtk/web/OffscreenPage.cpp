#include "platform/gtk/web/OffscreenPage.h"

#include "platform/gtk/web/GtkWebView.h"

#include <gtk/gtk.h>

#include <chrono>

namespace platform::gtk {

std::shared_ptr<platform::WebView> makeOffscreenWebView(const platform::WebViewConfig& config) {
    if (!gtk_is_initialized() && !gtk_init_check()) return nullptr;
    return std::make_shared<GtkWebView>(config);
}

void runMainLoopFor(platform::Duration span) {
    auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
}

} // namespace platform::gtk
