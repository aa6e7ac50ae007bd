// The drag helper's controller on a manual clock against a fake desktop:
// docking, re-presentation, the probe's confirmation, the Settings-gone
// graces, the frontmost rule, the yield settle, the arrival sequence, and the
// self-test's verdicts with one rule broken.
#include "app/permissions/screens/VKDragHelperHost.h"
#include "app/permissions/screens/VKDragHelperModel.h"
#include "app/permissions/screens/VKPermissionDragHelper.h"
#include "app/permissions/screens/VKPermissionDragHelperSelftest.h"
#include "platform/Defaults.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace {

using Helper = VKPermissionDragHelper;
using platform::seconds;

// What outlives a panel: whether it was closed before the helper dropped it.
struct FakePanelRecord {
    // Set by close(), so a test can tell an orderly close from mere destruction.
    bool closed = false;
    // Set by the panel's destructor, once the helper has let go of it.
    bool dropped = false;
};

// Applies each call at once and stores the result, so a test can read the panel's state right
// after a tick. The helper owns the panel and may destroy it in mid-test, so whatever must be read
// afterwards goes into the shared record.
class FakeDragPanel final : public VKDragHelperPanelWindow {
public:
    // In the initialiser the inner name is the parameter, which hides the member. The member is
    // filled from it, and the parameter is empty afterwards.
    FakeDragPanel(std::string title, std::shared_ptr<FakePanelRecord> record)
        : record(std::move(record)), title_(std::move(title)) {}
    ~FakeDragPanel() override { record->dropped = true; }
    VKRect frame() const override { return frame_; }
    // Counts each call, even one with an unchanged frame, so needless moves show up in the tests.
    void setFrame(const VKRect &frame) override {
        frame_ = frame;
        ++frameSets;
    }
    bool isVisible() const override { return visible; }
    void orderOut() override { visible = false; }
    void orderFrontWithoutActivating() override { visible = true; }
    double alpha() const override { return alpha_; }
    void setAlpha(double alpha) override { alpha_ = alpha; }
    // Ignores the duration and jumps to the end value, so a fade can be checked without advancing
    // the clock.
    void animateAlpha(double to, double) override { alpha_ = to; }
    void close() override { record->closed = true; }
    std::optional<VKDragPicture> picture() override {
        // The picture takes the frame's size, so an arrival test can tell that it was made after
        // the panel had been placed.
        return VKDragPicture{frame_.width, frame_.height, "png"};
    }
    std::string title() const override { return title_; }

    std::shared_ptr<FakePanelRecord> record;
    // Starts hidden: a visible panel means that the helper ordered it in.
    bool visible = false;
    int frameSets = 0;

private:
    std::string title_;
    VKRect frame_;
    double alpha_ = 1;
};

// Settings' main window at (400, 300) sized 715 x 640 in screen coordinates
// on a 1728 x 1080 display: (400, 140) in window-server coordinates.
constexpr std::int32_t kSettingsPid = 500;
constexpr std::int32_t kOwnPid = 900;
const VKRect kSettingsWindow{400, 140, 715, 640};
// Where the card docks under it.
const VKRect kDocked{638, 186, 461, 132};

// A desktop that the tests change between ticks through its public fields. Each makePanel call
// adds one entry to all five lists, so the same index in each belongs to the same presentation.
class FakeDragHost final : public VKDragHelperHost {
public:
    std::unique_ptr<VKDragHelperPanelWindow>
    makePanel(const std::shared_ptr<VKDragHelperModel> &model, Helper::Style style,
              const std::string &title, std::function<void()> back) override {
        records.push_back(std::make_shared<FakePanelRecord>());
        auto panel = std::make_unique<FakeDragPanel>(title, records.back());
        // A plain pointer is kept because ownership passes to the helper. It dangles once the
        // helper drops that panel, so panel() may be used only after a presentation and while its
        // panel still lives.
        panels.push_back(panel.get());
        models.push_back(model);
        styles.push_back(style);
        backs.push_back(std::move(back));
        return panel;
    }
    std::vector<Helper::WindowInfo> onScreenWindows() override { return windows; }
    std::vector<std::int32_t> settingsPIDs() override { return settingsPids; }
    std::optional<std::int32_t> frontmostPID() override { return front; }
    std::int32_t ownPID() override { return kOwnPid; }
    std::optional<std::int32_t> secureInputPID() override { return std::nullopt; }
    std::vector<Helper::Screen> screens() override { return screenList; }
    std::optional<Helper::Screen> mainScreen() override {
        // Derived from screenList, so clearing that list also removes this fallback.
        return screenList.empty() ? std::nullopt
                                  : std::optional<Helper::Screen>(screenList.front());
    }
    void returnToApp() override { ++returns; }
    std::optional<std::int32_t> startSettings(const std::string &) override { return std::nullopt; }

