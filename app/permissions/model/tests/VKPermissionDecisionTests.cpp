// The launch decision against a manual clock: what a launch learns from the
// previous one, how long a lost grant is given to come back, when a fresh copy
// is asked, and whether the guide opens now, later, or only the loss mark
// comes on. Also the shared ask and the way a pane's panel is opened.
#include "app/permissions/model/VKDecisionFile.h"
#include "app/permissions/model/VKLossNotice.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionPrompts.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/repair/VKLegacyIdentityRepair.h"
#include "app/permissions/repair/VKSystemSettingsRefresh.h"
#include "app/permissions/model/VKWizardWindowHost.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/testing/FakePrivacySystem.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"
#include "platform/window/ActivationHooks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;
using nlohmann::json;
using W = VKPermissionWizard;

namespace {

// A window without a screen or pixels: frame, screen and snapshot answer empty, so only raising
// and closing can be observed. It reports itself visible even after close(), so a test cannot
// learn from isVisible() that the guide has gone.
class DecisionFakeWindow final : public VKWizardWindow {
public:
    explicit DecisionFakeWindow(int *fronts) : fronts_(fronts) {}
    std::string title() const override { return "fake"; }
    VKRect frame() const override { return {}; }
    VKRect contentRect() const override { return {}; }
    VKRect frameForContentRect(const VKRect &content) const override { return content; }
    void setFrame(const VKRect &, bool) override {}
    void center() override {}
    void makeKeyAndOrderFront() override { ++*fronts_; }
    void orderFrontWithoutActivating() override { ++*fronts_; }
    bool isVisible() const override { return true; }
    // Runs the stored will-close handler, which is how the owner of the window hears that it went
    // away. With no handler set it does nothing, since calling an empty std::function would throw.
    void close() override {
        if (onClose_)
            onClose_();
    }
    void setOnWillClose(std::function<void()> handler) override { onClose_ = std::move(handler); }
    std::optional<VKPermissionDragHelper::Screen> screen() const override { return std::nullopt; }
    std::optional<VKDragPicture> snapshot(const VKRect &) override { return std::nullopt; }

private:
    // Points into the host's own counter and is not owned, so the host must outlive the windows it
    // makes.
    int *fronts_;
    std::function<void()> onClose_;
};

// Counts the windows made and keeps the became-active observers.
class DecisionFakeHost final : public VKWizardWindowHost {
public:
    // This is what the tests read as "the guide opened": a window that is put off or withheld
    // leaves it at 0.
    int made = 0;
    int fronts = 0;
    std::map<ObserverToken, std::function<void()>> observers;

    std::unique_ptr<VKWizardWindow> makeWindow(const std::string &, double, double) override {
        ++made;
        return std::make_unique<DecisionFakeWindow>(&fronts);
    }
    std::vector<VKPermissionDragHelper::Screen> screens() override { return {}; }
    std::optional<VKPermissionDragHelper::Screen> mainScreen() override { return std::nullopt; }
    ObserverToken observeBecameActive(std::function<void()> handler) override {
        // The token is raised before it is used, so the first one is 1 and 0 is never handed out.
        observers[++next_] = std::move(handler);
        return next_;
    }
    void removeObserver(ObserverToken token) override { observers.erase(token); }
    void becomeActive() {
        // The handlers are called from a copy, because one that adds or removes an observer would
        // change the map while it is being walked, and erasing the current entry would break the
        // iterator. A handler removed by an earlier one in the same round is therefore still
        // called.
        auto copy = observers;
        for (auto &[token, handler] : copy)
            handler();
    }

private:
    ObserverToken next_ = 0;
};

// Every colour is the default one and the path lookup gives an empty path. The decision tests need
// a brand to be present, not to look like anything.
VKWizardBrand decisionBrand() {
    auto colour = [](bool) { return VKColor{}; };
    return VKWizardBrand::make(colour, colour, colour, std::nullopt, colour, std::nullopt,
                               [](bool) { return fs::path(); });
}

// The two answers a permission can give, kept apart so that a test can have a switch that is on
// while the grant itself still reads off.
struct DecisionReading {
    bool on = false;
    bool switchOn = false;
};

// Time moves only when a test calls advance(), so settles that last minutes run at once and at
// exact moments. The wizard keeps its state in statics, which is why SetUp clears so much by hand.
// Several tests call SetUp and TearDown again for each table row, on top of the calls gtest makes
// itself, so both must stand being run twice in a row.
class PermissionDecision : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed first, because wallNow() further down reads this dispatcher's clock.
        dispatcher = qmtest::ManualDispatcher::install();
        W::resetForTesting();
        VKPermissionState::resetForTesting();
        VKLossNotice::resetForTesting();
        // What a launch knows of the previous one starts out empty. A test that needs a grant held
        // last run puts its id into priorGranted after this point.
        W::priorGranted.clear();
        W::priorRecordWriter.reset();
        W::priorRecordReason.clear();
        W::quietMode = false;
        W::setArguments({"quillmar"});
        scratch = qmtest::makeScratchDir("decision");
        // The record and the list of restarts go to the scratch folder, so a test reads only what
        // it or the wizard wrote during that test.
        VKPermissionState::fileURLOverride = scratch / "permissions.json";
        W::StaleRestarts::fileURLOverride = scratch / "stale-grant-restarts.json";
        // The key store is shared by all the tests in the process, so a skip list or restart mark
        // left by one test would change the decision in the next.
        for (const char *key :
             {"VKPermissionWizard.skipped.quillmar", "VKPermWizard.midSetupRelaunchAt"})
            vkStore().remove(key);
        vkStore().remove(W::RestartSurvival::pendingKey());
        vkStore().remove(W::RestartSurvival::failuresKey());
        ::setenv("VK_WIZARD_ANY_LAUNCH", "1", 1);

