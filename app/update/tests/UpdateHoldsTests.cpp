// The install holds: the courtesy rule and its presence readings, the check's
// hold decisions over a loopback feed, the held retry on a manual clock,
// install now, install on quit, the self-tests, and a quit refused while a
// real swap shim waits.
#include "app/update/VKUpdateHolds.h"
#include "app/update/VKUpdatePresence.h"
#include "app/update/VKUpdateSwap.h"
#include "app/update/tests/UpdateTestSupport.h"

#include "platform/Paths.h"
#include "platform/testing/FakeShareHost.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

extern char **environ;

namespace {

using namespace qmupdatetest;
using VKUpdate::HeldRetry;

// The two hold messages, both for version 1.3, which is what holdPending and the scripted feed
// offer. The check shows the first when the must-not-install hook reports live work, and the
// second when only the courtesy rule holds the install.
const std::string kStatusHolding = "v1.3 ready. Holding while this computer is in use";
const std::string kStatusCourtesy = "v1.3 ready. Installs on its own when you're not using the app";

// The arguments of one swapAndRelaunch call, kept for assertions instead of being acted on. An
// attempt is recorded even when the hook answers with an error, so counts include failed starts.
struct SwapCall {
    fs::path staged;
    bool relaunch;
    bool foreground;
    std::string mark;
};

// Base fixture for the hold tests. SetUp installs the real courtesy rule and the real retry but
// replaces the swap with a recorder, so a test arranges a hold through the global hooks, drives
// time through the dispatcher, and then reads swaps, the pending state and the log. The hooks are
// process-wide, which is why they are set at the start and restored at the end of each test.
class UpdateHoldsTest : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        VKUpdate::resetHoldsForTesting();
        // The real rule and the real arming function go back in because tests such as RetryPaths
        // swap the courtesy hook for their own.
        VKUpdate::courtesyHolds = VKUpdate::courtesyRuleHolds;
        VKUpdate::armLiveWorkRetry = VKUpdate::armHeldRetry;
        VKUpdate::confirmInstall = VKUpdate::askToInstall;
        // Seconds between held retries. The tests step the manual clock by exactly this much, so
        // changing it breaks their 299 + 1 and 300 second advances.
        VKUpdate::liveWorkRetryInterval = 300;
        // The app counts as not in use by default, so the courtesy rule does not hold until a test
        // asks for it.
        VKUpdate::shouldDeferInstall = [] { return false; };
        VKUpdate::idleSecondsReader = nullptr;
        VKUpdate::displayInhibitedReader = nullptr;
        // Only a path at this point. Tests with the recording swap compare it and need no files
        // there, while the quit fixture writes a real bundle under it.
        staged = scratch / "work/quillmar";
        VKUpdate::swapAndRelaunch =
            [this](const fs::path &from, bool relaunch, bool foreground,
                   const std::string &mark) -> std::optional<VKUpdate::Error> {
            swaps.push_back({from, relaunch, foreground, mark});
            // With nothing queued the swap reports a successful start. Otherwise each call uses up
            // one entry, and a queued nullopt is also a start, so {boom, boom, nullopt} means
            // fail, fail, start.
            if (swapErrors.empty())
                return std::nullopt;
            std::optional<VKUpdate::Error> answer = swapErrors.front();
            swapErrors.pop_front();
            return answer;
        };
    }

    void TearDown() override {
        UpdateTest::TearDown();
        VKUpdate::resetHoldsForTesting();
        VKUpdate::courtesyHolds = VKUpdate::courtesyRuleHolds;
        VKUpdate::armLiveWorkRetry = VKUpdate::armHeldRetry;
        VKUpdate::confirmInstall = VKUpdate::askToInstall;
        VKUpdate::shouldDeferInstall = [] { return false; };
        VKUpdate::idleSecondsReader = nullptr;
        VKUpdate::displayInhibitedReader = nullptr;
        // The quit fixture's hook captures the fixture itself, so it must not stay installed once
        // the test object is gone.
        VKUpdate::requestQuit = nullptr;
    }

    // Puts an update on hold directly, without running a check. The notes are there so a later
    // test can see that the whole record returns after a refused quit, not just its version.
    void holdPending(const std::string &version = "1.3") {
        VKUpdate::Appcast cast;
        cast.version = version;
        cast.build = 130;
        cast.notes = "Faster";
        VKUpdate::hold(staged, cast);
    }

    // The app in use and the person at the keyboard 10 s ago.
    static void personAtTheKeyboard() {
        // Both halves are needed: the in-use hook must say yes and the presence must be recent.
        // Ten seconds is under the 900 second limit for a free display, so the real rule holds.
        VKUpdate::shouldDeferInstall = [] { return true; };
        VKUpdate::setTestPresence(std::make_pair(10.0, false));
    }

    // Drains the dispatcher first, so statuses still queued are included, then copies the list
    // under its lock. Draining does not move the manual clock: an armed retry is still armed
    // afterwards.
    std::vector<std::string> statuses() {
        dispatcher->runUntilIdle();
        std::lock_guard lock(record->mutex);
        return record->statuses;
    }

    fs::path staged;
    std::vector<SwapCall> swaps;
    // Answers for the coming swap calls, taken from the front.
    std::deque<std::optional<VKUpdate::Error>> swapErrors;
};

