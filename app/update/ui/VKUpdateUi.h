#pragma once
// The update system's desktop side, wired once at launch.
namespace VKUpdateUi {

// On the main thread, once GTK runs and before VKUpdateExperience::adopt:
// hands the update experience the GTK desktop (activation and windows),
// installs the updater's two presence readers (the X11 idle time and the
// session's idle inhibitors) and starts listening for check requests from
// other processes on the session bus. A second call does nothing.
void installUpdateDesktop();

} // namespace VKUpdateUi