        privacy = std::make_shared<qmtest::FakePrivacySystem>();
        // Logged in long ago: the short settle applies.
        privacy->uptime = 100000;
        // Login and boot both lie 100000 s back, beyond the 600 s that count as recent, which
        // gives the 60 s settle window. A test that wants the 180 s one overrides login after
        // SetUp.
        privacy->login = wallNow() - 100000;
        platform::privacy::setSystemForTesting(privacy);
        host = std::make_shared<DecisionFakeHost>();
        W::setWindowHost(host);
        // The member is read at each query, so a test can start in the background and bring the
        // app forward midway. TearDown takes the query out again because it holds a pointer to
        // this fixture.
        platform::activation::setActiveQuery([this] { return active; });
        // Most tests judge the wizard by these lines, kept in the order they were said.
        W::onDecision = [this](const std::string &line) { lines.push_back(line); };
    }
    void TearDown() override {
        // The guide is closed while its own host is still in place, because the fake window holds
        // a pointer into that host.
        W::close();
        W::setWindowHost(makeHeadlessWizardWindowHost());
        platform::activation::setActiveQuery({});
        platform::privacy::setSystemForTesting(nullptr);
        ::unsetenv("VK_WIZARD_ANY_LAUNCH");
        VKLossNotice::resetForTesting();
        VKPermissionState::resetForTesting();
        W::StaleRestarts::fileURLOverride.reset();
        W::resetForTesting();
    }

    // Seconds since 1970 on the manual clock, cut to whole seconds by the cast. Login times must
    // be derived from this and not from the real clock, or the time since login would come out
    // wrong.
    std::time_t wallNow() {
        return static_cast<std::time_t>(
            platform::secondsSince1970(dispatcher->manualClock().wallNow()));
    }

    // One permission per id, each read through `readings`.
    void catalogue(const std::vector<std::string> &ids, bool withBrand = true) {
        std::vector<VKPermission> permissions;
        const std::string panes[] = {VKPermissionProbes::Pane::accessibility(),
                                     VKPermissionProbes::Pane::microphone(),
                                     VKPermissionProbes::Pane::camera()};
        // The panes repeat after three: a gets Accessibility, b Microphone, c Camera, and a fourth
        // id is on Accessibility again.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            VKPermission permission;
            permission.id = ids[i];
            permission.title = "Title " + ids[i];
            permission.settingsURL = panes[i % 3];
            // The probes keep a reference to this map entry. That holds because std::map never
            // moves its nodes when others are inserted, so changing readings["a"].on later is seen
            // by the next pass. Another container type could leave the probes dangling.
            auto &reading = readings[ids[i]];
            permission.probe = [&reading] { return reading.on; };
            permission.checkboxProbe = [&reading] { return reading.switchOn; };
            permissions.push_back(std::move(permission));
        }
        W::setCatalogue(VKWizardProduct::make("Quillmar", "quillmar"),
                        withBrand ? std::optional<VKWizardBrand>(decisionBrand()) : std::nullopt,
                        std::move(permissions));
    }
    // Writes the same key the wizard uses for the Quillmar product, so it must run before the
    // decision pass that should see the skips.
    void skip(const std::vector<std::string> &ids) {
        vkStore().set("VKPermissionWizard.skipped.quillmar", json(ids));
    }
    // A key that is gone comes back as "<missing>", so a comparison can tell a removed list from
    // an empty one.
    std::vector<std::string> storedSkips() {
        auto stored = vkStore().get("VKPermissionWizard.skipped.quillmar");
        return stored ? stored->get<std::vector<std::string>>()
                      : std::vector<std::string>{"<missing>"};
    }
    // Runs whatever falls due while the clock moves. advance(0) runs what is due already, which is
    // how a launch with no delay is carried out.
    void advance(double seconds) { dispatcher->advance(platform::seconds(seconds)); }
    // rfind with position 0 can match only at the start of the line, which makes it a plain prefix
    // test.
    std::size_t count(const std::string &prefix) const {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string &line) { return line.rfind(prefix, 0) == 0; });
    }
    // The whole line must match. "wizard: presenting for a" is not heard when a fresh-check
    // verdict was added to it; use count() with a prefix for that.
    bool heard(const std::string &line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string heardText() const {
        std::string out;
        for (const auto &line : lines)
            out += line + "\n";
        return out;
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::shared_ptr<qmtest::FakePrivacySystem> privacy;
    std::shared_ptr<DecisionFakeHost> host;
    std::map<std::string, DecisionReading> readings;
    // SetUp does not empty this, nor `readings`, so a test that runs several rounds has to clear
    // the lines between them.
    std::vector<std::string> lines;
    fs::path scratch;
    bool active = true;
};

TEST_F(PermissionDecision, StartedAsAnAppOnlyBySessionOrLauncherOrOverride) {
    const std::map<std::string, std::string> none;
    struct Case {
        int parent;
        std::string command;
        std::map<std::string, std::string> environment;
        bool expected;
    } cases[] = {
        {1, "systemd", none, true},
        {2345, "systemd", none, true}, // the user's service manager
        {2345, "bash", none, false},
        {2345, "ctest", {{"VK_WIZARD_ANY_LAUNCH", "1"}}, true},
        {2345, "bash", {{"VK_WIZARD_ANY_LAUNCH", "yes"}}, false},
        {2345, "gnome-shell", {{"GIO_LAUNCHED_DESKTOP_FILE_PID", "777"}}, true},
        // Inherited from a launcher that started our parent, not us.
        {2345, "bash", {{"GIO_LAUNCHED_DESKTOP_FILE_PID", "776"}}, false},
    };
    // 777 is passed as our own process id, so the desktop-file variable proves a launcher start
    // only when it carries that number. The override is honoured for the value 1 but not for
    // "yes".
    for (const Case &c : cases)
        EXPECT_EQ(W::launchedAsApp(c.parent, c.command, 777, c.environment), c.expected)
            << c.parent << " " << c.command;
}

TEST_F(PermissionDecision, ACopyInABuildFolderIsNoAppLaunchHoweverItWasStarted) {
    using Kind = VKSurvivalCore::WriterKind;
    const std::map<std::string, std::string> none;
    const std::map<std::string, std::string> any{{"VK_WIZARD_ANY_LAUNCH", "1"}};
    struct Case {
        int parent;
        std::string command;
        std::map<std::string, std::string> environment;
        Kind copy;
        bool expected;
    } cases[] = {
        {1, "systemd", none, Kind::installed, true},
        {1, "systemd", none, Kind::other, true},
        {1, "systemd", none, Kind::buildCopy, false},
        {2345, "systemd", none, Kind::buildCopy, false},
        {2345, "gnome-shell", {{"GIO_LAUNCHED_DESKTOP_FILE_PID", "777"}}, Kind::buildCopy, false},
        {2345, "bash", none, Kind::installed, false},
        {2345, "ctest", any, Kind::buildCopy, true},
    };
    // Three rules meet here. A build copy is refused even when the session or a launcher started
    // it, the override beats that refusal, and being installed is not enough by itself: a copy
    // started from bash still does not count as an app launch.
    for (const Case &c : cases)
        EXPECT_EQ(W::launchedAsApp(c.parent, c.command, 777, c.environment, c.copy), c.expected)
            << c.parent << " " << c.command << " " << VKSurvivalCore::rawText(c.copy);
}

TEST_F(PermissionDecision, ACopyInTheBuildTreeSaysWhyAndDoesNothingMore) {
    ::unsetenv("VK_WIZARD_ANY_LAUNCH");
    // With the override removed this looks at how the runner was really started. If that counts as
    // an app launch, the refusal tested below cannot happen, so the test is skipped and not
    // failed.
    if (W::launchedAsApp())
        GTEST_SKIP() << "this test runner is itself started by the session";
    catalogue({"a"});
    W::presentIfNeeded(1.5);
    // 400 s is well past the longest settle window of 180 s, so a late second line or a late
    // window would have shown up by now.
    advance(400);
    ASSERT_EQ(lines.size(), 1u) << heardText();
    // This runner lives in the build tree, which says so first.
    EXPECT_EQ(lines[0].rfind("wizard: not opened: this copy runs from a build folder (", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find(" not the installed Quillmar"), std::string::npos) << lines[0];
    EXPECT_EQ(host->made, 0);
}

TEST_F(PermissionDecision, GrantedSkipsAreClearedAndASwitchThatIsOnStaysOutstanding) {
    catalogue({"a", "b", "c", "d"});
    // All four start out skipped. a and c read on and lose their skip, b reads off with its switch
    // on and becomes the one to present, and d, off in both, stays skipped and quiet.
    skip({"a", "b", "c", "d"});
    readings["a"].on = true;
    readings["c"].on = true;
    // b is skipped but its switch is on and it still reads off: outstanding.
    readings["b"].switchOn = true;
    W::presentIfNeeded(1.5);
    // 1.4 s and then 0.1 s add up to the requested 1.5 s, which pins the first pass to that moment
    // and not merely to some time after it.
    advance(1.4);
    EXPECT_TRUE(lines.empty()) << "the pass waits for its settle";
    advance(0.1);
    EXPECT_TRUE(heard("wizard: granted since it was skipped, so the skip is cleared: a,c"))
        << heardText();
    // b keeps its stored skip although the guide opens for it. Only a permission that reads as
    // granted is taken off the list.
    EXPECT_EQ(storedSkips(), (std::vector<std::string>{"b", "d"}));
    EXPECT_TRUE(heard("wizard: presenting for b")) << heardText();
    EXPECT_EQ(host->made, 1);
}

TEST_F(PermissionDecision, NothingOutstandingWritesTheRecordAndShowsNothing) {
    catalogue({"a", "b"});
    readings["a"].on = true;
    skip({"b"});
    W::presentIfNeeded(0);
    advance(0);
    EXPECT_TRUE(heard("wizard: not needed (granted or skipped: a,b)")) << heardText();
    EXPECT_EQ(host->made, 0);
    // A missing file is parsed as an empty object, so a record that was never written fails at the
    // size check below with a clear message and does not throw in the parser.
    auto record = json::parse(platform::FileIO::read(scratch / "permissions.json").value_or("{}"));
    ASSERT_EQ(record["permissions"].size(), 2u);
    // Entries follow the catalogue's order, so index 1 is b. held_once names only a, because a
    // skip does not count as having held the grant.
    EXPECT_EQ(record["permissions"][1]["skipped"], true);
    EXPECT_EQ(record["held_once"], json({"a"}));
}

TEST_F(PermissionDecision, SettleWindowIsLongerShortlyAfterLogin) {
    // Either value under 600 s gives the long window: 599 s since login means 180 s, 600 s means
    // 60 s, and a boot 599 s ago brings back 180 s even when the login looks old.
    struct Case {
        std::optional<double> sinceLogin;
        double uptime, expected;
    } cases[] = {
        {std::nullopt, 100000, 180}, // an unknown login counts as fresh
        {599, 100000, 180},          {600, 100000, 60}, {100000, 599, 180}, // a recent boot too
        {100000, 100000, 60},
    };
    for (const Case &c : cases)
        EXPECT_EQ(W::settleWindow(c.sinceLogin, c.uptime), c.expected)
            << c.sinceLogin.value_or(-1) << " " << c.uptime;
    EXPECT_EQ(W::settleWindow(300), 180);
    // The argument is how long the settle has lasted. At 14.9 s the next look is still half a
    // second away; from 15 s on it is five seconds away.
    EXPECT_EQ(W::settleRecheckDelay(0), 0.5);
    EXPECT_EQ(W::settleRecheckDelay(14.9), 0.5);
    EXPECT_EQ(W::settleRecheckDelay(15), 5);
    // Settling needs every missing permission to have been held last run. With a and b missing,
    // having held only a is not enough, while having held a, b and c is. With nothing missing
    // there is nothing to wait for.
    EXPECT_FALSE(W::shouldSettleBeforePresenting({}, {"a"}));
    EXPECT_FALSE(W::shouldSettleBeforePresenting({"a", "b"}, {"a"}));
    EXPECT_TRUE(W::shouldSettleBeforePresenting({"a", "b"}, {"a", "b", "c"}));
}

TEST_F(PermissionDecision, AGrantHeldLastRunSettlesHalfSecondsThenFiveSecondsUntilTheWindowEnds) {
    const std::string settling = "wizard: settling, a read false but were held last run";
    struct Case {
        double sinceLogin;
        double window;
    } cases[] = {{100000, 60}, {100, 180}};
    for (const Case &c : cases) {
        SetUp();
        // Set after SetUp, which has just put the login 100000 s back. 100 s since login selects
        // the 180 s window of the second row.
        privacy->login = wallNow() - static_cast<std::time_t>(c.sinceLogin);
        catalogue({"a"});
        W::priorGranted = {"a"};
        W::presentIfNeeded(1.5);
        advance(1.5);
        EXPECT_EQ(count(settling), 1u);
        // Twice a second for the first 15 s (passes at 0, 0.5 … 15), then every 5 s.
        advance(15);
        EXPECT_EQ(count(settling), 31u) << heardText();
        advance(5);
        EXPECT_EQ(count(settling), 32u);
        // The window is counted from the first pass, and 15 + 5 = 20 s of it are used. For the 60
        // s row this moves on by 39.9 s to 59.9 s, where nothing may be presented yet, and the
        // next 0.1 s reaches the end.
        advance(c.window - 20 - 0.1);
        EXPECT_EQ(count("wizard: presenting for"), 0u) << "presented before the settle ended";
        advance(0.1);
        EXPECT_TRUE(heard("wizard: presenting for a")) << c.window << "\n" << heardText();
        EXPECT_EQ(host->made, 1);
        TearDown();
        // SetUp leaves the lines alone, so without this the settling lines of the first row would
        // be counted again in the second.
        lines.clear();
    }
}

TEST_F(PermissionDecision, AGrantThatComesBackDuringTheSettleEndsItQuietly) {
    catalogue({"a"});
    W::priorGranted = {"a"};
    W::presentIfNeeded(1.5);
    // 1.5 s of launch delay and 1.5 s of settling, still in the stretch where the wizard looks
    // twice a second. The grant switched on below is therefore noticed within the next 0.5 s.
    advance(3);
    ASSERT_GT(count("wizard: settling"), 0u);
    readings["a"].on = true;
    advance(0.5);
    EXPECT_TRUE(heard("wizard: not needed (granted or skipped: a)")) << heardText();
    const std::size_t settled = lines.size();
    // Longer than the 60 s window, so a recheck or a presentation still scheduled from the settle
    // would have added a line by now.
    advance(120);
    EXPECT_EQ(lines.size(), settled) << "the settle went on after the grant came back";
    EXPECT_EQ(host->made, 0);
}

TEST_F(PermissionDecision, QuietCheckLeavesNeverHeldToAPersonAndSurfacesALoss) {
    catalogue({"a", "b"});
    // Only b counts as held before. That splits the two paths: a is set aside at the first pass,
    // and what remains missing was all held last run, so it can settle.
    W::priorGranted = {"b"};
    W::checkQuietly(1.5);
    advance(1.5);
    EXPECT_TRUE(heard(
        "wizard: quiet check: a never held here; setup waits for a person's open (no notice)"))
        << heardText();
    // b was held last run: it settles first, then is surfaced as a loss.
    advance(61);
    EXPECT_TRUE(heard("wizard: quiet check, off: b")) << heardText();
    EXPECT_EQ(VKLossNotice::lostIDs(), std::set<std::string>{"b"});
    EXPECT_EQ(host->made, 0) << "a quiet check opened the window";
}

TEST_F(PermissionDecision, QuietCheckWithOnlyNeverHeldEndsAsNotNeeded) {
    catalogue({"a"});
    W::checkQuietly(0);
    advance(0);
    // The complete list is compared, so an extra line or a different order fails too. The closing
    // line names a although it reads off, because the quiet check has already set it aside.
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            "wizard: quiet check: a never held here; setup waits for a person's open (no notice)",
            "wizard: not needed (granted or skipped: a)"}));
    EXPECT_TRUE(VKLossNotice::lostIDs().empty());
    EXPECT_TRUE(fs::exists(scratch / "permissions.json"));
}

