#pragma once
// What one finger (or pen) on the screen means, from touch-down to lift: a
// tap, a long press that opens a context menu, a drag that scrolls, or an
// ordinary drag. The toolkit already delivers touch to the widgets (web
// pages scroll by finger and open their menus on a long press), and nothing
// here consumes, holds back or re-posts an event: the tracker only decides
// what to add where the toolkit does nothing, and what to log.
//
// Main thread only. The long-press timer runs on the main queue, so tests
// drive it with the manual dispatcher's virtual time.
#include "platform/Clock.h"
#include "platform/Dispatch.h"

#include <functional>
#include <optional>
#include <string>

// Where a pointer event comes from, as the toolkit names its devices.
enum class PointerSource { mouse, touchscreen, pen, touchpad, trackpoint, other };
const char* pointerSourceName(PointerSource source);

// What lies under the finger when it goes down, as the windowing edge sees it.
struct TouchTarget {
    // How a drag over the target scrolls.
    enum class Drag {
        none,       // nothing to scroll: the drag is the application's
        native,     // a scroll view the toolkit does not scroll by finger: the tracker scrolls it
        byToolkit,  // the toolkit scrolls it by itself (a web page, a kinetic scroll view)
        blocked,    // a button, text view or scroll bar: a drag there is the control's
    };
    std::string viewName;              // the widget's type name, before sanitising
    std::string windowState = "none";  // "key", "inactive", "panel", "nonactivating-panel", "none"
    bool isWebView = false;
    Drag drag = Drag::none;
    // The toolkit opens a context menu on a long press here by itself.
    bool hasOwnLongPress = false;
};

struct PointerEvent {
    enum class Kind { down, drag, up, wheel };
    Kind kind = Kind::down;
    PointerSource source = PointerSource::mouse;
    double x = 0, y = 0; // window coordinates, y growing downwards
    TouchTarget target;  // of a down; later events of the same touch keep the down's
    int clicks = 1;
};

// A scroll view's position and its largest position, in the same units.
struct ScrollBox {
    double x = 0, y = 0;
    double maxX = 0, maxY = 0;
};

// What the tracker asks of the windowing edge.
struct TouchHost {
    // Marks the page under the finger as touched ("touch-ready").
    std::function<void(const TouchTarget&)> markPage;
    // The native scroll view under the held finger: its position now, and
    // moving it. Without one, native scrolling is a no-op.
    std::function<std::optional<ScrollBox>()> nativeScrollBox;
    std::function<void(double x, double y)> setNativeScroll;
    // Opens the target's context menu at the window point.
    std::function<void(const TouchTarget&, double x, double y)> openMenu;
    // One line for the touch log (TouchReady::log when not set).
    std::function<void(const std::string&)> log;
};

class TouchTracker {
public:
    enum class Phase { idle, held, longPressed, scrollingNative, scrollingWeb, handedOver };

    struct Settings {
        double longPressSeconds = 0.5;
        double slop = 8.0; // points a held finger may move and still be still
        bool longPressMenus = true;
        bool dragScroll = true;
    };

    TouchTracker(Settings settings, TouchHost host);

    // Whether the event is driven by a finger or a pen.
    static bool isTouch(PointerSource source) {
        return source == PointerSource::touchscreen || source == PointerSource::pen;
    }

    // Every pointer event of the window, in order. Never changes the event.
    void handle(const PointerEvent& event);

    Phase phase() const { return phase_; }
    // Drops the touch in progress and its timer.
    void reset();

    // Where a native scroll view goes when the finger moves from `from` to
    // `to`: the content follows the finger, never past either end.
    static ScrollBox followFinger(const ScrollBox& box, double fromX, double fromY, double toX, double toY);

private:
    void down(const PointerEvent& event);
    void drag(const PointerEvent& event);
    void up(const PointerEvent& event);
    void longPress();
    void scrollNative(double x, double y);
    void write(const std::string& line);

    Settings settings_;
    TouchHost host_;
    Phase phase_ = Phase::idle;
    std::optional<PointerEvent> held_;
    double lastX_ = 0, lastY_ = 0;
    platform::MonoTime lastWheel_{};
    bool sawWheel_ = false;
    platform::Timer timer_;
};
