#pragma once
// What the wizard window needs of the desktop, as an interface the GTK side
// implements (screens/ui) and tests fake: the window itself, the screens, the
// application becoming active, and the person's motion setting. Frames are in
// screen coordinates (origin at the bottom left of the first screen, y up).
// Main thread only.
#include "app/permissions/screens/VKPermissionDragHelper.h"
#include "menukit/VKGeometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The one wizard window. Made hidden, at its content size.
class VKWizardWindow {
public:
    virtual ~VKWizardWindow() = default;

    virtual std::string title() const = 0;
    // The whole window, and the part that holds the content (below the title
    // bar). Before the window is placed both are at the origin.
    virtual VKRect frame() const = 0;
    virtual VKRect contentRect() const = 0;
    // The window frame that holds content at `content` (the title bar added).
    virtual VKRect frameForContentRect(const VKRect &content) const = 0;
    // Moves and resizes; animated unless `animate` is false (the person asked
    // for reduced motion).
    virtual void setFrame(const VKRect &frame, bool animate) = 0;
    // Centres the window on its screen (the main one before it is shown).
    virtual void center() = 0;
    // With focus, the application activated; or in front of every window
    // without taking the focus.
    virtual void makeKeyAndOrderFront() = 0;
    virtual void orderFrontWithoutActivating() = 0;
    virtual bool isVisible() const = 0;
    // Closes the window: the will-close callback runs first.
    virtual void close() = 0;
    // Called once, just before the window closes (by the person or close());
    // an empty function removes it. The handler may drop the window object
    // and replace itself, so the window runs a copy of it.
    virtual void setOnWillClose(std::function<void()> handler) = 0;
    // The screen the window is on; none when unknown.
    virtual std::optional<VKPermissionDragHelper::Screen> screen() const = 0;
    // A picture of the content under `rect`, given in the content's own
    // coordinates (origin top left); none when it cannot be drawn.
    virtual std::optional<VKDragPicture> snapshot(const VKRect &rect) = 0;
};

class VKWizardWindowHost {
public:
    using ObserverToken = std::uint64_t;

    virtual ~VKWizardWindowHost() = default;

    // A new hidden window titled `title` with content `width` by `height`;
    // null when there is no display.
    virtual std::unique_ptr<VKWizardWindow> makeWindow(const std::string &title, double width,
                                                       double height) = 0;
    // The screens in the desktop's order (the primary first) and the main one.
    virtual std::vector<VKPermissionDragHelper::Screen> screens() = 0;
    virtual std::optional<VKPermissionDragHelper::Screen> mainScreen() = 0;
    // Runs `handler` each time the application becomes active, until removed.
    virtual ObserverToken observeBecameActive(std::function<void()> handler) = 0;
    virtual void removeObserver(ObserverToken token) = 0;
    // The person asked the desktop for less animation.
    virtual bool reduceMotion() { return false; }
};

// The host before the application installs one: no display, no window.
std::shared_ptr<VKWizardWindowHost> makeHeadlessWizardWindowHost();
