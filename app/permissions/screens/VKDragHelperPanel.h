#pragma once
// The panel window's rules that need no window: when it may take the
// keyboard focus, and its title. The window itself lives in the GTK host.
#include <optional>
#include <string>

namespace VKDragHelperPanel {

// Event types the key rule knows (the values the rule was written against).
inline constexpr int leftMouseDown = 1;
inline constexpr int rightMouseDown = 3;
inline constexpr int mouseMoved = 5;
inline constexpr int keyDown = 10;
inline constexpr int otherMouseDown = 25;

// The event being handled: its type and whether it is aimed at the panel.
struct EventPair {
    int type = 0;
    bool aimedAtPanel = false;
};

// Whether the panel may take the keyboard focus. Always with a screen reader
// running; otherwise only for a press (left, right, other) or a key aimed at
// the panel. No event (the panel being shown, a timer) never gives focus, so
// the panel never takes it from the Settings window it floats over.
bool allowsKey(std::optional<EventPair> event, bool screenReader);

// The panel's title and accessible name: "Allow " + paneTitle + " for " + appName.
std::string title(const std::string &paneTitle, const std::string &appName);

} // namespace VKDragHelperPanel
