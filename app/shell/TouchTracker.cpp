/*
 * Runs a small state machine for each touch: handle sorts events by kind and source, down holds
 * the touch, and whichever comes first, the timer, a move beyond the slop or the lift, decides
 * what it was. Wheel events only leave a time stamp, which drag reads to keep out of the way of a
 * running scroll. reset brings the phase back to idle before a new down and after an up.
 */
#include "app/shell/TouchTracker.h"

#include "app/shell/TouchReady.h"

#include <algorithm>
#include <cmath>

namespace {
// Real wheel events this recent mean a trackpad or wheel is scrolling: a
// finger drag then stays an ordinary drag rather than fight it.
constexpr double kWheelQuietSeconds = 0.15;
} // namespace

const char* pointerSourceName(PointerSource source) {
    switch (source) {
    case PointerSource::mouse: return "mouse";
    case PointerSource::touchscreen: return "touchscreen";
    case PointerSource::pen: return "pen";
    case PointerSource::touchpad: return "touchpad";
    case PointerSource::trackpoint: return "trackpoint";
    case PointerSource::other: return "other";
    }
    return "other";
}

TouchTracker::TouchTracker(Settings settings, TouchHost host)
    : settings_(settings), host_(std::move(host)) {}

void TouchTracker::write(const std::string& line) {
    if (host_.log)
        host_.log(line);
    else
        TouchReady::log(line);
}

void TouchTracker::reset() {
    timer_.cancel();
    held_.reset();
    phase_ = Phase::idle;
}

void TouchTracker::handle(const PointerEvent& event) {
    if (event.kind == PointerEvent::Kind::wheel) {
        // Noted before the source is looked at, so a wheel event from any device counts.
        lastWheel_ = platform::Dispatch::clock().now();
        sawWheel_ = true;
        return;
    }
    if (!isTouch(event.source)) {
        // Ordinary mice say nothing; other pointing devices are noted once per press.
        if (event.kind == PointerEvent::Kind::down && event.source != PointerSource::mouse)
            write(std::string("touch.other source=") + pointerSourceName(event.source));
        return;
    }
    switch (event.kind) {
    case PointerEvent::Kind::down: down(event); break;
    case PointerEvent::Kind::drag: drag(event); break;
    case PointerEvent::Kind::up: up(event); break;
    case PointerEvent::Kind::wheel: break;
    }
}

void TouchTracker::down(const PointerEvent& event) {
    reset();
    if (event.target.isWebView && host_.markPage) host_.markPage(event.target);
    // With both features off the phase stays idle, so the later drags and the lift log nothing.
    if (!settings_.longPressMenus && !settings_.dragScroll) {
        write("touch.down view=" + TouchReady::sanitize(event.target.viewName) +
              " window=" + event.target.windowState);
        return;
    }
    held_ = event;
    lastX_ = event.x;
    lastY_ = event.y;
    phase_ = Phase::held;
    if (settings_.longPressMenus)
        timer_ = platform::Dispatch::oneShot(platform::Dispatch::main(),
                                             platform::seconds(settings_.longPressSeconds),
                                             [this] { longPress(); });
}

void TouchTracker::drag(const PointerEvent& event) {
    switch (phase_) {
    case Phase::longPressed:
    case Phase::handedOver:
    case Phase::idle:
        return;
    case Phase::scrollingNative:
        scrollNative(event.x, event.y);
        return;
    case Phase::scrollingWeb:
        // The page scrolls itself; the tracker only follows the finger.
        lastX_ = event.x;
        lastY_ = event.y;
        return;
    case Phase::held:
        break;
    }
    const PointerEvent& held = *held_;
    // The distance is measured from the down point, not from the last event, so slow creeping adds
    // up: with a slop of 8, a move of (3, 4) is 5 and holds, while (6, 6) is about 8.5 and starts
    // a drag.
    if (std::hypot(event.x - held.x, event.y - held.y) <= settings_.slop) return; // a still finger trembles
    timer_.cancel();
    const std::string view = TouchReady::sanitize(held.target.viewName);
    const bool wheelQuiet =
        !sawWheel_ ||
        platform::Dispatch::clock().now() - lastWheel_ > platform::seconds(kWheelQuietSeconds);
    if (settings_.dragScroll && wheelQuiet) {
        if (held.target.drag == TouchTarget::Drag::native) {
            phase_ = Phase::scrollingNative;
            write("touch.scroll view=" + view);
            // lastX_ and lastY_ are still the down point here, so the first step includes the
            // distance spent inside the slop.
            scrollNative(event.x, event.y);
            return;
        }
        if (held.target.drag == TouchTarget::Drag::byToolkit) {
            phase_ = Phase::scrollingWeb;
            write("touch.scroll view=" + view);
            lastX_ = event.x;
            lastY_ = event.y;
            return;
        }
    }
    // Reached with nothing to scroll, a control under the finger, drag scrolling off or a recent
    // wheel; further drags are then ignored until the lift.
    phase_ = Phase::handedOver;
    write("touch.drag view=" + view + " window=" + held.target.windowState);
}

void TouchTracker::up(const PointerEvent& event) {
    timer_.cancel();
    // Only a touch still held is a tap; one that scrolled, dragged or was long-pressed has logged
    // its line already.
    if (phase_ == Phase::held && held_) {
        const PointerEvent& held = *held_;
        write("touch.tap view=" + TouchReady::sanitize(held.target.viewName) + " window=" +
              held.target.windowState + " clicks=" + std::to_string(event.clicks));
    }
    reset();
}

void TouchTracker::longPress() {
    if (phase_ != Phase::held || !held_) return;
    // A copy, because openMenu runs host code, and a reset from there would clear held_ while its
    // target is in use.
    const PointerEvent held = *held_;
    // Set before the host is called, so that a later drag or lift is not taken for a scroll or a
    // tap.
    phase_ = Phase::longPressed;
    const std::string view = TouchReady::sanitize(held.target.viewName);
    if (held.target.hasOwnLongPress) {
        write("touch.longpress view=" + view + " -> toolkit");
        return;
    }
    write("touch.longpress view=" + view + " -> contextMenu");
    if (host_.openMenu) host_.openMenu(held.target, held.x, held.y);
}

void TouchTracker::scrollNative(double x, double y) {
    const double fromX = lastX_, fromY = lastY_;
    // Moved on even when there is no box, so that scrolling which becomes possible later does not
    // jump.
    lastX_ = x;
    lastY_ = y;
    if (!host_.nativeScrollBox || !host_.setNativeScroll) return;
    std::optional<ScrollBox> box = host_.nativeScrollBox();
    if (!box) return;
    ScrollBox next = followFinger(*box, fromX, fromY, x, y);
    if (next.x != box->x || next.y != box->y) host_.setNativeScroll(next.x, next.y);
}

ScrollBox TouchTracker::followFinger(const ScrollBox& box, double fromX, double fromY, double toX, double toY) {
    ScrollBox next = box;
    // The offset moves against the finger: at x 100, a finger going from 50 to 80 gives 70, and
    // from 50 to 170 gives 0. The inner max keeps the upper bound from falling below 0, as clamp
    // requires.
    next.x = std::clamp(box.x - (toX - fromX), 0.0, std::max(0.0, box.maxX));
    next.y = std::clamp(box.y - (toY - fromY), 0.0, std::max(0.0, box.maxY));
    return next;
}
