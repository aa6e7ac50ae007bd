/*
 * Drives the application delegate from launch to quit on a fake application and virtual time. A
 * test usually sets the fake's state, calls launch(), moves the dispatcher forward and then looks
 * at two logs: the steps the delegate noted itself, and the calls that reached the recording
 * services. The two differ on purpose, since a step can run and decide not to call its service.
 * Delayed work waits until a test advances the clock. The updater, the permission wizard, the menu
 * kit and the stored defaults are process-wide, so the fixture and the tests reset state there
 * that would otherwise leak into the next test.
 */
#include "app/shell/AppDelegate.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/update/VKUpdate.h"
#include "app/update/VKUpdateSwap.h"
#include "platform/Bundle.h"
#include "app/support/DemoProfile.h"
#include "app/support/ProcessValues.h"
#include "app/shell/SwitcherRule.h"
#include "app/support/ConfigDocument.h"
#include "platform/Defaults.h"
#include "app/notices/QMMenuKit.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeSecretStore.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"
#include "platform/testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>

using platform::AppEvent;
using Step = AppDelegate::Step;

namespace {

// Services that note the calls the assertions need; everything else keeps
// the defaults.
struct DelegateRecordingServices : ShellServices {
    std::vector<std::string> calls;
    // Answers the question whether the app was moved to another machine. It is read during launch,
    // so a test sets it beforehand.
    bool movedMachine = false;
    std::vector<std::string> unsaved;
    bool confirmQuit = false;
    std::string ownPairCode;
    std::optional<std::string> published;

