/*
 * Stops calls that would take the keyboard focus during command-line runs, and reports them.
 * Arming stores the launch's arguments and sets a veto at the activation hook point; the veto
 * judges an event, trips when there is a message, and returns whether the call is to be stopped.
 * The trip action can be replaced: the default ends the process, while the built-in check puts in
 * a recorder, so that several trips can be seen in one run, and restores the earlier action at the
 * end.
 */
#include "app/support/SelftestFocusGuard.h"

#include "app/support/Brand.h"
#include "platform/window/ActivationHooks.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

using platform::activation::Call;
using platform::activation::Event;

namespace SelftestFocusGuard {
namespace {

std::mutex gMutex;
std::string gDetail;

void defaultTrip(const std::string& message) {
    std::fprintf(stderr,
                 "FOCUS GRAB: %s. A build selftest must never take the focus of whoever is at this computer "
                 "(SelftestFocusGuard).\n",
                 message.c_str());
    // _Exit need not flush streams and runs no destructors or exit handlers, so all output is
    // flushed first.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

TripAction& tripAction() {
    static TripAction action = defaultTrip;
    return action;
}

// What an event tells the guard: a message to trip with, and whether the call
// is stopped. Reports after the fact cannot be stopped, only named.
struct Verdict {
    std::string message; // empty: nothing to report
    bool stop = false;
};

// Message and stop flag are separate: WillBecomeActive and DidBecomeActive trip but are let
// through, while unhiding gives neither.
Verdict judge(const Event& event, const std::string& detail) {
    switch (event.call) {
    case Call::AppActivate:
        return {detail + " activated the application (ignoring other apps)", true};
    case Call::AppActivateNoArgs:
        return {detail + " activated the application", true};
    case Call::MakeKeyAndOrderFront:
        return {detail + " made a window key and took the keyboard focus", true};
    case Call::RunningAppActivate:
        return {detail + " asked " + (event.appName.empty() ? std::string("an app") : event.appName) +
                    " to activate",
                true};
    case Call::WillBecomeActive:
    case Call::DidBecomeActive:
        return {detail + " made " + product() + " the active app", false};
    case Call::WindowBecameKey:
        if (!event.nonActivatingPanel) return {};
        return {detail + " made a non-activating panel the key window (it takes typing without activating)", false};
    case Call::AppUnhide:
    case Call::OrderFrontRegardless:
        return {}; // shows a window without taking the keys
    }
    return {};
}

} // namespace

bool requested() {
    const char* value = std::getenv("VK_SELFTEST_FOCUS_GUARD");
    return value && std::string(value) == "1";
}

std::string product() {
    std::string name = Brand::current().name;
    return name.empty() ? "the app" : name;
}

std::string detail() {
    std::lock_guard lock(gMutex);
    return gDetail;
}

// No flag is kept here: the presence of a veto at the hook point is the state.
bool armed() { return platform::activation::hasVeto(); }

// Calling an empty std::function throws, so an empty action is turned into the default.
void setOnTrip(TripAction action) { tripAction() = action ? std::move(action) : TripAction(defaultTrip); }
TripAction onTrip() { return tripAction(); }
void trip(const std::string& message) { tripAction()(message); }

void armIfRequested(const std::vector<std::string>& args) {
    if (!requested()) return;
    bool dash = false;
    // Argument 0 does not count. rfind with position 0 tests for a prefix only, so "a--b" does not
    // match.
    for (size_t i = 1; i < args.size(); ++i) dash = dash || args[i].rfind("--", 0) == 0;
    if (!dash) return;
    std::string joined;
    // {"quillmar", "--x", "y"} gives "--x y".
    for (size_t i = 1; i < args.size(); ++i) joined += (i > 1 ? " " : "") + args[i];
    arm(joined);
}

void arm(const std::string& detailText) {
    disarm();
    {
        // The lock ends with this block: a trip action run from the end of arm may call detail(),
        // which takes the same non-recursive mutex.
        std::lock_guard lock(gMutex);
        gDetail = detailText;
    }
    platform::activation::setVeto([](const Event& event) {
        Verdict verdict = judge(event, detail());
        // The default action does not return from here; the stop flag counts only when a replaced
        // action lets the process go on.
        if (!verdict.message.empty()) trip(verdict.message);
        return verdict.stop;
    });
    // An activation from before the veto was set has not been judged, so the present state is
    // asked for once.
    if (platform::activation::applicationIsActive()) trip(detailText + " was already the active app when the guard armed");
}

void disarm() { platform::activation::setVeto(nullptr); }

int selftest(const std::function<void(const std::string&)>& print) {
    auto say = [&](const std::string& line) {
        if (print) print(line);
        else std::printf("%s\n", line.c_str());
    };
    std::vector<std::string> recorded;
    TripAction previous = onTrip();
    // The recorder refers to a local vector, so the earlier action must be back in place before
    // this function returns.
    setOnTrip([&](const std::string& message) { recorded.push_back(message); });
    bool allPassed = true;
    auto check = [&](bool passed, const std::string& label) {
        say(std::string("  ") + (passed ? "ok  " : "FAIL") + "  " + label);
        allPassed = allPassed && passed;
    };
    // Runs the call through the hook point; true when it went ahead.
    auto call = [](Event event) { return platform::activation::willRun(event); };
    auto oneMessageStopped = [&](Event event) {
        recorded.clear();
        bool wentAhead = call(std::move(event));
        // Both are needed: a call stopped without a report fails, and so does one reported twice.
        return recorded.size() == 1 && !wentAhead;
    };
    Event panel{Call::WindowBecameKey};
    panel.nonActivatingPanel = true;
    Event other{Call::RunningAppActivate};
    other.appName = "a decoy app";

    disarm();
    check(requested(), "the build sets VK_SELFTEST_FOCUS_GUARD=1 for this run (else the arming rules go untested)");
    call({Call::DidBecomeActive});
    check(recorded.empty(), "inert control: unarmed, an activation notice is not reported");
    armIfRequested({"quillmar"});
    check(!armed(), "a real launch (no -- argument) is never armed, even with the flag set");
    armIfRequested({"quillmar", "--selftest-decoy"});
    check(armed(), "a -- run with the flag set is armed");
    call({Call::DidBecomeActive});
    // The list has not been cleared since the start, so a trip during arming would make the count
    // 2 and fail this check.
    check(recorded.size() == 1 && recorded[0].find("--selftest-decoy") != std::string::npos,
          "decoy: an activation notice is caught and named");
    check(oneMessageStopped({Call::AppActivate, true}),
          "decoy: activating the application (ignoring other apps) is stopped before it reaches the display");
    check(oneMessageStopped({Call::MakeKeyAndOrderFront}),
          "decoy: making a window key (present and take the focus) is stopped");
    check(oneMessageStopped(other), "decoy: asking another application to activate is stopped");
    recorded.clear();
    call(panel);
    // Only the report is checked: judge lets this event go ahead, so oneMessageStopped would fail
    // here.
    check(recorded.size() == 1, "decoy: a non-activating panel becoming key is caught");
    recorded.clear();
    call({Call::WindowBecameKey});
    check(recorded.empty(), "control: an ordinary window becoming key in an inactive app is not a grab");
    disarm();
    recorded.clear();
    call({Call::DidBecomeActive});
    check(recorded.empty(), "disarmed again, nothing is reported (the control can tell the two apart)");

    setOnTrip(previous);
    disarm();
    say(allPassed ? "focus guard: a selftest that takes focus fails the build" : "focus guard: BROKEN");
    return allPassed ? 0 : 1;
}

void decoy(const std::function<bool()>& activate) {
    bool wentThrough = activate ? activate() : platform::activation::willRun({Call::AppActivate, true});
    if (wentThrough) {
        std::fprintf(stderr, "focus guard decoy: activate was NOT intercepted\n");
        std::fflush(nullptr);
        std::_Exit(1);
    }
    // Stopped: an armed guard has already ended the process unless its trip
    // action was replaced.
    std::fflush(nullptr);
    // Same status as the default trip, so whoever started the process sees 97 either way.
    std::_Exit(exitCode);
}

} // namespace SelftestFocusGuard
