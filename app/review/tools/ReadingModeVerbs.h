#pragma once
// The reader page's window-level commands that need no document tool: opening
// a trusted web page ("openurl"), keeping the display awake while the reading
// mode is up ("keepawake") and the system-log line when the reading mode
// declines a document ("rmdiag"). Installed by ReviewTools::install.
#include <string>

struct ReviewCommand;

namespace ReadingModeVerbs {

// The reason the desktop may show for the reading mode's idle inhibit.
inline constexpr const char* kReadingModeReason = "Quillmar Reading Mode";

// "openurl": the "url" item opens in the default browser when
// TrustedWebHosts admits it; anything else is refused silently.
void openTrustedURL(const ReviewCommand& command);

// "keepawake": "on" exactly "1" begins the window's reading-mode inhibit
// unless it already holds one (one window, at most one); any other value, or
// none, ends it.
void keepAwake(const ReviewCommand& command);

// The system-log line "rmdiag" writes: reason ("err", else
// "too-little-text" when missing or empty), words and pages ("?" when missing,
// an empty value stays empty) and the file name of the window's first source
// ("?" without one). Line breaks in any of them become spaces: one line.
std::string declinedLine(const ReviewCommand& command);
void readingModeDeclined(const ReviewCommand& command);

} // namespace ReadingModeVerbs
