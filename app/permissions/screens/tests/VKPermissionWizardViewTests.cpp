// The wizard's root view against fake probes, a fake desktop and a manual
// clock: which screen shows and how the steps move, the footer, the least
// sizes, the polling and the row actions, and the icon flights' bookkeeping.
// No display; the record and the defaults live in the test's own home.
#include "app/permissions/model/VKDecisionFile.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/model/tests/FakeWizardWindowHost.h"
#include "app/permissions/repair/VKSystemSettingsRefresh.h"
#include "app/permissions/model/VKWizardWindowHost.h"
#include "app/permissions/screens/ChecklistScreen.h"
#include "app/permissions/screens/PermissionScreen.h"
#include "app/permissions/screens/VKChecklistFlight.h"
#include "app/permissions/screens/VKDragCompanion.h"
#include "app/permissions/screens/VKDragHelperHost.h"
#include "app/permissions/screens/VKPermissionDragHelper.h"
#include "app/permissions/screens/VKPermissionWizardView.h"
#include "platform/privacy/PrivacySystem.h"
#include "platform/testing/FakePrivacySystem.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace ViewPane = VKPermissionProbes::Pane;
using Wizard = VKPermissionWizard;

namespace {

// ---- fakes -------------------------------------------------------------------

using ViewFakeHost = qmtest::FakeWizardWindowHost;

// A permission whose reading, switch and request the test drives.
struct ViewProbe {
    // The permission's probe reads this through a shared pointer on each call, so a test can flip
    // it after the view is built and the next pass sees it.
    bool held = false;
    // Independent of held. Ticked while held is false is the ticked-dead case, where the checklist
    // sends the row to its own screen instead of Settings.
    bool ticked = false;
    // Counts calls of the probe alone, not of the switch's probe. The polling tests set it to zero
    // after the setup and then count the passes.
    int reads = 0;
    int requests = 0;
};

// The lambdas capture the shared pointer by value, so the copies of this permission in the
// fixture's list, the catalogue and the view's config all report to the same ViewProbe. Both
// readings and the request are answered at once, without a prompt.
VKPermission viewPermission(const std::string &id, const std::string &pane,
                            const std::shared_ptr<ViewProbe> &probe) {
    VKPermission permission;
    permission.id = id;
    permission.title = "Title " + id;
    permission.benefit = "Lets it do its work.";
    permission.settingsURL = pane;
    permission.probe = [probe] {
        ++probe->reads;
        return probe->held;
    };
    permission.checkboxProbe = [probe] { return probe->ticked; };
    permission.request = [probe] { ++probe->requests; };
    return permission;
}

// Each colour function ignores its bool argument and returns one grey. The two flags decide
// whether the optional ground colours exist at all, which is what the gradient test varies; the
// other optional parts stay empty.
VKWizardBrand viewBrand(bool ground, bool groundTop) {
    const auto grey = [](double v) { return [v](bool) { return VKColor{v, v, v, 1}; }; };
    return VKWizardBrand::make(
        grey(0.2), grey(0.1), grey(0.5),
        ground ? std::optional<VKColorFn>(grey(0.95)) : std::nullopt, grey(1), std::nullopt,
        [](bool) { return fs::path(); }, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        groundTop ? std::optional<VKColorFn>(grey(0.99)) : std::nullopt);
}

// A flight window that records what it was told.
struct ViewFlightLog {
    int made = 0;
    // Names of the start pictures in the order the panels closed, so a test can tell which of
    // several flights landed first.
    std::vector<std::string> closed;
    struct Animation {
        std::string start;
        VKRect to;
        double duration = 0;
        bool crossFade = false;
        bool fadeAtEnd = false;
    };
    std::vector<Animation> animations;
};

class ViewFlightPanel final : public VKFlightPanel {
public:
    // The start picture's name serves as the panel's label in the log. The log is held by
    // reference, so the host that owns it has to outlive its panels.
    ViewFlightPanel(ViewFlightLog &log, std::string start) : log_(log), start_(std::move(start)) {}
    // Records the request and moves nothing. No completion is reported from here, so when a flight
    // lands depends on the manual clock alone.
    void animate(const VKRect &to, double duration, bool crossFade, bool fadeAtEnd) override {
        log_.animations.push_back({start_, to, duration, crossFade, fadeAtEnd});
    }
    void close() override { log_.closed.push_back(start_); }

private:
    ViewFlightLog &log_;
    std::string start_;
};

class ViewFlightHost final : public VKFlightHost {
public:
    std::unique_ptr<VKFlightPanel> makePanel(const VKRect &, const VKDragPicture &start,
                                             const std::optional<VKDragPicture> &) override {
        // Stands for a desktop that cannot give a window. The null return comes before the count,
        // so made holds real panels only.
        if (!windows)
            return nullptr;
        ++log.made;
        return std::make_unique<ViewFlightPanel>(log, start.png);
    }
    // Asked of the flight host, separately from the window host's own reduce flag, so a test has
    // to set the one its code path reads.
    bool reduceMotion() const override { return reduce; }

    ViewFlightLog log;
    bool reduce = false;
    bool windows = true;
};

// The drag helper's desktop: Settings shows one window, and the helper's panel
// has a picture once it is up.
class ViewHelperDesktop final : public VKDragHelperHost {
public:
    // The panel's picture is named "helper", which is how the flight test tells a flight home from
    // one that started at a row.
    std::unique_ptr<VKDragHelperPanelWindow> makePanel(const std::shared_ptr<VKDragHelperModel> &,
                                                       VKPermissionDragHelper::Style,
                                                       const std::string &,
                                                       std::function<void()>) override {
        return makeHeadlessDragHelperPanel("helper", VKDragPicture{0, 0, "helper"});
    }
    std::vector<VKPermissionDragHelper::WindowInfo> onScreenWindows() override {
        // The 77 has to stay the same here, in settingsPIDs and in frontmostPID. Together they
        // describe one Settings window that is open and in front.
        return {{77, "gnome-control-center", 0, {300, 200, 700, 600}}};
    }
    std::vector<std::int32_t> settingsPIDs() override { return {77}; }
    std::optional<std::int32_t> frontmostPID() override { return 77; }
    // Differs from the 77 used for Settings, so the frontmost window is never taken for the
    // program's own.
    std::int32_t ownPID() override { return 1; }
    std::optional<std::int32_t> secureInputPID() override { return std::nullopt; }
    std::vector<VKPermissionDragHelper::Screen> screens() override { return {screen}; }
    std::optional<VKPermissionDragHelper::Screen> mainScreen() override { return screen; }
    void returnToApp() override {}
    std::optional<std::int32_t> startSettings(const std::string &) override { return std::nullopt; }

