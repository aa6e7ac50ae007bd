#pragma once
// The application object as core code sees it: activation policy, activity,
// the window list, application-wide notifications, key events for the window
// commands, and the terminate path. The GTK layer implements it
// (platform/gtk/ShellApplication.h); tests use qmtest::FakeApplication.
// Every member is called on the main thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// On Linux there is no Dock: `regular` means the application shows itself as
// an ordinary windowed program, `accessory` means it lives in its status item
// only, `prohibited` means it shows nothing of its own (command-line modes).
enum class ActivationPolicy { regular, accessory, prohibited };

inline const char* policyName(ActivationPolicy p) {
    switch (p) {
    case ActivationPolicy::regular: return "regular";
    case ActivationPolicy::accessory: return "accessory";
    case ActivationPolicy::prohibited: return "prohibited";
    }
    return "?";
}

// An opaque handle of one top-level window; 0 is no window.
using WindowId = std::uintptr_t;

struct WindowInfo {
    WindowId id = 0;
    bool visible = false;
    bool miniaturized = false;
    bool titled = false; // has a title bar (decorated)
    bool panel = false;  // a panel: notice cards, popups, helpers
};

// Application-wide notifications an observer can ask for.
enum class AppEvent {
    windowBecameKey,
    windowBecameMain,
    windowWillClose,
    windowMiniaturized,
    windowDeminiaturized,
    windowOcclusionChanged,
    appUnhidden,
    appBecameActive,
};

// Modifier bits of a key event. Shift, Control, Alt and Super take part in
// shortcuts; Caps Lock and Num Lock never do.
enum KeyModifier : unsigned {
    modShift = 1u << 0,
    modControl = 1u << 1,
    modAlt = 1u << 2,
    modSuper = 1u << 3,
    modCapsLock = 1u << 4,
    modNumLock = 1u << 5,
};

struct KeyDown {
    std::string characters; // the key's text ignoring modifiers
    unsigned modifiers = 0;
    bool isRepeat = false;
    WindowId window = 0; // the window the event was sent to
};

// What the application tells its delegate. Defaults do nothing.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationWillFinishLaunching() {}
    virtual void applicationDidFinishLaunching() {}
    // A person started the running application again with nothing to open.
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) {
        (void)hasVisibleWindows;
        return true;
    }
    virtual void applicationDidBecomeActive() {}
    // Files handed to the application (its own launch or a later one).
    virtual void applicationOpenPaths(const std::vector<std::string>& paths) { (void)paths; }
    // Answers whether the application terminates now; false cancels the quit.
    virtual bool applicationShouldTerminate() { return true; }
    virtual bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
    virtual void applicationWillTerminate() {}
};

class Application {
public:
    using ObserverToken = std::uint64_t;

    virtual ~Application() = default;

    virtual ActivationPolicy activationPolicy() const = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    // True while one of the application's windows has the keyboard, or a
    // person has just asked for the application (a launch of it).
    virtual bool isActive() const = 0;
    virtual bool isHidden() const = 0;
    virtual std::vector<WindowInfo> windows() const = 0;
    // The window that has the keyboard, and the application's modal window
    // (present while a modal dialog runs); 0 when there is none.
    virtual WindowId keyWindow() const = 0;
    virtual WindowId mainWindow() const = 0;

    // Registers a handler for one notification; it stays until removed.
    virtual ObserverToken observe(AppEvent event, std::function<void()> handler) = 0;
    virtual void removeObserver(ObserverToken token) = 0;

    // Whether the Option (Alt) modifier is held at this moment.
    virtual bool optionKeyHeld() const = 0;

    // An application-wide key-down monitor (one; a later call replaces it).
    // The monitor answers true to consume the event.
    virtual void setKeyMonitor(std::function<bool(const KeyDown&)> monitor) = 0;

    // Window primitives for the window commands; a WindowId of 0 is no window.
    // The application's modal window while a modal dialog runs.
    virtual WindowId modalWindow() const = 0;
    // The window has a close button.
    virtual bool isClosable(WindowId w) const = 0;
    // The window's kind supplies its own close command (it closes even
    // without a close button).
    virtual bool overridesPerformClose(WindowId w) const = 0;
    // The window this one is attached to as a sheet, or 0.
    virtual WindowId sheetParent(WindowId w) const = 0;
    virtual bool isPopover(WindowId w) const = 0;
    virtual bool isVisible(WindowId w) const = 0;
    // The window's close command, as its close button would do it (the
    // window's delegate may still refuse).
    virtual void performClose(WindowId w) = 0;
    // True when the window's delegate was asked and refused to close.
    virtual bool delegateRefusesClose(WindowId w) = 0;
    // Takes the keyboard focus away from every view; false when one keeps it.
    virtual bool clearFirstResponder(WindowId w) = 0;
    // Closes the window at once.
    virtual void closeNow(WindowId w) = 0;
    // Sends cancel through the responder chain; true when something handled it.
    virtual bool sendCancel(WindowId w) = 0;
    virtual void endSheet(WindowId parent, WindowId sheet, int returnCode) = 0;
    virtual void orderOut(WindowId w) = 0;
    // Clicks the window's enabled Escape-key button; false when it has none.
    virtual bool clickEscapeButton(WindowId w) = 0;

    // The normal terminate path: asks the delegate, then ends the loop after
    // its will-terminate. Nothing happens when the delegate refuses.
    virtual void terminate() = 0;
};

} // namespace platform