    // The panel of the current presentation.
    FakeDragPanel &panel() { return *panels.back(); }

    // Front to back, in window-server coordinates. The lower edge is at 140 + 640 = 780 from the
    // top, which is 300 from the bottom of the 1080 high display.
    std::vector<Helper::WindowInfo> windows{{kSettingsPid, "Settings", 0, kSettingsWindow}};
    std::vector<std::int32_t> settingsPids{kSettingsPid};
    // Settings starts in front, so the frontmost rule doesn't hide the panel unless a test changes
    // this.
    std::optional<std::int32_t> front = kSettingsPid;
    std::vector<Helper::Screen> screenList{{{0, 0, 1728, 1080}, {0, 0, 1728, 1080}}};
    // Only the last panel may still be alive; the records outlive them all.
    std::vector<FakeDragPanel *> panels;
    std::vector<std::shared_ptr<FakePanelRecord>> records;
    std::vector<std::shared_ptr<VKDragHelperModel>> models;
    std::vector<Helper::Style> styles;
    // Kept here, so a test can trigger the panel's back action, and the callback outlives a panel
    // that is dropped while it runs.
    std::vector<std::function<void()>> backs;
    int returns = 0;
};

class DragHelperTest : public ::testing::Test {
protected:
    // The helper is a single shared object, so state from an earlier test must be cleared first.
    // Resetting also goes back to the headless host, so the fake has to be installed after the
    // reset, not before.
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        Helper::resetForTesting();
        host = std::make_shared<FakeDragHost>();
        Helper::setHost(host);
    }
    void TearDown() override { Helper::resetForTesting(); }

    // Sets the style explicitly, so the stored style setting plays no part. Probe, arrival and
    // callbacks stay unset, and each test adds just those it needs.
    static Helper::Request card(Helper::Pane pane = Helper::Pane::accessibility,
                                Helper::Mode mode = Helper::Mode::add) {
        Helper::Request request;
        request.appName = "Example";
        request.pane = pane;
        request.mode = mode;
        request.style = Helper::Style::card;
        return request;
    }
    Helper &helper() { return Helper::shared(); }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::shared_ptr<FakeDragHost> host;
};

void expectFrame(const VKRect &actual, const VKRect &expected) {
    EXPECT_NEAR(actual.x, expected.x, 0.01);
    EXPECT_NEAR(actual.y, expected.y, 0.01);
    EXPECT_NEAR(actual.width, expected.width, 0.01);
    EXPECT_NEAR(actual.height, expected.height, 0.01);
}

} // namespace

