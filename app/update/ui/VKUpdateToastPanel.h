#pragma once
// The updated toast on the desktop: a borderless strip ("Quillmar updated to
// 2.1", "See what's new" when there is a notes address, a close button) that
// never takes the keyboard, in the bottom-right corner of the primary
// monitor's work area inset 24. On X11 it is placed there and kept out of the
// window manager's hands; elsewhere the compositor places it. Its life (one
// at a time, 4 s, held while hovered) is VKUpdateToast's.
#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace VKUpdateToastPanel {

inline constexpr double kInset = 24;

// Shows the toast on a later turn of the main queue; any thread. While a
// toast shows the request is dropped.
void show(const std::string &appName, const std::string &version,
          const std::optional<std::string> &notesURL);

// The toast's window while one shows, else null (tests and shots).
GtkWindow *window();

} // namespace VKUpdateToastPanel
