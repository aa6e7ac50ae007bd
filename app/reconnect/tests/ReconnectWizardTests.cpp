/*
 * Drives the reconnect wizard through launches, menu clicks, polling, closing and its command-line
 * tools, with a fake window, table-driven rows and a clock that moves by hand. The policy tests
 * call the pure decision functions directly. The fixture tests follow one path: store a record,
 * configure, ask to present, then drain the queue so that the row reads finish and the page is
 * decided. What the wizard did is then read back from its own state, the window log, the event
 * list and the record on disk. Wizard state is shared by the whole process, so each fixture test
 * resets it before and after.
 */
#include "app/reconnect/VKReconnectWizard.h"

#include "platform/Dispatch.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Page = VKReconnectPage;
using Trigger = VKReconnectTrigger;
using Action = VKReconnectAction;
namespace W = VKReconnectWizard;

// Goes into both the record's location and the fingerprint. The helpers must use the same slug
// that configure() passes, or a stored record would not be found or would not match.
constexpr const char *kSlug = "wizardtest";
constexpr const char *kThisMachine = "machine-this-0001";
// Only has to differ from kThisMachine: hashed with the same slug it gives a fingerprint that does
// not match, which is what makes a launch read as a move.
constexpr const char *kOtherMachine = "machine-other-0002";

// What the fake window saw; it outlives the host, which the controller drops.
struct HostLog {
    int builds = 0;
    int closes = 0;
    // Lives in the log rather than in the host, so a test or a later host sees the window as gone
    // after close().
    bool exists = false;
    std::vector<bool> forwards; // bringForward(activate) in order
    // Kept here so that a test can press Done by calling it, without reaching the host.
    std::function<void()> onDone;
};

// Stands in for the real window by writing each call to the shared log. It keeps the two callbacks
// apart: onDone goes to the log for tests to call, while onWillClose stays private and runs from
// close(), as it would when a window goes away.
class FakeHost final : public VKReconnectWindowHost {
public:
    explicit FakeHost(std::shared_ptr<HostLog> log) : log_(std::move(log)) {}
    void build(std::shared_ptr<VKReconnectModel>, VKAppearanceColor, std::function<void()> onDone,
               std::function<void()> onWillClose) override {
        ++log_->builds;
        log_->exists = true;
        log_->onDone = std::move(onDone);
        onWillClose_ = std::move(onWillClose);
    }
    bool exists() const override { return log_->exists; }
    void bringForward(bool activate) override { log_->forwards.push_back(activate); }
    void close() override {
        // A close with no window is ignored, so closes counts real closings. The flag drops before
        // the callback runs, which makes a nested close() from inside that callback return here
        // instead of recursing.
        if (!log_->exists)
            return;
        log_->exists = false;
        ++log_->closes;
        // Runs a copy of the callback, because the callback may lead the controller to drop this
        // host, and with it the member being called.
        if (auto willClose = onWillClose_)
            willClose();
    }
    // The host's own address serves as a handle that is never null, enough for a test to tell a
    // window from no window. The cast is needed because the method is const and the result is not.
    void *nativeWindow() const override { return const_cast<FakeHost *>(this); }

private:
    std::shared_ptr<HostLog> log_;
    std::function<void()> onWillClose_;
};

// Rows whose check answers from a table after `readDelay` seconds.
struct RowTable {
    std::map<std::string, VKReconnectStatus> statuses;
    double readDelay = 0;
    // Counts checks as they start, not as they answer, so a full pass over two rows adds 2 even
    // while their answers are still waiting.
    int reads = 0;
};

// Builds a row whose check looks itself up by id in the shared table. The lambda holds the table
// by shared pointer, so a row from an earlier round keeps its own table after SetUp has made a new
// one.
VKReconnectItem tableRow(const std::shared_ptr<RowTable> &table, const std::string &id) {
    VKReconnectItem item;
    item.id = id;
    item.title = id;
    item.check = [table, id](VKReconnectItem::StatusDone done) {
        ++table->reads;
        // The status is taken when the check starts. Changing the table during a delayed read
        // therefore does not alter the answer already under way. An id missing from the table
        // throws.
        auto status = table->statuses.at(id);
        // Both branches answer through the queue, never inside the check call itself. Even with no
        // delay a test has to drain before a status arrives.
        if (table->readDelay > 0)
            platform::Dispatch::asyncAfter(platform::Dispatch::main(),
                                           platform::seconds(table->readDelay),
                                           [done, status] { done(status); });
        else
            platform::Dispatch::main()->async([done, status] { done(status); });
    };
    item.action = [](VKReconnectItem::Done done) { done(); };
    return item;
}