    VKPermissionDragHelper::Screen screen{{0, 0, 1920, 1080}, {0, 0, 1920, 1055}};
};

// ---- the fixture ---------------------------------------------------------------

class WizardView : public ::testing::Test {
protected:
    void SetUp() override {
        // The manual dispatcher goes in before anything else, so whatever the later steps or the
        // view schedule runs on the test's clock and moves only when a test advances it.
        dispatcher = qmtest::ManualDispatcher::install();
        Wizard::resetForTesting();
        privacy = std::make_shared<qmtest::FakePrivacySystem>();
        platform::privacy::setSystemForTesting(privacy);
        host = std::make_shared<ViewFakeHost>();
        // The picture name "row" comes back as the start of a flight out of the checklist; the
        // window origin gives row frames a fixed place on the screen.
        host->windowOrigin = {100, 100, 0, 0};
        host->snapshotPicture = "row";
        Wizard::setWindowHost(host);
        flights = std::make_shared<ViewFlightHost>();
        // Reset before the new host is set, so no flight from an earlier test is left and the
        // flight ids count from the start again. One test relies on its second flight having id 2.
        VKChecklistFlight::resetForTesting();
        VKChecklistFlight::setHost(flights);
        VKDragCompanion::shared().resetForTesting();

        scratch = qmtest::makeScratchDir("view");
        // The same path as record(). Tests delete the file and look whether it comes back to learn
        // whether a pass wrote it.
        VKPermissionState::fileURLOverride = scratch / "permissions.json";
        VKSystemSettingsRefresh::instancesForTesting = [](const std::string &) {
            return std::vector<VKSystemSettingsRefresh::Instance>{};
        };
        VKSystemSettingsRefresh::lastOpenedPane.reset();
        // Keeps the link and reports success, so no Settings window opens and a test can check
        // which pane was asked for, in order and with repeats.
        VKSystemSettingsRefresh::openLinkHook = [this](const std::string &link) {
            opened.push_back(link);
            return true;
        };
        // Counts the relaunch and reports success without starting anything. Paired with
        // terminateApp below, which also claims success, so the test process lives on after a
        // relaunch.
        Wizard::startRelauncher = [this](const std::string &) {
            ++relaunches;
            return true;
        };
        Wizard::terminateApp = [] { return true; };
        PermissionScreen::revealInFileManager() = [this](const std::string &path) {
            revealed.push_back(path);
        };
    }

    void TearDown() override {
        // The view goes first, while the hooks, the hosts and the shared objects cleared below are
        // still in place for its destructor.
        view.reset();
        PermissionScreen::revealInFileManager() = {};
        Wizard::startRelauncher = {};
        Wizard::terminateApp = {};
        VKSystemSettingsRefresh::openLinkHook = {};
        VKSystemSettingsRefresh::instancesForTesting = {};
        VKSystemSettingsRefresh::lastOpenedPane.reset();
        Wizard::close();
        VKPermissionState::fileURLOverride.reset();
        Wizard::setChecklistSteps({});
        // What follows lives in the stored defaults, not in the fixture, so without these removals
        // a back-off, a relaunch mark or a skip would carry over into the next test.
        vkStore().remove(Wizard::RestartSurvival::failuresKey());
        vkStore().remove(Wizard::midSetupRelaunchKey);
        // The marks are kept by id, so this loop depends on the list still holding the ids the
        // test used.
        for (const auto &permission : permissions)
            Wizard::clearRelaunchAttempted(permission.id);
        // The key ends in the product's slug, which make() fills in. It has to match the slug of
        // the wizard under test, or the skipped ids would outlast it.
        vkStore().remove("VKPermissionWizard.skipped." + product.slug);
        VKDragCompanion::shared().resetForTesting();
        // Hidden before its host is taken away, so the panel comes down while the desktop that
        // made it is still there.
        VKPermissionDragHelper::shared().hide();
        VKPermissionDragHelper::setHost(nullptr);
        VKChecklistFlight::resetForTesting();
        Wizard::setWindowHost(nullptr);
        Wizard::resetForTesting();
        platform::privacy::setSystemForTesting(nullptr);
    }

    // Adds a permission with its own probe; the catalogue follows.
    std::shared_ptr<ViewProbe> add(const std::string &id, const std::string &pane = "") {
        // An empty pane means the microphone's. The view works on a copy taken in make(), so a
        // permission added later needs another make() to show. Adding an id a second time replaces
        // its entry in probes.
        auto probe = std::make_shared<ViewProbe>();
        permissions.push_back(
            viewPermission(id, pane.empty() ? ViewPane::microphone() : pane, probe));
        probes[id] = probe;
        return probe;
    }

    // Builds a view but does not put it on screen; the caller runs appear() when the test needs
    // readings and timers. Brand, product, permissions, onClose and style in extra are
    // overwritten, while fields such as initialStep and forcedGrants pass through.
    VKPermissionWizardView &make(VKWizardStyle style, VKPermissionWizardView::Config extra = {}) {
        product = VKWizardProduct::make("Quillmar", "quillmartest");
        // The catalogue and the config get the same product and list, so what the wizard's static
        // functions work on agrees with what the view shows.
        Wizard::setCatalogue(product, viewBrand(true, false), permissions);
        extra.brand = viewBrand(true, false);
        extra.product = product;
        extra.permissions = permissions;
        extra.onClose = [this] { ++closes; };
        extra.style = style;
        // The new view is built before the assignment destroys the old one, so for a moment both
        // exist when a test calls make() twice.
        view = std::make_unique<VKPermissionWizardView>(std::move(extra));
        // Set after construction, so changes holds only what is reported from here on. The value
        // is whether the change asked for animation.
        view->onChange = [this](bool animated) { changes.push_back(animated); };
        return *view;
    }

    // Presses a control of the scene showing now.
    void press(const std::string &id) {
        // A new scene is built for each press, so the control belongs to the step showing now. A
        // failed assertion below ends only this helper, and the test itself runs on.
        const VKScene scene = view->scene(660, 700);
        const VKSceneControl *control = scene.control(id);
        ASSERT_NE(control, nullptr) << id;
        ASSERT_TRUE(control->enabled) << id;
        ASSERT_TRUE(control->action) << id;
        // The action may move the view to another step. The scene is a local value, so the control
        // stays valid until the call returns.
        control->action();
    }

