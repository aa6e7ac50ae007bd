#pragma once
// The picture a report carries: the content of the window the person was
// looking at (web views included), as JPEG at quality 0.8.
#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace Feedback {

// The window's content (its child, without the title bar) rendered at the
// screen's scale, as JPEG. With no window given, the application's active
// window, else the first active toplevel. Nothing when there is no window,
// it has no content or is not drawn yet, or encoding fails. Main thread.
std::optional<std::string> captureWindowSnapshot(GtkWindow *window = nullptr);

} // namespace Feedback