// Gives each test a clean wizard, no stored record, a known machine id and an inactive app. Some
// tests call resetForTesting and SetUp again by hand to run several launches in one body.
class ReconnectWizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // From here on, queued work and timers run only when a test advances this dispatcher,
        // which is what makes the exact two-second checks below possible.
        d = qmtest::ManualDispatcher::install();
        W::resetForTesting();
        VKDeviceMove::recordURLOverride().reset();
        VKDeviceMove::setRawDeviceIDReader([] { return std::optional<std::string>(kThisMachine); });
        VKDeviceMove::setDeviceNameReader([] { return std::optional<std::string>("This Laptop"); });
        std::error_code ignored;
        // With no record on disk a configure() reads as a first run, so tests that want a move
        // must store one first. The error code overload keeps a failed removal from throwing.
        std::filesystem::remove(VKDeviceMove::recordURL(kSlug), ignored);

        table = std::make_shared<RowTable>();
        // One row connected and one not, so by default the page has a reason to appear.
        // allConnected() flips the second.
        table->statuses = {{"one", VKReconnectStatus::connected("Signed in")},
                           {"two", VKReconnectStatus::needsAction("Pair again")}};
        log = std::make_shared<HostLog>();
        // Captures the fixture and not the log, so a host built after a repeated SetUp writes to
        // the new log.
        W::setWindowHostFactory([this] { return std::make_unique<FakeHost>(log); });
        VKReconnectDesktop desktop;
        // Read at the moment of the call, so a test may change appActive after SetUp and the
        // wizard sees the new value.
        desktop.appIsActive = [this] { return appActive; };
        desktop.cancelMenu = [this](VKMenuToken menu) { cancelled.push_back(menu); };
        W::setDesktop(desktop);
        W::onEvent() = [this](const std::string &event) { events.push_back(event); };
    }
    void TearDown() override {
        W::resetForTesting();
        // An empty reader replaces the fake one, so the made-up machine id does not stay behind
        // for later tests.
        VKDeviceMove::setRawDeviceIDReader({});
        VKDeviceMove::setDeviceNameReader({});
    }

    // Runs what is posted and what falls due now, without moving the clock.
    void drain() { d->advance(platform::Duration::zero()); }

    std::vector<VKReconnectItem> rows() { return {tableRow(table, "one"), tableRow(table, "two")}; }
    // Changes only the table. The wizard's model learns of it at its next read, so a test must
    // refresh, launch or let the poll run before expecting an effect.
    void allConnected() { table->statuses["two"] = VKReconnectStatus::connected("Paired"); }

    void configure() {
        W::configure({"Wizard Test", kSlug}, VKReconnectContrast::fixed({0, 0, 1, 1}), rows());
    }

    // A record written by another computer, so this launch reads as a move.
    void storeOtherComputer(std::map<std::string, std::string> labels = {}) {
        VKDeviceMove::Record record;
        record.fingerprint = VKDeviceMove::fingerprint(kOtherMachine, kSlug);
        record.deviceName = "Old Laptop";
        record.lastSeen = 1790000000;
        record.lastConnected = std::move(labels);
        VKDeviceMove::save(record, kSlug);
    }
    std::optional<VKDeviceMove::Record> stored() { return VKDeviceMove::load(kSlug); }
    std::string thisFingerprint() { return VKDeviceMove::fingerprint(kThisMachine, kSlug); }
    bool storedIsThisComputer() {
        auto record = stored();
        return record && record->fingerprint == thisFingerprint();
    }
    bool sent(const std::string &event) {
        return std::count(events.begin(), events.end(), event) > 0;
    }

    // A moved launch, read and decided.
    void movedLaunch() {
        storeOtherComputer();
        configure();
        // A failed ASSERT leaves this helper but not the test that called it, which is why several
        // callers assert the page again straight afterwards.
        ASSERT_TRUE(W::presentIfMoved(false));
        drain();
    }

    std::shared_ptr<qmtest::ManualDispatcher> d;
    std::shared_ptr<RowTable> table;
    std::shared_ptr<HostLog> log;
    // SetUp does not reset this flag or the two lists below. A test that runs SetUp again carries
    // their contents over, so its checks on them cover the earlier rounds as well.
    bool appActive = false;
    std::vector<VKMenuToken> cancelled;
    std::vector<std::string> events;
};

// ---- policy ------------------------------------------------------------------

