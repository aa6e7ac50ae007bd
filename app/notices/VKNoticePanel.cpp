/*
 * Turns left-button events into a drag or a click, and runs the fade and glide of the panel. The
 * frame, alpha and visibility change through setters that store the value first and then call a
 * hook, so a subclass reading the panel from its hook sees the new state. Drags and animation
 * steps use the same setters. Each animation has its own timer, so a fade and a glide can overlap.
 */
#include "app/notices/VKNoticePanel.h"

#include <chrono>
#include <cmath>
#include <memory>

namespace {
constexpr double kFrameInterval = 1.0 / 60;

double secondsSince(platform::MonoTime start) {
    return std::chrono::duration<double>(platform::Dispatch::clock().now() - start).count();
}
} // namespace

bool VKNoticePanel::sendEvent(const VKNoticeMouseEvent& event) {
    using Type = VKNoticeMouseEvent::Type;
    const VKNoticePoint p = event.screen;
    switch (event.type) {
    case Type::leftDown:
        frameAnimation_.cancel(); // a card still gliding is caught where it is
        // Each drag is measured from this press, not from the previous event, so skipped or merged
        // events cause no drift. With the panel at (400, 400) and a press at (500, 440), a drag to
        // (560, 470) puts it at (460, 430).
        press_ = Press{p, {frame_.x, frame_.y}};
        dragging_ = false;
        return true;
    case Type::leftDragged:
        if (!press_) return true;
        // Once a drag has begun it stays one, even if the pointer comes back within the threshold.
        // Travel of (2, 2) is about 2.83 and still a click; (3, 0) is a drag.
        if (dragging_ || std::hypot(p.x - press_->mouse.x, p.y - press_->mouse.y) >= dragThreshold) {
            dragging_ = true;
            VKRect moved = frame_;
            moved.x = press_->origin.x + (p.x - press_->mouse.x);
            moved.y = press_->origin.y + (p.y - press_->mouse.y);
            setFrame(moved);
        }
        return true;
    case Type::leftUp: {
        if (!press_) return true;
        bool wasDragging = dragging_;
        // Cleared before any handler runs, so a handler sees isDragging() as false.
        press_.reset();
        dragging_ = false;
        // Copies: a handler may install the next card's handlers.
        if (wasDragging) {
            if (auto cb = onDragEnd) cb(*this);
        } else if (auto at = onClickAt) {
            at(VKNoticePoint{p.x - frame_.x, p.y - frame_.y});
        } else if (auto cb = onClick) {
            cb();
        }
        return true;
    }
    case Type::other: return false;
    }
    return false;
}

void VKNoticePanel::applySettings(const VKNoticePanelSettings& s) {
    settings = s;
    settingsChanged();
}

void VKNoticePanel::setFrame(const VKRect& frame) {
    // A running glide is not cancelled here, because its own steps come through this method.
    frame_ = frame;
    frameChanged();
}

void VKNoticePanel::setAlpha(double alpha) {
    alpha_ = alpha;
    alphaChanged();
}

void VKNoticePanel::orderFront() {
    visible_ = true;
    visibilityChanged();
}

void VKNoticePanel::orderOut() {
    alphaAnimation_.cancel();
    frameAnimation_.cancel();
    visible_ = false;
    visibilityChanged();
}

void VKNoticePanel::animateAlpha(double target, double seconds, std::function<void()> completion) {
    alphaAnimation_.cancel();
    double from = alpha_;
    auto start = platform::Dispatch::clock().now();
    auto done = std::make_shared<std::function<void()>>(std::move(completion));
    auto step = [this, from, target, seconds, start, done] {
        // Progress follows the clock, so late ticks skip ahead instead of stretching the fade. A
        // duration of 0 or less finishes on the first tick.
        double t = seconds > 0 ? std::min(1.0, secondsSince(start) / seconds) : 1;
        setAlpha(from + (target - from) * t);
        if (t < 1) return;
        alphaAnimation_.cancel();
        if (*done) platform::Dispatch::main()->async(*done);
    };
    alphaAnimation_ = platform::Dispatch::repeating(platform::Dispatch::main(),
                                                    platform::seconds(kFrameInterval), step);
}

void VKNoticePanel::animateFrame(const VKRect& target, double seconds) {
    frameAnimation_.cancel();
    VKRect from = frame_;
    auto start = platform::Dispatch::clock().now();
    auto step = [this, from, target, seconds, start] {
        double t = seconds > 0 ? std::min(1.0, secondsSince(start) / seconds) : 1;
        // Ease out: quick start, gentle landing.
        double e = 1 - (1 - t) * (1 - t);
        // Only the position glides; the target size applies from the first step. Halfway through
        // the time e is 0.75. The last step uses the target itself, leaving no rounding error.
        setFrame(t < 1 ? VKRect{from.x + (target.x - from.x) * e, from.y + (target.y - from.y) * e,
                                target.width, target.height}
                       : target);
        if (t >= 1) frameAnimation_.cancel();
    };
    frameAnimation_ = platform::Dispatch::repeating(platform::Dispatch::main(),
                                                    platform::seconds(kFrameInterval), step);
}