    bool reconnectPresentIfMoved() override { return movedMachine; }
    std::vector<std::string> updateStatusLines;
    void setUpdateStatusLine(const std::string& title) override { updateStatusLines.push_back(title); }
    void installUpdateDesktop() override { calls.push_back("installUpdateDesktop"); }
    // True means that something displays the status item, and a background launch can then wait
    // for a person to activate the app. Tests of the other case clear it before launch.
    bool trayHost = true;
    bool statusItemShown() override { return trayHost; }
    void permissionCheckQuietly(double settle) override {
        // std::to_string writes a double with six decimals, so a settle time of 1.5 is recorded as
        // "1.500000" and has to be matched in that form.
        calls.push_back("checkQuietly " + std::to_string(settle));
    }
    void permissionWizardPresentIfNeeded(double) override { calls.push_back("wizard"); }
    // Reports success but adds nothing to the delegate's window list, so later checks still find
    // that list as the test left it.
    bool openWelcomeWindow() override {
        calls.push_back("welcome");
        return true;
    }
    void showNotice(const std::string& title, const std::string& body, const std::string& id) override {
        calls.push_back("notice " + id + ": " + title + " / " + body);
    }
    // The two forms are separate strings, and called() compares whole strings, so a forced renewal
    // does not pass for an ordinary one.
    void accountRenewIfDue(bool force) override { calls.push_back(force ? "renew forced" : "renew"); }
    void writeOpenTabs(bool clean, bool discard) override {
        calls.push_back(std::string("writeOpenTabs clean=") + (clean ? "1" : "0") +
                        " discard=" + (discard ? "1" : "0"));
    }
    std::vector<std::string> tabsWithUnsavedChanges() override { return unsaved; }
    // Records that the question was put and gives the answer set in confirmQuit, which is a
    // refusal unless a test changes it.
    bool confirmQuitLosingChanges(const std::vector<std::string>&) override {
        calls.push_back("ask quit");
        return confirmQuit;
    }
    void auditReaderThemes(const std::string& reason) override { calls.push_back("audit " + reason); }
    std::string pairCode() override { return ownPairCode; }
    // Makes a code appear during the read of the beacon: pairCode() is empty before beaconRead()
    // and returns "MINE-0001" after it.
    bool makeOwnCodeOnRead = false;
    std::optional<std::string> beaconRead() override {
        if (makeOwnCodeOnRead) ownPairCode = "MINE-0001";
        return published;
    }
    void beaconPublish(const std::string& code) override { calls.push_back("publish " + code); }
    void reloadSettingsPanelIfOpen() override { calls.push_back("reload settings"); }
    // These two do nothing and record nothing here. Their steps can still be checked in the
    // delegate's own log.
    void migrateLegacySupportDir() override {}
    void logLaunchReady() override {}
    // An empty list counts as not handled. No window is created for the paths, which the
    // activation policy test relies on.
    bool routeOpenPaths(const std::vector<std::string>& paths) override {
        calls.push_back("route " + std::to_string(paths.size()));
        return !paths.empty();
    }
};

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        setProcessValues(); // the entry sets them before any delegate exists
        // The key outlives a delegate because it is a stored default. Left over from another test,
        // it would remove the privacy notice from the launch steps.
        platform::Defaults::standard().remove(AppDelegate::privacyNoteKey);
        setProcessArguments({"quillmar"});
        // The launch test checks that the delegate installs the window commands, so they must not
        // be left installed from before.
        VKWindowCommands::uninstallForTesting();
        SwitcherRule::shared().bind(&app);
        services = std::make_shared<DelegateRecordingServices>();
        delegate = std::make_shared<AppDelegate>(app, services);
        // A plain pointer that does not keep the delegate alive. app.terminate() asks and informs
        // the delegate through it.
        app.delegate = delegate.get();
    }
    void TearDown() override {
        // The shared rule was bound to this fixture's application, so the binding is dropped
        // before that object is destroyed.
        SwitcherRule::shared().bind(nullptr);
        VKWindowCommands::uninstallForTesting();
    }
    // Runs both launch callbacks back to back without turning the main loop. Posted and delayed
    // steps are therefore still waiting when it returns, and the test chooses when they run.
    void launch() {
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& s : delegate->steps()) out.push_back(s.name);
        return out;
    }
    // Looks in the delegate's own step log. A name there shows that the step was reached, not that
    // its service was called: "welcome step" can be present while called("welcome") is false.
    bool ran(const std::string& name) const {
        auto n = names();
        return std::find(n.begin(), n.end(), name) != n.end();
    }
    // Looks in the services' log for an exact match of the whole text, including arguments.
    bool called(const std::string& call) const {
        return std::find(services->calls.begin(), services->calls.end(), call) != services->calls.end();
    }

    // A null value leaves the variable unset during the test, so switches in the developer's own
    // environment cannot change the launch. As the first members they are destroyed last, after
    // the fixture has let go of the delegate.
    qmtest::ScopedEnv noTest{"QMR_TEST", nullptr};
    qmtest::ScopedEnv noDemo{"QMR_DEMO", nullptr};
    qmtest::ScopedEnv noSweepNow{"QMR_VERSIONS_SWEEP_NOW", nullptr};
    qmtest::ScopedEnv noRenewNow{"QMR_RENEW_NOW", nullptr};
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    qmtest::FakeApplication app;
    std::shared_ptr<DelegateRecordingServices> services;
    std::shared_ptr<AppDelegate> delegate;
};

} // namespace