    fs::path record() const { return scratch / "permissions.json"; }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::shared_ptr<qmtest::FakePrivacySystem> privacy;
    std::shared_ptr<ViewFakeHost> host;
    std::shared_ptr<ViewFlightHost> flights;
    fs::path scratch;
    VKWizardProduct product;
    std::vector<VKPermission> permissions;
    std::map<std::string, std::shared_ptr<ViewProbe>> probes;
    std::unique_ptr<VKPermissionWizardView> view;
    std::vector<std::string> opened;
    std::vector<std::string> revealed;
    std::vector<bool> changes;
    int relaunches = 0;
    int closes = 0;
    // A member rather than a local, because the checklist step that reads it stays registered
    // until TearDown clears the steps.
    bool stepDone = false;
};

using Screen = VKPermissionWizardView::Screen;

} // namespace

// ---- screens and navigation ---------------------------------------------------

TEST_F(WizardView, EachStyleOpensOnItsOverviewAndTheCountIsTheDoneScreen) {
    add("a");
    add("b");
    struct Case {
        VKWizardStyle style;
        std::optional<int> initialStep;
        Screen want;
    };
    const Case cases[] = {
        {VKWizardStyle::stepper, std::nullopt, Screen::summary},
        {VKWizardStyle::checklist, std::nullopt, Screen::checklist},
        {VKWizardStyle::stepper, 2, Screen::done},
        {VKWizardStyle::checklist, 2, Screen::done},
        {VKWizardStyle::checklist, 1, Screen::permission},
    };
    for (const Case &c : cases) {
        VKPermissionWizardView::Config config;
        config.initialStep = c.initialStep;
        make(c.style, config).appear();
        EXPECT_EQ(view->screen(), c.want) << int(c.style) << " " << c.initialStep.value_or(-1);
        // The state exists exactly while a permission screen shows. Callers on other screens have
        // to expect null.
        EXPECT_EQ(view->permissionState() != nullptr, c.want == Screen::permission);
        view->disappear();
    }
}

// Step 0 is already on, so the start button lands on step 1. The choice comes from the readings
// and not from the order alone, unlike advance(), which takes the steps one by one.
TEST_F(WizardView, GetStartedOpensTheFirstPermissionStillOff) {
    add("a")->held = true;
    auto b = add("b");
    add("c");
    make(VKWizardStyle::stepper).appear();
    press("start");
    EXPECT_EQ(view->step(), 1);
    EXPECT_EQ(view->screen(), Screen::permission);

    // Every permission on: straight to the done screen.
    b->held = true;
    probes["c"]->held = true;
    // A second view over the same probes starts again on the summary, now with all three
    // permissions on.
    make(VKWizardStyle::stepper).appear();
    press("start");
    EXPECT_EQ(view->screen(), Screen::done);
}

// With no permissions the count is 0, so the first step and the done step are the same index and
// no permission screen is looked up.
TEST_F(WizardView, AnEmptyListGoesFromGetStartedToDone) {
    make(VKWizardStyle::stepper).appear();
    press("start");
    EXPECT_EQ(view->screen(), Screen::done);
}

// Both permissions are on, yet advance() stops at each. Only the start button jumps ahead. From
// step 0 the path is 1, 2, and then 2 again, since the step is held at the count.
TEST_F(WizardView, StepperWalksForwardAndBackWithoutSkippingHeldPermissions) {
    add("a")->held = true;
    add("b")->held = true;
    VKPermissionWizardView::Config config;
    config.initialStep = 0;
    make(VKWizardStyle::stepper, config).appear();
    EXPECT_FALSE(view->showsBack());
    view->advance();
    EXPECT_EQ(view->step(), 1);
    view->advance();
    EXPECT_EQ(view->screen(), Screen::done);
    view->advance();
    EXPECT_EQ(view->step(), 2) << "the done screen is the last step";
    EXPECT_TRUE(view->showsBack());
    press("back");
    EXPECT_EQ(view->step(), 1) << "Back on the done screen returns to the last permission";
    press("back");
    EXPECT_EQ(view->step(), 0);
    EXPECT_TRUE(host->log.frames.empty()) << "the stepper never resizes the window";
}

TEST_F(WizardView, ChecklistOwnScreensReturnToTheChecklistAndResizeTheWindow) {
    add("a");
    auto b = add("b");
    b->ticked = true;
    make(VKWizardStyle::checklist).appear();
    // Resizing goes through the wizard's window, so one has to be presented before a row is
    // pressed; the fake host then logs each new frame.
    Wizard::present(false);
    ASSERT_NE(Wizard::window(), nullptr);

    view->act("b"); // a ticked-dead row takes its own screen
    EXPECT_EQ(view->step(), 1);
    ASSERT_EQ(host->log.frames.size(), 1u);
    // A permission screen opened from the checklist takes the ordinary content size, and returning
    // to the list takes the checklist's width again. That gives one logged frame for each change
    // of screen.
    EXPECT_EQ(host->log.frames.back().width, Wizard::contentSize(false, std::nullopt).width);
    EXPECT_TRUE(view->showsBack());
    press("back");
    EXPECT_EQ(view->screen(), Screen::checklist);
    ASSERT_EQ(host->log.frames.size(), 2u);
    EXPECT_EQ(host->log.frames.back().width, VKPermissionWizardView::checklistWidth);

    // Row "b" is the last step, where the stepper would go on to the done screen. In the
    // checklist, continuing leads back to the list.
    view->act("b");
    view->advance(); // continue
    EXPECT_EQ(view->screen(), Screen::checklist);
}

// The first half opens at step 1, "b", and skips it. The second view finds that mark still stored,
// adds "c" and leaves out "a", which is on. That is why the final set is b and c.
TEST_F(WizardView, SkippingMarksBeforeMovingOnAndNotNowMarksEveryOutstanding) {
    add("a")->held = true;
    add("b");
    add("c");
    VKPermissionWizardView::Config config;
    config.initialStep = 1;
    make(VKWizardStyle::stepper, config).appear();
    press("skip");
    EXPECT_EQ(Wizard::skippedIDs(), std::set<std::string>{"b"});
    EXPECT_EQ(view->step(), 2);

    make(VKWizardStyle::stepper).appear();
    press("not-now");
    EXPECT_EQ(Wizard::skippedIDs(), (std::set<std::string>{"b", "c"}));
    EXPECT_EQ(closes, 1);
}

