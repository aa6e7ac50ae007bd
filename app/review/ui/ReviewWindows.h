#pragma once
// Puts review windows on the desktop: WebKit web views, the tab-group host
// with its tab bars, the file choosers and the file manager, the content
// view with the drop targets, the tab's sheet (a kit dialog over the tab),
// the desktop's default applications for links that leave the page, and the
// reader warmer's spare for the next window, dropped on the desktop's
// low-memory warnings. Called once at launch, before any review window is
// made.
#include <functional>

namespace review_ui {

void installReviewWindows();

} // namespace review_ui