TEST(ReconnectPolicy, EveryPageAndTrigger) {
    const auto nothing = Action::of(Action::Kind::nothing);
    const auto hold = Action::of(Action::Kind::hold);
    const auto closeOut = Action::of(Action::Kind::closeOut);
    const auto noteAsk = Action::of(Action::Kind::noteAsk);
    const auto active = Trigger::of(Trigger::Kind::appBecameActive);
    const auto menu = Trigger::of(Trigger::Kind::personOpenedMenu);
    const auto closed = Trigger::of(Trigger::Kind::closed);
    const auto woke = Trigger::of(Trigger::Kind::wokeRowsRead);
    // The arguments are whether the launch was quiet, whether the app is active, and the age in
    // seconds of a person's ask, if there was one.
    const auto dock = Trigger::launch(false, true, std::nullopt);
    const auto quiet = Trigger::launch(true, true, std::nullopt);
    const auto inactive = Trigger::launch(false, false, std::nullopt);
    // An ask outweighs the other two arguments. At 0.5 s it shows with focus although the launch
    // is quiet and inactive; the one below, 30 s old, shows without focus although the app is
    // active.
    const auto freshAsk = Trigger::launch(true, false, 0.5);
    const auto staleAsk = Trigger::launch(false, true, 30);

    // The first three fields are the input and the last two the expected result. For example,
    // held, activation and all connected must give closed with closeOut, while the same with a row
    // still pending must give shown with focus.
    struct Case {
        Page page;
        Trigger trigger;
        bool all;
        Page page2;
        Action action;
    };
    const std::vector<Case> cases = {
        // no page
        {Page::none, dock, false, Page::shown, Action::show(true)},
        {Page::none, dock, true, Page::shown, Action::show(true)},
        {Page::none, quiet, false, Page::held, hold},
        {Page::none, inactive, false, Page::held, hold},
        {Page::none, freshAsk, false, Page::shown, Action::show(true)},
        {Page::none, staleAsk, false, Page::shown, Action::show(false)},
        {Page::none, active, false, Page::none, nothing},
        {Page::none, menu, true, Page::none, nothing},
        {Page::none, closed, false, Page::closed, nothing},
        {Page::none, woke, true, Page::none, nothing},
        // checking
        {Page::checking, dock, false, Page::shown, Action::show(true)},
        {Page::checking, inactive, true, Page::held, hold},
        {Page::checking, freshAsk, false, Page::shown, Action::show(true)},
        {Page::checking, active, false, Page::checking, noteAsk},
        {Page::checking, menu, true, Page::checking, noteAsk},
        {Page::checking, closed, false, Page::closed, nothing},
        {Page::checking, woke, true, Page::checking, nothing},
        // held
        {Page::held, dock, false, Page::held, nothing},
        {Page::held, active, false, Page::shown, Action::show(true)},
        {Page::held, menu, false, Page::shown, Action::show(true)},
        {Page::held, active, true, Page::closed, closeOut},
        {Page::held, menu, true, Page::closed, closeOut},
        {Page::held, closed, false, Page::closed, nothing},
        {Page::held, woke, true, Page::held, nothing},
        // shown
        {Page::shown, dock, false, Page::shown, nothing},
        {Page::shown, active, true, Page::shown, nothing},
        {Page::shown, menu, false, Page::shown, nothing},
        {Page::shown, closed, false, Page::closed, nothing},
        {Page::shown, woke, true, Page::closed, closeOut},
        {Page::shown, woke, false, Page::shown, nothing},
        // closed
        {Page::closed, dock, false, Page::closed, nothing},
        {Page::closed, active, false, Page::closed, nothing},
        {Page::closed, menu, false, Page::closed, nothing},
        {Page::closed, closed, true, Page::closed, nothing},
        {Page::closed, woke, true, Page::closed, nothing},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto &c = cases[i];
        auto [page, action] = W::next(c.page, c.trigger, c.all);
        // The index identifies the failing row, since page and action values alone would not tell
        // similar cases apart.
        EXPECT_EQ(page, c.page2) << "case " << i;
        EXPECT_EQ(action, c.action) << "case " << i;
    }
}

TEST(ReconnectPolicy, AnAskExactlyTwoSecondsOldGivesNoFocus) {
    EXPECT_EQ(W::next(Page::none, Trigger::launch(true, false, 1.999), false).second,
              Action::show(true));
    EXPECT_EQ(W::next(Page::none, Trigger::launch(true, false, 2.0), false).second,
              Action::show(false));
    EXPECT_TRUE(W::clickIsFresh(100.0, 101.999));
    EXPECT_FALSE(W::clickIsFresh(100.0, 102.0));
    EXPECT_FALSE(W::clickIsFresh(100.0, 130.0));

    // Fronting at launch needs both a launch that is not quiet and an active app, whereas
    // activation on present, below, needs just one of its two flags.
    EXPECT_TRUE(W::shouldFrontOnLaunch(false, true));
    EXPECT_FALSE(W::shouldFrontOnLaunch(true, true));
    EXPECT_FALSE(W::shouldFrontOnLaunch(false, false));
    EXPECT_TRUE(W::activatesOnPresent(true, false));
    EXPECT_TRUE(W::activatesOnPresent(false, true));
    EXPECT_FALSE(W::activatesOnPresent(false, false));
}

// A click counts only if its window is at the status level, it hits the button and Command is not
// held. Each rejected case breaks one of these conditions.
TEST(ReconnectPolicy, StatusItemClicksAndMenuWaits) {
    const int status = 25;
    struct Case {
        std::optional<int> level;
        bool onButton;
        bool command;
        bool counts;
    };
    const std::vector<Case> cases = {
        {status, true, false, true},        // the status item's button
        {status, false, false, false},      // a panel floated at the status level
        {status, true, true, false},        // rearranging the item with Command
        {0, true, false, false},            // an ordinary window
        {std::nullopt, true, false, false}, // no window
    };
    for (const auto &c : cases)
        EXPECT_EQ(W::isMenuBarItemClick(c.level, status, c.onButton, c.command), c.counts)
            << (c.level ? *c.level : -1) << c.onButton << c.command;

    // Waiting needs a menu that is tracking and an action that shows; whether the show takes focus
    // does not matter. A hold has nothing to put in front, so it does not wait.
    EXPECT_TRUE(W::showWaitsForMenu(true, Action::show(false)));
    EXPECT_FALSE(W::showWaitsForMenu(false, Action::show(true)));
    EXPECT_FALSE(W::showWaitsForMenu(true, Action::of(Action::Kind::hold)));
}

// ---- launch ------------------------------------------------------------------