TEST_F(AppDelegateTest, LaunchRunsEveryStepInOrderAndTheDelayedStepsOnTime) {
    // An inactive application would hold the welcome and the wizard back until its first
    // activation, and their steps would be missing from the timed list below.
    app.active = true;
    launch();
    // The number is the virtual time of the step in seconds. These steps all run inside the two
    // launch callbacks, so they carry 0. A name starting with "schedule" marks the arming of a
    // timer, whose work appears later under another name.
    const std::vector<Step> immediate = {
        {"StallLedger.start", 0},
        {"VKWindowCommands.install", 0},
        {"TouchReady.install", 0},
        {"QmrActivationTrace.installIfAsked", 0},
        {"armBackgroundLaunchHandback", 0},
        {"migrateLegacySupportDir", 0},
        {"loadClosedTabs", 0},
        {"applyAppearance", 0},
        {"QuillmarNotice.wireOnce", 0},
        {"QmrShareWatch.start", 0},
        {"VKNotice.listen", 0},
        {"observe system appearance", 0},
        {"scheduleNightFlip", 0},
        {"observe wake", 0},
        {"applyAppIcon", 0},
        {"Stats.noteSession", 0},
        {"HistoryStore.migrateRecentsIfNeeded", 0},
        {"rebuildMenu", 0},
        {"updateMenuBar", 0},
        {"services provider", 0},
        {"restoreOpenTabsIfRelaunch", 0},
        {"QmrPermissions.configure", 0},
        {"QmrReconnect.configure", 0},
        {"QmrReconnect.presentIfMoved", 0},
        {"VKLossNotice.onLossMarkChanged", 0},
        {"VKPermissionWizard.checkQuietly", 0},
        {"startPermissionRecheck", 0},
        {"observe activation", 0},
        {"maybeFirstRunFDA", 0},
        {"schedule permission wizard", 0},
        {"schedule welcome", 0},
        {"observe document menu", 0},
        {"ReaderWarmer.schedulePrime", 0},
        {"schedule account renewal", 0},
        {"schedule version-store sweep", 0},
        {"setupAutoUpdate", 0},
        {"setupFeedback", 0},
        {"Feedback.refreshRewards", 0},
        {"AgentBridge.start", 0},
        {"schedule privacy notice", 0},
        {"startSignApplyHarnessIfAsked", 0},
        {"startTimelineHarnessIfAsked", 0},
        {"schedule pairing beacon", 0},
    };
    EXPECT_EQ(delegate->steps(), immediate);
    EXPECT_TRUE(VKWindowCommands::installed());

    // The first main-loop turn after the launch method returns.
    dispatcher->runUntilIdle();
    std::vector<Step> expected = immediate;
    // These were posted to the main loop and not delayed. Running the loop until idle does not
    // move the clock, so their time is still 0.
    for (const char* s : {"StallLedger.markLaunched", "pairing beacon", "QmrTiming.logLaunchReady"})
        expected.push_back({s, 0});
    EXPECT_EQ(delegate->steps(), expected);

    // One second past the longest delay, the version-store sweep at 30, so that all the timers
    // armed at launch have fired.
    dispatcher->advance(platform::seconds(31));
    // Welcome and wizard have two entries at the same time: one for the step being reached and one
    // for its decision to show something. A launch with a reason not to show them logs just the
    // first.
    for (const Step& s : std::vector<Step>{{"welcome step", 0.35},
                                           {"welcome window", 0.35},
                                           {"permission wizard step", 1.6},
                                           {"VKPermissionWizard.presentIfNeeded", 1.6},
                                           {"ReaderWarmer.prime", 2.5},
                                           {"QmrAccount.renewIfDue", 4.0},
                                           {"QmrAccountLibrary.reconcile", 4.0},
                                           {"privacy notice", 6.0},
                                           {"sweepVersionStore", 30.0}})
        expected.push_back(s);
    auto steps = delegate->steps();
    // The loop below indexes expected by the positions in steps, so a difference in length has to
    // end the test here.
    ASSERT_EQ(steps.size(), expected.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].name, expected[i].name);
        // Delays such as 0.35 are not exact in binary, so the times are compared with a tolerance
        // and not with the vector equality used for the zeros above.
        EXPECT_NEAR(steps[i].at, expected[i].at, 1e-6) << steps[i].name;
    }
    EXPECT_TRUE(called("checkQuietly 1.500000"));
    EXPECT_TRUE(called("renew forced") == false && called("renew"));
    EXPECT_TRUE(called("notice privacy-2026-10-09: Our privacy policy has a new version / It now "
                       "describes sign-in, library sync, sharing and Quillmar AI, and the choices "
                       "you have. Read it at quillmar.app/privacy."));
}

TEST_F(AppDelegateTest, TerminationRunsInOrderAndOptionDiscardsTheWindows) {
    launch();
    app.terminate();
    auto n = names();
    // The last five entries also prove that nothing is logged after the history flush. The open
    // tabs are written first, ahead of the pending update install.
    std::vector<std::string> tail(n.end() - 5, n.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"writeOpenTabs", "AgentBridge.stop",
                                              "VKUpdate.installPendingOnQuitIfAny",
                                              "StallLedger.flushNow", "HistoryStore.flushNow"}));
    EXPECT_TRUE(called("writeOpenTabs clean=1 discard=0"));
    EXPECT_TRUE(app.terminated);

    // Option held when the quit was asked for, released by will-terminate.
    services->calls.clear();
    app.optionHeld = true;
    // The two callbacks are called by hand because app.terminate() would run them in one go,
    // leaving no moment to release the key. The discard flag in the write shows that the first
    // callback remembered it.
    EXPECT_TRUE(delegate->applicationShouldTerminate());
    app.optionHeld = false;
    delegate->applicationWillTerminate();
    EXPECT_TRUE(called("writeOpenTabs clean=1 discard=1"));
    // The app goes on running without windows, since it can still be reached through its status
    // item.
    EXPECT_TRUE(delegate->applicationShouldTerminateAfterLastWindowClosed() == false);
}