// ---- The rules ----

TEST(UpdateHoldsRule, HeldRetryDecision) {
    // The rows show the precedence. Nothing pending, or auto install off, means stop whether or
    // not something holds. Only with an update pending and auto install on does the hold choose
    // between wait and install.
    struct Case {
        bool pending, autoInstall, holds;
        HeldRetry expected;
    };
    const Case cases[] = {
        {false, false, false, HeldRetry::stop},  {false, true, false, HeldRetry::stop},
        {false, true, true, HeldRetry::stop},    {true, false, false, HeldRetry::stop},
        {true, false, true, HeldRetry::stop},    {true, true, true, HeldRetry::wait},
        {true, true, false, HeldRetry::install},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VKUpdate::heldRetry(c.pending, c.autoInstall, c.holds), c.expected)
            << c.pending << c.autoInstall << c.holds;
}

// Pins the limits on both sides: with the display free the hold ends at 900 seconds idle, with the
// display held awake at 3600. A reading that cannot be had falls on the side of holding.
TEST_F(UpdateHoldsTest, CourtesyRuleAndItsPresenceReadings) {
    using Pair = std::optional<std::pair<double, bool>>;
    // A comparison with NaN is false, so a plain "idle < 900" would release the install. The row
    // using this value shows it is read as 0 instead, which holds.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        bool silent;
        bool inUse;
        Pair presence;
        bool idleReaderSet;
        std::optional<double> idle;
        bool inhibitReaderSet;
        std::optional<bool> inhibited;
        bool holds;
    };
    // The presence rows set idle to 0 in the live reader, so 900 seconds giving no hold proves the
    // set presence was used. The inhibitor rows use 1000 seconds because it lies between the
    // limits: a free display would release the install at 1000, so holding shows that the missing
    // answer counted as held.
    const Case cases[] = {
        {"presence 899 s, display free", false, true, std::make_pair(899.0, false), true, 0.0, true,
         false, true},
        {"presence 900 s, display free", false, true, std::make_pair(900.0, false), true, 0.0, true,
         false, false},
        {"presence 3599 s, display held", false, true, std::make_pair(3599.0, true), true, 0.0,
         true, false, true},
        {"presence 3600 s, display held", false, true, std::make_pair(3600.0, true), true, 0.0,
         true, false, false},
        {"presence wins over the live readings", false, true, std::make_pair(5000.0, false), true,
         0.0, true, true, false},
        {"idle 899 s read, display free", false, true, {}, true, 899.0, true, false, true},
        {"idle 900 s read, display free", false, true, {}, true, 900.0, true, false, false},
        {"idle 3599 s read, display held", false, true, {}, true, 3599.0, true, true, true},
        {"idle 3600 s read, display held", false, true, {}, true, 3600.0, true, true, false},
        {"no idle reader: read as 0", false, true, {}, false, {}, true, false, true},
        {"idle unreadable: read as 0", false, true, {}, true, {}, true, false, true},
        {"idle negative: read as 0", false, true, {}, true, -40.0, true, false, true},
        {"idle not a number: read as 0", false, true, {}, true, nan, true, false, true},
        {"inhibitors unreadable count as held", false, true, {}, true, 1000.0, true, {}, true},
        {"no inhibitor reader counts as held", false, true, {}, true, 1000.0, false, {}, true},
        {"not in use: no hold", false, false, {}, true, 0.0, true, true, false},
        {"silent installs: no hold", true, true, {}, true, 0.0, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VKUpdate::setSilentWhenActive(c.silent);
        // Copied into locals and captured by value, so the hooks carry the row's values
        // themselves.
        bool inUse = c.inUse;
        VKUpdate::shouldDeferInstall = [inUse] { return inUse; };
        // An empty presence removes the override, and the rule then falls back to the two live
        // readers.
        VKUpdate::setTestPresence(c.presence);
        std::optional<double> idle = c.idle;
        std::optional<bool> inhibited = c.inhibited;
        // Cleared on each round so a row without a reader does not inherit the one before. No
        // reader at all and a reader that returns nothing are separate cases in the table.
        VKUpdate::idleSecondsReader = nullptr;
        if (c.idleReaderSet)
            VKUpdate::idleSecondsReader = [idle] { return idle; };
        VKUpdate::displayInhibitedReader = nullptr;
        if (c.inhibitReaderSet)
            VKUpdate::displayInhibitedReader = [inhibited] { return inhibited; };
        EXPECT_EQ(VKUpdate::courtesyRuleHolds(), c.holds);
    }
    // Zero seconds idle with the display held would hold if the app were in use, and silent
    // installs are off, so the missing hook is the only thing left that can release it.
    VKUpdate::shouldDeferInstall = nullptr;
    VKUpdate::setSilentWhenActive(false);
    VKUpdate::setTestPresence(std::make_pair(0.0, true));
    EXPECT_FALSE(VKUpdate::courtesyRuleHolds()) << "an unset in-use hook never holds";
}

