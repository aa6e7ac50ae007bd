#pragma once
// The share popover: the choices of ShareMenu as a column of buttons in a
// popover over the page's status bar, and the mail client started as a child
// the main loop reaps (never waited for).
#include <gtk/gtk.h>

namespace share_ui {

// Sets ShareMenu's hooks to this popover and launcher. Main thread; once at
// start-up (again is harmless).
void installSharePopover();

// The popover shown now, or null (tests).
GtkPopover* shownPopover();

} // namespace share_ui
