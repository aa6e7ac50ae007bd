/*
 * Checks the mark a lost permission leaves on the status item, from its dot and texts to the timer
 * that clears it, and the one-time offer at first launch. VKLossNotice reports the set of lost ids
 * through a callback, and the delegate turns them into titles from the wizard's catalogue and
 * draws on a surface that here only records. Timers run on a manual dispatcher, so delays pass
 * only when a test advances it. The catalogue, the loss notice and the defaults are shared by the
 * whole process, so the fixture resets them before and after its tests.
 */
#include "app/permissions/model/VKLossNotice.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/PermissionLossMark.h"
#include "app/shell/PermissionRecheck.h"
#include "app/support/ProcessValues.h"
#include "platform/Defaults.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using Wizard = VKPermissionWizard;

namespace {

// Ends the tooltip only; the accessible label stops after the titles.
const std::string kLossTail = ". Choose Permissions… in this icon’s menu to turn it back on.";

// A status item that keeps every dot it is given until told to drop them, so
// a mark that forgot to remove its old dot shows two.
struct FakeSurface : PermissionLossSurface {
    std::vector<Dot> dots;
    // Neither text starts as the plain "Quillmar", so a check for that name proves the mark really
    // wrote it.
    std::string toolTip = "untouched";
    std::string label = "untouched";
    int iconSide() const override { return 18; }
    void setDot(const std::optional<Dot>& dot) override {
        // Only an empty value removes dots, so the mark has to send one before it draws again.
        if (dot)
            dots.push_back(*dot);
        else
            dots.clear();
    }
    void setToolTip(const std::string& text) override { toolTip = text; }
    void setAccessibleLabel(const std::string& text) override { label = text; }
};

struct MarkServices : ShellServices {
    // Not owned: tests point it at a local surface.
    FakeSurface* surface = nullptr; // none: no status item yet
    bool fullDiskAccess = true;
    std::vector<std::string> panelsOpened;
    std::function<void(const std::set<std::string>&)> lossHandler;
    PermissionLossSurface* lossMarkSurface() override { return surface; }
    bool hasFullDiskAccess() override { return fullDiskAccess; }
    void openPanel(const std::string& kind, const std::vector<std::string>&,
                   const std::optional<std::string>&) override {
        panelsOpened.push_back(kind);
    }
    // Connects to the real loss notice, so a launch in these tests is wired from the kit through
    // to the mark.
    void setLossMarkHandler(std::function<void(const std::set<std::string>&)> h) override {
        VKLossNotice::onLossMarkChanged = h;
    }
};

// The probe shares the flag with the test, so flipping it changes the next reading without a new
// catalogue.
VKPermission permission(const std::string& id, const std::string& title, std::shared_ptr<bool> on) {
    VKPermission p;
    p.id = id;
    p.title = title;
    p.settingsURL = "vk-settings:" + id;
    p.probe = [on] { return *on; };
    return p;
}

class PermissionLossMarkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the delegate exists, so the delegate's timers land on the clock the
        // test controls.
        dispatcher = qmtest::ManualDispatcher::install();
        setProcessValues();
        // Must come before the hooks are set below, because resetKit empties them.
        resetKit();
        Wizard::setCatalogue(VKWizardProduct::make("Quillmar", "quillmar"), std::nullopt,
                             {permission("findersync", "File Manager Extension", extensionOn),
                              permission("screen", "Screen Recording", screenOn)});
        // Counts each question and gives no answer, so asking alone neither confirms nor clears a
        // loss.
        Wizard::freshProcessGrants = [this]() -> Wizard::FreshAnswer {
            ++freshAsks;
            return std::nullopt;
        };
        // Refuses the restart, which would otherwise be aimed at the test process itself.
        Wizard::restartThisProcess = [] { return false; };
        platform::Defaults::standard().remove(AppDelegate::didFirstLaunchKey);
        services = std::make_shared<MarkServices>();
        delegate = std::make_shared<AppDelegate>(app, services);
    }
    void TearDown() override {
        // The delegate goes first, while the dispatcher and services it uses are still there and
        // before the kit's state is reset.
        delegate.reset();
        // What a launch installs or records for good.
        VKWindowCommands::uninstallForTesting();
        platform::Defaults::standard().remove(AppDelegate::privacyNoteKey);
        platform::Defaults::standard().remove(AppDelegate::didFirstLaunchKey);
        resetKit();
    }
    // Removes the stored key as well as the state in memory, since either could carry a loss into
    // the next test. Emptying freshProcessGrants matters too, as its lambda points at a fixture
    // about to be destroyed.
    static void resetKit() {
        platform::Defaults::standard().remove(VKLossNotice::surfacedKey());
        VKLossNotice::resetForTesting();
        Wizard::StaleRecheck::resetForTesting();
        Wizard::freshProcessGrants = {};
        Wizard::restartThisProcess = {};
        Wizard::resetForTesting();
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    qmtest::FakeApplication app;
    std::shared_ptr<MarkServices> services;
    std::shared_ptr<AppDelegate> delegate;
    // The extension starts off and screen recording on, so findersync is the one permission that
    // reads as missing until a test flips it.
    std::shared_ptr<bool> extensionOn = std::make_shared<bool>(false);
    std::shared_ptr<bool> screenOn = std::make_shared<bool>(true);
    int freshAsks = 0;
};

} // namespace

