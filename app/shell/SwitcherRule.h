#pragma once
// Keeps the activation policy in line with the windows that are open: the
// application is a windowed program while at least one counted window exists
// and lives in its status item otherwise. Also the gate that lets a reopen
// request that arrives while the application is not active open a window only
// when a person activates the application soon after.
#include "platform/Application.h"
#include "platform/Clock.h"

#include <functional>

class SwitcherRule {
public:
    // The process's rule, bound to the application given to bind().
    static SwitcherRule& shared();

    // The application the rule acts on (the program entry binds the real one;
    // tests bind a fake). Rebinding forgets the previous registrations.
    void bind(platform::Application* app);

    // Starts watching (first call only) and applies the rule (every call).
    void start();
    // Sets the policy the rule asks for. Does nothing while the application
    // is hidden.
    void apply();
    // Visible or miniaturized windows with a title bar that are not panels.
    int openWindowCount() const;
    // Switches to the regular policy ahead of a window being shown; never to
    // accessory, never activates anything.
    void raiseForWindow();

    // Hooks; by default regular is allowed and never forced.
    std::function<bool()> forceRegular = [] { return false; };
    std::function<bool()> allowRegular = [] { return true; };

    bool watching() const { return watching_; }

private:
    platform::Application* app_ = nullptr;
    bool watching_ = false;
};

namespace ReopenPersonGate {

// The time a person has to activate the application after a background reopen.
inline constexpr double window = 1.5;

// Runs `action` now when the application is active; otherwise once, at the
// first activation within `window` seconds, or never (then the system log
// gets "Quillmar: background reopen, no window"). Main thread only.
void whenPerson(platform::Application& app, std::function<void()> action);

} // namespace ReopenPersonGate