TEST_F(ReconnectWizardTest, AnActiveLaunchAfterAMoveShowsThePageWithFocus) {
    // An active app and a launch that is not quiet are the conditions for showing at once, as in
    // the dock case of the policy table.
    appActive = true;
    storeOtherComputer();
    configure();
    EXPECT_EQ(W::pendingMove(), VKDeviceMove::Result::moved(std::string("Old Laptop")));
    ASSERT_TRUE(W::presentIfMoved(false));
    // The answer to presentIfMoved comes before the rows are read. In between, the page is
    // checking, no window exists yet, and the wake watch is already on so that an ask during the
    // read is not lost.
    EXPECT_EQ(W::page(), Page::checking);
    EXPECT_TRUE(W::wakeWatchInstalled());
    EXPECT_EQ(log->builds, 0);

    drain();
    EXPECT_EQ(W::page(), Page::shown);
    EXPECT_EQ(log->builds, 1);
    EXPECT_EQ(log->forwards, std::vector<bool>{true});
    EXPECT_TRUE(sent("reconnect_shown"));
    // The watch and the poll trade places: the poll runs once the page is shown, and the watch,
    // needed only to wake a page that is not up yet, is removed.
    EXPECT_TRUE(W::pollRunning());
    EXPECT_FALSE(W::wakeWatchInstalled());
    ASSERT_TRUE(W::model());
    EXPECT_EQ(W::model()->movedFrom(), std::optional<std::string>("Old Laptop"));
    EXPECT_NE(W::window(), nullptr);
}

TEST_F(ReconnectWizardTest, AQuietLaunchHoldsTheBuiltWindow) {
    // Two ways to end up held: the app is inactive, or it is active but the launch was quiet. In
    // both the window is built but never brought forward, and no poll runs.
    for (bool quietButActive : {false, true}) {
        SCOPED_TRACE(quietButActive);
        W::resetForTesting();
        SetUp();
        appActive = quietButActive;
        W::launchCameUpQuiet() = quietButActive;
        movedLaunch();
        EXPECT_EQ(W::page(), Page::held);
        EXPECT_EQ(log->builds, 1);
        EXPECT_TRUE(log->forwards.empty());
        EXPECT_TRUE(W::wakeWatchInstalled());
        EXPECT_FALSE(W::pollRunning());
        EXPECT_FALSE(sent("reconnect_shown"));
    }
}

TEST_F(ReconnectWizardTest, AHeldPageShowsWithFocusOnceTheOpenedMenuUnwinds) {
    movedLaunch();
    ASSERT_EQ(W::page(), Page::held);

    // The opening menu only schedules the wake. Cancelling the menu and showing the page happen in
    // the next queue turn, so the checks before drain() must still see a held page.
    W::menuBeganTracking(7);
    EXPECT_EQ(W::trackingMenu(), 7u);
    EXPECT_EQ(W::page(), Page::held); // nothing happens inside the menu's opening
    EXPECT_TRUE(cancelled.empty());

    drain();
    EXPECT_EQ(cancelled, std::vector<VKMenuToken>{7});
    EXPECT_EQ(W::page(), Page::shown);
    EXPECT_EQ(log->forwards, std::vector<bool>{true});
    EXPECT_FALSE(W::wakeWatchInstalled());
    // Zero means no menu. It is cleared here although the test never reports the end of tracking
    // for menu 7.
    EXPECT_EQ(W::trackingMenu(), 0u);

    // Once shown, further menus are not watched.
    W::menuBeganTracking(8);
    drain();
    EXPECT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(log->forwards.size(), 1u);
}

TEST_F(ReconnectWizardTest, AHeldPageWakesOnActivationAndOnAStatusItemClick) {
    movedLaunch();
    EXPECT_FALSE(W::mouseDown(0, true, false)); // an ordinary window
    EXPECT_FALSE(W::mouseDown(25, true, true)); // rearranging the item
    EXPECT_EQ(W::page(), Page::held);
    // Unlike the menu path above, a click shows the page within the call, so no drain is needed.
    // The return value tells the caller whether to swallow the click.
    EXPECT_TRUE(W::mouseDown(25, true, false)); // consumed: the page shows instead of the menu
    EXPECT_EQ(W::page(), Page::shown);
    EXPECT_EQ(log->forwards, std::vector<bool>{true});

    // A second round needs a fresh launch, because the first page is already shown and would
    // ignore the activation.
    W::resetForTesting();
    SetUp();
    movedLaunch();
    appActive = true;
    W::appBecameActive();
    EXPECT_EQ(W::page(), Page::shown);
    EXPECT_EQ(log->forwards, std::vector<bool>{true});
}

TEST_F(ReconnectWizardTest, AHeldPageWhoseRowsReconnectedClosesOutAndTheClickPassesOn) {
    movedLaunch();
    ASSERT_EQ(W::page(), Page::held);
    EXPECT_FALSE(storedIsThisComputer());

    allConnected();
    // The held page runs no poll, so the test refreshes the model itself. The click that follows
    // is decided from these statuses, and with all rows connected it returns false so that the
    // menu can open as usual.
    W::model()->refresh();
    drain();
    EXPECT_FALSE(W::mouseDown(25, true, false));
    EXPECT_EQ(W::page(), Page::closed);
    EXPECT_TRUE(sent("reconnect_done_all_clear"));
    EXPECT_FALSE(sent("reconnect_shown"));
    // The held window had been built, so closing out has a real window to close even though nobody
    // saw it.
    EXPECT_EQ(log->closes, 1);
    EXPECT_TRUE(storedIsThisComputer());
    EXPECT_EQ(W::model(), nullptr);
    EXPECT_EQ(W::pendingMove(), VKDeviceMove::Result::sameDevice());
}

