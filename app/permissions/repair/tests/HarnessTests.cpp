// The window capture's rules (frame lists, the stepper height, the fit
// texts, the card's pane title) and its run against a recording renderer;
// the drag demo's refusals, records and verdicts on a manual clock against a
// fake desktop.
#include "app/permissions/model/QmrPermissions.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/repair/VKDragDemo.h"
#include "app/permissions/repair/VKPermissionWindowshot.h"
#include "app/permissions/screens/VKChecklist.h"
#include "app/permissions/screens/VKDragHelperHost.h"
#include "app/permissions/screens/VKPermissionDragHelper.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"
#include "platform/testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Tests the window capture and the drag demo without a real display or desktop. The first tests
// call the pure rules with made-up permissions, steps and scenes. The capture fixture then swaps
// in a renderer that records its input and returns fixed bytes, so file names, order and printed
// report can be checked. The demo fixture does the same with a fake desktop, replaced seams and a
// manual clock that its run loop advances. Wizard, helper and seam state is global, so both
// fixtures reset it before and after a test.
VKPermission harnessPermission(const std::string &id, const std::string &link,
                               bool manualDrag = false) {
    return VKPermission::make(
        id, "Title of " + id, "Benefit of " + id, {}, "", link, [] { return false; }, {}, {}, false,
        std::nullopt, {}, std::nullopt, true, std::nullopt, {}, manualDrag);
}

VKChecklistStep harnessStep(const std::string &id) {
    return VKChecklistStep::make(
        id, "Step " + id, "Benefit", "gear", "Open", std::nullopt, false, [] { return false; },
        [] {});
}

// Keeps the order of the frames, so comparing the result checks their sequence as well as their
// presence.
std::vector<std::string> harnessNames(const std::vector<WindowshotFrame> &frames) {
    std::vector<std::string> names;
    for (const auto &frame : frames)
        names.push_back(frame.name);
    return names;
}

} // namespace

// ---- frame lists ------------------------------------------------------------

TEST(WindowshotFrames, ChecklistListFollowsThePermissionCountAndSteps) {
    namespace Pane = VKPermissionProbes::Pane;
    const auto finder = harnessPermission("findersync", Pane::loginItems());
    const auto screen = harnessPermission("screen", Pane::screenRecording());
    const auto manual = harnessPermission("manual", Pane::loginItems(), true);
    // Each case pairs an input with the complete list of frame names, so a surplus frame fails as
    // surely as a lacking one.
    struct Case {
        std::vector<VKPermission> permissions;
        std::vector<VKChecklistStep> steps;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        // The application's own catalogue: its one permission opens a screen
        // of its own (switched on, not dragged).
        {{finder},
         {},
         {"checklist-first", "checklist-in-settings", "checklist-done",
          "checklist-own-findersync"}},
        // A drag pane and a hand-added permission never get their own screen.
        {{screen, manual},
         {},
         {"checklist-first", "checklist-in-settings", "checklist-next", "checklist-done"}},
        // The step frame is the fourth: after "done" when "next" is left out.
        {{finder},
         {harnessStep("login")},
         {"checklist-first", "checklist-in-settings", "checklist-done", "checklist-step-out",
          "checklist-own-findersync"}},
        {{screen, finder},
         {harnessStep("login")},
         {"checklist-first", "checklist-in-settings", "checklist-next", "checklist-step-out",
          "checklist-done", "checklist-own-findersync"}},
    };
    for (const auto &c : cases) {
        const auto frames = VKPermissionWindowshot::checklistFrames(c.permissions, c.steps);
        EXPECT_EQ(harnessNames(frames), c.names);
    }

    // Same input as the last case, now for the contents. The indexes follow its names: 0 first, 1
    // in-settings, 2 next, 3 step-out, 4 done, 5 own-findersync.
    const auto two =
        VKPermissionWindowshot::checklistFrames({screen, finder}, {harnessStep("login")});
    // The in-settings frame shows the last permission being handled with the ones before it
    // granted. The next frame keeps those grants but has nothing open in Settings.
    EXPECT_EQ(two[1].granted, std::set<std::string>({"screen"}));
    EXPECT_EQ(two[1].inSettings, std::optional<std::string>("findersync"));
    EXPECT_EQ(two[2].granted, two[1].granted);
    EXPECT_EQ(two[2].inSettings, std::nullopt);
    // Extra steps come after the permissions: both are granted while "login" is out in Settings,
    // and its id joins the granted set in the done frame.
    EXPECT_EQ(two[3].granted, std::set<std::string>({"screen", "findersync"}));
    EXPECT_EQ(two[3].inSettings, std::optional<std::string>("login"));
    EXPECT_EQ(two[4].granted, std::set<std::string>({"screen", "findersync", "login"}));
    // The own screen: that permission's step, asked, the in-Settings frame's
    // grants without itself.
    EXPECT_EQ(two[5].step, 1);
    EXPECT_TRUE(two[5].asked);
    EXPECT_EQ(two[5].granted, std::set<std::string>({"screen"}));

    // With a single permission nothing comes before it, so the granted set is empty while it is in
    // Settings. That is also why the "next" frame is missing from the one-permission lists above.
    const auto one = VKPermissionWindowshot::checklistFrames({finder}, {});
    EXPECT_TRUE(one[1].granted.empty());
    EXPECT_EQ(one[1].inSettings, std::optional<std::string>("findersync"));
}