TEST_F(AppDelegateTest, QuitWithUnsavedChangesAsksAndKeepsRunningUnlessConfirmed) {
    launch();
    services->unsaved = {"Contract.docx"};
    app.terminate();
    EXPECT_FALSE(app.terminated);
    EXPECT_TRUE(called("ask quit"));
    // A refused quit stops before the first termination step, so the saved tabs are left alone and
    // the app can simply carry on.
    EXPECT_FALSE(ran("writeOpenTabs"));

    services->confirmQuit = true;
    // The earlier refusal is not remembered: the second attempt asks again and gets the new
    // answer.
    app.terminate();
    EXPECT_TRUE(app.terminated);
    EXPECT_TRUE(ran("writeOpenTabs"));

    // Nothing unsaved: no question.
    services->calls.clear();
    services->unsaved.clear();
    EXPECT_TRUE(delegate->applicationShouldTerminate());
    EXPECT_FALSE(called("ask quit"));
}

TEST_F(AppDelegateTest, APermissionRestartsQuitReportsWhetherTheAppReallyEnds) {
    launch();
    // Fills the static terminateApp handler, whose result tells the wizard whether the app is
    // really ending.
    delegate->wirePermissionRestartQuit();
    ASSERT_TRUE(VKPermissionWizard::terminateApp);
    // Live work holds the restart back without a question.
    VKPermissionWizard::liveWorkHolds = [] { return true; };
    EXPECT_FALSE(VKPermissionWizard::terminateApp());
    EXPECT_FALSE(called("ask quit"));
    // Removed so that the next refusal can come from the question alone.
    VKPermissionWizard::liveWorkHolds = {};
    // The person refuses the quit: the app stays, and the wizard hears so.
    services->unsaved = {"Contract.docx"};
    EXPECT_FALSE(VKPermissionWizard::terminateApp());
    EXPECT_TRUE(called("ask quit"));
    EXPECT_FALSE(app.terminated);
    services->confirmQuit = true;
    EXPECT_TRUE(VKPermissionWizard::terminateApp());
    EXPECT_TRUE(app.terminated);
    // Once the delegate is gone the quit is refused.
    delegate.reset();
    EXPECT_FALSE(VKPermissionWizard::terminateApp());
    VKPermissionWizard::terminateApp = {};
}

TEST_F(AppDelegateTest, TheUpdaterIsWiredAtLaunchAndAQuitForAnUpdateCanBeRefused) {
    // Cleared first, so that finding it set after the launch proves that this launch set it.
    VKUpdate::presentConfirm = nullptr;
    launch();
    EXPECT_EQ(VKUpdate::appKey, AppDelegate::updateFeedKeyFor(platform::Bundle::identifier()));
    EXPECT_EQ(VKUpdate::checkInterval, 900);
    EXPECT_TRUE(VKUpdate::presentConfirm) << "the kit's dialogs ask";
    EXPECT_TRUE(called("installUpdateDesktop"));

    // Status texts retitle the menus' status line.
    VKUpdate::status("up to date");
    // The status text reaches the menus on a later turn of the main loop, so the loop has to run
    // before the line can be checked.
    dispatcher->runUntilIdle();
    EXPECT_EQ(services->updateStatusLines, std::vector<std::string>{"Updates: on · up to date"});

    // The updater's quit is the ordinary one: unsaved changes can refuse it.
    services->unsaved = {"Contract.docx"};
    ASSERT_TRUE(VKUpdate::requestQuit);
    // Goes through the same question as an ordinary quit: with unsaved work and no consent the
    // result is false and the update waits.
    EXPECT_FALSE(VKUpdate::requestQuit());
    EXPECT_FALSE(app.terminated);
    services->confirmQuit = true;
    EXPECT_TRUE(VKUpdate::requestQuit());
    EXPECT_TRUE(app.terminated);
    EXPECT_TRUE(ran("VKUpdate.installPendingOnQuitIfAny"));

    // Once the delegate is gone its handlers do nothing.
    delegate.reset();
    VKUpdate::status("later");
    dispatcher->runUntilIdle();
    // The count is still the one line from before, so the late status text was dropped along with
    // the delegate.
    EXPECT_EQ(services->updateStatusLines.size(), 1u);
    EXPECT_FALSE(VKUpdate::requestQuit());
    // These are static and were changed by the launch, so they are put back by hand for the tests
    // that follow.
    VKUpdate::appKey.clear();
    VKUpdate::checkInterval = 21600;
}

