#pragma once
// The desktop as the update experience's in-use test sees it: whether the
// application is in front of the person, and when that may have changed. The
// toolkit side implements it (app/update/ui/GtkUpdateDesktop) and hands it to
// VKUpdateExperience::setDesktop at launch; tests hand in a fake. Every member
// is called on the main thread only.
#include <functional>

class VKUpdateDesktop {
public:
    virtual ~VKUpdateDesktop() = default;

    // True once an application object exists whose windows can be read. Until
    // then the in-use snapshot keeps whatever value it had.
    virtual bool hasApplication() const = 0;
    // True while one of the application's windows has the keyboard.
    virtual bool applicationActive() const = 0;
    // True while one of the application's document windows is in view:
    // visible, mapped, not minimised, decorated, neither a panel nor the
    // update card's window.
    virtual bool documentWindowShown() const = 0;

    struct Events {
        // Activation moved, or a window was shown, hidden, minimised,
        // restored, added or closed.
        std::function<void()> changed;
        // The application became active (stands for a `changed` too).
        std::function<void()> becameActive;
        // The launch is over; once, never from inside observe().
        std::function<void()> finishedLaunching;
    };
    // Starts reporting to `events`; a second call replaces them. Reporting
    // ends when the desktop is destroyed.
    virtual void observe(Events events) = 0;
};