TEST(WindowshotFrames, StepperListAddsLegacyFramesOnlyForDeclaredIdentifiersAndPrivacyPanes) {
    namespace Pane = VKPermissionProbes::Pane;
    // One privacy pane and one login items pane, so that the legacy frame can be seen to appear
    // for the first and not for the second.
    const std::vector<VKPermission> permissions = {
        harnessPermission("screen", Pane::screenRecording()),
        harnessPermission("findersync", Pane::loginItems())};
    VKWizardProduct plain;
    const auto frames = VKPermissionWindowshot::stepperFrames(plain, permissions);
    // Three frames for each permission between "summary" and "done": 2 × 3 + 2 = 8. The legacy run
    // below adds one and has 9.
    EXPECT_EQ(harnessNames(frames),
              (std::vector<std::string>{"summary", "screen", "screen-waiting", "screen-granted",
                                        "findersync", "findersync-waiting", "findersync-granted",
                                        "done"}));
    // The done frame's step is the number of permissions, one past the last permission's index.
    EXPECT_EQ(frames.back().step, 2);
    // Index 3 is "screen-granted" and index 2 is "screen-waiting", which counts as already asked.
    EXPECT_EQ(frames[3].granted, std::set<std::string>({"screen"}));
    EXPECT_TRUE(frames[2].asked);

    VKWizardProduct legacy;
    legacy.legacyBundleIdentifiers = {"com.example.old"};
    const auto withLegacy = VKPermissionWindowshot::stepperFrames(legacy, permissions);
    EXPECT_EQ(harnessNames(withLegacy),
              (std::vector<std::string>{"summary", "screen", "screen-waiting", "screen-granted",
                                        "screen-legacy-cleared", "findersync", "findersync-waiting",
                                        "findersync-granted", "done"}));
    EXPECT_TRUE(withLegacy[4].legacyCleared);
}

// ---- sizes and fit texts ------------------------------------------------------

TEST(WindowshotFit, StepperHeightTakesOnlyAWholeFiniteNumber) {
    // The second argument, 820 here, is the fallback. The text must be a number to its last
    // character, so "500pt" falls back while "559.6" is kept with its fraction. "1e300" parses and
    // is finite, yet it is refused too, as are negative numbers.
    const std::pair<const char *, double> cases[] = {
        {"500", 500}, {"559.6", 559.6}, {"900", 900},   {nullptr, 820},
        {"", 820},    {"tall", 820},    {"500pt", 820}, {" 500x", 820},
        {"inf", 820}, {"nan", 820},     {"1e300", 820}, {"-40", 820},
    };
    for (const auto &[value, want] : cases)
        EXPECT_DOUBLE_EQ(VKPermissionWindowshot::stepperHeight(value, 820), want)
            << (value ? value : "(unset)");
}

