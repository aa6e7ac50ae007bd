#pragma once
// The one place through which every call that brings the application or one
// of its windows to the front passes. The window layer (platform/gtk) calls
// willRun() first thing in each such call, and tells whether the application
// is active; a diagnostic (the activation trace) may watch them.
#include <functional>

namespace platform::activation {

enum class Call {
    AppActivate,          // activate the application (with or without ignoring other apps)
    AppActivateNoArgs,    // activate the application, the plain form
    AppUnhide,            // unhide the application
    MakeKeyAndOrderFront, // make a window key and bring it to the front
    OrderFrontRegardless, // bring a window to the front whatever is active
    RunningAppActivate,   // activate a running application with option bits
    WillBecomeActive,     // the application is about to become active
};

struct Event {
    Call call = Call::AppActivateNoArgs;
    bool ignoringOtherApps = false;  // AppActivate
    unsigned long long options = 0;  // RunningAppActivate
};

using Observer = std::function<void(const Event&)>;

// Sets the one observer (empty removes it). Set once at launch, before windows exist.
void setObserver(Observer observer);
// Called by the window layer before it runs the call; runs the observer on
// the calling thread. Cheap when no observer is set.
void willRun(const Event& event);

// Whether the application is active (one of its windows has the focus). The
// window layer supplies the answer; without one the application is inactive.
// Main thread only.
void setActiveQuery(std::function<bool()> query);
bool applicationIsActive();

} // namespace platform::activation
