#pragma once
// Other applications on the desktop, as far as the display lets us see them:
// which one is in front, which one owns the frontmost window by stacking
// order, and handing the focus to one. On a display that hides other
// applications' windows (Wayland) nothing is seen and nothing is handed.
// The GTK build's implementation lives in platform/gtk (X11FrontApps); tests
// use qmtest::FakeFrontApps. Main thread only.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct FrontApp {
    long pid = 0;             // the owning process
    std::string name;         // its program name, "" when unknown
    std::uint64_t window = 0; // the top-level window it was seen by
    friend bool operator==(const FrontApp&, const FrontApp&) = default;
};

class FrontApps {
public:
    virtual ~FrontApps() = default;
    // The application of the active window (else of the window with the
    // input focus); none when nothing is reported.
    virtual std::optional<FrontApp> frontmost() const = 0;
    // The owner of the frontmost visible window of another process, wider and
    // taller than one pixel, by stacking order; none when none passes or the
    // order cannot be read.
    virtual std::optional<FrontApp> frontByWindowOrder() const = 0;
    // Its process still runs / its window is minimised or unmapped.
    virtual bool isRunning(const FrontApp& app) const = 0;
    virtual bool isHidden(const FrontApp& app) const = 0;
    // Gives the application's window the focus: an activation request to the
    // window manager, else a raise and focus of our own.
    virtual void activate(const FrontApp& app) = 0;
    // Seconds since one of our windows last got a button press; none when
    // none did.
    virtual std::optional<double> secondsSinceClick() const = 0;
};

} // namespace platform