TEST_F(DragHelperTest, DocksUnderSettingsAtOnceAndIgnoresSubPointJitter) {
    helper().present(card());
    ASSERT_EQ(host->panels.size(), 1u);
    auto &panel = host->panel();
    EXPECT_EQ(panel.title(),
              "Allow " + Helper::title(Helper::Pane::accessibility) + " for Example");
    // The tick at presentation places and shows it, opaque.
    EXPECT_TRUE(panel.visible);
    EXPECT_EQ(panel.alpha(), 1);
    // The docked frame follows from the window: width 715 - 222 - 32 = 461, x 868.5 - 230.5 = 638
    // and y 300 + 18 - 132 = 186.
    expectFrame(panel.frame(), kDocked);
    EXPECT_EQ(panel.frameSets, 1);

    // Both shifts stay under the 0.75 pt limit, so the five ticks in the next second must leave
    // the frame alone.
    host->windows[0].frame.x += 0.4;
    host->windows[0].frame.y -= 0.3;
    dispatcher->advance(seconds(1));
    EXPECT_EQ(panel.frameSets, 1) << "sub-point jitter moved the panel";

    host->windows[0].frame.x += 40;
    dispatcher->advance(seconds(0.2));
    EXPECT_EQ(panel.frameSets, 2);
    // The offset is 40.4, not 40: the new frame is worked out from the window's current place, so
    // the shift ignored earlier isn't lost.
    EXPECT_NEAR(panel.frame().x, kDocked.x + 40.4, 0.01);
    // One tick at presentation, five in the first second and one in the last 0.2 s: the timer runs
    // every 0.2 s.
    EXPECT_EQ(helper().ticks(), 7);
}

TEST_F(DragHelperTest, GlassDocksAtItsOwnSizeAndTheStyleSettingIsReadAtEachPresentation) {
    auto request = card();
    // With no explicit style the stored setting decides, and that is the path under test here.
    request.style.reset();
    helper().present(request);
    EXPECT_EQ(host->styles.back(), Helper::Style::glass) << "no setting: the kit's default";
    const VKRect glass = host->panel().frame();
    EXPECT_NEAR(glass.width, 380, 0.01);
    EXPECT_NEAR(glass.height, 84, 0.01);
    EXPECT_NEAR(glass.midX(), 868.5, 1);
    // Without this the second call would find the same pane already showing and keep its panel, so
    // no new style would be chosen.
    helper().hide();

    platform::Defaults::standard().set(Helper::styleDefaultsKey, "card");
    helper().present(request);
    // The setting is shared with other tests, so it goes as soon as the presentation has read it.
    platform::Defaults::standard().remove(Helper::styleDefaultsKey);
    EXPECT_EQ(host->styles.back(), Helper::Style::card);
    expectFrame(host->panel().frame(), kDocked);
}

TEST_F(DragHelperTest, PresentingTheSamePaneKeepsThePanelUnlessAddReplacesNotListed) {
    using M = Helper::Mode;
    using P = Helper::Pane;
    struct Case {
        P firstPane;
        M first;
        P secondPane;
        M second;
        // Whether the second call must close the first panel and build another.
        bool rebuilt;
    };
    // On one pane only the step from notInList to add rebuilds. The opposite step keeps the panel
    // and its add mode, and another pane rebuilds even when the mode is the same.
    const Case cases[] = {
        {P::accessibility, M::add, P::accessibility, M::add, false},
        {P::accessibility, M::add, P::accessibility, M::notInList, false},
        {P::accessibility, M::notInList, P::accessibility, M::notInList, false},
        {P::accessibility, M::notInList, P::accessibility, M::add, true},
        {P::accessibility, M::add, P::screenRecording, M::add, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Helper::rawValue(c.first) + " then " + Helper::rawValue(c.second) + " on " +
                     Helper::rawValue(c.secondPane));
        // Hides the previous case's panel, so the first call below builds a new one instead of
        // being taken as a repeat.
        helper().hide();
        host = std::make_shared<FakeDragHost>();
        Helper::setHost(host);
        helper().present(card(c.firstPane, c.first));
        auto *firstPanel = &host->panel();
        // Holds the shared record, not the panel, because a rebuild destroys the panel before the
        // checks run.
        const auto firstRecord = host->records.back();
        const auto firstModel = helper().model();
        // Three more ticks bring the count to 4. A second presentation would tick at once, so an
        // unchanged count proves that the kept panel was left alone.
        dispatcher->advance(seconds(0.6));
        const int ticks = helper().ticks();

        helper().present(card(c.secondPane, c.second));
        if (c.rebuilt) {
            EXPECT_EQ(host->records.size(), 2u);
            EXPECT_TRUE(firstRecord->closed);
            EXPECT_TRUE(firstRecord->dropped);
            // The host still holds the first model, so a new one can't reuse its address and look
            // equal by chance.
            EXPECT_NE(helper().model(), firstModel);
            EXPECT_EQ(helper().model()->mode(), c.second);
            EXPECT_EQ(helper().pane(), c.secondPane);
        } else {
            EXPECT_EQ(host->records.size(), 1u);
            EXPECT_EQ(&host->panel(), firstPanel);
            EXPECT_FALSE(firstRecord->closed);
            EXPECT_EQ(helper().model(), firstModel);
            // The kept panel stays in its first mode; the mode of the second request is ignored.
            EXPECT_EQ(helper().model()->mode(), c.first);
            EXPECT_EQ(helper().ticks(), ticks) << "a kept panel is not presented again";
        }
    }
}

