#pragma once
// Gives review windows the desktop's keep-above state ("always_on_top" and
// Float on Top) where the display offers it (X11). Elsewhere the hook stays
// unset, which disables Float on Top. Main thread, once at start-up, after
// the review windows' host is set.
namespace commands_ui {

void installKeepAbove();

} // namespace commands_ui