TEST(WindowshotFit, ClippedThenScrollThenScreenKind) {
    using VKPermissionWindowshot::FrameKind;
    // Three scenes of one size: no scroll view, one whose content is 40.5 taller than its 300 high
    // frame, and one with just 0.4 to spare.
    VKScene plain;
    plain.size = {660, 700};
    VKScene scrolling = plain;
    scrolling.scrolls.push_back({{0, 100, 660, 300}, {}});
    scrolling.scrolls.back().content.size = {660, 340.5};
    VKScene slight = plain;
    slight.scrolls.push_back({{0, 100, 660, 300}, {}});
    slight.scrolls.back().content.size = {660, 300.4};

    struct Case {
        double height;
        const VKScene *scene;
        FrameKind kind;
        std::string text;
        bool pastFold;
    };
    // The window check comes first: at 500 the scrolling scene reports 560 - 500 = 60 clipped, not
    // its overflow. Amounts are in whole points: 559.4 is 1 short while 559.6 passes as 560, and
    // 340.5 - 300 = 40.5 is reported as 41 but 0.4 as a fit. Without a scroll view the text
    // depends on the kind of screen.
    const Case cases[] = {
        {500, &scrolling, FrameKind::permission, "CLIPPED by 60pt (window below the 560pt minimum)",
         true},
        {559.4, &plain, FrameKind::other, "CLIPPED by 1pt (window below the 560pt minimum)", true},
        {559.6, &plain, FrameKind::other, "fit NOT MEASURED (no scroll view on this screen)",
         false},
        {700, &scrolling, FrameKind::permission, "OVERFLOWS by 41pt", true},
        {700, &slight, FrameKind::checklistOverview, "fits", false},
        {700, &plain, FrameKind::checklistOverview, "fits (plain stack chosen)", false},
        {700, &plain, FrameKind::permission, "fits", false},
    };
    for (const auto &c : cases) {
        const auto fit = VKPermissionWindowshot::fitText(c.height, *c.scene, c.kind);
        EXPECT_EQ(fit.text, c.text) << c.height;
        EXPECT_EQ(fit.pastFold, c.pastFold) << c.text;
    }

    VKPermissionWindowshot::FitReport fit{"fits (plain stack chosen)", false};
    // No cut rows leaves the report as it was. With cut rows the earlier text is replaced, the
    // names are listed in alphabetical order and pastFold is set, even though the frame had
    // counted as a fit.
    VKPermissionWindowshot::applyCutRows(fit, {});
    EXPECT_EQ(fit.text, "fits (plain stack chosen)");
    VKPermissionWindowshot::applyCutRows(fit, {"screen", "findersync"});
    EXPECT_EQ(fit.text, "ROW TEXT CUT OFF (findersync, screen)");
    EXPECT_TRUE(fit.pastFold);
}

TEST(WindowshotFit, CardShowsTheLongestPaneTitleFirstAmongEquals) {
    namespace Pane = VKPermissionProbes::Pane;
    // All three use the same pane, so the choice rests on the titles alone: "Extensions" has 10
    // characters, the other two have 11, and the earlier of those wins.
    auto a = harnessPermission("a", Pane::loginItems());
    a.title = "Extensions";
    auto b = harnessPermission("b", Pane::loginItems());
    b.title = "Login Items";
    auto c = harnessPermission("c", Pane::loginItems());
    c.title = "Login Thing";
    EXPECT_EQ(VKPermissionWindowshot::cardPaneTitle({a, b, c}), "Login Items");
    EXPECT_EQ(VKPermissionWindowshot::cardPaneTitle({}), "");
}

// ---- the run, against a renderer that records what it was given --------------

class WindowshotRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::ManualDispatcher::install();
        VKPermissionWizard::resetForTesting();
        VKPermissionWizard::setArguments({"quillmar", "--permission-windowshot", "x"});
        // growRows is a global that a run can switch off, so it is put back before and after each
        // test to keep the tests independent of their order.
        VKChecklistFit::growRows = true;
        VKPermissionWindowshot::setRenderer(
            {[this](const VKScene &scene, bool dark) -> std::optional<std::string> {
                 scenes.push_back({scene.size, dark});
                 return "scene-png";
             },
             [this](const std::shared_ptr<VKDragHelperModel> &,
                    bool dark) -> std::optional<std::string> {
                 cards.push_back(dark);
                 return "card-png";
             }});
    }
    void TearDown() override {
        // The renderer's lambdas hold `this`, so they must be removed before the fixture is
        // destroyed.
        VKPermissionWindowshot::setRenderer({});
        VKPermissionWizard::resetForTesting();
        VKChecklistFit::growRows = true;
    }

    // Returns the exit status with everything printed to standard output. Standard error is not
    // captured here; a test that needs it starts its own capture first.
    std::pair<int, std::string> run(const std::string &dir) {
        ::testing::internal::CaptureStdout();
        const int status = VKPermissionWindowshot::runWindowshotCLI(dir);
        return {status, ::testing::internal::GetCapturedStdout()};
    }

    std::vector<std::pair<VKSize, bool>> scenes;
    std::vector<bool> cards;
};