TEST_F(DragHelperTest, AProbeTurningTrueConfirmsRetractsAfterTheGraceAndCallsOnGrantedOnce) {
    int probes = 0;
    bool granted = false;
    int onGranted = 0;
    auto request = card();
    request.probe = [&] {
        ++probes;
        return granted;
    };
    request.onGranted = [&] { ++onGranted; };
    helper().present(request);
    // Presentation itself is tick 1, so 0.4 s reaches tick 3, the first one that asks.
    dispatcher->advance(seconds(0.4)); // ticks 2 and 3
    EXPECT_EQ(probes, 1) << "asked at every third tick";
    dispatcher->advance(seconds(0.6)); // ticks 4 to 6
    EXPECT_EQ(probes, 2);

    granted = true;
    // The clock now stands at 1.6 s. The two ticks before the ninth don't ask, so a grant can go
    // unnoticed for up to three ticks.
    dispatcher->advance(seconds(0.6)); // tick 9 reads it
    EXPECT_EQ(probes, 3);
    // An ASSERT, because the model is dereferenced two lines further on and a hidden helper may
    // have none.
    ASSERT_TRUE(helper().isShowing());
    EXPECT_TRUE(helper().confirming());
    EXPECT_TRUE(helper().model()->granted());

    dispatcher->advance(seconds(1.5));
    EXPECT_TRUE(helper().isShowing()) << "still showing the granted look";
    EXPECT_EQ(probes, 3) << "no more probing while confirming";
    // This brings the wait since the confirmation to 1.7 s, so the grace ends between 1.5 and 1.7
    // s.
    dispatcher->advance(seconds(0.2));
    EXPECT_FALSE(helper().isShowing());
    EXPECT_TRUE(host->records.back()->closed);
    EXPECT_TRUE(host->records.back()->dropped);
    EXPECT_EQ(onGranted, 1);

    // Runs well past the grace again, so a retract left on the timer would call back a second time
    // here.
    dispatcher->advance(seconds(5));
    EXPECT_EQ(onGranted, 1);
}

TEST_F(DragHelperTest, ConfirmationActsOnlyForItsPaneAndAHideCancelsTheRetract) {
    int onGranted = 0;
    auto request = card(Helper::Pane::screenRecording);
    request.onGranted = [&] { ++onGranted; };
    helper().present(request);

    // A confirmation for another pane must change neither the flag nor the model's look.
    helper().confirmGranted(Helper::Pane::accessibility);
    EXPECT_FALSE(helper().confirming());
    EXPECT_FALSE(helper().model()->granted());

    helper().confirmGranted(Helper::Pane::screenRecording);
    EXPECT_TRUE(helper().confirming());
    helper().hide();
    // The same pane is used on purpose: a leftover retract that compared only panes would still
    // hide this presentation.
    helper().present(card(Helper::Pane::screenRecording));
    // 3 s is beyond the retract's grace, so a timer that hide() failed to cancel would have fired
    // by now. It would also have run the first request's onGranted, which the count rules out.
    dispatcher->advance(seconds(3));
    EXPECT_TRUE(helper().isShowing()) << "the old retract hid a newer presentation";
    EXPECT_EQ(onGranted, 0);
}