TEST(UpdateHoldsSelftest, PresenceFixturesPassAndCatchAWrongRule) {
    // The self-test returns one line for each fixture the rule gets wrong, so an empty list is a
    // pass. Feeding it wrong rules proves that the fixtures can fail.
    EXPECT_EQ(VKUpdate::courtesySelftest(), std::vector<std::string>{});
    // A rule that ignores a display held awake loses the film-or-call fixture.
    auto ignoresDisplay = [](double idle, bool) { return idle < 900; };
    // Forty minutes is 2400 seconds. This rule computes 2400 < 900, says nobody is there, and so
    // misses the hold the fixture wants.
    EXPECT_EQ(VKUpdate::courtesySelftest(ignoresDisplay),
              std::vector<std::string>{"courtesy: untouched 40 minutes while a film or call holds "
                                       "the display awake: wanted someone there (hold)"});
    // A rule that always sees someone can fail only the fixtures that expect nobody, so the count
    // of three is the number of those.
    auto alwaysThere = [](double, bool) { return true; };
    EXPECT_EQ(VKUpdate::courtesySelftest(alwaysThere).size(), 3u);
}

TEST(UpdateHoldsSelftest, LocationFixturesPassAndCatchAWrongRule) {
    // Failure lines come in two kinds: a control is a location that should be accepted but was
    // refused, and a decoy is one that should be refused but was accepted.
    EXPECT_EQ(VKUpdate::locationSelftest(), std::vector<std::string>{});

    const auto refusesAll = [](const std::string &, const std::string &, const std::string &) {
        return false;
    };
    // Refusing everything must fail the controls alone, so this is the full list of them, in
    // order. Adding a control to the self-test means adding its line here.
    EXPECT_EQ(VKUpdate::locationSelftest(refusesAll),
              (std::vector<std::string>{
                  "control: refused to update the installed copy at ~/.local/opt/quillmar",
                  "control: refused to update the installed copy at /opt/quillmar",
                  "control: refused to update the installed copy at ~/apps/quillmar (~/apps "
                  "links to ~/.local/opt)"}));

    const auto acceptsAll = [](const std::string &, const std::string &, const std::string &) {
        return true;
    };
    std::vector<std::string> decoys = VKUpdate::locationSelftest(acceptsAll);
    // The list is one decoy shorter when the effective user is root, so the test passes under
    // either kind of account.
    EXPECT_EQ(decoys.size(), ::geteuid() == 0 ? 9u : 10u);
    // Searching backwards from position 0 can match only at the start, which makes this a
    // starts-with test.
    for (const std::string &line : decoys)
        EXPECT_EQ(line.rfind("decoy: would swap an update over ", 0), 0u) << line;
    // Whole lines are compared, so each path must appear exactly. "/opt-old/quillmar" and
    // "~/.local/opt backup/quillmar" begin with the letters of an accepted folder, and would slip
    // past a rule that compared plain string prefixes.
    for (const char *path : {"/", "/usr", "~/.local", "/opt-old/quillmar",
                             "~/.local/opt backup/quillmar", "~/Downloads/quillmar"})
        EXPECT_NE(std::find(decoys.begin(), decoys.end(),
                            std::string("decoy: would swap an update over ") + path),
                  decoys.end())
            << path;

    // The real rule with the real /opt in place of the fixtures' own.
    const auto realOpt = [](const std::string &root, const std::string &home, const std::string &) {
        // The third argument, the fixtures' own opt folder, is dropped here, so the rule uses its
        // default for it.
        return VKUpdate::installsInPlace(root, home);
    };
    // Just one control fails. The two under the home folder depend on the home argument, which is
    // still passed, and no decoy gets through.
    EXPECT_EQ(
        VKUpdate::locationSelftest(realOpt),
        std::vector<std::string>{"control: refused to update the installed copy at /opt/quillmar"});
}

// ---- The check's hold decisions, with the real courtesy rule and retry ----

class UpdateHoldsCheckTest : public UpdateHoldsTest {
protected:
    void SetUp() override {
        UpdateHoldsTest::SetUp();
        // The host starts after the base fixture is ready and is destroyed before the base is torn
        // down.
        host = std::make_unique<qmtest::FakeShareHost>();
        host->script("quillmar/appcast.json",
                     qmtest::FakeShareHost::Answer{
                         .status = 200,
                         .contentType = "application/json",
                         .body = R"({"version": "1.3", "build": 130, "url": )"
                                 R"("https://share.quillmar.test/f/quillmar/q.zip", "sha256": ")" +
                                 std::string(64, 'b') + "\"}"});
        // The download is skipped and the staged path returned, so the address and the made-up
        // digest in the feed are not used. Each check goes from a parsed feed straight to the hold
        // decision.
        VKUpdate::downloadAndVerify = [this](const VKUpdate::Appcast &) {
            return std::variant<fs::path, VKUpdate::Error>(staged);
        };
    }