TEST_F(AppDelegateTest, AnOpenAtLaunchSuppressesTheWelcomeAndTheWizard) {
    app.active = true;
    launch();
    delegate->applicationOpenPaths({"/docs/a.pdf"});
    EXPECT_TRUE(delegate->didOpen);
    EXPECT_TRUE(delegate->choseUsAt.has_value());
    EXPECT_EQ(app.policy, platform::ActivationPolicy::regular) << "raised ahead of the window";
    // Two seconds cover the welcome at 0.35 and the wizard at 1.6. Both timers still fire, and the
    // earlier open makes them show nothing.
    dispatcher->advance(platform::seconds(2));
    EXPECT_TRUE(ran("welcome step"));
    EXPECT_FALSE(called("welcome"));
    EXPECT_FALSE(called("wizard"));
    // No window came up: the rule brings the policy back down.
    EXPECT_EQ(app.policy, platform::ActivationPolicy::accessory);
}

TEST_F(AppDelegateTest, AnOpenWindowSuppressesTheWelcome) {
    app.active = true;
    launch();
    // The null entry counts as a window here, so no real review window has to be built.
    delegate->windows.push_back(nullptr); // a review window came up
    dispatcher->advance(platform::seconds(1));
    EXPECT_FALSE(called("welcome"));
}

TEST_F(AppDelegateTest, BackgroundLaunchWaitsForTheFirstActivation) {
    launch();
    // Five seconds pass the times of the welcome, the wizard and the renewal at 4.0. The first two
    // are held for the activation, and the renewal is already over before the calls are cleared
    // below.
    dispatcher->advance(platform::seconds(5));
    EXPECT_FALSE(called("welcome"));
    EXPECT_FALSE(called("wizard"));
    app.active = true;
    app.post(AppEvent::appBecameActive);
    // The second activation proves that the held welcome and wizard are used up by the first, as
    // each is counted once.
    app.post(AppEvent::appBecameActive);
    EXPECT_EQ(std::count(services->calls.begin(), services->calls.end(), "welcome"), 1);
    EXPECT_EQ(std::count(services->calls.begin(), services->calls.end(), "wizard"), 1);

    // Each activation refreshes, and audits the readers one second later.
    services->calls.clear();
    app.post(AppEvent::appBecameActive);
    // The audit is due at 1.0 after the activation: nothing at 0.99, done at 1.01.
    dispatcher->advance(platform::seconds(0.99));
    EXPECT_FALSE(called("audit app came forward"));
    dispatcher->advance(platform::seconds(0.02));
    EXPECT_TRUE(called("audit app came forward"));
    // The launch's own renewal ran before the calls were cleared, so this one comes from the
    // activation.
    EXPECT_TRUE(called("renew"));
}

TEST_F(AppDelegateTest, WithoutATrayHostABackgroundLaunchShowsTheWelcomeAtOnce) {
    // Nothing shows the status item, so nothing would ever activate us.
    services->trayHost = false;
    launch();
    // The two advances bracket the welcome's delay of 0.35: nothing at 0.3, shown by 0.4.
    dispatcher->advance(platform::seconds(0.3));
    EXPECT_FALSE(called("welcome"));
    dispatcher->advance(platform::seconds(0.1));
    EXPECT_EQ(std::count(services->calls.begin(), services->calls.end(), "welcome"), 1);
    // A later activation does not bring a second one.
    app.active = true;
    app.post(AppEvent::appBecameActive);
    EXPECT_EQ(std::count(services->calls.begin(), services->calls.end(), "welcome"), 1);
}

TEST_F(AppDelegateTest, WithoutATrayHostARestoredTabStillSuppressesTheWelcome) {
    services->trayHost = false;
    launch();
    delegate->windows.push_back(nullptr); // a restored tab came up
    dispatcher->advance(platform::seconds(1));
    EXPECT_FALSE(called("welcome"));
}