TEST_F(WindowshotRunTest, NothingConfiguredIsNotMeasured) {
    ::testing::internal::CaptureStderr();
    // SetUp has reset the wizard and nothing configures it here, so the run must stop with status
    // 2 before it draws or prints anything to standard output.
    const auto [status, out] = run(qmtest::makeScratchDir("shots").string());
    EXPECT_EQ(status, 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "windowshot: NOT MEASURED (configure() has not run)\n");
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(scenes.empty());
}

TEST_F(WindowshotRunTest, TheApplicationsCatalogueWritesFourteenFilesAndFits) {
    // Height and style are set for the length of the test, so the result does not depend on the
    // environment the tests are started from.
    qmtest::ScopedEnv height(VKPermissionWindowshot::heightVariable, nullptr);
    qmtest::ScopedEnv style("VK_PERMISSION_WIZARD_STYLE", "checklist");
    QmrPermissions::configure(false);
    // Neither "new" nor "folder" exists yet, so the run has to create both levels.
    const fs::path dir = qmtest::makeScratchDir("shots") / "new" / "folder";
    const auto [status, out] = run(dir.string());
    EXPECT_EQ(status, 0) << out;

    std::set<std::string> files;
    for (const auto &entry : fs::directory_iterator(dir))
        files.insert(entry.path().filename().string());
    // Four window frames and three cards, each in two looks: 8 + 6 = 14 files. Comparing sets also
    // catches a file that should not be there.
    std::set<std::string> want;
    for (const char *frame :
         {"checklist-first", "checklist-in-settings", "checklist-done", "checklist-own-findersync"})
        for (const char *look : {"dark", "light"})
            want.insert(std::string("window-") + frame + "-" + look + ".png");
    for (const char *card : {"add", "not-in-list", "granted"})
        for (const char *look : {"dark", "light"})
            want.insert(std::string("companion-") + card + "-" + look + ".png");
    EXPECT_EQ(files, want);
    // The file must hold exactly the bytes the renderer returned.
    std::ifstream first(dir / "window-checklist-first-dark.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "scene-png");

    // Dark first; the checklist overview at its own size, the own screen at
    // the stepper size.
    ASSERT_EQ(scenes.size(), 8u);
    EXPECT_TRUE(scenes[0].second);
    EXPECT_FALSE(scenes[4].second);
    EXPECT_DOUBLE_EQ(scenes[0].first.width, 580);
    EXPECT_DOUBLE_EQ(scenes[3].first.width, 660);
    EXPECT_DOUBLE_EQ(scenes[3].first.height, VKPermissionWizard::contentHeight);
    EXPECT_EQ(cards, (std::vector<bool>{true, true, true, false, false, false}));

    // A window's line carries two spaces and its fit text after the path; a card's line, checked
    // next, ends right after the path.
    EXPECT_NE(out.find("wrote " + (dir / "window-checklist-first-dark.png").string() + "  fits"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("wrote " + (dir / "companion-granted-light.png").string() + "\n"),
              std::string::npos);
    // The height is cast because std::to_string on a double would add six decimals, which the
    // printed line does not have.
    EXPECT_NE(out.find("windowshot: 14 frames at 660x" +
                       std::to_string(static_cast<long long>(VKPermissionWizard::contentHeight)) +
                       " (+6 drag-panel frames)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("past the fold"), std::string::npos);
}

TEST_F(WindowshotRunTest, ALowWindowClipsEveryFrameOfBothAppearances) {
    // 500 is below the 560 minimum, so the clipping alone decides the report and the exit status
    // becomes 1, although the files are still written.
    qmtest::ScopedEnv height(VKPermissionWindowshot::heightVariable, "500");
    qmtest::ScopedEnv style("VK_PERMISSION_WIZARD_STYLE", "checklist");
    QmrPermissions::configure(false);
    const fs::path dir = qmtest::makeScratchDir("shots");
    const auto [status, out] = run(dir.string());
    EXPECT_EQ(status, 1);
    std::istringstream lines(out);
    // The count matters as much as the check inside the loop: without it, output with no matching
    // lines would pass. Card lines have no fit text, so the "/window-" test keeps them out.
    int clipped = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("wrote ", 0) == 0 && line.find("/window-") != std::string::npos) {
            EXPECT_NE(line.find("  CLIPPED by 60pt (window below the 560pt minimum)"),
                      std::string::npos)
                << line;
            ++clipped;
        }
    EXPECT_EQ(clipped, 8);
    EXPECT_NE(out.find("windowshot: 14 frames at 660x500 (+6 drag-panel frames)\n"),
              std::string::npos)
        << out;
    // The summary names the frames in drawing order, the four dark ones before the four light
    // ones, each with its look as a suffix.
    EXPECT_NE(
        out.find(
            "windowshot: content runs past the fold on checklist-first-dark, "
            "checklist-in-settings-dark, "
            "checklist-done-dark, checklist-own-findersync-dark, checklist-first-light, "
            "checklist-in-settings-light, checklist-done-light, checklist-own-findersync-light\n"),
        std::string::npos)
        << out;
}

TEST_F(WindowshotRunTest, AFolderThatCannotBeMadeReportsEveryFileAndTheCount) {
    qmtest::ScopedEnv height(VKPermissionWindowshot::heightVariable, nullptr);
    qmtest::ScopedEnv style("VK_PERMISSION_WIZARD_STYLE", "checklist");
    QmrPermissions::configure(false);
    // A regular file where a parent folder is needed makes creating "sub" impossible whoever runs
    // the tests, which changed permissions would not do for root.
    const fs::path blocker = qmtest::makeScratchDir("shots") / "a-file";
    // The unnamed stream is closed at the end of this statement, so the file exists before the run
    // starts.
    std::ofstream(blocker) << "x";
    const auto [status, out] = run((blocker / "sub").string());
    EXPECT_EQ(status, 1);
    std::istringstream lines(out);
    int notWritten = 0;
    // One failed file must not stop the run: each of the 14 gets its own line with the system's
    // reason, and the last line still gives the count. rfind(prefix, 0) == 0 tests for a line's
    // beginning.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("NOT WRITTEN " + (blocker / "sub").string() + "/", 0) == 0) {
            EXPECT_NE(line.find(".png: Not a directory"), std::string::npos) << line;
            ++notWritten;
        }
    EXPECT_EQ(notWritten, 14);
    EXPECT_NE(out.find("windowshot: NOT MEASURED, 0 of 14 frames\n"), std::string::npos) << out;
}

TEST_F(WindowshotRunTest, RowGrowthOffIsSetBeforeRendering) {
    qmtest::ScopedEnv growth(VKPermissionWindowshot::rowGrowthVariable, "0");
    qmtest::ScopedEnv style("VK_PERMISSION_WIZARD_STYLE", "checklist");
    QmrPermissions::configure(false);
    run(qmtest::makeScratchDir("shots").string());
    // SetUp put this to true, so false can come only from the run having read the variable.
    // TearDown restores it for the tests that follow.
    EXPECT_FALSE(VKChecklistFit::growRows);
}

// ---- the drag demo --------------------------------------------------------------

namespace {

constexpr std::int32_t kDemoSettingsPid = 4100;

// A desktop with one Settings window on a 1600 × 1000 screen; a prompt can
// be put up.
class DemoHost final : public VKDragHelperHost {
public:
    std::unique_ptr<VKDragHelperPanelWindow> makePanel(const std::shared_ptr<VKDragHelperModel> &,
                                                       VKPermissionDragHelper::Style,
                                                       const std::string &,
                                                       std::function<void()>) override {
        return makeHeadlessDragHelperPanel("demo");
    }
    std::vector<VKPermissionDragHelper::WindowInfo> onScreenWindows() override { return windows; }
    std::vector<std::int32_t> settingsPIDs() override { return {kDemoSettingsPid}; }
    std::optional<std::int32_t> frontmostPID() override { return kDemoSettingsPid; }
    std::int32_t ownPID() override { return 1; }
    std::optional<std::int32_t> secureInputPID() override { return std::nullopt; }
    std::vector<VKPermissionDragHelper::Screen> screens() override {
        return {{{0, 0, 1600, 1000}, {0, 0, 1600, 1000}}};
    }
    std::optional<VKPermissionDragHelper::Screen> mainScreen() override {
        return screens().front();
    }
    void returnToApp() override {}
    std::optional<std::int32_t> startSettings(const std::string &) override { return std::nullopt; }

    // Window bounds count from the top of the screen, while the records count from the bottom:
    // 1000 - 100 - 600 = 300, hence the 300,300 in the expected ticks.
    std::vector<VKPermissionDragHelper::WindowInfo> windows{
        {kDemoSettingsPid, "Gnome-control-center", 0, {300, 100, 800, 600}}};
};

// Runs the demo to its end without real waiting. The seams replace the idle time, the front
// program, the exit and the run loop; `ended` links the last two.
class DragDemoTest : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        VKPermissionDragHelper::resetForTesting();
        host = std::make_shared<DemoHost>();
        VKPermissionDragHelper::setHost(host);
        VKDragDemo::resetSeams();
        auto &seams = VKDragDemo::seams();
        // Reads the member at each call, so a test can change `idle` after SetUp.
        seams.idleSeconds = [this] { return idle; };
        seams.frontmost = [] { return std::optional<std::string>("org.example.Settings"); };
        // Records the status in place of ending the process; the run loop below watches for it.
        seams.end = [this](int status) { ended = status; };
        seams.runLoop = [this] {
            // At most 2000 steps of 100 ms, which is 200 s of manual time. A demo that never ends
            // leaves `ended` empty and fails its test instead of hanging it.
            for (int i = 0; i < 2000 && !ended; ++i)
                dispatcher->advance(std::chrono::milliseconds(100));
        };
    }
    void TearDown() override {
        VKDragDemo::resetSeams();
        VKPermissionDragHelper::resetForTesting();
    }

    // Builds the command line with the pane right after its flag and any extra arguments behind
    // it, then returns the status and the printed records, one per line.
    std::pair<int, std::vector<std::string>> demo(const std::string &pane,
                                                  std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"quillmar", "--permission-lint", "--drag-demo", pane};
        args.insert(args.end(), extra.begin(), extra.end());
        ::testing::internal::CaptureStdout();
        const int status = VKDragDemo::runDragDemo(pane, args);
        std::istringstream out(::testing::internal::GetCapturedStdout());
        std::vector<std::string> lines;
        for (std::string line; std::getline(out, line);)
            lines.push_back(line);
        return {status, lines};
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::shared_ptr<DemoHost> host;
    // Well above the 120 s the gate asks for; the fraction shows that records cut the seconds down
    // to 4000.
    std::optional<double> idle = 4000.7;
    std::optional<int> ended;
};

} // namespace

