#pragma once
// One line of text with the rewards offer: the settings line of the current
// rewards copy (the host's cached copy, else the built-in one), shown as
// plain text, never markup. It reads the copy again each time it is shown
// and does not wait for a refresh to finish. Main thread only.
#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <optional>

namespace FeedbackRewardLine {

// The line in `ink`; without one, the text colour at 75 % opacity.
GtkWidget *create(std::optional<GdkRGBA> ink = std::nullopt);
// Reads the rewards copy again now.
void reload(GtkWidget *line);

} // namespace FeedbackRewardLine
