#pragma once
// The feedback kit's own composer window, opened with a snapshot attached:
// by the banner's "Tell us", the ready-made menu item and the external host
// mode. At most one exists. Main thread only.
#include "app/feedback/FeedbackIntent.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace FeedbackComposerWindow {

// Opens a "Send Feedback" window with a fresh composer on `intent` and the
// snapshot attached. While one exists, hidden or not, it is only brought to
// the front; the intent and snapshot of this call are then dropped.
void present(FeedbackIntent intent, std::optional<std::string> screenshot);
// Whether the composer window exists.
bool isOpen();
// Whether `window` is the composer window.
bool owns(GtkWindow *window);

} // namespace FeedbackComposerWindow