TEST_F(DragDemoTest, RefusesWithoutTheGateOrWithSomeoneAtTheComputer) {
    struct Case {
        const char *gate;
        std::optional<double> idle;
        std::string record;
    };
    const std::string why =
        R"({"refused":"needs VK_DRAG_DEMO=1 and 120 s with nobody at this computer",)";
    // The gate must be exactly "1", so "yes" is refused like an unset variable. 119.9 is too short
    // and is recorded as 119, not rounded up to 120; an unknown idle time counts as 0 and is
    // refused.
    const Case cases[] = {
        {nullptr, 4000.7, why + R"("idle_s":4000})"},
        {"yes", 4000.7, why + R"("idle_s":4000})"},
        {"1", 119.9, why + R"("idle_s":119})"},
        {"1", std::nullopt, why + R"("idle_s":0})"},
    };
    for (const auto &c : cases) {
        qmtest::ScopedEnv gate(VKDragDemo::gateVariable, c.gate);
        idle = c.idle;
        // The refusal comes before the pane name is looked at.
        const auto [status, lines] = demo("nonsense");
        EXPECT_EQ(status, 9);
        EXPECT_EQ(lines, std::vector<std::string>{c.record});
    }
    // A refusal must come before anything is shown, so no panel may be left up.
    EXPECT_FALSE(VKPermissionDragHelper::shared().isShowing());
}