TEST_F(AppDelegateTest, ABackgroundLaunchThatOpensBeforeActivationShowsNoWelcome) {
    launch();
    dispatcher->advance(platform::seconds(2));
    // Opening a document before the first activation cancels what was held for it, so the
    // activation brings up neither window.
    delegate->applicationOpenPaths({"/docs/a.pdf"});
    app.post(AppEvent::appBecameActive);
    EXPECT_FALSE(called("welcome"));
    EXPECT_FALSE(called("wizard"));
}

TEST_F(AppDelegateTest, AMoveToAnotherMachineSkipsThePermissionChecks) {
    app.active = true;
    services->movedMachine = true;
    launch();
    // Three seconds go past the wizard's 1.6. The step is reached and logged, and it leaves the
    // wizard closed because of the move.
    dispatcher->advance(platform::seconds(3));
    EXPECT_TRUE(delegate->tookTheMove);
    EXPECT_FALSE(ran("VKPermissionWizard.checkQuietly"));
    EXPECT_TRUE(ran("permission wizard step"));
    EXPECT_FALSE(called("wizard"));
}

TEST_F(AppDelegateTest, PrivacyNoticeIsShownOncePerUserAndNeverInATestLaunch) {
    {
        qmtest::ScopedEnv test("QMR_TEST", "1");
        launch();
        dispatcher->advance(platform::seconds(7));
        EXPECT_FALSE(ran("privacy notice"));
        // A test launch must not set the key either, or the person would miss the notice at the
        // next real launch.
        EXPECT_FALSE(platform::Defaults::standard().boolValue(AppDelegate::privacyNoteKey));
    }
    // Recorded at once, so a quit before it shows does not bring it back.
    auto second = std::make_shared<AppDelegate>(app, services);
    second->applicationWillFinishLaunching();
    second->applicationDidFinishLaunching();
    // The key is set during the launch, well before the notice is due at 6.0.
    EXPECT_TRUE(platform::Defaults::standard().boolValue(AppDelegate::privacyNoteKey));
    // Destroyed before its notice is due, like an app that was quit early. The third delegate
    // finds the key set and logs no such step.
    second.reset();
    dispatcher->advance(platform::seconds(7));

    auto third = std::make_shared<AppDelegate>(app, services);
    third->applicationWillFinishLaunching();
    third->applicationDidFinishLaunching();
    dispatcher->advance(platform::seconds(7));
    for (const auto& s : third->steps()) EXPECT_NE(s.name, "privacy notice");
}

TEST_F(AppDelegateTest, EnvironmentSwitchesAndTheDemoProfile) {
    qmtest::ScopedEnv sweep("QMR_VERSIONS_SWEEP_NOW", "1");
    qmtest::ScopedEnv renew("QMR_RENEW_NOW", "1");
    qmtest::ScopedEnv demo("QMR_DEMO", "legal");
    launch();
    // The demo profile leaves the share watch out of the launch steps.
    EXPECT_FALSE(ran("QmrShareWatch.start"));
    // The switch brings the sweep forward: it has run by 2.01 and not at the usual 30.
    dispatcher->advance(platform::seconds(2.01));
    EXPECT_TRUE(ran("sweepVersionStore"));
    // The total is now 4.01, just past the renewal at 4.0, which the switch turns into a forced
    // one.
    dispatcher->advance(platform::seconds(2));
    EXPECT_TRUE(called("renew forced"));
}

