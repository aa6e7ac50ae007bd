#pragma once
// What the drag helper needs of the desktop, as an interface the GTK side
// implements (screens/ui) and tests fake: the panel window, the window list,
// the screens, the Settings process and the application in front.
#include "app/permissions/screens/VKPermissionDragHelper.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One live panel. Frames are in screen coordinates (origin bottom left).
class VKDragHelperPanelWindow {
public:
    virtual ~VKDragHelperPanelWindow() = default;
    virtual VKRect frame() const = 0;
    virtual void setFrame(const VKRect &frame) = 0; // and redisplays
    virtual bool isVisible() const = 0;
    virtual void orderOut() = 0;
    // Shows it above the other windows without taking the focus.
    virtual void orderFrontWithoutActivating() = 0;
    virtual double alpha() const = 0;
    virtual void setAlpha(double alpha) = 0;
    virtual void animateAlpha(double to, double seconds) = 0;
    virtual void close() = 0;
    // A still of its face at its current size; none without one.
    virtual std::optional<VKDragPicture> picture() = 0;
    // The panel's title (and accessible name).
    virtual std::string title() const = 0;
};

class VKDragHelperHost {
public:
    virtual ~VKDragHelperHost() = default;

    // A panel for the model in the style, titled `title`; `back` is the face's
    // back action. Not shown yet.
    virtual std::unique_ptr<VKDragHelperPanelWindow> makePanel(const std::shared_ptr<VKDragHelperModel> &model,
                                                               VKPermissionDragHelper::Style style,
                                                               const std::string &title, std::function<void()> back) = 0;

    // Viewable top-level windows, front to back.
    virtual std::vector<VKPermissionDragHelper::WindowInfo> onScreenWindows() = 0;
    // Processes of the desktop's settings application, oldest first.
    virtual std::vector<std::int32_t> settingsPIDs() = 0;
    // The process of the application in front; none when unknown.
    virtual std::optional<std::int32_t> frontmostPID() = 0;
    virtual std::int32_t ownPID() = 0;
    virtual std::optional<std::int32_t> secureInputPID() = 0;
    // The screens in the desktop's order (the primary first) and the main one.
    virtual std::vector<VKPermissionDragHelper::Screen> screens() = 0;
    virtual std::optional<VKPermissionDragHelper::Screen> mainScreen() = 0;
    // Raises this application's first visible window.
    virtual void returnToApp() = 0;

    // Settings: started at `panel` (argument vector); its pid, none when
    // nothing started.
    virtual std::optional<std::int32_t> startSettings(const std::string &panel) = 0;

    // Whether a new 10 x 10 panel would take the keyboard focus while no
    // event is being handled (the self-test's live check); none without a
    // display.
    virtual std::optional<bool> freshPanelTakesKey() { return std::nullopt; }
    // A screen reader runs (the panel may then always take the focus).
    virtual bool screenReaderRunning() { return false; }
};

// The host before the application installs one: no display, nothing shown.
std::shared_ptr<VKDragHelperHost> makeHeadlessDragHelperHost();
// Its panel: remembers its frame, visibility and opacity, and shows
// `picture` (none without a display; tests give one).
std::unique_ptr<VKDragHelperPanelWindow> makeHeadlessDragHelperPanel(
    std::string title, std::optional<VKDragPicture> picture = std::nullopt);
