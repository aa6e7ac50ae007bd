#include "platform/gtk/testing/GtkTestSupport.h"

#include <chrono>

namespace qmtest::gtk {

bool ensureGtk() {
    static bool ok = gtk_init_check();
    return ok;
}

bool pumpUntil(const std::function<bool()>& done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

void pump() {
    GdkDisplay* d = gdk_display_get_default();
    for (int round = 0; round < 3; ++round) {
        if (d) gdk_display_sync(d);
        g_usleep(5000);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
}

void destroy(GtkWindow* window) {
    gtk_window_destroy(window);
    pump();
}

} // namespace qmtest::gtk