TEST_F(AppDelegateTest, PairingBeaconPublishesOrJoinsAndSkipsTestLaunches) {
    services->ownPairCode = "ABCD-1234";
    launch();
    // The beacon step is posted by the launch and runs on the first turn, not inside the
    // callbacks.
    dispatcher->runUntilIdle();
    EXPECT_TRUE(called("publish ABCD-1234"));

    // No code here, one published: the person is asked; the code goes to the
    // secret store only when they agree, and never into the configuration.
    auto secrets = qmtest::FakeSecretStore::install();
    services->ownPairCode.clear();
    services->published = "WXYZ-9876";
    // Refusal has to come first. Neither the secret store nor the recorded calls are cleared
    // between the rounds, so a code stored by an earlier agreement would fail the checks for the
    // refusal.
    for (bool agree : {false, true}) {
        int asked = 0;
        // The hook is static and captures the loop's locals by reference, so it is replaced in
        // each round and removed after the loop.
        QMMenuKit::runModal = [&](const VKDialogContent&, const VKMenuStyle&, void*) {
            ++asked;
            return agree ? VKDialogResult::confirmed(std::nullopt) : VKDialogResult{};
        };
        auto joiner = std::make_shared<AppDelegate>(app, services);
        joiner->applicationWillFinishLaunching();
        joiner->applicationDidFinishLaunching();
        dispatcher->runUntilIdle();
        EXPECT_EQ(asked, 1);
        EXPECT_FALSE(loadConfig().contains("pair_code"));
        auto items = secrets->items();
        auto stored = items.find({"com.lumevaro.quillmar.pairing", "pair_code"});
        // The code is found in the store exactly when the person agreed, which covers both rounds
        // with one check.
        EXPECT_EQ(stored != items.end() && stored->second == "WXYZ-9876", agree);
        EXPECT_EQ(called("reload settings"), agree);
    }
    QMMenuKit::runModal = nullptr;

    // A code made here between the read and the adoption wins: nobody is asked.
    services->calls.clear();
    // Own code is empty when the step starts and "MINE-0001" once the read returns "WXYZ-9876".
    // The delegate therefore has to look at its own code again after the read. The calls were
    // cleared above because the agreed round left a "reload settings" there.
    services->makeOwnCodeOnRead = true;
    auto raced = std::make_shared<AppDelegate>(app, services);
    raced->applicationWillFinishLaunching();
    raced->applicationDidFinishLaunching();
    dispatcher->runUntilIdle();
    EXPECT_FALSE(called("reload settings"));
    services->makeOwnCodeOnRead = false;
    services->ownPairCode.clear();

    // Holds to the end of the test. A code is still published, so it is the test switch that keeps
    // the beacon step from being scheduled.
    qmtest::ScopedEnv test("QMR_TEST", "1");
    auto tested = std::make_shared<AppDelegate>(app, services);
    tested->applicationWillFinishLaunching();
    tested->applicationDidFinishLaunching();
    dispatcher->runUntilIdle();
    for (const auto& s : tested->steps()) EXPECT_NE(s.name, "pairing beacon");
}

TEST_F(AppDelegateTest, Reopen) {
    delegate->windows.push_back(nullptr); // the launch's own welcome step stays out of the way
    launch();
    dispatcher->advance(platform::seconds(10));
    // The launch timers have passed by now, so emptying the list cannot bring the launch's welcome
    // back.
    delegate->windows.clear();
    services->calls.clear();

    // With windows visible only the stamp changes.
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(true));
    EXPECT_TRUE(delegate->choseUsAt.has_value());
    EXPECT_FALSE(called("welcome"));

    // With none, while inactive: a welcome window once a person activates.
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    EXPECT_FALSE(called("welcome"));
    dispatcher->advance(platform::seconds(1));
    app.post(AppEvent::appBecameActive);
    EXPECT_EQ(std::count(services->calls.begin(), services->calls.end(), "welcome"), 1);
    EXPECT_EQ(app.policy, platform::ActivationPolicy::regular);

    // While active: at once.
    services->calls.clear();
    app.active = true;
    // The clock is not moved here, so the welcome must open inside the call itself.
    delegate->applicationShouldHandleReopen(false);
    EXPECT_TRUE(called("welcome"));
}

TEST_F(AppDelegateTest, DelayedStepsOfAGoneDelegateDoNothing) {
    app.active = true;
    launch();
    auto weak = std::weak_ptr<AppDelegate>(delegate);
    // The application holds a plain pointer, so it is cleared before the delegate is destroyed.
    app.delegate = nullptr;
    delegate.reset();
    // Timers and observers are still registered at this point. The expired pointer shows that none
    // of them owns the delegate, so they have to check that it still exists before they act.
    EXPECT_TRUE(weak.expired());
    // Passes the last launch delay at 30, so the leftover timers come due, and the activation
    // after it reaches the leftover observers.
    dispatcher->advance(platform::seconds(31));
    app.post(AppEvent::appBecameActive);
    EXPECT_FALSE(called("welcome"));
    EXPECT_FALSE(called("wizard"));
}
