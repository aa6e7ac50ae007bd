/*
 * Checks the guard that keeps a self-test launch from taking the focus. Once armed, by the
 * environment variable together with a "--" argument or by a direct call to arm, it judges the
 * events passed to platform::activation::willRun, whose result says whether a call goes ahead.
 * What it objects to is reported through a replaceable trip action, and the fixture puts in one
 * that collects the texts. Guard, trip action, observer, active query and variable belong to the
 * whole process, so TearDown resets them after each test.
 */
#include "app/support/SelftestFocusGuard.h"
#include "platform/window/ActivationHooks.h"

#include <gtest/gtest.h>

#include <cstdlib>

using platform::activation::Call;
using platform::activation::Event;

namespace {

// Records trips instead of ending the process; leaves the guard disarmed.
class FocusGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        SelftestFocusGuard::setOnTrip([this](const std::string& m) { trips.push_back(m); });
    }
    void TearDown() override {
        // The guard is disarmed before its recording action is removed, so no event can meet an
        // armed guard without the recorder. The action refers to this fixture and must not outlive
        // it.
        SelftestFocusGuard::disarm();
        SelftestFocusGuard::setOnTrip(nullptr);
        platform::activation::setActiveQuery(nullptr);
        platform::activation::setObserver(nullptr);
        ::unsetenv("VK_SELFTEST_FOCUS_GUARD");
    }
    std::vector<std::string> trips;
};

} // namespace

TEST_F(FocusGuardTest, OnlyTheValueOneArmsAndOnlyForADashArgumentAfterArgumentZero) {
    struct Case {
        const char* value;
        std::vector<std::string> args;
        bool armed;
    };
    // The argument may stand anywhere after the program name, as the first case shows, but needs
    // two dashes, so "-x" does not count. The value is compared as a whole: " 1" with its blank
    // does not arm.
    const Case cases[] = {
        {"1", {"quillmar", "file.pdf", "--selftest-notice"}, true},
        {"1", {"--quillmar"}, false},
        {"1", {"--quillmar", "file.pdf"}, false},
        {"1", {"quillmar", "-x"}, false},
        {"true", {"quillmar", "--selftest-notice"}, false},
        {"yes", {"quillmar", "--selftest-notice"}, false},
        {" 1", {"quillmar", "--selftest-notice"}, false},
        {nullptr, {"quillmar", "--selftest-notice"}, false},
    };
    for (const auto& c : cases) {
        if (c.value) ::setenv("VK_SELFTEST_FOCUS_GUARD", c.value, 1);
        else ::unsetenv("VK_SELFTEST_FOCUS_GUARD");
        // Without this the guard armed by the first case would still be armed in the cases that
        // expect it off.
        SelftestFocusGuard::disarm();
        SelftestFocusGuard::armIfRequested(c.args);
        EXPECT_EQ(SelftestFocusGuard::armed(), c.armed) << (c.value ? c.value : "(unset)") << " " << c.args.back();
    }
    ::setenv("VK_SELFTEST_FOCUS_GUARD", "1", 1);
    SelftestFocusGuard::armIfRequested({"quillmar", "a.pdf", "--notice-shot", "out"});
    // The detail is made of all arguments after the program name, joined by blanks, the file name
    // included.
    EXPECT_EQ(SelftestFocusGuard::detail(), "a.pdf --notice-shot out");
    EXPECT_TRUE(trips.empty());
}