// The age of the ask is measured when the read ends, not when the ask is made. The app stays
// inactive, so the focus can come only from the ask.
TEST_F(ReconnectWizardTest, AnAskWhileTheRowsAreReadDecidesTheFocusAtTheEndOfTheRead) {
    struct Case {
        double readSeconds;
        bool focus;
    };
    for (const Case c : {Case{1.9, true}, Case{2.0, false}}) {
        SCOPED_TRACE(c.readSeconds);
        W::resetForTesting();
        SetUp();
        // The rows are read in turn, so their delays add up. For 1.9 each takes 0.95 s and the ask
        // is 1.9 s old at the end, which gives focus; for 2.0 each takes 1.0 s and the ask has
        // just gone stale.
        table->readDelay = c.readSeconds / 2; // two rows, one after the other
        storeOtherComputer();
        configure();
        ASSERT_TRUE(W::presentIfMoved(false));
        drain();

        W::menuBeganTracking(3);
        EXPECT_EQ(W::page(), Page::checking); // noted only
        EXPECT_EQ(W::trackingMenu(), 3u);
        // The menu ends before the read does, so there is nothing left to dismiss when the page
        // shows, and cancelled stays empty.
        W::menuEndedTracking(3);
        EXPECT_EQ(W::trackingMenu(), 0u);

        d->advance(platform::seconds(c.readSeconds));
        drain();
        EXPECT_EQ(W::page(), Page::shown);
        EXPECT_EQ(log->forwards, std::vector<bool>{c.focus});
        EXPECT_TRUE(cancelled.empty());
    }
}

TEST_F(ReconnectWizardTest, AShowDecidedWhileAMenuTracksDismissesItFirst) {
    table->readDelay = 0.5;
    storeOtherComputer();
    configure();
    ASSERT_TRUE(W::presentIfMoved(false));
    drain();
    // Two rows at 0.5 s end the read after 1.0 s, when this ask is still under two seconds old.
    // The show therefore takes focus, but menu 11 is still open and has to be cancelled first.
    W::appBecameActive(); // noted
    W::menuBeganTracking(11);
    EXPECT_EQ(W::page(), Page::checking);

    d->advance(platform::seconds(1.0));
    drain();
    EXPECT_EQ(cancelled, std::vector<VKMenuToken>{11});
    EXPECT_EQ(W::page(), Page::shown);
    EXPECT_EQ(log->forwards, std::vector<bool>{true});
}

TEST_F(ReconnectWizardTest, EverythingConnectedAtTheLaunchReadClearsSilently) {
    appActive = true;
    allConnected();
    // This label belongs to a row that no longer exists. It must survive the rewrite, because new
    // labels are merged into the stored ones and do not replace the whole map.
    storeOtherComputer({{"old", "Kept label"}});
    configure();
    ASSERT_TRUE(W::presentIfMoved(false));
    drain();

    EXPECT_EQ(log->builds, 0);
    // The page returns to none rather than closed, since no window was ever built, and the record
    // moves to this computer without one.
    EXPECT_EQ(W::page(), Page::none);
    EXPECT_FALSE(W::wakeWatchInstalled());
    EXPECT_TRUE(sent("reconnect_all_clear"));
    EXPECT_FALSE(sent("reconnect_shown"));
    EXPECT_EQ(W::pendingMove(), VKDeviceMove::Result::sameDevice());
    auto record = stored();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->fingerprint, thisFingerprint());
    EXPECT_EQ(record->deviceName, std::optional<std::string>("This Laptop"));
    const std::map<std::string, std::string> labels = {
        {"old", "Kept label"}, {"one", "Signed in"}, {"two", "Paired"}};
    EXPECT_EQ(record->lastConnected, labels);
}

TEST_F(ReconnectWizardTest, AShownPageReReadsTheRowsEveryTwoSeconds) {
    appActive = true;
    movedLaunch();
    ASSERT_EQ(W::page(), Page::shown);
    // The launch has already read both rows, so later counts are compared with this base. Each
    // poll adds 2: nothing at 1.9 s, 2 more at 2.0 s and 4 more at 4.0 s.
    const int before = table->reads;

    d->advance(platform::seconds(1.9));
    EXPECT_EQ(table->reads, before);
    d->advance(platform::seconds(0.1));
    EXPECT_EQ(table->reads, before + 2);
    d->advance(platform::seconds(2.0));
    EXPECT_EQ(table->reads, before + 4);

    // A re-read that finds everything connected keeps the page up.
    allConnected();
    d->advance(platform::seconds(2.0));
    EXPECT_EQ(W::page(), Page::shown);
    EXPECT_TRUE(W::model()->allConnected());
}

TEST_F(ReconnectWizardTest, DoneWritesTheRecordAndPresentReusesOneWindow) {
    configure(); // first run
    W::present(true);
    drain();
    // The second call finds the window still there and only brings it forward, this time without
    // focus, so builds stays at 1 while forwards gains an entry.
    W::present(false);
    drain();
    EXPECT_EQ(log->builds, 1);
    EXPECT_EQ(log->forwards, (std::vector<bool>{true, false}));
    EXPECT_EQ(W::page(), Page::shown);
    ASSERT_TRUE(W::model());
    EXPECT_EQ(W::model()->movedFrom(), std::nullopt);

    // configure() already wrote a record on this first run. Removing it proves that the record
    // found after Done was written by Done.
    std::filesystem::remove(VKDeviceMove::recordURL(kSlug));
    ASSERT_TRUE(log->onDone);
    log->onDone();
    EXPECT_EQ(log->closes, 1);
    EXPECT_EQ(W::page(), Page::closed);
    EXPECT_FALSE(W::pollRunning());
    EXPECT_TRUE(sent("reconnect_done_pending"));
    ASSERT_TRUE(storedIsThisComputer());
    // Only connected rows leave a label. Row two still needs action, so its detail text is not
    // stored.
    EXPECT_EQ(stored()->lastConnected, (std::map<std::string, std::string>{{"one", "Signed in"}}));

    // After the end, present builds a fresh window.
    W::present(true);
    drain();
    EXPECT_EQ(log->builds, 2);
    EXPECT_EQ(W::page(), Page::shown);
}