TEST_F(WizardView, FooterFollowsTheStyleAndTheStep) {
    struct Case {
        VKWizardStyle style;
        int count;
        int step;
        bool footer;
        double dividerOpacity;
        bool back;
    };
    // Step -1 stands for the overview. The stepper has a footer from step 0 up to the done screen,
    // but only with more than one permission. The checklist has it on permission screens alone, so
    // step 2 of 2 shows none.
    const Case cases[] = {
        {VKWizardStyle::stepper, 2, -1, false, 0, false},
        {VKWizardStyle::stepper, 2, 0, true, 0, false},
        {VKWizardStyle::stepper, 2, 1, true, 0.5, true},
        {VKWizardStyle::stepper, 2, 2, true, 0.5, true},
        {VKWizardStyle::stepper, 1, 0, false, 0, false},
        {VKWizardStyle::checklist, 2, -1, false, 0, false},
        {VKWizardStyle::checklist, 2, 0, true, 0.5, true},
        {VKWizardStyle::checklist, 2, 2, false, 0, false},
    };
    for (const Case &c : cases) {
        // The ids repeat from case to case, so the list is emptied first; otherwise each count
        // would include the rows of the cases before it.
        permissions.clear();
        for (int i = 0; i < c.count; ++i)
            add("p" + std::to_string(i));
        VKPermissionWizardView::Config config;
        config.initialStep = c.step;
        make(c.style, config).appear();
        const std::string label = std::to_string(int(c.style)) + "/" + std::to_string(c.count) +
                                  "/" + std::to_string(c.step);
        EXPECT_EQ(view->showsFooter(), c.footer) << label;
        const VKScene scene = view->scene(660, 700);
        const VKSceneItem *divider = scene.item("footer-divider");
        const VKSceneControl *back = scene.control("back");
        // The divider and Back come and go together. These assertions also guard the pointers,
        // which are used further down only for cases with a footer.
        ASSERT_EQ(divider != nullptr, c.footer) << label;
        ASSERT_EQ(back != nullptr, c.footer) << label;
        if (!c.footer)
            continue;
        EXPECT_EQ(divider->opacity, c.dividerOpacity) << label;
        EXPECT_EQ(back->enabled, c.back) << label;
        EXPECT_EQ(back->label, "Back");
        EXPECT_EQ(back->frame.x, 28);
        // The 14 points above Back and the 14 below it make up the footer around the button, whose
        // lower edge is measured against the scene height of 700 passed in above.
        EXPECT_EQ(back->frame.y, divider->frame.y + 14) << label;
        EXPECT_NEAR(back->frame.maxY() + 14, 700, 0.01) << label;
        const VKSceneItem *text = scene.item("back");
        ASSERT_NE(text, nullptr);
        // Where Back is not offered it keeps its place: the control is disabled and its text drawn
        // at opacity 0, so the layout does not change between steps.
        EXPECT_EQ(text->opacity, c.back ? 1 : 0) << label;
        EXPECT_TRUE(text->text.runs.at(0).underline);
        EXPECT_EQ(text->text.font.size, 12);
    }
}

TEST_F(WizardView, GroundIsAGradientOnlyWithATopColour) {
    add("a");
    for (const auto &[ground, top] : {std::pair{false, false}, {true, false}, {true, true}}) {
        make(VKWizardStyle::stepper);
        // make() uses one fixed brand, so the test takes a copy of the finished config, swaps the
        // brand and builds the view itself. It has to be a copy, as the assignment below destroys
        // the view that owns the original.
        VKPermissionWizardView::Config config = view->config();
        config.brand = viewBrand(ground, top);
        view = std::make_unique<VKPermissionWizardView>(std::move(config));
        const VKScene scene = view->scene(620, 560);
        EXPECT_EQ(scene.ground.has_value(), ground);
        EXPECT_EQ(scene.groundTop.has_value(), top);
    }
}

TEST_F(WizardView, LeastSizeIsTheChecklistsOwnWhileItShows) {
    add("a");
    add("b")->ticked = true;
    make(VKWizardStyle::checklist).appear();
    // The expected height is worked out from the same pieces the list shows, namely two rows, the
    // subtitle and each row's benefit text, so the test follows a change in wording.
    const std::string subtitle = ChecklistScreen::subtitleText(product, 2, 0, false);
    const VKSize checklist = view->minimumSize();
    EXPECT_EQ(checklist.width, 580);
    EXPECT_EQ(checklist.height, VKPermissionWizardView::checklistHeight(
                                    2, subtitle, {"Lets it do its work.", "Lets it do its work."}));
    // "b" is ticked but not on, so the press opens its own screen and the least size switches from
    // the checklist's to the fixed 620 by 560.
    view->act("b");
    EXPECT_EQ(view->minimumSize().width, 620);
    EXPECT_EQ(view->minimumSize().height, 560);

    permissions.clear();
    // The view is not put on screen here; the least size depends on its config and current screen
    // alone.
    make(VKWizardStyle::checklist);
    EXPECT_EQ(view->minimumSize().height,
              VKPermissionWizardView::checklistHeight(
                  1, ChecklistScreen::subtitleText(product, 0, 0, false), {}))
        << "no rows counts as one";
}

// ---- refresh ------------------------------------------------------------------

TEST_F(WizardView, ForcedGrantsSkipTheListenCheckAndReadTheRestFromProbes) {
    auto access = add("access", ViewPane::accessibility());
    auto mic = add("mic");
    mic->held = true;
    privacy->input = platform::privacy::InputAccess::denied;
    Wizard::markRelaunchAttempted("access");
    VKPermissionWizardView::Config config;
    config.forcedGrants = std::map<std::string, bool>{{"access", true}};
    make(VKWizardStyle::stepper, config).appear();
    EXPECT_EQ(view->granted(), (std::map<std::string, bool>{{"access", true}, {"mic", true}}));
    EXPECT_FALSE(access->held) << "the forced reading wins over the probe";
    EXPECT_GE(mic->reads, 1);
    EXPECT_FALSE(view->sawListenDeny());
    privacy->input = platform::privacy::InputAccess::granted;
    view->refresh();
    EXPECT_EQ(relaunches, 0);
    EXPECT_TRUE(Wizard::relaunchAttempted("access")) << "a forced reading leaves the mark";
}

