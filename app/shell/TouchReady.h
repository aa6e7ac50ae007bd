#pragma once
// Touch support for the whole application: its settings, the one install,
// and touch.log. The per-touch rules are TouchTracker's; the windowing edge
// (app/shell/ui/TouchReadyGtk) feeds it the touchscreen and pen events.
#include <filesystem>
#include <string>

namespace TouchReady {

// Set by the first install.
extern bool installed;
// Names the log folder; "App" until installed.
extern std::string appName;
extern double longPressSeconds; // 0.5
extern double slop;             // 8.0 points
extern bool longPressMenus;     // a long press opens a context menu
extern bool dragScroll;         // a finger drag scrolls

// Stores the settings and logs the install; true the first time, false (and
// nothing changes or is logged) on every later call.
bool install(const std::string& app, bool longPressMenus = true, bool dragScroll = true);

// Only letters and digits (Unicode), "_" and "-", at most 48 characters.
std::string sanitize(const std::string& text);

// touch.log in the logs folder of the sanitised application name (for
// "Quillmar", the product's own logs folder).
std::filesystem::path logPath();

// Writes one line, stamped with the UTC time, to touch.log. "touch.scroll"
// and "touch.drag" lines are kept to one a second each. The write happens on
// one serial background queue, so lines never interleave; a file grown past
// 512000 bytes is started afresh. Write failures are ignored. Main thread.
void log(const std::string& line);

// Forgets the install and the throttle (tests).
void resetForTesting();

} // namespace TouchReady
