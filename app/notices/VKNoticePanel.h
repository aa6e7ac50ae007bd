#pragma once
// The floating window that hosts a notice card, as the engine sees it. It
// never becomes the key or the main window, so a notice never takes the
// keyboard from the window the user works in. It takes the left mouse button
// itself instead of passing it to the card: a press that travels 3 points or
// more drags the card, one that does not is a click; both are reported only
// on release, through the callbacks.
//
// Geometry is in screen coordinates: points, origin at the bottom-left of the
// main screen, y growing upwards; a frame's (x, y) is its bottom-left corner.
// The window layer converts to and from the window system once.
//
// This class keeps the panel's state (frame, alpha, visibility) and runs its
// animations on the dispatcher's main queue; a window subclass mirrors each
// change onto a real window through the protected hooks. Main thread only.
#include "menukit/VKGeometry.h"
#include "platform/Dispatch.h"

#include <functional>
#include <optional>

struct VKNoticePoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const VKNoticePoint&, const VKNoticePoint&) = default;
};

// A left-button event at a point on the screen.
struct VKNoticeMouseEvent {
    enum class Type { leftDown, leftDragged, leftUp, other };
    Type type = Type::other;
    VKNoticePoint screen;
};

// The window options the engine gives its panel; a window subclass applies
// those its window system knows.
struct VKNoticePanelSettings {
    bool nonActivating = true;
    bool floating = true;
    int level = 25;           // the status-window level; floating is 3
    int sharingType = 1;
    bool clearBackground = true;
    bool opaque = false;
    bool hasShadow = true;
    bool releasedWhenClosed = false;
    bool hidesOnDeactivate = false;
    bool becomesKeyOnlyIfNeeded = true;
    unsigned collectionBehavior = 337; // all spaces, stationary, no cycling, full-screen auxiliary
    int animationBehavior = 2;         // none
};

class VKNoticePanel {
public:
    static constexpr double dragThreshold = 3;

    VKNoticePanel() = default;
    virtual ~VKNoticePanel() = default;
    VKNoticePanel(const VKNoticePanel&) = delete;
    VKNoticePanel& operator=(const VKNoticePanel&) = delete;

    bool canBecomeKey() const { return false; }
    bool canBecomeMain() const { return false; }

    // A click on the card.
    std::function<void()> onClick;
    // A click with the release point in the panel's own coordinates (origin
    // at its bottom-left corner, y upwards); when set it replaces onClick.
    std::function<void(VKNoticePoint)> onClickAt;
    // A drag has ended.
    std::function<void(VKNoticePanel&)> onDragEnd;

    bool isDragging() const { return dragging_; }

    // Left down, dragged and up are handled here and answer true: they never
    // reach the card. Every other event answers false and goes on to the
    // window's normal handling (hover, scrolling, other buttons).
    bool sendEvent(const VKNoticeMouseEvent& event);

    VKNoticePanelSettings settings;
    void applySettings(const VKNoticePanelSettings& s);

    VKRect frame() const { return frame_; }
    void setFrame(const VKRect& frame);
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    bool isVisible() const { return visible_; }
    // Shows the panel above other windows without making it key.
    void orderFront();
    void orderOut();
    // The height of the content shown, for turning window points into card points.
    virtual double contentHeight() const { return frame_.height; }
    // The visible frame of the screen the panel is on, when known.
    virtual std::optional<VKRect> screenVisibleFrame() const { return std::nullopt; }

    // Moves alpha (or the frame) to `target` over `seconds`; a newer
    // animation of the same property replaces the older one, whose
    // completion then never runs. The completion runs on the main queue.
    void animateAlpha(double target, double seconds, std::function<void()> completion = {});
    void animateFrame(const VKRect& target, double seconds);

protected:
    virtual void frameChanged() {}
    virtual void alphaChanged() {}
    virtual void visibilityChanged() {}
    virtual void settingsChanged() {}

private:
    struct Press {
        VKNoticePoint mouse;
        VKNoticePoint origin;
    };
    std::optional<Press> press_;
    bool dragging_ = false;
    VKRect frame_;
    double alpha_ = 1;
    bool visible_ = false;
    platform::Timer alphaAnimation_;
    platform::Timer frameAnimation_;
};
