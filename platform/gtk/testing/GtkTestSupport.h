#pragma once
// Helpers for tests that drive real GTK windows under the virtual display.
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qmtest::gtk {

// Initialises GTK once; false when no display can be opened.
bool ensureGtk();
// Handles pending events until `done` answers true or `seconds` pass; returns
// whether `done` became true. The bound only guards against a hung test.
bool pumpUntil(const std::function<bool()>& done, double seconds = 5);
// What `read` gives once two reads `gap` seconds apart agree (`seconds` at
// most; then its last read): a page still taking the keys, clicks or scroll
// sent to it is read when it has stopped moving.
template <class Read> auto heldValue(Read read, double gap, double seconds) {
    auto last = read();
    pumpUntil(
        [&] {
            pumpUntil([] { return false; }, gap);
            auto now = read();
            const bool still = now == last;
            last = std::move(now);
            return still;
        },
        seconds);
    return last;
}
// Binds the main queue to GTK's loop, first putting the threaded dispatcher
// back when an earlier case of the same process installed a manual one.
bool bindRealMainQueue();
// Handles what is pending now, including what that causes (round trips to
// the X server included); a never-ending stream, such as a running animation,
// for half a second a round.
void pump();
// Destroys a window and handles the events that follow.
void destroy(GtkWindow* window);

// Real input through the X server's test extension, delivered like a
// person's: keys go to the focused window, clicks to whatever lies at the
// point (root coordinates). Each returns false when the display cannot take
// synthetic input (then the caller skips).
bool canSynthesizeInput();
bool pressKey(unsigned keysym, bool shift = false);
// The key pressed with Control held (Ctrl+W, Ctrl+Q).
bool pressControlKey(unsigned keysym);
// Printable ASCII, with Shift where the layout needs it (capitals, "?").
bool typeText(const std::string& ascii);
bool clickAt(double rootX, double rootY);
// Two clicks sent to the display in one go, so that its clock puts them well
// inside the double-click time even when this process is kept waiting
// between them.
bool doubleClickAt(double rootX, double rootY);
// The same click sent to the display without turning the main loop: what a
// person clicks while the application is held (say, by a keyring's password
// prompt) and that reaches it only once it runs again.
bool queueClickAt(double rootX, double rootY);
// Moves the pointer there without clicking.
bool movePointer(double rootX, double rootY);
// A click of `button` (1 left, 3 the context button) with a modifier key held
// (a keysym such as XK_Control_L; 0 for none).
bool clickWith(double rootX, double rootY, unsigned button, unsigned modifierKeysym = 0);
// Presses or releases `button` where the pointer is: with movePointer
// between them, a drag.
bool pressButton(unsigned button, bool down);
// A drag with the left button through the points (root coordinates), at a
// hand's pace: a short pause after the press, each move and the release.
bool dragThrough(const std::vector<std::pair<double, double>>& points);
// The name the desktop lists the window under (_NET_WM_NAME on the X
// server); empty when the window has none or is not on X11.
std::string desktopWindowName(GtkWindow* window);
// Focus on an X11 display: whether the display is X11, the window that has
// the input focus, a request to give it to `window` (waits for the server),
// and the X id of a shown window. 0 / false without X11.
bool isX11Display();
unsigned long x11InputFocus();
bool x11SetInputFocus(unsigned long window);
unsigned long x11WindowId(GtkWindow* window);
// A point inside a widget, in root coordinates (x, y in the widget's own).
bool rootPoint(GtkWidget* widget, double x, double y, double* rootX, double* rootY);
// The middle of a widget on the screen, also inside a popover (which has a
// surface of its own); X11 only.
bool screenCenter(GtkWidget* widget, double* rootX, double* rootY);
// The first widget under `root` (depth-first, popovers included) that is a
// label reading `text` and is on the screen; null when none.
GtkWidget* findShownLabel(GtkWidget* root, const std::string& text);
// A rectangle of the screen as PNG bytes; empty when it cannot be read.
std::string screenPNG(int x, int y, int width, int height);
// A rectangle of the screen as the display shows it, read once (root
// coordinates). at() is a root point's colour as 0xRRGGBB; none outside what
// was read or when nothing could be.
class ScreenPixels {
public:
    ScreenPixels(int x, int y, int width, int height);
    std::optional<uint32_t> at(double rootX, double rootY) const;
    // What was read: only the part on the screen, nothing without a display.
    bool empty() const { return pixels_.empty(); }
    int left() const { return left_; }
    int top() const { return top_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    std::vector<uint32_t> pixels_;
};
// Whether a colour is within `tolerance` of `want` (0xRRGGBB) in each channel.
bool nearColour(std::optional<uint32_t> got, uint32_t want, int tolerance = 3);
// The four corner pixels of a frame on the screen that do not show `colour`
// (as nearColour sees it), each as "x, y: 0xRRGGBB" in the frame's own
// coordinates; empty when all four do.
std::vector<std::string> cornersNotShowing(double x, double y, double width, double height,
                                           uint32_t colour);

// The widget as drawn now (native parts and web views alike), as PNG bytes;
// none when it is not shown.
std::optional<std::string> widgetPng(GtkWidget* widget);

// The shown toplevel windows with exactly this title, in the toolkit's order.
std::vector<GtkWindow*> shownWindowsTitled(const std::string& title);

// The desktop's settings in memory, for this process only: call before
// anything reads them (ensureGtk included). Then setDesktopColorScheme
// changes "color-scheme" ("prefer-dark", "prefer-light", "default") as the
// desktop's own switch does.
void useDesktopSettingsInMemory();
void setDesktopColorScheme(const std::string& scheme);

} // namespace qmtest::gtk

#define QM_REQUIRE_INPUT()                                                     \
    do {                                                                       \
        if (!qmtest::gtk::ensureGtk()) GTEST_SKIP() << "no display";           \
        if (!qmtest::gtk::canSynthesizeInput()) GTEST_SKIP() << "no XTEST";    \
    } while (0)

#define QM_REQUIRE_DISPLAY()                                                   \
    do {                                                                       \
        if (!qmtest::gtk::ensureGtk()) GTEST_SKIP() << "no display";           \
    } while (0)