TEST_F(ReconnectWizardTest, ClosingTheWindowEndsThePageAndWritesTheRecord) {
    appActive = true;
    movedLaunch();
    ASSERT_EQ(W::page(), Page::shown);
    // Called directly and not through the host's close(), so this checks the cleanup itself: page,
    // record, window and pending move.
    W::teardown(); // what the window's close runs
    W::teardown(); // a second run finds nothing more to do
    EXPECT_EQ(W::page(), Page::closed);
    EXPECT_TRUE(storedIsThisComputer());
    EXPECT_EQ(W::window(), nullptr);
    EXPECT_FALSE(W::presentIfMoved(false)); // the move is no longer pending
}

TEST_F(ReconnectWizardTest, NothingWritesTheRecordWhileThePageIsUp) {
    movedLaunch();
    ASSERT_EQ(W::page(), Page::held);
    const auto before = stored();
    ASSERT_TRUE(before);
    W::appBecameActive(); // not active: the desktop says so, but the event still wakes
    drain();
    ASSERT_EQ(W::page(), Page::shown);
    // Six seconds cover three polls. The stored record must come through them unchanged, so that
    // quitting with the page open still reads as a move at the next launch.
    d->advance(platform::seconds(6));
    EXPECT_EQ(stored(), before);
    EXPECT_FALSE(storedIsThisComputer());
}

TEST_F(ReconnectWizardTest, TheFirstRunWritesTheRecordAtConfigure) {
    ASSERT_FALSE(stored());
    configure();
    EXPECT_EQ(W::pendingMove(), VKDeviceMove::Result::firstRun());
    auto record = stored();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->fingerprint, thisFingerprint());
    // The record is written before any row has been read, so it has no labels yet.
    EXPECT_TRUE(record->lastConnected.empty());
    EXPECT_FALSE(W::presentIfMoved(false));
    drain();
    EXPECT_EQ(log->builds, 0);
}

TEST_F(ReconnectWizardTest, TheSameComputerRefreshesTheStoredLabelsSilently) {
    VKDeviceMove::Record record;
    record.fingerprint = thisFingerprint();
    record.lastSeen = 1790000000;
    record.lastConnected = {{"two", "Paired as Desk"}};
    VKDeviceMove::save(record, kSlug);
    configure();
    EXPECT_FALSE(W::presentIfMoved(false));
    drain();
    EXPECT_EQ(log->builds, 0);
    EXPECT_EQ(W::page(), Page::none);
    auto written = stored();
    ASSERT_TRUE(written);
    // Row one is connected and gains its current label. Row two needs action, so its older label
    // is kept and not replaced by "Pair again".
    EXPECT_EQ(written->lastConnected, (std::map<std::string, std::string>{
                                          {"one", "Signed in"}, {"two", "Paired as Desk"}}));
    EXPECT_GT(written->lastSeen, 1790000000);
}

TEST_F(ReconnectWizardTest, WithoutAMachineIdNothingIsEverWritten) {
    VKDeviceMove::setRawDeviceIDReader([] { return std::optional<std::string>(); });
    configure();
    // With no machine id a move cannot be told from a first run, so the result is sameDevice and
    // the page does not come up by itself. present() still opens it on request, but Done then has
    // no fingerprint to store.
    EXPECT_EQ(W::pendingMove(), VKDeviceMove::Result::sameDevice());
    EXPECT_EQ(W::currentFingerprint(), std::nullopt);
    EXPECT_FALSE(W::presentIfMoved(false));
    drain();
    W::present(true);
    drain();
    ASSERT_TRUE(log->onDone);
    log->onDone();
    drain();
    EXPECT_FALSE(std::filesystem::exists(VKDeviceMove::recordURL(kSlug)));
}

// Nothing is configured here, so there is neither a watch nor a window. Each event has to return
// without changing the page, noting a menu or sending an event.
TEST_F(ReconnectWizardTest, EventsWithoutAWatchOrAWindowChangeNothing) {
    W::menuBeganTracking(4);
    W::appBecameActive();
    EXPECT_FALSE(W::mouseDown(25, true, false));
    EXPECT_FALSE(W::showHeldIfAny());
    drain();
    EXPECT_EQ(W::page(), Page::none);
    EXPECT_EQ(W::trackingMenu(), 0u);
    EXPECT_TRUE(events.empty());
}

// ---- self-test and windowshot ----------------------------------------------

// A still of `w` × `h` pixels in one colour, with `png` as its file bytes.
VKReconnectStill plainStill(int w, int h, std::array<std::uint8_t, 4> colour,
                            std::string png = "PNGDATA") {
    VKReconnectStill still;
    // The file bytes are independent of the pixels: what is written to disk comes from png, while
    // the placeholder check looks at rgba.
    still.png = std::move(png);
    still.pixelWidth = w;
    still.pixelHeight = h;
    // Two pixels per point, so a 20 by 10 still measures 10 by 5 points, the size the windowshot
    // test expects in the printed line.
    still.pointWidth = w / 2.0;
    still.pointHeight = h / 2.0;
    for (int i = 0; i < w * h; ++i)
        still.rgba.insert(still.rgba.end(), colour.begin(), colour.end());
    return still;
}