TEST_F(WizardView, AClearedDenialRelaunchesOnceInTheBackground) {
    auto access = add("access", ViewPane::accessibility());
    add("other", ViewPane::screenRecording());
    privacy->input = platform::privacy::InputAccess::denied;
    make(VKWizardStyle::stepper).appear();
    EXPECT_TRUE(view->sawListenDeny());
    EXPECT_EQ(relaunches, 0);
    const auto grantedBefore = view->granted();
    // Removed so that the file exists afterwards only if the next pass writes it.
    fs::remove(record());

    // Denial gone while the probe still reads off: one relaunch, nothing stored.
    privacy->input = platform::privacy::InputAccess::granted;
    // Ticked here as a marker. The pass that relaunches stops before it stores anything, so
    // tickedDead still reads false below although the switch is now on; the following pass picks
    // it up.
    access->ticked = true;
    view->refresh();
    EXPECT_EQ(relaunches, 1);
    EXPECT_TRUE(Wizard::relaunchAttempted("access"));
    EXPECT_EQ(view->granted(), grantedBefore);
    EXPECT_EQ(view->tickedDead().at("access"), false);
    EXPECT_FALSE(fs::exists(record()));

    // Under the mark: no second try; the pass stores its readings.
    view->refresh();
    EXPECT_EQ(relaunches, 1);
    EXPECT_EQ(view->tickedDead().at("access"), true);

    // On at last: the mark goes.
    access->held = true;
    // Dropping the mark once the permission reads on matters for later: while it is set, no
    // further relaunch is tried for this id.
    view->refresh();
    EXPECT_FALSE(Wizard::relaunchAttempted("access"));
    EXPECT_EQ(relaunches, 1);
}

TEST_F(WizardView, NoRelaunchDuringBackOffOrForOtherPanesOrWithoutTheOptIn) {
    add("access", ViewPane::accessibility());
    privacy->input = platform::privacy::InputAccess::denied;
    make(VKWizardStyle::stepper);
    // Stamped with the dispatcher's own wall clock, which this test never advances, so the single
    // recorded failure stays fresh and the back-off cannot run out.
    const double now = platform::secondsSince1970(platform::Dispatch::clock().wallNow());
    // Stored before appear(), so the back-off is already there when the first pass sees the
    // denial.
    Wizard::RestartSurvival::store({{"access", {1, now}}});
    view->appear();
    privacy->input = platform::privacy::InputAccess::granted;
    view->refresh();
    EXPECT_EQ(relaunches, 0) << "the back-off blocks the id";
    EXPECT_FALSE(Wizard::relaunchAttempted("access"));

    // Without this the back-off could still be what stops the relaunch, and the second half would
    // prove nothing about the pane or the opt-in.
    vkStore().remove(Wizard::RestartSurvival::failuresKey());
    permissions.clear();
    add("screen", ViewPane::screenRecording());
    auto optedOut = add("access", ViewPane::accessibility());
    // add() returns the probe and not the permission, so the newest entry is edited in the list.
    // It has to happen before make(), which copies the list.
    permissions.back().restartsOnStaleGrant = false;
    (void)optedOut;
    privacy->input = platform::privacy::InputAccess::denied;
    make(VKWizardStyle::stepper).appear();
    privacy->input = platform::privacy::InputAccess::granted;
    view->refresh();
    EXPECT_EQ(relaunches, 0);
}

// The input reading is denied just as in the relaunch tests, but no accessibility row is listed,
// so the view does not note the denial.
TEST_F(WizardView, OtherPanesNeverSeeTheListenDenial) {
    add("screen", ViewPane::screenRecording());
    privacy->input = platform::privacy::InputAccess::denied;
    make(VKWizardStyle::stepper).appear();
    EXPECT_FALSE(view->sawListenDeny());
}

TEST_F(WizardView, TheRecordIsWrittenOnlyWhenAReadingChanges) {
    auto a = add("a");
    // A step's reading is kept in the same granted map as the permissions, under the step's own
    // id, so it takes part in the comparison that decides whether to write the record.
    Wizard::setChecklistSteps(
        {VKChecklistStep::make("step", "Step", "Does a thing.", "power", "Go", std::nullopt, false,
                               [this] { return stepDone; }, {})});
    make(VKWizardStyle::checklist).appear();
    EXPECT_TRUE(fs::exists(record())) << "the first pass fills the empty readings";
    EXPECT_EQ(view->granted().count("step"), 1u);

    fs::remove(record());
    a->ticked = true;
    changes.clear();
    // One second is one turn of the regular ticker. The switch reading changes and causes a
    // redraw, but it is not part of what triggers a write, so the deleted record stays away.
    dispatcher->advance(platform::seconds(1));
    EXPECT_EQ(view->tickedDead().at("a"), true) << "the switches are read on every pass";
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_EQ(changes, std::vector<bool>{false}) << "a switch that changed redraws at once";
    dispatcher->advance(platform::seconds(1));
    EXPECT_EQ(changes.size(), 1u) << "nothing changed, nothing to redraw";

    stepDone = true; // a checklist step's reading counts too
    // Holds 1 at this point, from the switch's redraw, so a larger count afterwards has to come
    // from the step's reading.
    const auto before = changes.size();
    dispatcher->advance(platform::seconds(1));
    EXPECT_TRUE(fs::exists(record()));
    EXPECT_TRUE(view->granted().at("step"));
    ASSERT_GT(changes.size(), before);
    EXPECT_TRUE(changes.back()) << "checklist readings change with the spring";
}

TEST_F(WizardView, StepperReadingsChangeWithoutAnimationAndReducedMotionDropsIt) {
    auto a = add("a");
    make(VKWizardStyle::stepper).appear();
    a->held = true;
    changes.clear();
    view->refresh();
    ASSERT_FALSE(changes.empty());
    EXPECT_FALSE(changes.back());

    // The running view has its own copy of the list, so "b" needs a new one. "a" is still on from
    // the first half, which leaves "b" as the reading that changes.
    auto b = add("b");
    make(VKWizardStyle::checklist).appear();
    // The checklist would animate this change, as the record test shows; the window host's reduced
    // motion is what turns the animation off.
    host->reduce = true;
    changes.clear();
    b->held = true;
    view->refresh();
    ASSERT_FALSE(changes.empty());
    EXPECT_FALSE(changes.back());
}