    void TearDown() override {
        host.reset();
        UpdateHoldsTest::TearDown();
    }

    std::unique_ptr<qmtest::FakeShareHost> host;
};

// Runs whole checks and compares everything a person or the retry would notice. Auto install off
// leaves the update ready with no retry. Live work holds even with silent installs, which drop the
// card, while the courtesy hold gives way to silent installs. A person's check asks first unless
// installs are silent.
TEST_F(UpdateHoldsCheckTest, WhichHoldAppliesToWhichCheck) {
    const std::string down = "downloading v1.3\u2026";
    const std::string ready = "v1.3 ready to install";
    const std::string installing = "installing v1.3\u2026";
    struct Case {
        const char *name;
        bool interactive;
        bool silent;
        bool autoInstallOff;
        bool liveWork;
        bool atKeyboard;
        bool answersYes;
        // Expected statuses in order, then whether the confirm question was put, whether the
        // pending card was shown, whether a retry was armed, and whether a swap started.
        std::vector<std::string> statuses;
        bool asked;
        bool cardShown;
        bool armed;
        bool swapped;
    };
    const Case cases[] = {
        {"background, auto install off",
         false,
         false,
         true,
         true,
         true,
         false,
         {down, ready},
         false,
         true,
         false,
         false},
        {"background, live work, silent installs",
         false,
         true,
         false,
         true,
         false,
         false,
         {down, kStatusHolding},
         false,
         false,
         true,
         false},
        {"background, live work",
         false,
         false,
         false,
         true,
         false,
         false,
         {down, kStatusHolding},
         false,
         true,
         true,
         false},
        {"background, person at the keyboard",
         false,
         false,
         false,
         false,
         true,
         false,
         {down, kStatusCourtesy},
         false,
         true,
         true,
         false},
        {"background, at the keyboard, silent installs",
         false,
         true,
         false,
         false,
         true,
         false,
         {down, installing},
         false,
         false,
         false,
         true},
        {"person asks, live work: asked anyway",
         true,
         false,
         false,
         true,
         true,
         false,
         {down, ready},
         true,
         true,
         false,
         false},
        {"person asks, at the keyboard, says yes",
         true,
         false,
         false,
         false,
         true,
         true,
         {down, installing},
         true,
         false,
         false,
         true},
        {"person asks with silent installs, live work",
         true,
         true,
         false,
         true,
         false,
         false,
         {down, kStatusHolding},
         false,
         false,
         true,
         false},
        {"person asks with silent installs, at the keyboard",
         true,
         true,
         false,
         false,
         true,
         false,
         {down, installing},
         false,
         false,
         false,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the stored settings brings auto install back to its default, which is on.
        // Without this the first row's "off" would carry into the rest.
        for (const char *key : kAllUpdateKeys)
            VKUpdate::defaults().remove(key);
        VKUpdate::resetPendingForTesting();
        VKUpdate::resetHoldsForTesting();
        record->statuses.clear();
        record->pending.clear();
        swaps.clear();
        VKUpdate::setSilentWhenActive(c.silent);
        if (c.autoInstallOff)
            VKUpdate::setAutoInstall(false);
        bool live = c.liveWork;
        VKUpdate::setMustNotInstallNow([live] { return live; });
        VKUpdate::shouldDeferInstall = [] { return true; };
        // The app counts as in use in each row, so presence alone decides the courtesy rule: 10
        // seconds holds, while 7200 with a free display is past the 900 second limit and releases.
        VKUpdate::setTestPresence(std::make_pair(c.atKeyboard ? 10.0 : 7200.0, false));
        bool asked = false;
        bool yes = c.answersYes;
        // Answers the question from the row and notes that it was reached, so a check that
        // installs without asking can be told from one that was told yes.
        VKUpdate::presentConfirm = [&asked, yes](auto &, auto &, auto &, auto &) {
            asked = true;
            return yes;
        };

        // Taken before the check so the row is judged by the timers it adds, whatever the
        // dispatcher already has.
        const size_t timersBefore = dispatcher->pendingTimers();
        runCheckServingMain(c.interactive);
        EXPECT_EQ(statuses(), c.statuses);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(record->pending.size(), c.cardShown ? 1u : 0u);
        EXPECT_EQ(VKUpdate::isLiveWorkRetryArmed(), c.armed);
        EXPECT_EQ(dispatcher->pendingTimers() - timersBefore, c.armed ? 1u : 0u);
        EXPECT_EQ(swaps.size(), c.swapped ? 1u : 0u);
        // An update stays pending in each outcome but a started swap, so a held or declined one
        // can still be installed later.
        EXPECT_EQ(VKUpdate::hasPendingUpdate(), !c.swapped);
    }
}

// ---- The held retry ----

TEST_F(UpdateHoldsTest, ArmingTwiceSchedulesOneRetryThatWaitsOutTheHold) {
    holdPending();
    // Counts how often the live-work hook is consulted. It shows when the retry fires and that
    // arming twice did not produce two firings.
    int asked = 0;
    bool live = true;
    VKUpdate::setMustNotInstallNow([&] {
        ++asked;
        return live;
    });
    VKUpdate::armHeldRetry();
    VKUpdate::armHeldRetry();
    EXPECT_TRUE(VKUpdate::isLiveWorkRetryArmed());
    EXPECT_EQ(dispatcher->pendingTimers(), 1u);

    // One second short of the 300 second interval nothing has been asked. The next second fires
    // the retry once, which finds live work and arms again for the 600 second mark.
    dispatcher->advance(platform::seconds(299));
    EXPECT_EQ(asked, 0);
    dispatcher->advance(platform::seconds(1));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(VKUpdate::isLiveWorkRetryArmed()) << "live work re-arms";
    EXPECT_EQ(dispatcher->pendingTimers(), 1u);
    EXPECT_TRUE(swaps.empty());

    live = false;
    // The second firing, 600 seconds in, finds the work finished and installs. It asks for a
    // relaunch but not for the foreground, since no person started it.
    dispatcher->advance(platform::seconds(300));
    ASSERT_EQ(swaps.size(), 1u);
    EXPECT_EQ(swaps[0].staged, staged);
    EXPECT_TRUE(swaps[0].relaunch);
    EXPECT_FALSE(swaps[0].foreground);
    EXPECT_EQ(swaps[0].mark, "1.3");
    EXPECT_FALSE(VKUpdate::isLiveWorkRetryArmed());
    EXPECT_EQ(dispatcher->pendingTimers(), 0u);
    EXPECT_FALSE(VKUpdate::hasPendingUpdate());
    // A single status in total: waiting out the hold and arming again add no messages of their
    // own.
    EXPECT_EQ(statuses(), std::vector<std::string>{"installing v1.3\u2026 (no longer in use)"});
}

// Calls the retry directly in each situation where it must not swap, and checks the two things
// that differ: whether it tries again later and whether the update is still pending. Temporary
// holds arm again, while a switched-off setting or a wrong location does not.
TEST_F(UpdateHoldsTest, RetryPaths) {
    struct Case {
        const char *name;
        std::function<void()> setup;
        bool rearmed;
        bool pendingAfter;
        const char *logLine;
    };
    const fs::path elsewhere = scratch / "elsewhere/quillmar";
    const Case cases[] = {
        {"nothing pending", [] {}, false, false, nullptr},
        {"auto install off",
         [this] {
             holdPending();
             VKUpdate::setAutoInstall(false);
         },
         false, true, nullptr},
        {"live work with auto install off",
         [this] {
             // Auto install off wins over live work, so the retry stops rather than waits,
             // matching the rule table above.
             holdPending();
             VKUpdate::setAutoInstall(false);
             VKUpdate::setMustNotInstallNow([] { return true; });
         },
         false, true, nullptr},
        {"person at the keyboard",
         [this] {
             holdPending();
             personAtTheKeyboard();
         },
         true, true, nullptr},
        {"not an installable location",
         [this, elsewhere] {
             holdPending();
             // The bundle here is complete, with a version and build, so the refusal comes from
             // the location and not from a missing bundle.
             writeBundleInfo(elsewhere, "1.2", "100");
             VKUpdate::targetBundlePath = elsewhere;
         },
         false, true, "held install refused: "},
        {"another path claims it first",
         [this] {
             holdPending();
             // Takes the update from inside the hold check and then reports no hold. The retry has
             // by then decided to install but finds nothing left to claim, so it must end without
             // swapping or arming.
             VKUpdate::courtesyHolds = [] {
                 VKUpdate::claimPending();
                 return false;
             };
         },
         false, false, nullptr},
        {"live work begins while it is claimed",
         [this] {
             holdPending();
             // The hook says no on its first call and yes from the second (1 > 1 is false, 2 > 1
             // is true). The retry first decides to install, claims the update, then meets live
             // work and must put the update back and arm again. The counter is shared because the
             // hook runs after setup has returned.
             auto calls = std::make_shared<int>(0);
             VKUpdate::setMustNotInstallNow([calls] { return ++*calls > 1; });
         },
         true, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from nothing pending, no holds and the normal target. The rows change
        // the courtesy hook, the target and the stored setting, so all of these are put back
        // before setup runs.
        VKUpdate::resetPendingForTesting();
        VKUpdate::resetHoldsForTesting();
        VKUpdate::defaults().remove(VKUpdate::kAutoInstall);
        VKUpdate::setMustNotInstallNow([] { return false; });
        VKUpdate::courtesyHolds = VKUpdate::courtesyRuleHolds;
        VKUpdate::shouldDeferInstall = [] { return false; };
        VKUpdate::targetBundlePath = root;
        swaps.clear();
        // Remembers where the log ended, so the search below sees just the text this row added.
        const size_t logBefore = logText().size();
        c.setup();

        VKUpdate::retryHeldInstall();
        EXPECT_EQ(VKUpdate::isLiveWorkRetryArmed(), c.rearmed);
        EXPECT_TRUE(swaps.empty());
        EXPECT_EQ(VKUpdate::hasPendingUpdate(), c.pendingAfter);
        if (c.logLine) {
            EXPECT_NE(logText().substr(logBefore).find(std::string(c.logLine) + elsewhere.string() +
                                                       " is not an installable location\n"),
                      std::string::npos)
                << logText();
        }
    }
}

TEST_F(UpdateHoldsTest, ThreeFailedHeldSwapsInARowStopTheRetry) {
    const VKUpdate::Error boom = VKUpdate::err("the shim could not be started");
    holdPending();
    // Two failures, then a start resets the count.
    swapErrors = {boom, boom, std::nullopt};
    // The first attempt is made directly and fails. The clock drives the next two, at 300 and 600
    // seconds: one more failure, then a start that clears the update.
    VKUpdate::retryHeldInstall();
    EXPECT_TRUE(VKUpdate::isLiveWorkRetryArmed());
    EXPECT_TRUE(VKUpdate::hasPendingUpdate()) << "a failed start keeps the update";
    dispatcher->advance(platform::seconds(300));
    EXPECT_TRUE(VKUpdate::isLiveWorkRetryArmed());
    dispatcher->advance(platform::seconds(300));
    EXPECT_EQ(swaps.size(), 3u);
    EXPECT_FALSE(VKUpdate::isLiveWorkRetryArmed());
    EXPECT_FALSE(VKUpdate::hasPendingUpdate());
    EXPECT_NE(logText().find("app: held install failed: the shim could not be started\n"),
              std::string::npos);

    // Three in a row: the retry stops and the update stays for the quit.
    holdPending();
    swapErrors = {boom, boom, boom};
    record->statuses.clear();
    VKUpdate::retryHeldInstall();
    dispatcher->advance(platform::seconds(300));
    // This is the second failure of the new run and the fourth in all. Had the earlier two still
    // counted, the first failure here would have been the third and the retry would have stopped
    // already.
    EXPECT_TRUE(VKUpdate::isLiveWorkRetryArmed()) << "the count restarted after the start";
    dispatcher->advance(platform::seconds(300));
    // Counts attempts over both runs, three and three. The last one reaches the limit, so no timer
    // is left while the update stays pending.
    EXPECT_EQ(swaps.size(), 6u);
    EXPECT_FALSE(VKUpdate::isLiveWorkRetryArmed());
    EXPECT_EQ(dispatcher->pendingTimers(), 0u);
    EXPECT_TRUE(VKUpdate::hasPendingUpdate());
    const std::vector<std::string> seen = statuses();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(),
              "v1.3 could not start installing; it installs at the next check or on quit");

    // The failure limit stops only the timer. Installing on quit still works, and with the queue
    // of errors empty this seventh attempt starts, without a relaunch because the person is
    // leaving.
    VKUpdate::installPendingOnQuitIfAny();
    ASSERT_EQ(swaps.size(), 7u);
    EXPECT_FALSE(swaps.back().relaunch);
}

// ---- Install now and install on quit ----

TEST_F(UpdateHoldsTest, UpdateNowInstallsWhateverHoldsIt) {
    holdPending();
    // Live work, auto install off and a person at the keyboard all at once: any of them would stop
    // the background retry, but a direct request goes ahead.
    VKUpdate::setMustNotInstallNow([] { return true; });
    VKUpdate::setAutoInstall(false);
    personAtTheKeyboard();
    VKUpdate::installPendingNow();
    EXPECT_FALSE(VKUpdate::hasPendingUpdate()) << "claimed at once, on the main thread";
    EXPECT_TRUE(swaps.empty()) << "the swap starts on the update queue";
    dispatcher->runUntilIdle();
    ASSERT_EQ(swaps.size(), 1u);
    EXPECT_TRUE(swaps[0].relaunch);
    EXPECT_TRUE(swaps[0].foreground);
    EXPECT_EQ(swaps[0].mark, "1.3");

    // A swap that does not start gives the update back.
    holdPending();
    // The update is claimed before the swap runs, so a failed start has to restore it or it would
    // be lost to the later quit.
    swapErrors = {VKUpdate::err("no shell")};
    VKUpdate::installPendingNow();
    dispatcher->runUntilIdle();
    EXPECT_TRUE(VKUpdate::hasPendingUpdate());
    EXPECT_NE(logText().find("app: pending install failed: no shell\n"), std::string::npos);

    // A copy outside the installable locations is refused before the claim.
    const fs::path elsewhere = scratch / "elsewhere/quillmar";
    writeBundleInfo(elsewhere, "1.2", "100");
    // No new hold is needed, because the failed start above left the update pending.
    VKUpdate::targetBundlePath = elsewhere;
    VKUpdate::installPendingNow();
    dispatcher->runUntilIdle();
    // One started and one failed attempt so far. The refused request adds none.
    EXPECT_EQ(swaps.size(), 2u);
    EXPECT_TRUE(VKUpdate::hasPendingUpdate());
    EXPECT_NE(logText().find("app: pending install refused: " + elsewhere.string() +
                             " is not an installable location\n"),
              std::string::npos);
}

TEST_F(UpdateHoldsTest, UpdateNowWithNothingPendingChecksAsThePersonAsked) {
    // Loopback port 1 keeps the check on this machine and makes it fail at the connection, which
    // is enough to show which kind of check was started.
    VKUpdate::feedBase = "https://127.0.0.1:1";
    VKUpdate::installPendingNow();
    // Already true before the dispatcher runs: the request with nothing pending turns into a check
    // during the call itself.
    EXPECT_TRUE(VKUpdate::isChecking());
    dispatcher->runUntilIdle();
    EXPECT_TRUE(swaps.empty());
    ASSERT_EQ(record->alerts.size(), 1u) << "only a person's check shows an alert";
    EXPECT_EQ(record->alerts[0].first, "Couldn't reach the update feed");
    EXPECT_NE(logText().find("check started (interactive=true"), std::string::npos);
}

TEST_F(UpdateHoldsTest, InstallOnQuitIgnoresTheHoldsAndRunsOnce) {
    holdPending();
    VKUpdate::setMustNotInstallNow([] { return true; });
    VKUpdate::setAutoInstall(false);
    personAtTheKeyboard();
    VKUpdate::installPendingOnQuitIfAny();
    // The dispatcher has not been run since the call. An install on quit cannot rely on queued
    // work, as the process may end before it is served.
    ASSERT_EQ(swaps.size(), 1u) << "synchronous";
    EXPECT_EQ(swaps[0].staged, staged);
    EXPECT_FALSE(swaps[0].relaunch);
    EXPECT_FALSE(swaps[0].foreground);
    EXPECT_EQ(swaps[0].mark, "1.3");
    // The first call claimed the update, so a second one finds nothing and does not start another
    // swap.
    VKUpdate::installPendingOnQuitIfAny();
    EXPECT_EQ(swaps.size(), 1u);

    holdPending();
    // A failed start hands the update back here as well, leaving it for another try.
    swapErrors = {VKUpdate::err("no shell")};
    VKUpdate::installPendingOnQuitIfAny();
    EXPECT_TRUE(VKUpdate::hasPendingUpdate());
    EXPECT_NE(logText().find("app: on-quit install failed: no shell\n"), std::string::npos);
}

TEST_F(UpdateHoldsTest, APreviewIsPendingButNeverInstalled) {
    VKUpdate::devStagePreview("9.9", std::string("Preview notes"),
                              std::string("https://quillmar.test/notes"), true);
    ASSERT_EQ(VKUpdate::pendingUpdate()->version, "9.9");
    // A preview carries no build number, while its version, notes, link and critical flag read
    // like those of a real update.
    EXPECT_EQ(VKUpdate::pendingUpdateBuild(), std::nullopt);
    EXPECT_EQ(VKUpdate::pendingUpdateNotes(), "Preview notes");
    EXPECT_EQ(VKUpdate::pendingUpdateNotesURL(), "https://quillmar.test/notes");
    EXPECT_TRUE(VKUpdate::pendingUpdateIsCritical());

    // The recorder would accept the call and report a start, so the real swap goes in to produce
    // the refusal itself.
    VKUpdate::swapAndRelaunch = VKUpdate::swapIntoPlace;
    VKUpdate::installPendingOnQuitIfAny();
    EXPECT_NE(logText().find("app: on-quit install failed: a preview update cannot be installed\n"),
              std::string::npos);
    EXPECT_TRUE(VKUpdate::hasPendingUpdate());
    EXPECT_FALSE(VKUpdate::swapScheduled());
}

// ---- A refused quit under a real shim ----

// Every pid named by a "swap shim started" line, in order.
std::vector<int> holdsShimPids(const std::string &log) {
    const std::string key = "swap shim started in its own session (pid ";
    std::vector<int> pids;
    // The number is read right after the key and ends at the first character that is not a digit.
    // Searching on from one past the last match moves to the next shim.
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
        pids.push_back(std::atoi(log.c_str() + at + key.size()));
    return pids;
}

// Polls a real condition; the limit only keeps a broken build from hanging.
template <typename Pred> bool holdsWaitUntil(Pred pred) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline, in case the condition came true during the final sleep.
    return pred();
}

