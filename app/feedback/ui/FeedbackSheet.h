#pragma once
// The composer as a sheet of a host window: a modal window transient for the
// host's window and centred on it, holding a fresh FeedbackView. The kit's
// settings section, contact row, idea nudge and sheet presenters open it, and
// they take the snapshot that goes with it through takeSnapshot() first.
// Main thread only.
#include "app/feedback/FeedbackIntent.h"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace FeedbackSheet {

// Opens the composer on `intent` with `screenshot` (none hides the snapshot
// row) over the window of `host` (a window or any widget in one; without a
// window the sheet stands alone). The composer's Close and Done, the
// window's close button and Escape all close it; `closed` runs once, after
// the sheet has gone, however it went. Answers the sheet's window.
GtkWindow *present(GtkWidget *host, FeedbackIntent intent, std::optional<std::string> screenshot,
                   std::function<void()> closed = {});
// Closes a sheet from outside (its `closed` still runs). Null is ignored.
void close(GtkWindow *sheet);

// The intent and snapshot a sheet was opened with; nothing for another window.
std::optional<FeedbackIntent> intentOf(GtkWindow *sheet);
std::optional<std::string> screenshotOf(GtkWindow *sheet);

// The snapshot a sheet carries: the host's snapshot provider when it is set
// and answers bytes, else the application's key window. `done` runs once, on
// the main queue, after the provider's answer (which may come from any
// thread); nothing when there is no window or the capture fails.
void takeSnapshot(std::function<void(std::optional<std::string>)> done);

} // namespace FeedbackSheet
