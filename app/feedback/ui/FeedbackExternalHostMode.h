#pragma once
// The entry point of the external host mode (the protocol and its state are
// in app/feedback/FeedbackExternalHost.h). No launch mode of the application
// enters it; a program that embeds the feedback kit this way calls it.
#include "menukit/VKGeometry.h"

#include <optional>

namespace FeedbackExternalHost {

// Takes the parent as the owner, reads standard input on the main loop (a GIO
// stream on descriptor 0) and hands each chunk to the protocol; ends the
// process with status 0 at the end of input, or if the loop ever returns.
// Opens no window of its own. On a display that shows other applications'
// windows (X11) the owner's activity is judged by the front window's process;
// elsewhere the owner never counts as in front. Call on the main thread,
// before anything else has started the main loop.
[[noreturn]] void run();

// The frame of the owner's front window on the screen now (root coordinates,
// y down; frontWindowFrame over the display's window list). None without an
// owner, off X11, or when the owner shows no window large enough.
std::optional<VKRect> ownerWindowFrame();

} // namespace FeedbackExternalHost
