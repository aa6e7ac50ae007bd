#pragma once
// The desktop's top-level windows as the display shows them, front to back:
// who owns each one, how high it floats and where it stands. On a display
// that hides other applications' windows (Wayland) the list is empty. The GTK
// build's implementation lives in platform/gtk (X11WindowList). Main thread
// only.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// How high a window floats above normal application windows. Normal windows
// (dialogs included) are 0; the other values order the floating kinds the
// way the desktop stacks them.
namespace WindowLayer {
inline constexpr int below = -1;      // kept below the others
inline constexpr int normal = 0;      // application windows and their dialogs
inline constexpr int floating = 3;    // kept above, utility palettes, toolbars, splashes
inline constexpr int dock = 20;       // panels and docks of the desktop
inline constexpr int popUpMenu = 101; // menus, tooltips, pop-ups (override-redirect windows too)
inline constexpr int notification = 1000; // notification bubbles
} // namespace WindowLayer

struct ListedWindow {
    long pid = 0;      // the owner's process (_NET_WM_PID); 0 when it names none
    std::string owner; // the class part of WM_CLASS ("Gnome-control-center"); "" when none
    int layer = WindowLayer::normal;
    // The window as the person sees it, in root coordinates (origin at the top
    // left of the screen, y down): the window manager's frame included, a
    // client-side shadow left out.
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::uint64_t id = 0; // the display's id of the window
    std::string title;    // its title (_NET_WM_NAME, else WM_NAME); "" when it has none
    friend bool operator==(const ListedWindow &, const ListedWindow &) = default;
};

class WindowList {
public:
    virtual ~WindowList() = default;
    // The viewable top-level windows, index 0 in front. Minimised windows,
    // windows of other workspaces and the desktop's own background are left
    // out. Empty when the display cannot be read.
    virtual std::vector<ListedWindow> frontToBack() = 0;
};

} // namespace platform
