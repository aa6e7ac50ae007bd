/*
 * Exercises the rule that switches an application between regular and accessory by its open
 * windows, and the gate that holds a reopen action until the application becomes active. The
 * fixture binds the shared rule to a fake application and a dispatcher with manual time. A test
 * edits the fake's window list, then calls the rule directly or posts an event and lets the
 * dispatcher run. A posted event changes no policy until the dispatcher has run, so the order of
 * these steps matters.
 */
#include "app/shell/SwitcherRule.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

using platform::ActivationPolicy;
using platform::AppEvent;
using platform::WindowInfo;

namespace {

WindowInfo docWindow(platform::WindowId id) { return {id, true, false, true, false}; }

class SwitcherRuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        app.policy = ActivationPolicy::accessory;
        rule().bind(&app);
        // The rule is one shared object that outlives each test, so both hooks are set again here;
        // otherwise hooks changed by one test would steer the next.
        rule().forceRegular = [] { return false; };
        rule().allowRegular = [] { return true; };
    }
    // The fake application dies with the fixture while the shared rule lives on, so the rule must
    // let go of it.
    void TearDown() override { rule().bind(nullptr); }
    static SwitcherRule& rule() { return SwitcherRule::shared(); }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    qmtest::FakeApplication app;
};

} // namespace

TEST_F(SwitcherRuleTest, CountsOnlyVisibleOrMiniaturizedTitledNonPanelWindows) {
    struct Case {
        WindowInfo window;
        int counted;
    };
    const Case cases[] = {
        {{1, true, false, true, false}, 1},  // a document window
        {{1, false, true, true, false}, 1},  // miniaturized still counts
        {{1, false, false, true, false}, 0}, // hidden
        {{1, true, false, false, false}, 0}, // no title bar
        {{1, true, false, true, true}, 0},   // a panel (notice card, popup)
    };
    for (const auto& c : cases) {
        // The policy carries over from case to case: the first two raise it to regular, and the
        // hidden window then has to bring it back to accessory.
        app.windowList = {c.window};
        EXPECT_EQ(rule().openWindowCount(), c.counted);
        rule().apply();
        EXPECT_EQ(app.policy, c.counted ? ActivationPolicy::regular : ActivationPolicy::accessory);
    }
}

TEST_F(SwitcherRuleTest, ClosingTheLastWindowTurnsAccessoryOnTheNextMainQueueTurn) {
    app.windowList = {docWindow(1)};
    rule().start();
    EXPECT_EQ(app.policy, ActivationPolicy::regular);

    app.windowList.clear();
    app.post(AppEvent::windowWillClose);
    EXPECT_EQ(app.policy, ActivationPolicy::regular) << "not applied inside the notification";
    dispatcher->runUntilIdle();
    EXPECT_EQ(app.policy, ActivationPolicy::accessory);

    app.windowList = {docWindow(2)};
    app.post(AppEvent::windowBecameKey);
    dispatcher->runUntilIdle();
    EXPECT_EQ(app.policy, ActivationPolicy::regular);
}

TEST_F(SwitcherRuleTest, HiddenApplicationKeepsItsPolicyUntilUnhidden) {
    rule().start();
    // Hidden only after start, so the observers are in place and the event does reach the rule.
    app.hidden = true;
    app.windowList = {docWindow(1)};
    app.post(AppEvent::windowBecameMain);
    dispatcher->runUntilIdle();
    EXPECT_EQ(app.policy, ActivationPolicy::accessory);
    app.hidden = false;
    app.post(AppEvent::appUnhidden);
    dispatcher->runUntilIdle();
    EXPECT_EQ(app.policy, ActivationPolicy::regular);
}

TEST_F(SwitcherRuleTest, SecondStartRegistersNothingNewAndOnlyApplies) {
    rule().start();
    size_t observers = app.observerCount(AppEvent::windowWillClose);
    EXPECT_EQ(observers, 1u);
    // No event is posted and the dispatcher never runs here, so only the second start can have
    // raised the policy.
    app.windowList = {docWindow(1)};
    rule().start();
    EXPECT_EQ(app.observerCount(AppEvent::windowWillClose), observers);
    EXPECT_EQ(app.policy, ActivationPolicy::regular);
}

TEST_F(SwitcherRuleTest, RaiseForWindowOnlyEverRaisesAndHooksDecide) {
    rule().raiseForWindow();
    EXPECT_EQ(app.policy, ActivationPolicy::regular);
    app.policyChanges.clear();
    rule().raiseForWindow();
    EXPECT_TRUE(app.policyChanges.empty()) << "already regular: no change";

    // With no window counted, apply would go to accessory; this hook alone keeps it regular.
    rule().forceRegular = [] { return true; };
    rule().apply();
    EXPECT_EQ(app.policy, ActivationPolicy::regular) << "forced regular with no window";

    // forceRegular still returns true, so this shows that a refusal from allowRegular wins over
    // it, for apply and for raiseForWindow alike.
    rule().allowRegular = [] { return false; };
    rule().apply();
    EXPECT_EQ(app.policy, ActivationPolicy::accessory);
    rule().raiseForWindow();
    EXPECT_EQ(app.policy, ActivationPolicy::accessory);
}

TEST_F(SwitcherRuleTest, ReopenGateRunsAtOnceWhenActive) {
    app.active = true;
    int runs = 0;
    ReopenPersonGate::whenPerson(app, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(app.observerCount(AppEvent::appBecameActive), 0u);
}

TEST_F(SwitcherRuleTest, ReopenGateRunsOnceOnActivationWithinTheWindow) {
    int runs = 0;
    ReopenPersonGate::whenPerson(app, [&] { ++runs; });
    dispatcher->advance(platform::seconds(1.0));
    EXPECT_EQ(runs, 0);
    app.post(AppEvent::appBecameActive);
    // The second activation must find no observer left, and the further second takes the clock to
    // 2.0 s, past the gate's limit, without another run.
    app.post(AppEvent::appBecameActive);
    dispatcher->advance(platform::seconds(1.0));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(app.observerCount(AppEvent::appBecameActive), 0u);
}

TEST_F(SwitcherRuleTest, ReopenGateDropsTheActionAfterTheWindow) {
    int runs = 0;
    ReopenPersonGate::whenPerson(app, [&] { ++runs; });
    // 1.49 s is still inside the limit and 1.49 + 0.02 = 1.51 s is past it, so the observer must
    // go between the two, even when no activation comes.
    dispatcher->advance(platform::seconds(1.49));
    EXPECT_EQ(app.observerCount(AppEvent::appBecameActive), 1u);
    dispatcher->advance(platform::seconds(0.02));
    EXPECT_EQ(app.observerCount(AppEvent::appBecameActive), 0u);
    app.post(AppEvent::appBecameActive);
    EXPECT_EQ(runs, 0);
}