TEST_F(DragDemoTest, AFlagWhereThePaneShouldBeIsAnUnknownPane) {
    qmtest::ScopedEnv gate(VKDragDemo::gateVariable, "1");
    // The word after --drag-demo is taken as the pane even when it looks like a flag, so a
    // forgotten pane name ends with status 2 and not with a default pane.
    const auto [status, lines] = demo("--seconds", {"3"});
    EXPECT_EQ(status, 2);
    EXPECT_EQ(lines,
              std::vector<std::string>{R"({"error":"unknown pane --seconds; use accessibility, )"
                                       R"(screenRecording, inputMonitoring or fullDiskAccess"})"});
}

TEST_F(DragDemoTest, DockedRunWithTheGrantHeldPassesAndWritesTheFile) {
    qmtest::ScopedEnv gate(VKDragDemo::gateVariable, "1");
    const fs::path dir = qmtest::makeScratchDir("demo");
    // Old contents that must be gone afterwards: the final comparison with the printed lines fails
    // if the run appends.
    std::ofstream(dir / VKDragDemo::outFileName) << "old\n";
    // Full disk access is always held here.
    const auto [status, lines] = demo("fullDiskAccess", {"--seconds", "3", "--out", dir.string()});
    // Checked first, because an empty value means the run loop gave up and the records below would
    // be incomplete.
    ASSERT_EQ(ended, std::optional<int>(0));
    EXPECT_EQ(status, 0);
    // A header, one tick for each of the 3 seconds and the closing record. The ASSERT guards the
    // indexing that follows.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind(R"({"pane":"fullDiskAccess","title":")", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(R"(,"granted_at_start":true})"), std::string::npos) << lines[0];
    // Settings at (300, 300) in screen coordinates; the panel docked under it.
    for (int t = 1; t <= 3; ++t) {
        const std::string &tick = lines[static_cast<size_t>(t)];
        EXPECT_EQ(tick.rfind(R"({"t":)" + std::to_string(t) + R"(,"panel":[)", 0), 0u) << tick;
        EXPECT_NE(
            tick.find(R"(,"settings":[300,300,800,600],"docked_under":true,"placement":"under",)"
                      R"("front":"org.example.Settings","auth_dialog":false,"granted":true})"),
            std::string::npos)
            << tick;
    }
    // The second literal needs its own delimiter j, because the verdict contains a parenthesis
    // followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(
        lines[4],
        R"({"done":true,"auth_dialog_seen":false,"granted":true,"panel_ticks":3,"off_ticks":0,)"
        R"j("verdict":"placement PASS (grant already held, so no grant measured)"})j");
    std::ifstream file(dir / VKDragDemo::outFileName);
    std::string written(std::istreambuf_iterator<char>(file), {});
    std::string printed;
    for (const auto &line : lines)
        printed += line + "\n";
    EXPECT_EQ(written, printed);
}

