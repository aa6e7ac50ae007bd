#pragma once
// One tab of a tab group, seen as a window of its own (what a review window
// is): a title, a represented file, key and main status, minimized state, a
// content view, and the window callbacks. The tab group host makes them;
// core code keeps the shared pointer it was given.
//
// Main thread only. After close() (or the person closing the tab) the object
// stays valid but is detached: group() is null and calls do nothing.
#include "platform/Appearance.h"
#include "platform/Application.h"
#include "platform/web/WebView.h"

#include <functional>
#include <optional>
#include <string>

namespace platform {

class TabGroup;

class TabWindow {
public:
    virtual ~TabWindow() = default;

    // A number unique within the process (never reused), for logs and maps.
    virtual std::uint64_t tabId() const = 0;
    // The top-level window that shows the tab now (changes when the tab
    // moves to another group); 0 once closed.
    virtual WindowId hostWindow() const = 0;
    // The group that holds the tab; null once closed.
    virtual TabGroup* group() const = 0;

    // The window title, and the tab's own label. The tab shows its label
    // when one is set, else the window title.
    virtual std::string title() const = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual std::optional<std::string> tabTitle() const = 0;
    virtual void setTabTitle(std::optional<std::string> label) = 0;
    // The file the window stands for; "" when none.
    virtual std::string representedPath() const = 0;
    virtual void setRepresentedPath(const std::string& path) = 0;
    // Whether the host window shows the title while this tab is selected.
    virtual bool titleVisible() const = 0;
    virtual void setTitleVisible(bool visible) = 0;

    // The view that fills the tab (usually a web view, or a container
    // around one).
    virtual void setContent(ViewHandle view) = 0;
    virtual ViewHandle content() const = 0;

    // Key: the selected tab of the window that has the keyboard. Main: the
    // selected tab of the frontmost tab window of the application.
    virtual bool isKey() const = 0;
    virtual bool isMain() const = 0;
    virtual bool isSelected() const = 0;
    virtual bool isMiniaturized() const = 0;
    virtual void miniaturize() = 0;
    virtual void deminiaturize() = 0;
    // Selects the tab and brings its window to the front with the keyboard
    // (showing it again after orderOut()).
    virtual void makeKeyAndOrderFront() = 0;
    // makeKeyAndOrderFront(), with the application made active even while
    // another application is in front (asked of the window manager the way a
    // task bar asks, which focus-stealing prevention lets through).
    virtual void makeKeyAndOrderFrontActivating() = 0;
    // Hides the tab's window without closing or minimizing it. A tab that
    // shares its window moves to a hidden window of its own first, so the
    // other tabs stay on the screen.
    virtual void orderOut() = 0;
    // The tab's window is shown (minimized counts as shown); false after
    // orderOut() until the tab is brought forward again, and once closed.
    virtual bool isVisible() const = 0;

    // The window's background while this tab is the selected one, in place of
    // the review windows' background; none gives that back.
    virtual void setBackground(std::optional<Rgb> colour) = 0;
    virtual std::optional<Rgb> background() const = 0;
    // The close button: asks the should-close handler, then closes.
    virtual void performClose() = 0;
    // Closes at once (will-close still runs).
    virtual void close() = 0;

    // Callbacks (one of each; empty removes).
    virtual void setShouldCloseHandler(std::function<bool()> handler) = 0;
    virtual void setWillCloseHandler(std::function<void()> handler) = 0;
    virtual void setBecameKeyHandler(std::function<void()> handler) = 0;
    virtual void setResignedKeyHandler(std::function<void()> handler) = 0;
    virtual void setMiniaturizedHandler(std::function<void(bool miniaturized)> handler) = 0;
};

} // namespace platform
