#pragma once
// A window on the virtual display that shows a web view for one test, so the
// page runs as it would on screen.
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/web/WebView.h"

#include <gtk/gtk.h>

struct WebViewWindow {
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    explicit WebViewWindow(platform::WebView& web) {
        gtk_window_set_child(window, reinterpret_cast<GtkWidget*>(web.nativeView()));
        gtk_window_present(window);
    }
    ~WebViewWindow() {
        gtk_window_set_child(window, nullptr);
        qmtest::gtk::destroy(window);
    }
    WebViewWindow(const WebViewWindow&) = delete;
    WebViewWindow& operator=(const WebViewWindow&) = delete;
};