TEST(PermissionLossMarkLook, TextsAndDotForNoneOneAndTwoLosses) {
    // The first number follows the icon's side: 18 - 6 = 12 here and 24 - 6 = 18 in the last
    // check. The other three stay the same.
    const PermissionLossSurface::Dot dot{12, 2, 5, 0xE01B24};
    struct Case {
        std::vector<std::string> titles;
        PermissionLossMark::Look look;
    } cases[] = {
        {{}, {std::nullopt, "Quillmar", "Quillmar"}},
        {{"File Manager Extension"},
         {dot, "Quillmar lost File Manager Extension" + kLossTail, "Quillmar, lost File Manager Extension"}},
        {{"File Manager Extension", "Screen Recording"},
         {dot, "Quillmar lost File Manager Extension and Screen Recording" + kLossTail,
          "Quillmar, lost File Manager Extension and Screen Recording"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PermissionLossMark::look(c.titles, "Quillmar", 18), c.look) << c.titles.size();
    // The dot keeps its place from the top-right corner on a larger picture.
    EXPECT_EQ(PermissionLossMark::dotFor(24), (PermissionLossSurface::Dot{18, 2, 5, 0xE01B24}));
}

TEST_F(PermissionLossMarkTest, RepeatedLossKeepsOneDotAndAnEmptySetRestoresThePlainItem) {
    FakeSurface surface;
    services->surface = &surface;
    delegate->showPermissionLossMark({"findersync"});
    delegate->showPermissionLossMark({"findersync"});
    ASSERT_EQ(surface.dots.size(), 1u);
    EXPECT_EQ(surface.dots[0], PermissionLossMark::dotFor(18));
    EXPECT_EQ(surface.toolTip, "Quillmar lost File Manager Extension" + kLossTail);
    EXPECT_EQ(surface.label, "Quillmar, lost File Manager Extension");

    // Both, in the catalogue's order whatever the set's.
    delegate->showPermissionLossMark({"screen", "findersync"});
    EXPECT_EQ(surface.dots.size(), 1u);
    EXPECT_EQ(surface.toolTip, "Quillmar lost File Manager Extension and Screen Recording" + kLossTail);

    // An empty set means nothing is lost any more. The texts go back to the bare product name, not
    // to empty strings.
    delegate->showPermissionLossMark({});
    EXPECT_TRUE(surface.dots.empty());
    EXPECT_EQ(surface.toolTip, "Quillmar");
    EXPECT_EQ(surface.label, "Quillmar");
    EXPECT_FALSE(delegate->permissionLossMark.dotShown());
}

TEST_F(PermissionLossMarkTest, BeforeTheStatusItemExistsNothingIsDrawnAndLaterCallsStillWork) {
    // With no surface yet the loss cannot be drawn, and the mark must not count its dot as shown.
    delegate->showPermissionLossMark({"findersync"});
    EXPECT_FALSE(delegate->permissionLossMark.dotShown());

    FakeSurface surface;
    services->surface = &surface;
    // The same loss again, now with a surface: the earlier call must not have left anything that
    // makes this one look already done.
    delegate->showPermissionLossMark({"findersync"});
    EXPECT_EQ(surface.dots.size(), 1u);
    EXPECT_TRUE(delegate->permissionLossMark.dotShown());
    // An id the catalogue does not name still marks the item.
    delegate->showPermissionLossMark({"gone"});
    EXPECT_EQ(surface.dots.size(), 1u);
    // The text comes from catalogue titles and "gone" has none, so it falls back to the plain
    // name. The dot follows the set of ids, which is not empty.
    EXPECT_EQ(surface.toolTip, "Quillmar");
}

TEST_F(PermissionLossMarkTest, TheLaunchHandsTheKitsLossesToTheMark) {
    FakeSurface surface;
    services->surface = &surface;
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    // MarkServices sets this callback only when setLossMarkHandler is called, so it shows that the
    // launch did the wiring.
    ASSERT_TRUE(VKLossNotice::onLossMarkChanged);

    VKLossNotice::surface({"findersync"});
    EXPECT_EQ(surface.dots.size(), 1u);
    EXPECT_EQ(surface.label, "Quillmar, lost File Manager Extension");
    // Clearing the only loss hands the callback an empty set, which takes the dot away.
    VKLossNotice::clear({"findersync"});
    EXPECT_TRUE(surface.dots.empty());
    EXPECT_EQ(surface.toolTip, "Quillmar");

    // The delegate gone, the kit's callback finds nothing to call.
    delegate.reset();
    VKLossNotice::surface({"findersync"});
    EXPECT_TRUE(surface.dots.empty());
}

// Capable means the extension is on, or findersync is not among the lost. With the extension off,
// {"screen"} still gives true because other permissions do not count.
TEST(PermissionRecheckRule, CapableFollowsTheExtensionThenTheLossMark) {
    struct Case {
        bool on;
        std::set<std::string> lost;
        bool capable;
    } cases[] = {
        {true, {"findersync"}, true},  // on wins over a mark the kit has not cleared yet
        {true, {}, true},
        {false, {"findersync"}, false},
        {false, {}, true},             // never switched on: nothing to ask about
        {false, {"screen"}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PermissionRecheck::capable(c.on, c.lost), c.capable)
            << c.on << " " << c.lost.size();
    EXPECT_EQ(PermissionRecheck::logLine("stale-recheck: x"), "Quillmar permissions: stale-recheck: x");
}

TEST_F(PermissionLossMarkTest, EachTickHandsTheKitCapableTheWallClockAndTheLogSink) {
    struct Heard {
        bool capable;
        double now;
    };
    std::vector<Heard> heard;
    // Stands in for the kit's recheck and only records, so a tick here neither asks a fresh
    // process nor clears the loss.
    auto stale = [&](bool capable, double now, std::function<void(const std::string&)> log) {
        heard.push_back({capable, now});
        EXPECT_TRUE(log);
    };
    // The loss stays marked through both ticks, so the extension's flag alone decides: on gives
    // capable, off gives not capable.
    VKLossNotice::surface({"findersync"});
    *extensionOn = true;
    PermissionRecheck::tick(stale);
    *extensionOn = false;
    PermissionRecheck::tick(stale);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[0].capable);
    EXPECT_FALSE(heard[1].capable);
    // Exact equality holds because the manual clock does not move between the ticks and this
    // reading.
    EXPECT_EQ(heard[0].now, platform::secondsSince1970(dispatcher->clock().wallNow()));

    // A catalogue without the extension reads it off.
    Wizard::setCatalogue(VKWizardProduct::make("Quillmar", "quillmar"), std::nullopt,
                         {permission("screen", "Screen Recording", screenOn)});
    EXPECT_FALSE(PermissionRecheck::extensionReadsOn());
}

TEST_F(PermissionLossMarkTest, TheTimerClearsALossOnceTheExtensionReadsOnAndAsksWhileItIsOff) {
    FakeSurface surface;
    services->surface = &surface;
    // Wired by hand because this test starts only the timer and does not run the launch.
    VKLossNotice::onLossMarkChanged = [this](const std::set<std::string>& lost) {
        delegate->showPermissionLossMark(lost);
    };
    delegate->startPermissionRecheck();
    VKLossNotice::surface({"findersync"});
    ASSERT_EQ(surface.dots.size(), 1u);

    // Off and lost: not capable, so the kit asks a fresh copy, and the mark stays.
    dispatcher->advance(platform::seconds(2.9));
    EXPECT_EQ(freshAsks, 0) << "nothing before the first 3 s";
    // Now 3.1 s in, just past the first tick at 3 s. runUntilIdle then carries out whatever that
    // tick queued.
    dispatcher->advance(platform::seconds(0.2));
    dispatcher->runUntilIdle();
    EXPECT_EQ(freshAsks, 1);
    EXPECT_EQ(surface.dots.size(), 1u);

    // Switched on while still marked lost: the next tick is capable and clears it.
    *extensionOn = true;
    // Now 6.1 s in, past the second tick at 6 s.
    dispatcher->advance(platform::seconds(3));
    dispatcher->runUntilIdle();
    EXPECT_TRUE(VKLossNotice::lostIDs().empty());
    EXPECT_TRUE(surface.dots.empty());
    EXPECT_EQ(surface.toolTip, "Quillmar");
    // Still the one question from the first tick: a capable reading clears the loss without asking
    // a fresh process.
    EXPECT_EQ(freshAsks, 1);
}

TEST_F(PermissionLossMarkTest, ASecondStartReplacesTheTimer) {
    // Other timers may already be waiting after SetUp, so the counts below are compared with this
    // one.
    const size_t before = dispatcher->pendingTimers();
    delegate->startPermissionRecheck();
    EXPECT_EQ(dispatcher->pendingTimers(), before + 1);
    delegate->startPermissionRecheck();
    // One more than before, not two: the second start has to cancel the first timer.
    EXPECT_EQ(dispatcher->pendingTimers(), before + 1);
    EXPECT_TRUE(delegate->permissionRecheck.isActive());

    // It repeats until the delegate goes.
    VKLossNotice::surface({"findersync"});
    dispatcher->advance(platform::seconds(3.1));
    dispatcher->runUntilIdle();
    EXPECT_EQ(freshAsks, 1);
    delegate.reset();
    // Destroying the delegate must cancel its timer, or a tick would stay queued with nothing to
    // serve.
    EXPECT_EQ(dispatcher->pendingTimers(), before);
}

TEST_F(PermissionLossMarkTest, TheFirstLaunchIsRecordedOnceAndOffersNothingHere) {
    auto& defaults = platform::Defaults::standard();
    delegate->maybeFirstRunFDA();
    // Recorded even though access is present and no offer follows, so a later loss of access is
    // not taken for a first launch.
    EXPECT_TRUE(defaults.boolValue(AppDelegate::didFirstLaunchKey));
    // Well past the offer's delay, which the next test places between 1.1 and 1.3 s.
    dispatcher->advance(platform::seconds(5));
    EXPECT_TRUE(services->panelsOpened.empty()) << "every file is readable: nothing to grant";

    // A later launch does nothing, even were access missing.
    services->fullDiskAccess = false;
    // The flag from the first call is still set, and that alone must stop this one.
    delegate->maybeFirstRunFDA();
    dispatcher->advance(platform::seconds(5));
    EXPECT_TRUE(services->panelsOpened.empty());
}

TEST_F(PermissionLossMarkTest, AFirstLaunchWithoutAccessOffersThePanelAfterTheDelay) {
    services->fullDiskAccess = false;
    delegate->maybeFirstRunFDA();
    EXPECT_TRUE(platform::Defaults::standard().boolValue(AppDelegate::didFirstLaunchKey))
        << "set before the offer";
    // The offer falls due between 1.1 s, where nothing has opened, and 1.1 + 0.2 = 1.3 s, where
    // the panel has.
    dispatcher->advance(platform::seconds(1.1));
    EXPECT_TRUE(services->panelsOpened.empty());
    dispatcher->advance(platform::seconds(0.2));
    EXPECT_EQ(services->panelsOpened, std::vector<std::string>{"fda"});

    // The delegate gone before the delay: nothing opens.
    platform::Defaults::standard().remove(AppDelegate::didFirstLaunchKey);
    services->panelsOpened.clear();
    // This counts as a first launch again only because the flag was just removed. With the flag
    // left in place no offer would be scheduled, and the empty list below would prove nothing.
    delegate->maybeFirstRunFDA();
    delegate.reset();
    // Longer than the 1.3 s by which the offer opened above, so a callback that outlived the
    // delegate would have run.
    dispatcher->advance(platform::seconds(2));
    EXPECT_TRUE(services->panelsOpened.empty());
}