TEST_F(PermissionDecision, AFirstLaunchUnderANewIdentityIsSaidBeforeEverySettlePass) {
    catalogue({"a"});
    W::priorGranted = {"a"};
    W::priorRecordWriter = "com.example.earlier";
    W::presentIfNeeded(0);
    advance(0);
    const std::string &id = platform::Bundle::identifier();
    // A runner without a bundle identifier is shown as "?", so the expected text is built the same
    // way and the test does not depend on how the binary was packaged.
    const std::string first =
        "wizard: first launch as " + (id.empty() ? std::string("?") : id) +
        " (the record was written by com.example.earlier); a not held by this id, asking now";
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], first);
    EXPECT_EQ(lines[1], "wizard: settling, a read false but were held last run");
    // Brings the passes at 0.5 s and 1 s. Each must say both lines, so the two counts stay equal
    // however many passes there were.
    advance(1);
    EXPECT_EQ(count("wizard: first launch as "), count("wizard: settling, "));
}

TEST_F(PermissionDecision, ConfigureReadsTheEarlierRecordAndNotesANewIdentity) {
    const fs::path record = scratch / "permissions.json";
    const std::string earlier = json({{"bundle_id", "com.example.earlier"},
                                      {"held_once", {"a"}},
                                      {"permissions", {{{"id", "a"}, {"capability_probe", true}}}}})
                                    .dump();
    auto product = VKWizardProduct::make("Quillmar", "quillmar");
    // SetUp does not clear this key, and an epoch left from an earlier run would fail the check
    // that the first configure() notes nothing.
    vkStore().remove("VKSystemSettingsRefresh.identityEpoch.quillmar");

    // Before a command-line mode: read, but nothing written.
    platform::FileIO::writeAtomic(record, earlier);
    // The last argument decides whether configure() may write. With false the earlier writer is
    // still learned, but the epoch stays unset and the record file stays the same to the byte.
    W::configure(product, std::nullopt, {}, false);
    EXPECT_EQ(W::priorRecordWriter, std::optional<std::string>("com.example.earlier"));
    EXPECT_FALSE(VKSystemSettingsRefresh::epoch("quillmar"));
    EXPECT_EQ(platform::FileIO::read(record), earlier);

    // A normal launch: the identity change is noted and the record rewritten.
    VKPermission permission;
    permission.id = "a";
    permission.settingsURL = VKPermissionProbes::Pane::camera();
    permission.probe = [] { return false; };
    // configure() prints its findings about the permission list to stderr. Capturing it lets the
    // test check the text, including that each finding names the permission's id in brackets.
    testing::internal::CaptureStderr();
    W::configure(product, std::nullopt, {permission}, true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("PermissionWizard spec findings:\n  [a] ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
    auto epoch = VKSystemSettingsRefresh::epoch("quillmar");
    ASSERT_TRUE(epoch);
    // Only a wall-clock time in seconds since 1970 is this large; a count of seconds since start
    // or boot would fall far short.
    EXPECT_GT(*epoch, 1.0e9);
    auto rewritten = json::parse(platform::FileIO::read(record).value_or("{}"));
    EXPECT_NE(rewritten.value("bundle_id", ""), "com.example.earlier");
    EXPECT_EQ(rewritten["permissions"].size(), 1u);
}

TEST_F(PermissionDecision, TheFreshCheckAddsItsVerdictToThePresentingLine) {
    struct Case {
        VKPermissionWizard::FreshAnswer fresh;
        std::string suffix;
        bool confirmedLost;
    } cases[] = {
        {std::nullopt, " (fresh check could not answer)", false},
        {std::map<std::string, bool>{{"a", true}},
         " (a fresh process holds it, and a restart is ruled out or used up)", false},
        {std::map<std::string, bool>{{"a", false}}, " (a fresh process reads it off too)", true},
    };
    for (const Case &c : cases) {
        SetUp();
        catalogue({"a"});
        // Opted out of restarts, so a fresh copy that holds it cannot restart us.
        {
            // This is a copy, so the change takes effect only once the list is handed back through
            // setCatalogue().
            auto permissions = W::configuredPermissions();
            permissions[0].restartsOnStaleGrant = false;
            W::setCatalogue(W::product(), W::brand(), permissions);
        }
        int restarts = 0;
        W::freshProcessGrants = [fresh = c.fresh] { return fresh; };
        // Counts the call and reports success. Were the opt-out ignored, the wizard would take the
        // restart as done and the count below would show it.
        W::restartThisProcess = [&restarts] { return ++restarts, true; };
        W::presentIfNeeded(0);
        advance(0);
        EXPECT_TRUE(heard("wizard: presenting for a" + c.suffix)) << heardText();
        // Only a fresh process that clearly answers "off" confirms a loss. No answer proves
        // nothing, and a "held" answer contradicts it.
        EXPECT_EQ(VKPermissionState::confirmedLost.count("a") > 0, c.confirmedLost) << c.suffix;
        EXPECT_EQ(restarts, 0);
        EXPECT_EQ(host->made, 1);
        TearDown();
        lines.clear();
    }
}

TEST_F(PermissionDecision, AFreshCopyThatHoldsEverythingRestartsInsteadOfPresenting) {
    catalogue({"a"});
    int restarts = 0;
    // The same answer as the second row of the test above, but here a keeps its default restart
    // setting. The fresh copy holding everything then means that this process reads a stale grant,
    // and a restart replaces the guide.
    W::freshProcessGrants = [] { return W::FreshAnswer(std::map<std::string, bool>{{"a", true}}); };
    W::restartThisProcess = [&restarts] { return ++restarts, true; };
    W::presentIfNeeded(0);
    advance(0);
    EXPECT_EQ(restarts, 1) << heardText();
    EXPECT_EQ(count("wizard: presenting for"), 0u);
    EXPECT_EQ(host->made, 0);
}

TEST_F(PermissionDecision, StaleVerdictRestartsOnlyWhenAFreshCopyHoldsAllWithinTheLimit) {
    using Fresh = W::FreshAnswer;
    const Fresh holds = std::map<std::string, bool>{{"a", true}, {"b", true}};
    const Fresh partial = std::map<std::string, bool>{{"a", true}, {"b", false}};
    struct Case {
        std::vector<std::string> ids;
        Fresh fresh;
        int recent;
        W::StaleVerdict expected;
    } cases[] = {
        {{"a", "b"}, holds, 0, W::StaleVerdict::restart},
        {{"a", "b"}, holds, 1, W::StaleVerdict::restart},
        {{"a", "b"}, holds, 2, W::StaleVerdict::present},
        {{"a", "b"}, partial, 0, W::StaleVerdict::present},
        {{"a", "c"}, holds, 0, W::StaleVerdict::present},
        {{}, holds, 0, W::StaleVerdict::present},
        {{"a"}, std::nullopt, 0, W::StaleVerdict::present},
    };
    // The limit is 2, so 0 or 1 recent restarts still allow another and 2 do not, which stops a
    // restart loop. An id that is missing from the answer, such as c, counts as not held, and an
    // empty list of ids never justifies a restart.
    for (const Case &c : cases)
        EXPECT_EQ(W::staleVerdict(c.ids, c.fresh, c.recent, 2), c.expected)
            << c.ids.size() << " " << c.recent;
}

TEST_F(PermissionDecision, InTheBackgroundTheWindowWaitsUntilBroughtForward) {
    // Either flag alone is enough to open the window now. Only when both are false does it wait to
    // be brought forward.
    EXPECT_EQ(W::launchPresentation(true, false), W::LaunchPresentation::now);
    EXPECT_EQ(W::launchPresentation(false, true), W::LaunchPresentation::now);
    EXPECT_EQ(W::launchPresentation(false, false), W::LaunchPresentation::whenBroughtForward);
    EXPECT_EQ(W::presentation(true), W::Presentation::activate);
    EXPECT_EQ(W::presentation(false), W::Presentation::frontWithoutFocus);

    catalogue({"a"});
    active = false;
    W::presentIfNeeded(1.5);
    advance(1.5);
    EXPECT_TRUE(heard("wizard: waiting for a person: Quillmar was launched in the background "
                      "(login, a background "
                      "start), so the window opens the next time it is brought forward"))
        << heardText();
    EXPECT_EQ(host->made, 0);
    EXPECT_TRUE(W::broughtForwardPending());

    // Brought forward: the decision runs again and the window opens.
    active = true;
    host->becomeActive();
    // Becoming active does not open the window on the spot; the decision is scheduled again and
    // needs the clock to run.
    advance(1);
    EXPECT_EQ(host->made, 1) << heardText();
    EXPECT_FALSE(W::broughtForwardPending());
}

TEST_F(PermissionDecision, AFreshMidSetupRestartMarkOpensTheWindowInTheBackground) {
    struct Case {
        double age;
        bool opens;
    } cases[] = {{10, true}, {299, true}, {300, false}};
    // The mark counts while it is younger than 300 s: at 299 s the window opens even in the
    // background, at 300 s it does not. The old mark is removed as well, so it cannot influence a
    // later launch.
    for (const Case &c : cases) {
        SetUp();
        catalogue({"a"});
        active = false;
        // Written after SetUp, which removes this key, and taken from the manual clock so that the
        // age is exact.
        vkStore().set(W::midSetupRelaunchKey,
                      platform::secondsSince1970(dispatcher->manualClock().wallNow()) - c.age);
        W::presentIfNeeded(0);
        advance(0);
        EXPECT_EQ(host->made, c.opens ? 1 : 0) << c.age << "\n" << heardText();
        EXPECT_FALSE(vkStore().get(W::midSetupRelaunchKey)) << "the mark is taken when read";
        TearDown();
        lines.clear();
    }
}

TEST_F(PermissionDecision, AllGrantedCountsOptionalPermissionsAsDone) {
    catalogue({"a", "b"});
    readings["a"].on = true;
    EXPECT_FALSE(W::allGranted());
    auto permissions = W::configuredPermissions();
    // b still reads off. Making it optional is the only thing that changes the answer.
    permissions[1].isOptional = true;
    W::setCatalogue(W::product(), W::brand(), permissions);
    EXPECT_TRUE(W::allGranted());
}

// ---- The shared ask.

TEST_F(PermissionDecision, AskDecisionTable) {
    using A = W::AccessibilityAsk;
    struct Case {
        bool silent;
        std::optional<bool> fresh;
        bool available;
        A expected;
    } cases[] = {
        {true, std::nullopt, false, A::nothing}, {true, false, true, A::nothing},
        {false, true, false, A::prompt},         {false, std::nullopt, true, A::askFresh},
        {false, true, true, A::restart},         {false, false, true, A::prompt},
    };
    // An unanswered question with a check at hand leads to askFresh, and the answer then goes
    // through the table again: held gives a restart, off gives the prompt. Without a check at hand
    // even a "held" answer leads to the prompt, and a permission that already reads on needs
    // nothing.
    for (const Case &c : cases)
        EXPECT_EQ(W::askDecision(c.silent, c.fresh, c.available), c.expected)
            << c.silent << c.fresh.value_or(2) << c.available;
}

TEST_F(PermissionDecision, TheSharedAskAsksOnlyWhatIsMissingAndNeverInAToolRun) {
    catalogue({"a"}); // on the Accessibility pane
    const std::string pane = VKPermissionProbes::Pane::accessibility();
    std::vector<std::string> opened;
    // Records the link and reports it as opened, so no real settings window comes up. It refers to
    // a local, so it has to be cleared before the test ends.
    VKSystemSettingsRefresh::openLinkHook = [&](const std::string &link) {
        return opened.push_back(link), true;
    };
    int prompts = 0;
    auto prompt = [&prompts] { ++prompts; };
    bool silent = false;
    auto reads = [&silent] { return silent; };

    // The last argument marks a tool run. Nothing else is set up yet, so it is this flag alone
    // that holds back the prompt.
    W::askOnlyWhenMissing(pane, reads, prompt, true);
    EXPECT_EQ(lines,
              std::vector<std::string>{"tool run: no dialog for " + pane + " (read off silently)"});
    EXPECT_EQ(prompts, 0);

    // No fresh check: asked directly, and only when off.
    W::askOnlyWhenMissing(pane, reads, prompt, false);
    EXPECT_EQ(prompts, 1);
    silent = true;
    W::askOnlyWhenMissing(pane, reads, prompt, false);
    EXPECT_EQ(prompts, 1);

    // With the fresh check: a fresh copy that reads it off too gets the
    // request; one that cannot answer gets nothing.
    silent = false;
    W::FreshAnswer fresh = std::map<std::string, bool>{{"a", false}};
    // `fresh` is held by reference, so each later assignment changes what the next check answers
    // without installing the hook again.
    W::freshProcessGrants = [&fresh] { return fresh; };
    // Every restart is refused, which forces the fallback of opening the pane when a fresh copy
    // turns out to hold the grant.
    W::restartThisProcess = [] { return false; };
    W::askOnlyWhenMissing(pane, reads, prompt, false);
    EXPECT_EQ(prompts, 1) << "asked before the fresh copy answered";
    // The fresh copy is asked from the dispatcher and not inside the call, so its effect shows
    // only after the queue has run.
    advance(0);
    EXPECT_EQ(prompts, 2);
    fresh = std::nullopt;
    W::askOnlyWhenMissing(pane, reads, prompt, false);
    advance(0);
    EXPECT_EQ(prompts, 2);

    // A fresh copy that holds it: a restart, or the pane when the restart is
    // refused, never a second request.
    fresh = std::map<std::string, bool>{{"a", true}};
    W::askOnlyWhenMissing(pane, reads, prompt, false);
    advance(0);
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(opened, std::vector<std::string>{pane}) << heardText();

    // A pane no configured permission uses is asked directly.
    W::askOnlyWhenMissing(VKPermissionProbes::Pane::screenRecording(), reads, prompt, false);
    // No advance() is needed here although a fresh check is installed: its answer is keyed by
    // configured ids, and none of them belongs to this pane.
    EXPECT_EQ(prompts, 3);
    VKSystemSettingsRefresh::openLinkHook = {};
}

TEST_F(PermissionDecision, ThePromptsOpenTheirPanesPanelOnlyWhenMissing) {
    using namespace VKPermissionProbes;
    W::setArguments({"quillmar"});
    // The test program runs from a build folder, which makes every ask a tool
    // run; with no build folders named it reads as an ordinary launch.
    const auto buildFolders = W::toolRunBuildFolders;
    // This list is shared by the whole process, so the saved value is put back at the end; later
    // tests would otherwise no longer read as tool runs.
    W::toolRunBuildFolders.clear();
    ASSERT_FALSE(W::isToolRun());
    std::vector<std::string> opened;
    VKSystemSettingsRefresh::openLinkHook = [&](const std::string &link) {
        return opened.push_back(link), true;
    };
    // With the grants held none of the three asks may open a panel. Posting events hangs on the
    // Accessibility grant, so this one flag covers two of them.
    privacy->accessibility = true;
    privacy->input = platform::privacy::InputAccess::granted;
    requestAccessibilityPrompt();
    requestPostEventPrompt();
    requestInputMonitoringPrompt();
    EXPECT_TRUE(opened.empty());

    privacy->accessibility = false;
    // Undetermined input access is not held.
    privacy->input = platform::privacy::InputAccess::undetermined;
    requestAccessibilityPrompt();
    requestPostEventPrompt();
    requestScreenRecordingPrompt();
    requestInputMonitoringPrompt();
    // Accessibility appears twice because the request to post events leads to the same pane. Each
    // ask opens its own panel, in the order of the calls, and repeats are not merged.
    EXPECT_EQ(opened, (std::vector<std::string>{Pane::accessibility(), Pane::accessibility(),
                                                Pane::screenRecording(), Pane::inputMonitoring()}));
    VKSystemSettingsRefresh::openLinkHook = {};
    W::toolRunBuildFolders = buildFolders;
}

// ---- Opening a pane's panel.

TEST_F(PermissionDecision, TheIdentityEpochOnlyMovesForward) {
    vkStore().remove("VKSystemSettingsRefresh.identityEpoch.epochtest");
    EXPECT_FALSE(VKSystemSettingsRefresh::epoch("epochtest"));
    VKSystemSettingsRefresh::recordIdentityChange("epochtest", 2000);
    // An earlier time than the stored one is ignored, so 2000 stays; 3000 then replaces it.
    VKSystemSettingsRefresh::recordIdentityChange("epochtest", 1000);
    EXPECT_EQ(VKSystemSettingsRefresh::epoch("epochtest"), std::optional<double>(2000));
    VKSystemSettingsRefresh::recordIdentityChange("epochtest", 3000);
    EXPECT_EQ(VKSystemSettingsRefresh::epoch("epochtest"), std::optional<double>(3000));
    // A stored 0 reads as no epoch at all, the same as a missing key.
    vkStore().set("VKSystemSettingsRefresh.identityEpoch.epochtest", 0);
    EXPECT_FALSE(VKSystemSettingsRefresh::epoch("epochtest"));
    vkStore().remove("VKSystemSettingsRefresh.identityEpoch.epochtest");
}

TEST_F(PermissionDecision, WouldQuitNowOnlyForALegacyIdentityAndASettingsWindowOlderThanTheChange) {
    using VKSystemSettingsRefresh::Instance;
    std::vector<Instance> running;
    VKSystemSettingsRefresh::instancesForTesting = [&running](const std::string &) {
        return running;
    };
    // The list of earlier identifiers is what sets the two products apart. They share one key and
    // so one epoch, which leaves that list as the only reason for different answers.
    auto legacy = VKWizardProduct::make("Quillmar", "epochquit", std::nullopt, std::nullopt,
                                        std::nullopt, {"com.example.old"});
    auto plain = VKWizardProduct::make("Quillmar", "epochquit");
    vkStore().set("VKSystemSettingsRefresh.identityEpoch.epochquit", 5000.0);
    struct Case {
        std::vector<Instance> running;
        bool legacy, expected;
    } cases[] = {
        {{{10, 4000}}, true, true},
        {{{10, 6000}}, true, false},
        {{{10, 6000}, {11, std::nullopt}}, true, true}, // unknown start: the distant past
        {{}, true, false},
        {{{10, 4000}}, false, false},
    };
    // The identity changed at 5000. A settings window started at 4000 predates it and may show the
    // old identity, one started at 6000 does not. One old window among several is enough, and a
    // product without earlier identifiers never asks for the quit.
    for (const Case &c : cases) {
        running = c.running;
        EXPECT_EQ(VKSystemSettingsRefresh::wouldQuitNow(c.legacy ? legacy : plain), c.expected)
            << c.running.size() << c.legacy;
    }
    vkStore().remove("VKSystemSettingsRefresh.identityEpoch.epochquit");
    VKSystemSettingsRefresh::instancesForTesting = {};
}

TEST_F(PermissionDecision, OpenGoesStraightToThePanelUnlessAnotherPaneIsShowing) {
    using VKSystemSettingsRefresh::Instance;
    namespace Pane = VKPermissionProbes::Pane;
    std::vector<Instance> running;
    VKSystemSettingsRefresh::instancesForTesting = [&running](const std::string &) {
        return running;
    };
    std::vector<std::string> opened;
    VKSystemSettingsRefresh::openLinkHook = [&](const std::string &link) {
        return opened.push_back(link), true;
    };
    // This static decides whether the pane being opened is "another" one, so a value left by an
    // earlier test would change which path is taken.
    VKSystemSettingsRefresh::lastOpenedPane.reset();
    const auto product = VKWizardProduct::make("Quillmar", "opentest");
    int continued = 0;
    auto then = [&continued] { ++continued; };

    // Nothing running: at once.
    VKSystemSettingsRefresh::open(Pane::microphone(), product, then);
    EXPECT_EQ(opened, std::vector<std::string>{Pane::microphone()});
    EXPECT_EQ(continued, 1);

    // Running and showing the same pane: at once, left alone.
    running = {{4242, 100}};
    VKSystemSettingsRefresh::open(Pane::microphone(), product, then);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_TRUE(lines.empty());

    // Running on another pane: the quit first (the person's own window is
    // never quit), then the link 0.4 s later.
    VKSystemSettingsRefresh::open(Pane::accessibility(), product, then);
    // Still two links right after the call: a link sent before the quit would land in the open
    // window, which stays on its old pane.
    EXPECT_EQ(opened.size(), 2u);
    // Runs the work that is ready without letting the 0.4 s pass, so the quit and the wait after
    // it can be checked separately.
    dispatcher->runUntilIdle();
    EXPECT_EQ(lines, std::vector<std::string>{
                         "wizard: Settings quit in the background before opening " +
                         Pane::accessibility() +
                         ", because it was open on another pane, and a link into an open "
                         "pane does not move it: notRunning"});
    EXPECT_EQ(opened.size(), 2u);
    advance(0.4);
    EXPECT_EQ(opened.back(), Pane::accessibility());
    // One continuation for each of the three calls, whether the link went out at once or after the
    // quit.
    EXPECT_EQ(continued, 3);
    EXPECT_FALSE(VKSystemSettingsRefresh::Status::shared().restartedAt)
        << "only an identity change marks it";
    EXPECT_EQ(VKSystemSettingsRefresh::lastOpenedPane,
              std::optional<std::string>(Pane::accessibility()));

    VKSystemSettingsRefresh::instancesForTesting = {};
    VKSystemSettingsRefresh::openLinkHook = {};
    // Reset along with the hooks, which refer to locals of this test and must not outlive them.
    VKSystemSettingsRefresh::lastOpenedPane.reset();
}

TEST_F(PermissionDecision, TccServiceNamesThePrivacyServiceOfEachPane) {
    namespace Pane = VKPermissionProbes::Pane;
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {Pane::screenRecording(), "ScreenCapture"},   {Pane::accessibility(), "Accessibility"},
        {Pane::inputMonitoring(), "ListenEvent"},     {Pane::fullDisk(), "SystemPolicyAllFiles"},
        {Pane::microphone(), "Microphone"},           {Pane::camera(), "Camera"},
        {Pane::automation(), "AppleEvents"},          {Pane::loginItems(), std::nullopt},
        {"vk-settings:something-else", std::nullopt},
    };
    // Links are compared with an optional, so login items and unknown links must give no service
    // at all and not an empty name.
    for (const auto &[link, service] : cases)
        EXPECT_EQ(VKLegacyIdentityRepair::tccService(link), service) << link;
}

} // namespace