// A still whose top half is the placeholder's yellow and whose next rows are its red.
VKReconnectStill placeholderStill() {
    auto still = plainStill(40, 40, {250, 250, 250, 255});
    // Rows 0 to 19 give 800 yellow pixels and rows 20 to 29 give 400 red ones, the 1200 reported
    // by the windowshot test. Rows 30 to 39 keep the pale background.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            // Four bytes per pixel, row by row. Only the first three are changed, so alpha stays
            // at 255.
            auto *p = &still.rgba[static_cast<size_t>((y * 40 + x) * 4)];
            if (y < 20) {
                p[0] = 255, p[1] = 204, p[2] = 0;
            } else {
                p[0] = 255, p[1] = 56, p[2] = 60;
            }
        }
    return still;
}

// Adds a fake renderer to the wizard fixture for the self-test and the windowshot. It returns
// prepared stills and notes, for each page drawn, the appearance and whether the account row had
// been read by then.
class ReconnectHarnessTest : public ReconnectWizardTest {
protected:
    void SetUp() override {
        ReconnectWizardTest::SetUp();
        VKReconnectRenderer renderer;
        renderer.page = [this](const VKReconnectModel &model, const VKAppearanceColor &,
                               bool dark) {
            pagesDrawn.push_back(dark);
            // Looked up with find because a row that has not been read may have no entry yet, and
            // that case must be recorded as not read.
            const auto account = model.statuses().find("account");
            readWhenDrawn.push_back(account != model.statuses().end() &&
                                    account->second.isConnected());
            // The still is picked up at drawing time, so a test can swap pageStill between two
            // runs.
            return std::optional<VKReconnectStill>(pageStill);
        };
        renderer.drawnButton = [](const std::string &, const VKColor &, const VKColor &, double) {
            return std::optional<VKReconnectStill>(plainStill(8, 8, {255, 255, 255, 255}));
        };
        renderer.systemButton = [](const std::string &) {
            return std::optional<VKReconnectStill>(plainStill(8, 8, {255, 255, 255, 255}));
        };
        // Waiting moves the manual clock. It is called from a block the dispatcher is already
        // running, and without it the row reads would make no progress during the wait.
        renderer.spin = [this](double seconds) { d->advance(platform::seconds(seconds)); };
        W::setRenderer(renderer);
    }

    // Runs on the main queue, as the program entry does; returns what it printed.
    template <typename F> std::string onMainCapturing(F body) {
        testing::internal::CaptureStdout();
        // The drain runs the body before this function returns, so a body may safely refer to the
        // caller's locals. Running it as a queued block is also what makes it count as being on
        // the main queue.
        platform::Dispatch::main()->async(body);
        drain();
        return testing::internal::GetCapturedStdout();
    }

    // The unusual length of 1234 bytes lets the windowshot test recognise these very bytes by file
    // size.
    VKReconnectStill pageStill = plainStill(20, 10, {250, 250, 250, 255}, std::string(1234, 'x'));
    std::vector<bool> pagesDrawn;
    std::vector<bool> readWhenDrawn;
};

TEST_F(ReconnectHarnessTest, TheSelftestPassesAndMeasuresWhatItCan) {
    // Starts as the opposite of the expected result, so a body that never ran would fail the test
    // too.
    bool passed = false;
    auto out = onMainCapturing([&passed] { passed = VKDeviceMove::selftest(); });
    EXPECT_TRUE(passed) << out;
    EXPECT_EQ(out.find("FAIL "), std::string::npos) << out;
    EXPECT_NE(out.find("PASS this device reports a hardware id\n"), std::string::npos);
    EXPECT_NE(out.find("PASS control: the drawn capture button renders clean\n"),
              std::string::npos);
    EXPECT_NE(out.find("INFO this desktop draws a system button in a capture as the real button\n"),
              std::string::npos);
    EXPECT_NE(out.find("PASS record survives a save and load\n"), std::string::npos);
    EXPECT_NE(out.find("PASS decoy: a frame in the placeholder's colors is caught\n"),
              std::string::npos);
    // The verdict must be the last line. "RESULT PASS" with its newline is 12 characters, and the
    // size is checked first so that the subtraction cannot wrap round on short output.
    EXPECT_TRUE(out.size() >= 12 && out.compare(out.size() - 12, 12, "RESULT PASS\n") == 0) << out;
    // The save-and-load check must leave no override behind, or later records would go to another
    // place.
    EXPECT_FALSE(VKDeviceMove::recordURLOverride());
}

TEST_F(ReconnectHarnessTest, TheSelftestReportsWhatItCannotMeasureWithoutFailing) {
    VKDeviceMove::setRawDeviceIDReader([] { return std::optional<std::string>(); });
    // With neither a machine id nor a renderer, these checks are reported as not measured, which
    // does not count as a failure.
    W::setRenderer({});
    bool passed = false;
    auto out = onMainCapturing([&passed] { passed = VKDeviceMove::selftest(); });
    EXPECT_TRUE(passed) << out;
    EXPECT_NE(out.find("NOT MEASURED this device reports no hardware id\n"), std::string::npos);
    EXPECT_NE(out.find("NOT MEASURED capture render (ImageRenderer gave no image)\n"),
              std::string::npos);
    EXPECT_NE(out.find("RESULT PASS\n"), std::string::npos);

    // Off the main queue the render is not attempted.
    testing::internal::CaptureStdout();
    // Called straight from the test body, outside any queued block, which is the case the
    // self-test must recognise.
    EXPECT_TRUE(VKDeviceMove::selftest());
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("NOT MEASURED capture render (not on the main thread)\n"),
              std::string::npos);
}