TEST_F(WizardView, ADoneStepClearsTheWaitWithoutAFlight) {
    add("a");
    bool done = false;
    int starts = 0;
    Wizard::setChecklistSteps({VKChecklistStep::make(
        "step", "Step", "Does a thing.", "power", "Go", std::nullopt, false, [&] { return done; },
        [&] { ++starts; })});
    make(VKWizardStyle::checklist).appear();
    // Set by hand so that hiding would be visible: a flight home clears this id, and here it has
    // to survive.
    VKDragCompanion::shared().permissionID = "step";
    view->act("step");
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(view->inSettingsID(), std::optional<std::string>("step"));
    done = true;
    // A quarter of a second is one turn of the fast poll that runs while a row waits, so the step
    // is noticed before the one-second ticker.
    dispatcher->advance(platform::seconds(0.25));
    EXPECT_FALSE(view->inSettingsID());
    EXPECT_EQ(VKDragCompanion::shared().permissionID, std::optional<std::string>("step"))
        << "no flight home, so the companion is left alone";
}

TEST_F(WizardView, AGrantedRowIsSentHomeAndTheWaitEnds) {
    auto a = add("a");
    make(VKWizardStyle::checklist).appear();
    view->act("a");
    EXPECT_EQ(view->inSettingsID(), std::optional<std::string>("a"));
    // The microphone pane does not bring up the helper by itself, so the test marks it as serving
    // "a". The grant then has to clear that id, in contrast to the finished step in the test
    // before.
    VKDragCompanion::shared().permissionID = "a";
    a->held = true;
    dispatcher->advance(platform::seconds(0.25));
    EXPECT_FALSE(view->inSettingsID());
    EXPECT_FALSE(VKDragCompanion::shared().permissionID) << "the helper hides for the row";
}

TEST_F(WizardView, AWaitingRowPressedAgainOpensSettingsWithoutASecondRequest) {
    auto a = add("a");
    auto b = add("b");
    make(VKWizardStyle::checklist).appear();
    // Only the first press asks the system. The second finds the row already waiting and just
    // opens its pane again, so the pane is listed twice with one request.
    view->act("a");
    view->act("a");
    EXPECT_EQ(a->requests, 1);
    EXPECT_EQ(opened, (std::vector<std::string>{ViewPane::microphone(), ViewPane::microphone()}));

    // Another row while "a" waits: the companion goes only when it serves "a".
    VKDragCompanion::shared().permissionID = "other";
    view->act("b");
    EXPECT_EQ(VKDragCompanion::shared().permissionID, std::optional<std::string>("other"));
    // Now "b" is the row waiting and the companion serves it, so moving on to "a" dismisses the
    // companion. In the step before, it served neither row and was left alone.
    VKDragCompanion::shared().permissionID = "b";
    view->act("a");
    EXPECT_FALSE(VKDragCompanion::shared().permissionID);
    EXPECT_EQ(view->inSettingsID(), std::optional<std::string>("a"));
    EXPECT_EQ(b->requests, 1);
}

// Both rows leave the list, for different reasons. The ticked-dead one asks nothing and opens
// nothing. The login items row makes its request and opens its pane, but starts no wait, since its
// own screen is showing.
TEST_F(WizardView, TickedDeadAndSwitchPageRowsTakeTheirOwnScreen) {
    auto dead = add("dead");
    dead->ticked = true;
    auto login = add("login", ViewPane::loginItems());
    make(VKWizardStyle::checklist).appear();

    view->act("dead");
    EXPECT_EQ(view->step(), 0);
    EXPECT_EQ(dead->requests, 0);
    EXPECT_TRUE(opened.empty()) << "the repair advice is on the screen; Settings stays shut";

    // Pressing a row belongs to the list, so the test returns there before it tries the second
    // one.
    view->back();
    view->act("login");
    EXPECT_EQ(view->step(), 1);
    EXPECT_EQ(login->requests, 1);
    EXPECT_EQ(opened, std::vector<std::string>{ViewPane::loginItems()});
    EXPECT_FALSE(view->inSettingsID());
}

TEST_F(WizardView, OnlyListenMissingOpensInputMonitoringWithoutARequest) {
    auto access = add("access", ViewPane::accessibility());
    // Accessibility itself is granted and only listening is denied, so the row's own pane would
    // not help. The press goes to the input monitoring pane instead, even though the row's
    // settingsURL names the accessibility one.
    privacy->accessibility = true;
    privacy->input = platform::privacy::InputAccess::denied;
    make(VKWizardStyle::checklist).appear();
    view->act("access");
    EXPECT_EQ(opened, std::vector<std::string>{ViewPane::inputMonitoring()});
    EXPECT_EQ(access->requests, 0);
}