TEST_F(DragHelperTest, SettingsGoneHidesAfterItsGrace) {
    struct Case {
        const char *name;
        double seenFor; // seconds Settings runs after the presentation
        // Like hiddenBy, counted in seconds from the presentation, not from the moment Settings
        // quits.
        double stillShowingAt;
        double hiddenBy;
    };
    // The graces are about 8 s if Settings never appears and about 1 s after it was last seen. The
    // two bounds lie 0.35 s apart, which leaves room for at least one 0.2 s tick between them.
    const Case cases[] = {
        {"never started", 0, 7.9, 8.25},
        {"seen, then quit", 2, 2.9, 3.25},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the helper between cases, so the first case can't affect the grace of the second.
        Helper::resetForTesting();
        host = std::make_shared<FakeDragHost>();
        Helper::setHost(host);
        // The window stays in the list; with no Settings process it isn't accepted as the main
        // window, so the panel stays hidden.
        if (c.seenFor == 0)
            host->settingsPids.clear();
        helper().present(card());
        if (c.seenFor > 0) {
            dispatcher->advance(seconds(c.seenFor));
            ASSERT_TRUE(host->panel().visible);
            host->settingsPids.clear();
            host->windows.clear();
            dispatcher->advance(seconds(0.2));
            EXPECT_FALSE(host->panel().visible) << "ordered out while Settings is gone";
            // 2.9 - 2 - 0.2 = 0.7 s: the time already spent is taken off, so the check falls 2.9 s
            // after the presentation.
            dispatcher->advance(seconds(c.stillShowingAt - c.seenFor - 0.2));
        } else {
            dispatcher->advance(seconds(c.stillShowingAt));
            EXPECT_FALSE(host->panel().visible);
        }
        EXPECT_TRUE(helper().isShowing());
        dispatcher->advance(seconds(c.hiddenBy - c.stillShowingAt));
        EXPECT_FALSE(helper().isShowing());
    }
}

TEST_F(DragHelperTest, AnotherApplicationInFrontOrdersItOutUntilSettingsComesBack) {
    helper().present(card());
    ASSERT_TRUE(host->panel().visible);

    // A process that is neither Settings nor ours. The windows stay as they were, so only the
    // frontmost rule can hide the panel.
    host->front = 4242;
    dispatcher->advance(seconds(0.2));
    EXPECT_FALSE(host->panel().visible);
    EXPECT_FALSE(helper().lastYieldReason().has_value()) << "not a yield";

    host->front = kSettingsPid;
    // One tick is enough to bring it back, whereas the return after a yield has to wait.
    dispatcher->advance(seconds(0.2));
    EXPECT_TRUE(host->panel().visible) << "back at once, no settle";

    // Our own application in front, or nothing known, counts as ours.
    for (std::optional<std::int32_t> front :
         {std::optional<std::int32_t>(kOwnPid), std::optional<std::int32_t>()}) {
        host->front = front;
        dispatcher->advance(seconds(0.2));
        EXPECT_TRUE(host->panel().visible);
    }
}

TEST_F(DragHelperTest, AYieldHidesThePanelAndItReturnsOnlyAfterTheSettle) {
    helper().present(card());
    ASSERT_TRUE(host->panel().visible);

    // An unnamed normal window over Settings.
    host->windows.insert(host->windows.begin(),
                         Helper::WindowInfo{777, "", 0, {650, 380, 300, 200}});
    // The window was inserted at the beginning of the list, which is the front. Added at the end
    // it would lie behind Settings and cause no yield.
    dispatcher->advance(seconds(0.2));
    EXPECT_FALSE(host->panel().visible);
    ASSERT_TRUE(helper().lastYieldReason().has_value());
    EXPECT_NE(helper().lastYieldReason()->find("pid 777"), std::string::npos);

    dispatcher->advance(seconds(0.4));
    host->windows.erase(host->windows.begin()); // the last yielding tick was at 0.6 s
    // The clock reaches 2.0 s, 1.4 s after the last yielding tick at 0.6 s. The window is gone,
    // yet the panel and the reason must both wait for the settle.
    dispatcher->advance(seconds(1.4));
    EXPECT_FALSE(host->panel().visible) << "shown before the settle";
    EXPECT_TRUE(helper().lastYieldReason().has_value());
    // Now 1.6 s have passed since that tick, so the settle lies between 1.4 and 1.6 s.
    dispatcher->advance(seconds(0.2));
    EXPECT_TRUE(host->panel().visible);
    EXPECT_FALSE(helper().lastYieldReason().has_value()) << "yield over";
}