class UpdateHoldsQuitTest : public UpdateHoldsTest {
protected:
    void SetUp() override {
        UpdateHoldsTest::SetUp();
        VKUpdate::swapAndRelaunch = VKUpdate::swapIntoPlace;
        writeBundleInfo(staged, "1.3", "130");
        // Marks the installed copy. If a shim went ahead with the swap, this file would no longer
        // read 100 at the root.
        ASSERT_TRUE(platform::FileIO::writeAtomic(root / "build.txt", "100").ok);
        // The shim waits for this process to end, as it would for the app.
        app = startTestProcess({"/bin/sleep", "300"});
        ASSERT_GT(app, 0);
        // Points the shim at the sleeping process instead of the test runner.
        VKUpdate::targetPID = app;
        // Returning false means the app declined to quit. The count shows the swap asked once.
        VKUpdate::requestQuit = [this] {
            ++quitRequests;
            return false;
        };
    }

    void TearDown() override {
        int status = 0;
        // Shims go before the sleeping process, because its end is what they wait for: killing it
        // first could let one carry on with the swap. Each shim leads its own session, so the
        // negative pid reaches its whole group, and waitpid then reaps it.
        for (int shim : holdsShimPids(logText()))
            if (!gone(shim)) {
                ::kill(-shim, SIGKILL);
                ::waitpid(shim, &status, 0);
            }
        ::kill(app, SIGKILL);
        ::waitpid(app, &status, 0);
        UpdateHoldsTest::TearDown();
    }

