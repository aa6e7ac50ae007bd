#pragma once
// Web views for command-line checks that run before the application's loop:
// a view that is never shown, and a way to let the toolkit's loop run.
#include "platform/Clock.h"
#include "platform/web/WebView.h"

#include <functional>
#include <memory>

namespace platform::gtk {

// A web view in no window; nothing when the toolkit cannot start (no display).
std::shared_ptr<platform::WebView> makeOffscreenWebView(const platform::WebViewConfig& config);
// Runs the toolkit's main loop for about `span`.
void runMainLoopFor(platform::Duration span);

// A web view of `width` by `height` points that fills an undecorated window
// placed at (-30000, -30000), outside every screen, which never takes the
// keyboard focus. The window is shown (so the page is laid out and painted)
// and lives as long as the view. Dark or light window appearance. Nothing
// when the toolkit cannot start.
std::shared_ptr<platform::WebView> makeOffscreenWindowedWebView(double width, double height, bool dark);

// Runs the toolkit's main loop, with the main queue bound to it, until
// `done` answers true.
void runMainLoopUntil(const std::function<bool()>& done);

} // namespace platform::gtk