TEST_F(DragHelperTest, WithoutAMainWindowOrAScreenThePanelIsNotPlaced) {
    host->windows = {
        {kSettingsPid, "Settings", 0, {400, 140, 280, 640}}}; // too narrow to be the main window
    helper().present(card());
    EXPECT_FALSE(host->panel().visible);
    // The panel exists but no frame was set, so it can't appear at some default place.
    EXPECT_EQ(host->panel().frameSets, 0);

    host->windows = {{kSettingsPid, "Settings", 0, kSettingsWindow}};
    // The main window is valid again, so the absence of a screen is now the only obstacle. It
    // removes the main screen too, which the fake takes from the same list.
    host->screenList.clear();
    dispatcher->advance(seconds(0.2));
    EXPECT_FALSE(host->panel().visible);
    EXPECT_TRUE(helper().isShowing()) << "the timer keeps running";
}

TEST_F(DragHelperTest, ArrivalShowsTransparentCallsBackNextTurnAndIsOpaqueByNineTenths) {
    int calls = 0;
    VKRect arrivedAt;
    std::optional<VKDragPicture> arrivedPicture;
    auto request = card();
    // Counts the calls as well as storing the values, since the callback must run exactly once.
    request.arrival = [&](const VKRect &frame, const std::optional<VKDragPicture> &picture) {
        ++calls;
        arrivedAt = frame;
        arrivedPicture = picture;
    };
    helper().present(request);
    auto &panel = host->panel();
    EXPECT_TRUE(panel.visible);
    // Placed and ordered in but transparent, so the frame and picture are ready before anything
    // can be seen.
    EXPECT_EQ(panel.alpha(), 0);
    EXPECT_EQ(calls, 0) << "called on the next turn, not inside the tick";

    // Runs the queued callback without waiting for the reveal timer, which separates the two steps
    // of the arrival.
    dispatcher->runUntilIdle();
    EXPECT_EQ(calls, 1);
    expectFrame(arrivedAt, kDocked);
    ASSERT_TRUE(arrivedPicture.has_value());
    EXPECT_EQ(arrivedPicture->width, kDocked.width);

    // Nobody calls revealAfterArrival here, so the helper's own timer must make the panel opaque:
    // not yet at 0.85 s, but by 0.95 s.
    dispatcher->advance(seconds(0.85));
    EXPECT_EQ(panel.alpha(), 0);
    dispatcher->advance(seconds(0.1));
    EXPECT_EQ(panel.alpha(), 1);
    EXPECT_EQ(calls, 1);
    // The frame for the way back is offered while the panel is still showing and matches where it
    // docked.
    const auto departure = helper().departure();
    ASSERT_TRUE(departure.has_value());
    expectFrame(departure->frame, kDocked);
}

TEST_F(DragHelperTest, RevealAfterArrivalFadesInAndAReplacedPanelsArrivalIsDropped) {
    int calls = 0;
    auto request = card();
    request.arrival = [&](const VKRect &, const std::optional<VKDragPicture> &) { ++calls; };
    helper().present(request);
    dispatcher->runUntilIdle();
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(host->panel().alpha(), 0);
    helper().revealAfterArrival(); // the wizard's icon landed
    // The fake applies fades at once, so the value can be read without moving the clock.
    EXPECT_EQ(host->panel().alpha(), 1);

    helper().hide();
    helper().present(request);
    EXPECT_EQ(host->panel().alpha(), 0);
    // Taken before the next presentation, because that one destroys this panel.
    const auto replaced = host->records.back();
    // A different pane forces a rebuild while the first callback is still queued. This request has
    // no arrival, so its panel must be opaque from the start.
    helper().present(card(Helper::Pane::fullDiskAccess)); // before the next turn
    // 2 s covers both the queued callback and the timed reveal, so leftovers of the replaced panel
    // would show up here.
    dispatcher->advance(seconds(2));
    EXPECT_EQ(calls, 1) << "the replaced panel's arrival ran";
    EXPECT_TRUE(replaced->closed);
    EXPECT_EQ(host->panel().alpha(), 1);
    EXPECT_TRUE(host->panel().visible);
}

