#pragma once
// The application's "Send Feedback" window: the composer in an ordinary
// titled window, at most one at a time. The menu command, the settings and
// help panels and the score card open it. Main thread only; the window
// itself is made in app/feedback/ui.
#include "app/feedback/FeedbackIntent.h"

namespace FeedbackWindow {

// Opens a window with a fresh composer on `intent`, centred, in front, and
// activates the application. While one is on screen it is only brought to
// the front and keeps its own intent; one that exists but is hidden is
// replaced by a new one.
void present(FeedbackIntent intent);
// Whether the window exists and is on screen.
bool isOpen();

} // namespace FeedbackWindow