TEST_F(DragDemoTest, NoSettingsWindowFailsThePlacementAndAPromptIsSeen) {
    qmtest::ScopedEnv gate(VKDragDemo::gateVariable, "1");
    // The prompt is the one window on the desktop, so the settings rectangle is missing and the
    // placement is "none", while the prompt is recognised by its program name.
    host->windows = {{77, "Polkit-gnome-authentication-agent-1", 0, {500, 300, 400, 200}}};
    // A run length of 0 ends after the first tick; the missing out folder
    // leaves the records on standard output.
    const auto [status, lines] =
        demo("fullDiskAccess", {"--seconds", "0", "--out", "/no/such/folder"});
    EXPECT_EQ(ended, std::optional<int>(3));
    EXPECT_EQ(status, 3);
    // The header, a single tick and the closing record.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find(R"("settings":null,"docked_under":null,"placement":"none",)"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[1].find(R"("auth_dialog":true,)"), std::string::npos) << lines[1];
    // The held grant does not rescue the run: no tick had the panel in place, so the verdict is a
    // failure and the status is 3.
    EXPECT_EQ(
        lines[2],
        R"({"done":true,"auth_dialog_seen":true,"granted":true,"panel_ticks":0,"off_ticks":0,)"
        R"("verdict":"placement FAIL"})");
}