TEST_F(DragHelperTest, TheBackActionHidesThenReturnsOrCallsOnBack) {
    helper().present(card());
    host->backs.back()();
    EXPECT_FALSE(helper().isShowing());
    // With no onBack the helper brings the application forward itself.
    EXPECT_EQ(host->returns, 1);

    int backs = 0;
    auto request = card();
    request.onBack = [&] { ++backs; };
    helper().present(request);
    host->backs.back()();
    EXPECT_FALSE(helper().isShowing());
    EXPECT_EQ(backs, 1);
    // Still 1 from the first half: onBack replaces the return to the application and doesn't add
    // to it.
    EXPECT_EQ(host->returns, 1);
}

TEST_F(DragHelperTest, WithoutAnInstalledHostTheRulesRunAndNothingShows) {
    Helper::resetForTesting(); // back to the headless host
    helper().present(card());
    ASSERT_TRUE(helper().isShowing());
    // The headless host still supplies a panel object, so the rules run unchanged, but it doesn't
    // become visible.
    EXPECT_FALSE(helper().panel()->isVisible());
    // The same bound as for a Settings that never started, since this host reports no Settings.
    dispatcher->advance(seconds(8.25));
    EXPECT_FALSE(helper().isShowing()) << "Settings never seen";
}

TEST(DragHelperNames, TargetsKeepTheirNamesAndTheDragCarriesTheRealPath) {
    struct Case {
        std::filesystem::path target;
        std::string name;
    };
    // Only the .app ending is removed, and a trailing slash makes no difference. Other endings and
    // spaces are part of the name.
    const Case cases[] = {
        {"/Applications/Example.app", "Example"},
        {"/Applications/Example.app/", "Example"},
        {"/opt/tools/Example Tool", "Example Tool"},
        {"/opt/tools/example.tar.gz", "example.tar.gz"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Helper::displayName(c.target), c.name) << c.target;

    const auto folder = std::filesystem::temp_directory_path() / "vk-drag-names";
    std::filesystem::create_directories(folder / ".hidden dir");
    const auto entry = folder / "viewer.desktop";
    // The action's Name comes first in the text, so a reader that took the first Name line would
    // answer New Window. The stream is a temporary, closed at the end of this statement, so the
    // text is on disk before displayName reads it.
    std::ofstream(entry) << "[Desktop Action New]\nName=New Window\n[Desktop "
                            "Entry]\nType=Application\nName=Viewer\n";
    EXPECT_EQ(Helper::displayName(entry), "Viewer");
    // With no file to read, the full file name is used, ending included.
    EXPECT_EQ(Helper::displayName(folder / "missing.desktop"), "missing.desktop");

    // A space, # and % have to be escaped in a file link: a bare # would start a fragment and a
    // bare % an escape. The file isn't created, because the payload is built from the path alone.
    const auto odd = folder / ".hidden dir" / "a #1 + b%.bin";
    const auto payload = Helper::dragProvider(odd);
    EXPECT_EQ(payload.suggestedName, "a #1 + b%.bin");
    // Decoding must give back the path exactly, so nothing may be lost or escaped twice.
    EXPECT_EQ(platform::pathOfFileURL(payload.uri), odd.string());
    EXPECT_EQ(payload.uri.find(' '), std::string::npos);
    EXPECT_NE(std::find(payload.types.begin(), payload.types.end(), "text/uri-list"),
              payload.types.end());
    std::filesystem::remove_all(folder);
}

TEST(DragHelperSelftest, PrintsTheFixedOkLine) {
    auto dispatcher = qmtest::ManualDispatcher::install();
    Helper::resetForTesting();
    ::testing::internal::CaptureStdout();
    // Only this call runs while stdout is captured, and the checks come after the capture has
    // ended, so their own messages can't mix with the output.
    const bool passed = Helper::selftest();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(passed);
    EXPECT_EQ(out, VKDragHelperSelftest::okLine);
}

TEST(DragHelperSelftest, ABrokenRuleFailsExactlyTheChecksThatCoverIt) {
    struct Case {
        const char *name;
        // Replaces one function in a fresh set of rules; the others keep their defaults.
        std::function<void(VKDragHelperSelftest::Rules &)> breakRule;
        // The complete report. Since it lists the checks that failed, comparing all of it also
        // proves that no further check failed.
        std::string line;
    };
    const Case cases[] = {
        {"a 19 pt tuck",
         [](VKDragHelperSelftest::Rules &rules) {
             rules.place = [](double height, const VKRect &under, const VKRect &visible,
                              std::optional<double> width) {
                 VKRect r = Helper::place(height, under, visible, width);
                 // Only docked frames are changed, recognised by a top edge exactly one tuck
                 // inside the window. Raising them by 1 turns 18 pt into 19; frames placed by the
                 // fallback inside the window pass through, so only the docking checks fail.
                 if (std::abs(r.maxY() - (under.minY() + Helper::tuck)) < 1e-9)
                     r.y += 1;
                 return r;
             };
         },
         "drag-helper selftest FAILED: room below -> docked under the window (control); docked "
         "panel covers no "
         "switch row (tucks at most 18pt)\n"},
        {"floating layers count as covering",
         [](VKDragHelperSelftest::Rules &rules) {
             rules.yieldReason = [](std::vector<Helper::WindowInfo> windows,
                                    std::optional<std::int32_t> settings, std::int32_t own,
                                    std::optional<std::int32_t> secure) {
                 // The list is taken by value, so this changes only a copy. On layer 0 a floating
                 // bar looks like a normal window over Settings and causes a yield.
                 for (auto &w : windows)
                     w.layer = 0;
                 return Helper::yieldReason(windows, settings, own, secure);
             };
         },
         "drag-helper selftest FAILED: yield control: another app's floating bar over Settings -> "
         "no yield (would "
         "hide the panel for good)\n"},
        {"a mouse move over the panel gives the focus",
         [](VKDragHelperSelftest::Rules &rules) {
             rules.allowsKey = [](std::optional<VKDragHelperPanel::EventPair> event,
                                  bool screenReader) {
                 // Looks only at where the event was aimed and ignores its kind, so a mere mouse
                 // move passes. Other events still go to the real rule.
                 if (event && event->aimedAtPanel)
                     return true;
                 return VKDragHelperPanel::allowsKey(event, screenReader);
             };
         },
         "drag-helper selftest FAILED: key decoy: mouse moved over the panel -> cannot become "
         "key\n"},
        {"any setting picks the card",
         [](VKDragHelperSelftest::Rules &rules) {
             rules.resolvedStyle = [](std::optional<Helper::Style> explicitStyle,
                                      const std::optional<std::string> &setting) {
                 if (explicitStyle)
                     return *explicitStyle;
                 // Leaves the explicit style and the missing setting as they should be, so only
                 // the check with an unknown value notices.
                 return setting ? Helper::Style::card : Helper::Style::glass;
             };
         },
         "drag-helper selftest FAILED: style decoy: an unknown value falls back to the drovix "
         "style\n"},
    };
    auto dispatcher = qmtest::ManualDispatcher::install();
    Helper::resetForTesting();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so a rule broken in one can't carry over to the next.
        VKDragHelperSelftest::Rules rules;
        c.breakRule(rules);
        const auto result = VKDragHelperSelftest::run(rules);
        EXPECT_FALSE(result.passed);
        EXPECT_EQ(result.line, c.line);
    }
}
