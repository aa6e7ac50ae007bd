#pragma once
// The one place through which every call that brings the application or one
// of its windows to the front passes. The window layer (platform/gtk) calls
// willRun() first thing in each such call and skips the call when it answers
// false, tells whether the application is active, and reports when the
// application or one of its windows took the focus. A diagnostic (the
// activation trace) may watch all of it; beside it, a veto (the self-test
// focus guard) may stop the calls.
#include <functional>
#include <string>

namespace platform::activation {

enum class Call {
    AppActivate,          // activate the application (with or without ignoring other apps)
    AppActivateNoArgs,    // activate the application, the plain form
    AppUnhide,            // unhide the application
    MakeKeyAndOrderFront, // make a window key and bring it to the front
    OrderFrontRegardless, // bring a window to the front whatever is active
    RunningAppActivate,   // activate a running application with option bits
    WillBecomeActive,     // the application is about to become active
    DidBecomeActive,      // the application became active (reported after the fact)
    WindowBecameKey,      // one of its windows took the keyboard focus (after the fact)
};

struct Event {
    Call call = Call::AppActivateNoArgs;
    bool ignoringOtherApps = false;  // AppActivate
    unsigned long long options = 0;  // RunningAppActivate
    std::string appName;             // RunningAppActivate: the other application, when known
    bool nonActivatingPanel = false; // WindowBecameKey: a window that should never take typing
};

using Observer = std::function<void(const Event&)>;
// Answers true to stop a call; it sees every event, the reports included.
using Veto = std::function<bool(const Event&)>;

// Sets the one observer (empty removes it). Set once at launch, before windows exist.
void setObserver(Observer observer);
// Sets the one veto (empty removes it).
void setVeto(Veto veto);
bool hasVeto();
// Called by the window layer before it runs the call, and with the reports;
// runs the observer, then the veto, on the calling thread. False: the call
// must not happen. Cheap when neither is set.
bool willRun(const Event& event);

// While one lives, the calls that bring the application or one of its
// windows to the front are skipped (the observer still sees them): work the
// person did not just ask for, such as a slow download finishing, opens
// without taking them away from what they are doing. Main thread only.
class QuietScope {
public:
    QuietScope();
    ~QuietScope();
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;
};

// Whether the application is active (one of its windows has the focus). The
// window layer supplies the answer; without one the application is inactive.
// Main thread only.
void setActiveQuery(std::function<bool()> query);
bool applicationIsActive();

} // namespace platform::activation