    // An exited child keeps its /proc entry until its parent reaps it, so this is true only once
    // the shim has been both stopped and collected.
    static bool gone(int pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

    pid_t app = -1;
    int quitRequests = 0;
};

// Follows one refused quit from the start of the shim to the restored state: shim gone, update
// pending again, no marks of a finished update, files untouched. A later install on quit must then
// work from that state.
TEST_F(UpdateHoldsQuitTest, ARefusedQuitCallsTheSwapOffAndKeepsTheUpdate) {
    holdPending();
    VKUpdate::installPendingNow();
    dispatcher->runUntilIdle();

    EXPECT_EQ(quitRequests, 1);
    const std::vector<int> shims = holdsShimPids(logText());
    ASSERT_EQ(shims.size(), 1u) << logText();
    EXPECT_TRUE(holdsWaitUntil([&] { return gone(shims[0]); })) << "the shim is stopped and reaped";
    EXPECT_FALSE(VKUpdate::swapScheduled());
    EXPECT_EQ(VKUpdate::pendingUpdateVersion(), "1.3");
    EXPECT_EQ(VKUpdate::pendingUpdateNotes(), "Faster") << "the held record comes back whole";
    EXPECT_TRUE(VKUpdate::hasPendingUpdate());
    EXPECT_FALSE(VKUpdate::defaults().get(VKUpdate::kJustUpdatedTo));
    EXPECT_FALSE(VKUpdate::defaults().get(VKUpdate::kJustUpdatedAt));
    EXPECT_FALSE(fs::exists(VKUpdate::relaunchMarkerPath()));
    EXPECT_EQ(statuses(), std::vector<std::string>{"v1.3 ready to install"});
    // The staged bundle has to survive the cancelled swap, since the restored update still points
    // to it.
    EXPECT_TRUE(fs::exists(staged / "share/quillmar/bundle.info"));
    EXPECT_EQ(platform::FileIO::read(root / "build.txt").value_or(""), "100");

    // With the flag clear, the quit that comes later installs it.
    VKUpdate::installPendingOnQuitIfAny();
    // The log keeps the first shim's line, so two means one new shim. It is still waiting on the
    // sleeping process when the test ends, and TearDown stops it.
    EXPECT_EQ(holdsShimPids(logText()).size(), 2u) << logText();
    EXPECT_FALSE(VKUpdate::hasPendingUpdate());
    EXPECT_TRUE(VKUpdate::swapScheduled());
}

TEST_F(UpdateHoldsQuitTest, ABuildTheCheckInstalledAtOnceBecomesPending) {
    // No record: the check hands its download straight to the swap.
    ASSERT_FALSE(VKUpdate::swapAndRelaunch(staged, true, false, "1.4"));
    dispatcher->runUntilIdle();
    EXPECT_EQ(quitRequests, 1);
    const std::vector<int> shims = holdsShimPids(logText());
    ASSERT_EQ(shims.size(), 1u);
    EXPECT_TRUE(holdsWaitUntil([&] { return gone(shims[0]); }));
    // The staged bundle's own info says 1.3, so 1.4 shows that the restored update takes its
    // version from the mark passed to the swap.
    EXPECT_EQ(VKUpdate::pendingUpdateVersion(), "1.4");
    EXPECT_TRUE(VKUpdate::hasPendingUpdate());
    EXPECT_EQ(statuses(), std::vector<std::string>{"v1.4 ready to install"});

    // An unset quit hook counts as refused too.
    VKUpdate::requestQuit = nullptr;
    // Installs the update the first refusal created, which also shows that such a record is good
    // enough to swap from.
    VKUpdate::installPendingNow();
    dispatcher->runUntilIdle();
    const std::vector<int> again = holdsShimPids(logText());
    ASSERT_EQ(again.size(), 2u);
    EXPECT_TRUE(holdsWaitUntil([&] { return gone(again[1]); }));
    EXPECT_FALSE(VKUpdate::swapScheduled());
    EXPECT_TRUE(VKUpdate::hasPendingUpdate());
}

} // namespace
