#pragma once
// The update system's desktop side, wired once at launch.
namespace VKUpdateUi {

// On the main thread, once GTK runs and before VKUpdateExperience::adopt:
// hands the update experience the GTK desktop (activation and windows), the
// ready card and the updated toast, installs the updater's two presence
// readers (the X11 idle time and the session's idle inhibitors) and starts
// listening for check requests from other processes on the session bus. A
// second call does nothing.
void installUpdateDesktop();

// For the update experience's self-test, which never runs the application's
// loop: initialises the toolkit on the display and hands the experience the
// GTK desktop, nothing else (no readers, no listener). False when no display
// can be opened; the desktop then reports no application.
bool installSelftestDesktop();

} // namespace VKUpdateUi
