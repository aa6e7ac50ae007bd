#pragma once
// Web views for command-line checks that run before the application's loop:
// a view that is never shown, and a way to let the toolkit's loop run.
#include "platform/Clock.h"
#include "platform/web/WebView.h"

#include <memory>

namespace platform::gtk {

// A web view in no window; nothing when the toolkit cannot start (no display).
std::shared_ptr<platform::WebView> makeOffscreenWebView(const platform::WebViewConfig& config);
// Runs the toolkit's main loop for about `span`.
void runMainLoopFor(platform::Duration span);

} // namespace platform::gtk