TEST_F(WizardView, AManualDragRowRevealsTheProgramAndAPlainRowOnlyOpensSettings) {
    add("plain");
    auto manual = add("manual", ViewPane::automation());
    // Changes the entry just added and has to come before make(), which hands the view its copy of
    // the list.
    permissions.back().requiresManualDrag = true;
    (void)manual;
    make(VKWizardStyle::checklist).appear();
    view->act("plain");
    EXPECT_TRUE(revealed.empty());
    EXPECT_FALSE(VKDragCompanion::shared().lastShownID);
    view->act("manual");
    ASSERT_EQ(revealed.size(), 1u);
    // The path depends on where the test program was built, so only its presence is checked.
    EXPECT_FALSE(revealed[0].empty());
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(WizardView, AWaitingRowIsPolledFourTimesASecond) {
    auto a = add("a");
    make(VKWizardStyle::checklist).appear();
    view->act("a");
    // Cleared after the press, since appearing and pressing may read the probe too. From here one
    // second holds polls at 0.25, 0.5, 0.75 and 1.0 plus one ticker turn, five reads in all.
    a->reads = 0;
    dispatcher->advance(platform::seconds(1));
    EXPECT_EQ(a->reads, 5) << "four polls and the ticker";
    view->disappear();
    a->reads = 0;
    dispatcher->advance(platform::seconds(2));
    EXPECT_EQ(a->reads, 0) << "nothing runs once the view is gone";
}

TEST_F(WizardView, ForcedInSettingsKeepsWaiting) {
    auto a = add("a");
    a->held = true;
    VKPermissionWizardView::Config config;
    // A forced wait is for showing the state, not for following it: the probe already reads on,
    // which would normally end the wait at once.
    config.forcedInSettings = "a";
    make(VKWizardStyle::checklist, config).appear();
    EXPECT_EQ(view->inSettingsID(), std::optional<std::string>("a"));
    a->reads = 0;
    // With this id set, coming back to the program would normally end the wait after 0.3 seconds.
    // The one-second advance goes well past that, and the row still has to be waiting.
    VKDragCompanion::shared().lastShownID = "a";
    host->becomeActive();
    dispatcher->advance(platform::seconds(1));
    EXPECT_EQ(a->reads, 2) << "the ticker and the activation only: no fast poll";
    EXPECT_EQ(view->inSettingsID(), std::optional<std::string>("a"));
}

TEST_F(WizardView, ComingBackFromSettingsWithTheHelperGoneEndsTheWait) {
    add("a");
    add("b");
    make(VKWizardStyle::checklist).appear();
    view->act("a");
    // The helper last served another row, so coming back says nothing about "a" and its wait goes
    // on.
    VKDragCompanion::shared().lastShownID = "b"; // started for another row
    host->becomeActive();
    dispatcher->advance(platform::seconds(0.3));
    EXPECT_EQ(view->inSettingsID(), std::optional<std::string>("a"));

    VKDragCompanion::shared().lastShownID = "a";
    host->becomeActive();
    // The wait ends 0.3 seconds after the return and not at once. At 0.29 the row still waits;
    // another 0.02 makes 0.31 and it is over.
    dispatcher->advance(platform::seconds(0.29));
    EXPECT_TRUE(view->inSettingsID());
    dispatcher->advance(platform::seconds(0.02));
    EXPECT_FALSE(view->inSettingsID());
}

TEST_F(WizardView, TheDemoNoticePressesAPermissionRowInTheChecklistOnly) {
    auto a = add("a");
    make(VKWizardStyle::checklist).appear();
    // An id that matches no row is ignored, without an error and without starting a wait.
    VKPermissionWizardView::postDemoAct("nobody");
    EXPECT_FALSE(view->inSettingsID());
    VKPermissionWizardView::postDemoAct("a");
    EXPECT_EQ(view->inSettingsID(), std::optional<std::string>("a"));
    EXPECT_EQ(a->requests, 1);

    make(VKWizardStyle::stepper).appear();
    VKPermissionWizardView::postDemoAct("a");
    EXPECT_FALSE(view->inSettingsID());
    view->disappear();
    // Built but never shown. The listener belongs to a view between appear() and disappear(), so
    // this one does not hear the notice.
    make(VKWizardStyle::checklist);
    VKPermissionWizardView::postDemoAct("a");
    EXPECT_FALSE(view->inSettingsID()) << "only a view on screen listens";
}

// ---- flights ------------------------------------------------------------------

TEST_F(WizardView, TwoFlightsLandIndependently) {
    int firstLanded = 0, secondLanded = 0;
    // The end picture is empty but present, and presence alone decides the cross-fade. The second
    // flight passes none and so only moves.
    VKChecklistFlight::fly({0, 0, 10, 10}, {100, 100, 10, 10}, {10, 10, "first"}, VKDragPicture{},
                           0.36, false, [&] { ++firstLanded; });
    dispatcher->advance(platform::seconds(0.1));
    VKChecklistFlight::fly({0, 0, 10, 10}, {50, 50, 10, 10}, {10, 10, "second"}, std::nullopt, 0.3,
                           true, [&] { ++secondLanded; });
    EXPECT_EQ(VKChecklistFlight::liveCount(), 2u);
    EXPECT_EQ(VKChecklistFlight::lastID(), 2);

    dispatcher->advance(platform::seconds(0.29)); // 0.39 s: the first has landed
    EXPECT_EQ(flights->log.closed, std::vector<std::string>{"first"});
    EXPECT_EQ(firstLanded, 1);
    EXPECT_EQ(secondLanded, 0);
    dispatcher->advance(platform::seconds(0.05)); // 0.44 s: the second too
    EXPECT_EQ(flights->log.closed, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(secondLanded, 1);
    EXPECT_EQ(firstLanded, 1);
    EXPECT_EQ(VKChecklistFlight::liveCount(), 0u);

    ASSERT_EQ(flights->log.animations.size(), 2u);
    EXPECT_TRUE(flights->log.animations[0].crossFade);
    EXPECT_FALSE(flights->log.animations[0].fadeAtEnd);
    EXPECT_FALSE(flights->log.animations[1].crossFade) << "without an end picture it only moves";
    EXPECT_TRUE(flights->log.animations[1].fadeAtEnd);
}

TEST_F(WizardView, NoMotionOrNothingToFlyMeansNoFlight) {
    struct Case {
        const char *name;
        bool reduce;
        bool picture;
        bool frame;
        bool flies;
    };
    const Case cases[] = {{"flies", false, true, true, true},
                          {"reduced motion", true, true, true, false},
                          {"no picture", false, false, true, false},
                          {"no frame", false, true, false, false}};
    for (const Case &c : cases) {
        // Live flights are cleared before the host is swapped, because their panels refer to the
        // log inside the old host.
        VKChecklistFlight::resetForTesting();
        flights = std::make_shared<ViewFlightHost>();
        flights->reduce = c.reduce;
        VKChecklistFlight::setHost(flights);
        // A flight out needs motion allowed, a picture and a starting frame. Each case after the
        // first takes away one of the three; with any one missing, no window is even asked for.
        VKChecklistFlight::flyOut(c.picture ? std::optional<VKDragPicture>({4, 4, "row"})
                                            : std::nullopt,
                                  c.frame ? std::optional<VKRect>({0, 0, 4, 4}) : std::nullopt,
                                  VKDragPicture{8, 8, "strip"}, {200, 200, 8, 8});
        EXPECT_EQ(flights->log.made, c.flies ? 1 : 0) << c.name;
        if (c.flies) {
            EXPECT_EQ(flights->log.animations.at(0).duration, 0.36);
            EXPECT_EQ(flights->log.animations.at(0).to.x, 200);
        }
        // One second is well past the 0.36 the flight takes, so the case that flies has landed too
        // and the count is 0 for each case.
        dispatcher->advance(platform::seconds(1));
        EXPECT_EQ(VKChecklistFlight::liveCount(), 0u) << c.name;
    }
}

// No scene is built here, so the row never publishes a frame, and motion is reduced as well.
// Opening Settings and starting the helper must not depend on the animation.
TEST_F(WizardView, ARowWithoutAFrameStillOpensSettingsUnderReducedMotion) {
    add("access", ViewPane::accessibility());
    flights->reduce = true;
    make(VKWizardStyle::checklist).appear();
    view->act("access");
    EXPECT_EQ(opened, std::vector<std::string>{ViewPane::accessibility()});
    EXPECT_EQ(VKDragCompanion::shared().lastShownID, std::optional<std::string>("access"));
    // Runs the clock on to show that no flight starts late either.
    dispatcher->advance(platform::seconds(2));
    EXPECT_EQ(flights->log.made, 0);
}

// The id decides: a return for "b" leaves a helper that serves "a" in place, and only the matching
// id dismisses it. Hiding does not depend on a flight taking place.
TEST_F(WizardView, FlyingHomeHidesTheHelperOnlyForItsPermission) {
    VKDragCompanion::shared().permissionID = "a";
    VKChecklistFlight::returnHome(VKRect{0, 0, 4, 4}, "b");
    EXPECT_EQ(VKDragCompanion::shared().permissionID, std::optional<std::string>("a"));
    VKChecklistFlight::returnHome(VKRect{0, 0, 4, 4}, "a");
    EXPECT_FALSE(VKDragCompanion::shared().permissionID);
    EXPECT_EQ(flights->log.made, 0) << "no helper picture to fly";
}

TEST_F(WizardView, AFlightWithoutAWindowLandsAtOnce) {
    flights->windows = false;
    int landed = 0;
    VKChecklistFlight::fly({0, 0, 1, 1}, {5, 5, 1, 1}, {1, 1, "x"}, std::nullopt, 0.3, true,
                           [&] { ++landed; });
    // Checked without moving the clock. When no window can be made the landing callback runs
    // inside fly() itself, so work that waits for the landing is not lost.
    EXPECT_EQ(landed, 1);
    EXPECT_EQ(VKChecklistFlight::liveCount(), 0u);
}

// ---- the permission screen's hooks ---------------------------------------------

TEST_F(WizardView, ThePermissionScreenWaitsTicksAndHearsItsGrant) {
    auto a = add("a");
    add("b");
    VKPermissionWizardView::Config config;
    config.initialStep = 0;
    make(VKWizardStyle::stepper, config).appear();
    PermissionScreenState *state = view->permissionState();
    ASSERT_NE(state, nullptr);
    EXPECT_FALSE(state->waitTicker.isActive()) << "nothing asked yet: no wait clock";

    // Set by hand in place of pressing the screen's button. The wait clock starts only on the next
    // refresh, which sees that the permission was asked for and is still off.
    state->didAskState = true;
    view->refresh();
    EXPECT_TRUE(state->waitTicker.isActive());
    changes.clear();
    dispatcher->advance(platform::seconds(2));
    EXPECT_EQ(state->waitedSeconds, 2);
    EXPECT_FALSE(changes.empty()) << "each tick redraws";

    // The grant reaches the screen (the helper confirms), and the clock stops.
    VKDragCompanion::shared().permissionID = "a";
    a->held = true;
    view->refresh();
    EXPECT_FALSE(VKDragCompanion::shared().permissionID);
    EXPECT_FALSE(state->waitTicker.isActive());

    // Leaving the step hands the next one a fresh state and hides the helper
    // that served the one left.
    view->advance();
    ASSERT_NE(view->permissionState(), nullptr);
    EXPECT_EQ(view->permissionState()->waitedSeconds, 0);
    // Marks the helper as serving the step that shows now, so moving on to the done screen has to
    // dismiss it.
    VKDragCompanion::shared().permissionID = "b";
    view->advance();
    EXPECT_EQ(view->screen(), Screen::done);
    EXPECT_EQ(view->permissionState(), nullptr);
    EXPECT_FALSE(VKDragCompanion::shared().permissionID);
}

TEST_F(WizardView, ThePressedRowFliesIntoTheHelperAndBackWhenGranted) {
    // Only this test needs a helper that can dock beside a Settings window, so the fake desktop is
    // set here and removed in TearDown.
    VKPermissionDragHelper::setHost(std::make_shared<ViewHelperDesktop>());
    auto access = add("access", ViewPane::accessibility());
    make(VKWizardStyle::checklist).appear();
    Wizard::present(false);
    ASSERT_NE(Wizard::window(), nullptr);
    // The scene has to be laid out at the window's real size, so that the published row frames
    // match where the rows are on screen. Without a frame the row would not fly at all.
    const VKRect content = Wizard::window()->contentRect();
    (void)view->scene(content.width, content.height); // the rows publish their frames
    ASSERT_EQ(view->rowFrames().count("access"), 1u);

    view->act("access");
    // Gives the helper time to find the Settings window and dock; the flight needs the helper's
    // place as its target, so it does not start inside act().
    dispatcher->advance(platform::seconds(0.1));
    ASSERT_EQ(flights->log.made, 1) << "the helper docked and the row took off";
    EXPECT_EQ(flights->log.animations.at(0).start, "row");
    EXPECT_TRUE(flights->log.animations.at(0).crossFade);
    EXPECT_EQ(flights->log.animations.at(0).duration, 0.36);
    // The clock now stands 0.5 seconds after the press, enough for the 0.36 second flight to have
    // landed and closed its panel.
    dispatcher->advance(platform::seconds(0.4));
    EXPECT_EQ(flights->log.closed, std::vector<std::string>{"row"});

    access->held = true;
    // One turn of the fast poll sees the grant, ends the wait and starts the flight home in the
    // same pass.
    dispatcher->advance(platform::seconds(0.25));
    EXPECT_FALSE(view->inSettingsID());
    ASSERT_EQ(flights->log.made, 2) << "the helper's picture flies home";
    const auto &home = flights->log.animations.at(1);
    EXPECT_EQ(home.start, "helper");
    EXPECT_TRUE(home.fadeAtEnd);
    EXPECT_FALSE(home.crossFade);
    // Row frames are in the window's own coordinates while flights use the screen's, so the target
    // is the converted frame. The flight home has no end picture, which is why it fades at the end
    // instead of cross-fading.
    EXPECT_EQ(home.to, *Wizard::screenRect(view->rowFrames().at("access")));
    EXPECT_FALSE(VKPermissionDragHelper::shared().isShowing());
}