TEST(DragDemoRules, RunLengthPlacementAndPrompts) {
    // Zero and negative numbers are passed through as they are. Text that is not a number, a
    // missing value, a leading space and a number too large for an int all give the default of 30.
    // When the flag is repeated, the first one counts.
    const std::pair<std::vector<std::string>, int> lengths[] = {
        {{"--seconds", "12"}, 12},
        {{"--seconds", "+5"}, 5},
        {{"--seconds", "-2"}, -2},
        {{"--seconds", "0"}, 0},
        {{"--seconds", "ten"}, 30},
        {{"--seconds", ""}, 30},
        {{"--seconds"}, 30},
        {{}, 30},
        {{"--seconds", "99999999999999"}, 30},
        {{"--seconds", " 7"}, 30},
        {{"--seconds", "7", "--seconds", "9"}, 7},
    };
    for (const auto &[args, want] : lengths)
        EXPECT_EQ(VKDragDemo::runLength(args), want) << (args.size() > 1 ? args[1] : "");

    // Here y grows upwards, so the window's bottom edge is at 300 and its top edge at 900.
    const VKRect settings{300, 300, 800, 600};
    struct Place {
        std::optional<VKRect> panel;
        std::optional<bool> docked;
        std::string placement;
    };
    // Docked means that the panel's top edge is 18 above the window's bottom edge; 186.6 + 132 =
    // 318.6 is already too far off. Inside the window the panel's own bottom edge counts: 14 and
    // 15 above the window's bottom are accepted, 16 is not.
    const Place places[] = {
        {std::nullopt, std::nullopt, "none"},
        {VKRect{500, 186, 560, 132}, true, "under"},  // top 318 = 300 + 18
        {VKRect{500, 186.6, 560, 132}, false, "off"}, // half a point too high
        {VKRect{500, 314, 560, 132}, false, "inside-bottom"},
        {VKRect{500, 315, 560, 132}, false, "inside-bottom"},
        {VKRect{500, 316, 560, 132}, false, "off"},
        {VKRect{500, 800, 560, 132}, false, "off"}, // pokes out of the top
    };
    for (const auto &p : places) {
        const auto where = VKDragDemo::placement(p.panel, settings);
        // The docked value has three states: with no panel it is empty, not false, and the records
        // print it as null.
        EXPECT_EQ(where.dockedUnder, p.docked) << p.placement;
        EXPECT_EQ(where.placement, p.placement);
    }
    // The panel rectangle is one that would count as docked, so "none" comes from the missing
    // settings window alone.
    EXPECT_EQ(VKDragDemo::placement(VKRect{500, 186, 560, 132}, std::nullopt).placement, "none");

    using W = VKPermissionDragHelper::WindowInfo;
    // Two separate signs of a prompt: a known prompter's name, whichever process owns it, or a
    // window of a listed settings process whose third field is above 0. The third check shows that
    // neither a settings window at 0 nor another program's window at 3 is enough.
    EXPECT_TRUE(VKDragDemo::authDialogUp({{9, "Gcr-prompter", 0, {}}}, {}));
    EXPECT_TRUE(VKDragDemo::authDialogUp({W{5, "", 0, {}}, W{7, "Settings", 3, {}}}, {7}));
    EXPECT_FALSE(VKDragDemo::authDialogUp({W{7, "Settings", 0, {}}, W{8, "Other", 3, {}}}, {7}));
    EXPECT_FALSE(VKDragDemo::authDialogUp({}, {7}));

    // Texts are escaped, never pasted in.
    EXPECT_EQ(
        VKDragDemo::headerRecord("accessibility", "A \"quoted\"\\title", "Linux 6", "/opt/q",
                                 false),
        R"({"pane":"accessibility","title":"A \"quoted\"\\title","os":"Linux 6","bundle":"/opt/q",)"
        R"("granted_at_start":false})");
    // Coordinates are cut towards zero: 1.9 becomes 1 and -2.7 becomes -2, where rounding would
    // give 2 and -3. Missing rectangles and a missing docked value are written as null so that
    // each tick keeps the same keys.
    EXPECT_EQ(
        VKDragDemo::tickRecord(2, VKRect{1.9, -2.7, 560, 132}, std::nullopt, {std::nullopt, "none"},
                               "?", false, false),
        R"({"t":2,"panel":[1,-2,560,132],"settings":null,"docked_under":null,"placement":"none",)"
        R"("front":"?","auth_dialog":false,"granted":false})");
    EXPECT_EQ(VKDragDemo::grantRecord(), R"({"granted":true})");
}
