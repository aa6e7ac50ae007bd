#pragma once
// Top-level windows as the kit needs them: borderless panels, a dim overlay
// laid over a parent, windows placed against a parent, screen work areas and
// key status.
//
// Placement works on X11 (the only backend where a client may place its own
// windows); there the coordinates are the root window's, y growing downwards.
// On other backends the placing calls do nothing and the frame queries answer
// nothing, and windows go where the compositor puts them.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace platform::gtk {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Rgba {
    double red = 0, green = 0, blue = 0, alpha = 1;
};

enum class Appearance { light, dark };

// True when windows are on an X11 display (placement available).
bool canPlaceWindows();

// The window's frame on the screen, once it is realized.
std::optional<Rect> frameOf(GtkWindow* window);
// Places the window's frame with its top-left corner at (x, y) and the given
// size. Works before the window is shown (it is realized first) and after.
void setFrame(GtkWindow* window, const Rect& frame);

// The visible area (without panels and docks) of the monitor showing the
// window; of the monitor under the pointer; of the first monitor. Each
// answers nothing when the system knows no such monitor.
std::optional<Rect> workAreaOf(GtkWindow* window);
// Where a widget is on the screen (root coordinates), popovers (surfaces of
// their own) included; X11 only.
std::optional<Rect> screenBoundsOf(GtkWidget* widget);
std::optional<Rect> workAreaAtPointer();
std::optional<Rect> primaryWorkArea();

// Keeps the window off the keyboard focus for good: on X11 the window
// manager leaves it alone (override-redirect, so it stays where setFrame puts
// it) and is asked never to focus it. Call once the window is realized and
// before it is shown. Does nothing on other backends.
void keepOffFocus(GtkWindow* window);

// Makes the window the key window (it receives the keyboard) and raises it.
void makeKey(GtkWindow* window);
// Activates the application with this window even while another application
// is in front: on X11 the window manager is asked as a task bar asks (which
// its focus-stealing prevention lets through), else the window is raised and
// given the focus. The window must be shown (makeKey first).
void activateIgnoringOtherApps(GtkWindow* window);
// Makes a new 10 by 10 window key through makeKey(), as a real activation
// for the focus guard's decoy; true when the window was shown. Without a
// display only the activation hook point is asked.
bool makeProbeWindowKey();
// Whether the window holds key status now.
bool isKey(GtkWindow* window);
// Raises the window above its siblings without changing key status.
void raise(GtkWindow* window);

// A window whose kind closes in its own way: the window commands' close (and
// the application's performClose) runs `command` instead of the window's
// close request. A tab group closes its selected tab this way, since each
// tab stands for a window; its close button still asks every tab. An empty
// function removes the command.
void setCloseCommand(GtkWindow* window, std::function<void()> command);
// Runs the window's close command; false when it has none.
bool runCloseCommand(GtkWindow* window);

// Whether the display blends a window's translucent pixels over what lies
// behind it: always on Wayland, on X11 only while a compositing manager runs.
// Where it cannot, X11 shows those pixels as they are, premultiplied: a
// transparent margin or a dim wash comes out opaque near-black. A window that
// relies on translucency (room for a shadow, a wash, a fade) does without it
// there. Asked afresh each time, since a compositor can start or stop while
// the program runs. Main thread only.
bool canBlend();
// Makes canBlend() answer `answer` (none: the display's own answer again), so
// that tests on a display without a compositor reach both roads.
void setBlendingForTesting(std::optional<bool> answer);

// Where the display cannot blend, cuts what the window shows (and so where it
// takes the pointer) to the rounded rectangle `shape`, in the window's own
// coordinates: the transparent room around it is then no part of the window,
// and the screen behind shows there instead of black. Does nothing where the
// display blends or off X11. Realizes the window; call again whenever the
// shape changes.
void clipUnlessBlending(GtkWindow* window, const Rect& shape, double radius);

// A borderless, undecorated, transparent window of the given size, for
// content that draws its own shape and shadow. Not shown yet.
GtkWindow* newPanelWindow(int width, int height);
// A borderless window filled with `color`, covering exactly the parent's
// frame and kept above it (transient for it). Not shown yet.
GtkWindow* newOverlayWindow(GtkWindow* parent, const Rgba& color);
// Sets a window's background colour (transparent allowed).
void setBackground(GtkWindow* window, const Rgba& color);

// The window's appearance: its own when one was set, else the
// application's (the dark-theme preference of the settings).
Appearance appearanceOf(GtkWindow* windowOrNull);
void setAppearance(GtkWindow* window, std::optional<Appearance> appearance);
// Whether the user asked for increased contrast (a high-contrast theme).
bool prefersIncreasedContrast();
// Whether the user turned animations off (the settings' enable-animations).
bool prefersReducedMotion();

// The pointer's position on the screen (root coordinates), when known.
struct Point {
    double x = 0;
    double y = 0;
};
std::optional<Point> pointerLocation();

// Watches one window for the two events that concern the windows laid over
// it: it is about to close (reported once, before it goes), and its frame
// moved or changed size. Stops watching when destroyed. Main thread only.
class WindowWatch {
public:
    WindowWatch(GtkWindow* window, std::function<void()> willClose,
                std::function<void()> frameChanged);
    ~WindowWatch();
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

private:
    static gboolean onCloseRequest(GtkWindow*, gpointer self);
    static void onDestroy(GtkWidget*, gpointer self);
    static gboolean onXEvent(GdkDisplay*, gpointer xevent, gpointer self);
    void fireWillClose();

    GtkWindow* window_;
    std::function<void()> willClose_;
    std::function<void()> frameChanged_;
    bool closed_ = false;
    unsigned long xevent_ = 0;
    GdkDisplay* display_ = nullptr;
};

} // namespace platform::gtk