TEST_F(ReconnectHarnessTest, ADrawnButtonInThePlaceholderColorsFailsTheSelftest) {
    // Works on a copy and changes just the drawn button, so the failure can be traced to the
    // placeholder colours alone.
    auto renderer = W::renderer();
    renderer.drawnButton = [](const std::string &, const VKColor &, const VKColor &, double) {
        return std::optional<VKReconnectStill>(placeholderStill());
    };
    W::setRenderer(renderer);
    bool passed = true;
    auto out = onMainCapturing([&passed] { passed = VKDeviceMove::selftest(); });
    EXPECT_FALSE(passed);
    EXPECT_NE(out.find("FAIL control: the drawn capture button renders clean\n"),
              std::string::npos);
    EXPECT_NE(out.find("RESULT FAIL\n"), std::string::npos);
}

TEST_F(ReconnectHarnessTest, TheWindowshotWritesBothAppearancesAfterTheRead) {
    // Set by hand because this test skips configure(), as a command-line run has no launch behind
    // it.
    W::product() = {"Wizard Test", kSlug};
    // The nested folder does not exist yet, so the run has to create it before writing.
    const auto dir = qmtest::makeScratchDir("shots") / "nested";
    int status = -1;
    auto out = onMainCapturing(
        [&] { status = W::runWindowshotCLI(dir.string(), std::nullopt, std::nullopt); });
    EXPECT_EQ(status, 0) << out;
    const auto light = (dir / "reconnect-light.png").string();
    const auto dark = (dir / "reconnect-dark.png").string();
    EXPECT_EQ(out, "wrote " + light + " 10x5\nwrote " + dark + " 10x5\n");
    EXPECT_EQ(std::filesystem::file_size(light), 1234u);
    EXPECT_EQ(pagesDrawn, (std::vector<bool>{false, true}));
    EXPECT_EQ(readWhenDrawn, (std::vector<bool>{true, true})); // the rows were read before drawing
}

TEST_F(ReconnectHarnessTest, TheWindowshotReportsEveryFailureAndGoesOn) {
    // An unwritable folder: a plain file stands where the folder should be.
    const auto scratch = qmtest::makeScratchDir("shots");
    const auto blocked = scratch / "blocked";
    std::ofstream(blocked) << "x";
    int status = -1;
    auto out = onMainCapturing(
        [&] { status = W::runWindowshotCLI(blocked.string(), std::nullopt, std::nullopt); });
    EXPECT_EQ(status, 1);
    const std::string prefix =
        "FAIL could not write " + (blocked / "reconnect-light.png").string() + ": ";
    // Compares only the start of the output. The reason after the colon comes from the system and
    // its wording can differ.
    EXPECT_EQ(out.rfind(prefix, 0), 0u) << out;
    // The second image is still tried after the first one failed, and the exit status stays 1 for
    // the run.
    EXPECT_NE(out.find("FAIL could not write " + (blocked / "reconnect-dark.png").string() + ": "),
              std::string::npos);
    EXPECT_EQ(out.find("wrote "), std::string::npos);

    // Placeholder pixels fail the image, which is still written.
    pageStill = placeholderStill();
    out = onMainCapturing(
        [&] { status = W::runWindowshotCLI(scratch.string(), std::nullopt, std::nullopt); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(
        out.find(
            "FAIL light: 1200 pixels of the ImageRenderer placeholder (a view it cannot draw)\n"),
        std::string::npos)
        << out;
    EXPECT_TRUE(std::filesystem::exists(scratch / "reconnect-dark.png"));

    // No renderer: nothing can be drawn.
    W::setRenderer({});
    out = onMainCapturing(
        [&] { status = W::runWindowshotCLI(scratch.string(), std::nullopt, std::nullopt); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "FAIL could not render light\nFAIL could not render dark\n");
}

TEST_F(ReconnectHarnessTest, TheKitsFixtureRows) {
    auto rows = W::fixtureItems();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "account");
    EXPECT_EQ(rows[1].id, "google");
    EXPECT_EQ(rows[2].id, "ax");
    for (const auto &row : rows)
        EXPECT_FALSE(row.isOptional);
    // Uses a model on its own, without the wizard: moved from "Old", with "Allowed" as the earlier
    // label of the ax row.
    VKReconnectModel model({"Wizard Test", kSlug}, rows, std::string("Old"), {{"ax", "Allowed"}});
    model.refresh();
    drain();
    // The button text follows the status: what the google row's check reported gives "Confirm",
    // while a bare needsAction falls back to "Open".
    EXPECT_EQ(rows[1].labelFor(model.statuses().at("google")), "Confirm");
    EXPECT_EQ(rows[1].labelFor(VKReconnectStatus::needsAction()), "Open");
    // The stored label "Allowed" appears in lower case after "Previously".
    EXPECT_EQ(model.subtitle(rows[2]), "Previously allowed");
}

} // namespace
