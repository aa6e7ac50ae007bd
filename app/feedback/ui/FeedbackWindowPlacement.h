#pragma once
// What the two composer windows share: a titled, closable, fixed-size
// "Send Feedback" window holding a composer, centred and brought to the front.
#include <gtk/gtk.h>

namespace FeedbackWindowPlacement {

inline constexpr const char *kTitle = "Send Feedback";
inline constexpr int kWidth = 460;
inline constexpr int kHeight = 580;

// A new window of the application (when there is one) with `content`; not
// shown yet.
GtkWindow *newComposerWindow(GtkWidget *content);
// Centres the window on the work area of the pointer's monitor (X11; the
// compositor places it elsewhere), then makes it key and activates the
// application even while another one is in front.
void showCentred(GtkWindow *window);
// Makes the window key and activates the application.
void front(GtkWindow *window);

} // namespace FeedbackWindowPlacement
