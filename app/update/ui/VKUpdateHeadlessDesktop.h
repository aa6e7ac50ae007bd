#pragma once
// The headless update's view of the desktop: which process owns the active
// window, and the quit request to a running copy. Both work without a
// running toolkit loop, for a command-line run.
#include <string>

namespace VKUpdateUi {

// Points VKUpdate::headlessDesktop()'s front and quit members here. The
// display is opened only when a run asks what is in front; without a display
// (or on Wayland, which does not show other processes' windows) nothing is.
void installHeadlessDesktop();

// The object path a GApplication with this id exports its actions on:
// "/" + the id with "." made "/" and "-" made "_".
std::string applicationObjectPath(const std::string &identifier);

// The action the application's own Quit item runs, the path a person's quit
// takes (unsaved edits are still asked about).
inline constexpr const char *kQuitActionName = "terminate";

// Asks the copy with this pid to quit through the session bus: only when the
// bus name `identifier` is owned by exactly that process, org.gtk.Actions
// "Activate" of kQuitActionName is sent to the owner's unique name without
// waiting for a reply. True when it was sent.
bool askRunningCopyToQuit(int pid, const std::string &identifier);

} // namespace VKUpdateUi