TEST_F(FocusGuardTest, AnArmedGuardStopsActivationsAndNamesTheLaunch) {
    // The trace keeps watching beside the guard, stopped calls included.
    std::vector<Call> traced;
    platform::activation::setObserver([&](const Event& e) { traced.push_back(e.call); });
    SelftestFocusGuard::arm("--selftest-x");

    Event other{Call::RunningAppActivate};
    other.appName = "Editor";
    Event unnamed{Call::RunningAppActivate};
    Event panel{Call::WindowBecameKey};
    panel.nonActivatingPanel = true;
    // Going ahead and tripping are separate answers. The five requests at the top are stopped and
    // reported; DidBecomeActive and a non-activating panel that becomes key go ahead and are
    // reported all the same; the last two go ahead without a report.
    struct Case {
        Event event;
        bool goesAhead;
        std::string trip; // empty: none
    };
    const Case cases[] = {
        {{Call::AppActivate, true}, false, "--selftest-x activated the application (ignoring other apps)"},
        {{Call::AppActivateNoArgs}, false, "--selftest-x activated the application"},
        {{Call::MakeKeyAndOrderFront}, false, "--selftest-x made a window key and took the keyboard focus"},
        {other, false, "--selftest-x asked Editor to activate"},
        {unnamed, false, "--selftest-x asked an app to activate"},
        {{Call::DidBecomeActive}, true, "--selftest-x made " + SelftestFocusGuard::product() + " the active app"},
        {panel, true, "--selftest-x made a non-activating panel the key window (it takes typing without activating)"},
        {{Call::WindowBecameKey}, true, ""},
        {{Call::OrderFrontRegardless}, true, ""},
    };
    for (const auto& c : cases) {
        trips.clear();
        EXPECT_EQ(platform::activation::willRun(c.event), c.goesAhead) << int(c.event.call);
        EXPECT_EQ(trips, c.trip.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.trip});
    }
    EXPECT_EQ(traced.size(), std::size(cases));

    // Arming twice leaves one guard; disarmed, everything goes ahead unreported.
    SelftestFocusGuard::arm("--again");
    trips.clear();
    // The flag is left out here and the report still says "ignoring other apps", so an Event has
    // it set unless told otherwise. The single entry also shows that the second arm replaced the
    // first text.
    platform::activation::willRun({Call::AppActivate});
    EXPECT_EQ(trips, std::vector<std::string>{"--again activated the application (ignoring other apps)"});
    SelftestFocusGuard::disarm();
    trips.clear();
    EXPECT_TRUE(platform::activation::willRun({Call::AppActivate}));
    EXPECT_TRUE(trips.empty());
}

TEST_F(FocusGuardTest, ArmingWhileAlreadyActiveTripsAtOnce) {
    // The query has to be in place before arm, which asks it once at that moment.
    platform::activation::setActiveQuery([] { return true; });
    SelftestFocusGuard::arm("--selftest-y");
    EXPECT_EQ(trips, std::vector<std::string>{"--selftest-y was already the active app when the guard armed"});
}

TEST_F(FocusGuardTest, TheSelftestPassesWithTheVariableAndIsBrokenWithout) {
    for (bool withVariable : {true, false}) {
        if (withVariable) ::setenv("VK_SELFTEST_FOCUS_GUARD", "1", 1);
        else ::unsetenv("VK_SELFTEST_FOCUS_GUARD");
        std::vector<std::string> lines;
        int status = SelftestFocusGuard::selftest([&](const std::string& l) { lines.push_back(l); });
        // Eleven checks and a closing verdict, the same number with and without the variable.
        ASSERT_EQ(lines.size(), 12u);
        int oks = 0;
        // The verdict in the last line is left out of the count. rfind from position 0 tests
        // whether the line begins with the mark.
        for (size_t i = 0; i + 1 < lines.size(); ++i) oks += lines[i].rfind("  ok    ", 0) == 0;
        if (withVariable) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(oks, 11);
            EXPECT_EQ(lines.back(), "focus guard: a selftest that takes focus fails the build");
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(oks, 4) << "the inert controls still pass";
            EXPECT_EQ(lines.back(), "focus guard: BROKEN");
        }
        EXPECT_FALSE(SelftestFocusGuard::armed()) << "the self-test leaves the guard disarmed";
        trips.clear();
        // Calling trip directly works on a disarmed guard and so shows which action is in place:
        // the text must reach this fixture's list again.
        SelftestFocusGuard::trip("after");
        EXPECT_EQ(trips, std::vector<std::string>{"after"}) << "the self-test restores the trip action";
    }
}
