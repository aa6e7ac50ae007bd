// The wizard window's rules against a fake desktop, the settings quit against
// real stand-in processes, and the loss notice's episodes against a fake
// poster. No display.
#include "app/permissions/model/VKDecisionFile.h"
#include "app/permissions/model/VKLossNotice.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/model/tests/FakeWizardWindowHost.h"
#include "app/permissions/model/tests/PausedChild.h"
#include "app/permissions/repair/VKLegacyIdentityRepair.h"
#include "app/permissions/repair/VKSystemSettingsRefresh.h"
#include "app/permissions/model/VKWizardWindowHost.h"
#include "app/permissions/screens/VKDragHelperHost.h"
#include "app/permissions/screens/VKSettingsProcess.h"
#include "app/permissions/screens/VKWizardStyle.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using VKSystemSettingsRefresh::QuitResult;

namespace {

// ---- the settings quit -----------------------------------------------------

enum class WinStubKind { leavesOnTerm, ignoresTerm };

pid_t winStartStub(WinStubKind kind) {
    return qmtest::startPausedChild(kind == WinStubKind::ignoresTerm);
}

// A process that no signal makes go: the child of a parent that never reaps
// it stays a zombie once killed. Answers {parent, child}.
std::pair<pid_t, pid_t> winStartUnreapedStub() {
    // Carries the grandchild's pid back to the test, which cannot learn it otherwise because the
    // second fork happens in another process.
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, -1};
    const pid_t parent = fork();
    if (parent == 0) {
        close(fds[0]);
        const pid_t child = fork();
        if (child == 0)
            for (;;)
                pause();
        (void)!write(fds[1], &child, sizeof child);
        // The parent must stay alive without calling wait. If it ended, the child would pass to a
        // process that reaps it, and the zombie the test needs would be gone.
        for (;;)
            pause();
    }
    // The test's own copy of the write end has to go before the read. If the first fork failed,
    // this was the last copy, so the read meets the end of the pipe at once instead of blocking.
    close(fds[1]);
    // Stays -1 when nothing arrives, and a failed second fork sends -1 as well, so the caller can
    // detect either failure by checking for a positive pid.
    pid_t child = -1;
    (void)!read(fds[0], &child, sizeof child);
    close(fds[0]);
    return {parent, child};
}

// Ends a direct child and reaps it. SIGKILL is needed because some stubs ignore SIGTERM. A stub
// that is already gone makes both calls fail, which does no harm here.
void winEndStub(pid_t pid) {
    // To kill, 0 means the caller's whole process group and -1 means every process it may signal,
    // so a pid from a failed fork must not get through.
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Signal 0 delivers nothing and just asks whether the pid exists. A zombie still exists, so a
// false answer means the process has been reaped as well as ended.
bool winAlive(pid_t pid) {
    return kill(pid, 0) == 0;
}

// Runs the quit against real child processes while the list of settings instances is faked. A test
// starts stubs, marks some as ours, lists them and calls quit. The list, the record of started
// pids and the children outlive a test body, so TearDown clears all three.
class SettingsQuit : public ::testing::Test {
protected:
    void TearDown() override {
        VKSystemSettingsRefresh::instancesForTesting = nullptr;
        VKSettingsProcess::forgetStarted();
        for (pid_t pid : stubs)
            winEndStub(pid);
    }
    // Starts a stub and stores its pid at once, so TearDown ends it even when the test stops
    // early. Only a stub with ours set is noted as started by the app, and that note is what
    // separates it from one the person opened.
    pid_t stub(WinStubKind kind, bool ours) {
        const pid_t pid = winStartStub(kind);
        stubs.push_back(pid);
        if (ours)
            VKSettingsProcess::noteStarted(pid);
        return pid;
    }
    // Replaces the instance lookup with a fixed answer, whatever name is asked for. The answer
    // holds its own copy and does not change when a stub dies, so a quit has to notice the exit
    // from the process and not from this list.
    void list(std::vector<VKSystemSettingsRefresh::Instance> instances) {
        VKSystemSettingsRefresh::instancesForTesting = [instances](const std::string &) {
            return instances;
        };
    }
    std::vector<pid_t> stubs;
};

TEST_F(SettingsQuit, OursGoPolitelyOrByForceAndAnUnkillableOneFails) {
    const pid_t polite = stub(WinStubKind::leavesOnTerm, true);
    list({{polite, std::nullopt}});
    EXPECT_EQ(VKSystemSettingsRefresh::quit("settings", std::nullopt, 0.3), QuitResult::quit);
    EXPECT_FALSE(winAlive(polite));

    // This stub ignores SIGTERM, so the polite request has no effect and the answer is forced
    // rather than quit. The process must be gone all the same.
    const pid_t stubborn = stub(WinStubKind::ignoresTerm, true);
    list({{stubborn, std::nullopt}});
    EXPECT_EQ(VKSystemSettingsRefresh::quit("settings", std::nullopt, 0.3), QuitResult::forced);
    EXPECT_FALSE(winAlive(stubborn));

    const auto [parent, unreaped] = winStartUnreapedStub();
    // Only the parent is stored, because waitpid works on direct children alone. It is stored
    // before the assertion below, which would otherwise leave the parent running on failure. Once
    // the parent is killed, the zombie passes to a process that can reap it.
    stubs.push_back(parent);
    ASSERT_GT(unreaped, 0);
    VKSettingsProcess::noteStarted(unreaped);
    list({{unreaped, std::nullopt}});
    // Even after SIGKILL the zombie still answers signal 0, so its exit cannot be seen and the
    // quit reports failed.
    EXPECT_EQ(VKSystemSettingsRefresh::quit("settings", std::nullopt, 0.2), QuitResult::failed);
}

TEST_F(SettingsQuit, TheOnesThePersonOpenedAreLeftRunning) {
    const pid_t persons = stub(WinStubKind::leavesOnTerm, false);
    list({{persons, std::nullopt}});
    // The instance is listed and running, yet the answer is notRunning: that value means there was
    // nothing of ours to quit, not that no settings process exists.
    EXPECT_EQ(VKSystemSettingsRefresh::quit("settings", std::nullopt, 0.2), QuitResult::notRunning);
    EXPECT_TRUE(winAlive(persons));

    const pid_t ours = stub(WinStubKind::leavesOnTerm, true);
    // With both kinds listed, the result speaks for ours alone. The person's process survives and
    // does not turn quit into a failure.
    list({{persons, std::nullopt}, {ours, std::nullopt}});
    EXPECT_EQ(VKSystemSettingsRefresh::quit("settings", std::nullopt, 0.3), QuitResult::quit);
    EXPECT_FALSE(winAlive(ours));
    EXPECT_TRUE(winAlive(persons));
}

TEST_F(SettingsQuit, OnlyInstancesStartedBeforeTheDateAreQuit) {
    const pid_t later = stub(WinStubKind::leavesOnTerm, true);
    // The start time 2000 lies after the cutoff of 1000, so the instance is passed over although
    // it is ours. The same stub is then listed without a start time and does get quit.
    list({{later, 2000.0}});
    EXPECT_EQ(VKSystemSettingsRefresh::quit("settings", 1000.0, 0.2), QuitResult::notRunning);
    EXPECT_TRUE(winAlive(later));
    // An unknown start counts as the distant past.
    list({{later, std::nullopt}});
    EXPECT_EQ(VKSystemSettingsRefresh::quit("settings", 1000.0, 0.3), QuitResult::quit);
    EXPECT_FALSE(winAlive(later));
    list({});
    EXPECT_EQ(VKSystemSettingsRefresh::quit("settings", std::nullopt, 0.2), QuitResult::notRunning);
}

// With the first argument false there is no relaunch in either row. With it true, a relaunch is
// due unless the earlier pane is known and equals the wanted one, so an unknown earlier pane
// counts as different.
TEST(SettingsRelaunch, RelaunchRuleAndRawValues) {
    using VKSystemSettingsRefresh::shouldRelaunchForPane;
    const std::string mic = "vk-settings:microphone", access = "vk-settings:accessibility";
    EXPECT_FALSE(shouldRelaunchForPane(false, std::nullopt, access));
    EXPECT_FALSE(shouldRelaunchForPane(false, mic, access));
    EXPECT_TRUE(shouldRelaunchForPane(true, std::nullopt, access));
    EXPECT_TRUE(shouldRelaunchForPane(true, mic, access));
    EXPECT_FALSE(shouldRelaunchForPane(true, access, access));

    // Each name must survive the trip to a value and back. Parsing is exact, as the next loop
    // shows: other letter case or an empty string gives no value.
    for (const char *raw : {"notRunning", "quit", "forced", "failed"}) {
        const auto parsed = VKSystemSettingsRefresh::quitResult(raw);
        ASSERT_TRUE(parsed) << raw;
        EXPECT_EQ(VKSystemSettingsRefresh::rawValue(*parsed), raw);
    }
    for (const char *raw : {"Quit", "notrunning", "FORCED", ""})
        EXPECT_FALSE(VKSystemSettingsRefresh::quitResult(raw)) << raw;
}

// ---- the wizard window -------------------------------------------------------

using WinFakeLog = qmtest::FakeWizardWindowLog;
using WinFakeHost = qmtest::FakeWizardWindowHost;

// Builds a permission with a fixed probe answer and the remaining fields at their defaults. The
// title is "Title " plus the id, which is why the loss notices further down read "Quillmar lost
// Title screen".
VKPermission winPermission(const std::string &id, bool held) {
    VKPermission permission;
    permission.id = id;
    permission.title = "Title " + id;
    permission.benefit = "Lets it work.";
    permission.settingsURL = "vk-settings:" + id;
    permission.probe = [held] { return held; };
    return permission;
}

// The wizard keeps its state in statics, so every test starts from a reset and puts the shared
// settings back. A fake host stands in for the desktop, a manual dispatcher holds deferred work
// until a test runs it, and the record is written to a scratch folder.
class WizardWindow : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        VKPermissionWizard::resetForTesting();
        VKPermissionState::resetForTesting();
        record = qmtest::makeScratchDir("wizard-window") / "permissions.json";
        VKPermissionState::fileURLOverride = record;
        host = std::make_shared<WinFakeHost>();
        VKPermissionWizard::setWindowHost(host);
        VKWizardStyles::appPreference = VKWizardStyle::stepper;
        VKPermissionWizard::contentHeight = 820;
    }
    void TearDown() override {
        // Closing comes first, while the fake host and the scratch record are still in place, and
        // the dispatcher then runs whatever the close left queued. Only after that are the host
        // and the state taken away.
        VKPermissionWizard::close();
        dispatcher->runUntilIdle();
        VKPermissionWizard::setWindowHost(nullptr);
        VKWizardStyles::appPreference.reset();
        VKPermissionWizard::contentHeight = 700;
        VKPermissionState::resetForTesting();
        VKPermissionWizard::resetForTesting();
    }
    // Sets a catalogue with one permission that is not held. Without a brand the wizard refuses to
    // present, which one test relies on.
    void configure(bool withBrand) {
        VKPermissionWizard::setCatalogue(VKWizardProduct::make("Quillmar", "quillmar"),
                                         withBrand ? std::optional<VKWizardBrand>(VKWizardBrand{})
                                                   : std::nullopt,
                                         {winPermission("findersync", false)});
    }
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::shared_ptr<WinFakeHost> host;
    fs::path record;
};

// The height is the smaller of contentHeight and the visible height less 24, but at least 560. For
// 500 that is 476, raised to 560; for 800 it is 776. Without a screen, contentHeight itself takes
// the place of the visible height, so 700 gives 676.
TEST_F(WizardWindow, StepperSizeRule) {
    struct Case {
        std::optional<double> visibleHeight;
        double contentHeight;
        double expected;
    };
    const Case cases[] = {
        {500, 820, 560},          // the floor wins over a short screen
        {1000, 820, 820},         // room for all of it
        {800, 820, 776},          // the screen less 24
        {std::nullopt, 820, 796}, // no screen: contentHeight less 24
        {std::nullopt, 700, 676},
    };
    configure(true);
    for (const Case &c : cases) {
        VKPermissionWizard::contentHeight = c.contentHeight;
        const auto visible = c.visibleHeight
                                 ? std::optional<VKRect>(VKRect{0, 0, 1440, *c.visibleHeight})
                                 : std::nullopt;
        const VKSize size = VKPermissionWizard::contentSize(false, visible);
        EXPECT_EQ(size.width, 660);
        EXPECT_EQ(size.height, c.expected)
            << c.visibleHeight.value_or(-1) << " / " << c.contentHeight;
    }
}

TEST_F(WizardWindow, ChecklistIsNarrowerAndNeverTallerThanTheScreenAllows) {
    configure(true);
    const VKSize roomy = VKPermissionWizard::contentSize(true, VKRect{0, 0, 1440, 2000});
    EXPECT_EQ(roomy.width, 580);
    EXPECT_LT(roomy.height, 2000 - 24); // its own height, not the screen's
    const VKSize cramped = VKPermissionWizard::contentSize(true, VKRect{0, 0, 1440, 300});
    // 300 less 24 is 276. The stepper's floor of 560 does not apply to the checklist.
    EXPECT_EQ(cramped.height, 276);
}

// On a 1280×800 screen the whole frame, title bar included, stays on the
// visible part: as presented in either style, and refitted to either style
// from wherever the person left it (the checklist's Allow opens a taller
// screen; Continue comes back to it).
TEST_F(WizardWindow, TheWholeFrameStaysOnTheVisibleScreen) {
    configure(true);
    const VKRect visible{0, 0, 1280, 800};
    const VKPermissionDragHelper::Screen screen{visible, visible};
    host->main = screen;
    host->screenList = {screen};
    auto inside = [&](const VKRect &f) {
        return f.minX() >= visible.minX() && f.maxX() <= visible.maxX() &&
               f.minY() >= visible.minY() && f.maxY() <= visible.maxY();
    };
    auto text = [](const VKRect &f) {
        return std::to_string(int(f.width)) + "x" + std::to_string(int(f.height)) + "+" +
               std::to_string(int(f.x)) + "+" + std::to_string(int(f.y));
    };
    struct Placement {
        const char *name;
        double x, y; // the frame's bottom-left corner
    };
    // The places are chosen to force a correction. At (1000, 600) a 660 wide frame would reach x
    // 1660 on a screen 1280 wide. At (40, 0) a window that grows downward from a fixed top would
    // drop below the screen.
    const Placement placements[] = {
        {"low on the screen", 40, 0}, {"in the middle", 300, 150}, {"high, at the right", 1000, 600}};
    for (VKWizardStyle style : {VKWizardStyle::stepper, VKWizardStyle::checklist}) {
        VKWizardStyles::appPreference = style;
        VKPermissionWizard::present(true);
        // The cast reaches the fake's own members, since the test has to tell the window which
        // screen it is on before moving it.
        auto *open = dynamic_cast<qmtest::FakeWizardWindow *>(VKPermissionWizard::window());
        ASSERT_NE(open, nullptr);
        open->screen_ = screen;
        EXPECT_LE(open->frame().height, visible.height) << "presented " << text(open->frame());
        for (const Placement &p : placements) {
            // Going to a step, to the checklist and back to a step covers both shrinking and
            // growing, each time from the same corner.
            for (bool checklist : {false, true, false}) {
                const VKRect f = open->frame();
                open->setFrame({p.x, p.y, f.width, f.height}, false);
                VKPermissionWizard::fitWindow(checklist);
                EXPECT_TRUE(inside(open->frame()))
                    << p.name << (checklist ? ", to the checklist: " : ", to a step: ")
                    << text(open->frame());
            }
        }
        // Presenting while a window is open would just bring that one forward, so the first
        // style's window must be closed before the second style is presented.
        VKPermissionWizard::close();
        dispatcher->runUntilIdle();
    }
}

TEST_F(WizardWindow, SideBySideTable) {
    struct Case {
        const char *name;
        VKRect wizard, settings, visible;
        std::optional<VKRect> expected;
    };
    // The gap beside settings is 16. Right of it: 300 + 700 + 16 = 1016, and 1016 + 660 = 1676
    // fits in 1920 but not in 1440. Left of it: 800 - 16 - 660 = 124. Tops line up, so y is 650 -
    // 500 = 150; a 700 high window would land at -50 and is raised to 0. Frames that do not
    // overlap, or that merely touch, give nullopt.
    const Case cases[] = {
        {"no room either side",
         {100, 100, 660, 700},
         {300, 50, 700, 600},
         {0, 0, 1440, 875},
         std::nullopt},
        {"right of it",
         {100, 100, 660, 700},
         {300, 50, 700, 600},
         {0, 0, 1920, 875},
         VKRect{1016, 0, 660, 700}},
        {"left of it, tops aligned",
         {900, 100, 660, 500},
         {800, 50, 700, 600},
         {0, 0, 1920, 1000},
         VKRect{124, 150, 660, 500}},
        {"top capped by the visible frame",
         {900, 100, 660, 500},
         {800, 500, 700, 600},
         {0, 0, 1920, 1000},
         VKRect{124, 500, 660, 500}},
        {"already clear of it",
         {0, 0, 200, 200},
         {300, 50, 700, 600},
         {0, 0, 1920, 875},
         std::nullopt},
        {"touching edges only",
         {0, 0, 300, 200},
         {300, 50, 700, 600},
         {0, 0, 1920, 875},
         std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VKPermissionWizard::sideBySide(c.wizard, c.settings, c.visible), c.expected)
            << c.name;
}

TEST_F(WizardWindow, PresentingTwiceMakesOneWindowAndNothingWithoutABrand) {
    configure(false);
    VKPermissionWizard::present(true);
    EXPECT_EQ(host->log.made, 0);
    EXPECT_EQ(VKPermissionWizard::window(), nullptr);

    configure(true);
    // The visible height of 875 less 24 leaves 851, enough for the full content height, so the
    // window is made at 820.
    host->main = VKPermissionDragHelper::Screen{{0, 0, 1440, 900}, {0, 0, 1440, 875}};
    VKPermissionWizard::present(true);
    VKPermissionWizard::present(false);
    EXPECT_EQ(host->log.made, 1);
    EXPECT_EQ(host->log.title, "Quillmar Permissions");
    EXPECT_EQ(host->log.madeSize, (VKSize{660, 820}));
    EXPECT_EQ(host->log.keyFronts, 1);
    EXPECT_EQ(host->log.quietFronts, 1); // the second call only brings it forward, unfocused
}

TEST_F(WizardWindow, ClosingTwiceWritesTheRecordOnce) {
    configure(true);
    VKPermissionWizard::present(true);
    ASSERT_NE(VKPermissionWizard::window(), nullptr);
    VKPermissionWizard::close();
    EXPECT_EQ(host->log.closes, 1);
    EXPECT_EQ(VKPermissionWizard::window(), nullptr);
    ASSERT_TRUE(fs::exists(record));
    // Removing the file makes a second write visible, because the record would reappear. The
    // dispatcher is run before the check so that a deferred write would be caught too.
    fs::remove(record);
    VKPermissionWizard::close();
    dispatcher->runUntilIdle();
    EXPECT_FALSE(fs::exists(record));

    // Closed by the person: the will-close does the bookkeeping once.
    VKPermissionWizard::present(true);
    ASSERT_NE(VKPermissionWizard::window(), nullptr);
    // Closes the window itself instead of going through the wizard, as the person would. The
    // wizard must still forget the window and write the record, and its own close afterwards must
    // find nothing left to do.
    VKPermissionWizard::window()->close();
    EXPECT_EQ(VKPermissionWizard::window(), nullptr);
    EXPECT_TRUE(fs::exists(record));
    fs::remove(record);
    VKPermissionWizard::close();
    EXPECT_FALSE(fs::exists(record));
    // And a later present builds a fresh window.
    VKPermissionWizard::present(false);
    // One window for each of the three presents in this test, as each of them follows a close.
    EXPECT_EQ(host->log.made, 3);
}

TEST_F(WizardWindow, DeferredPresentationWaitsForOneActivation) {
    configure(true);
    VKPermissionWizard::presentWhenBroughtForward();
    VKPermissionWizard::presentWhenBroughtForward();
    // The second deferral joins the first instead of adding an observer, so one activation settles
    // both.
    EXPECT_EQ(host->observers.size(), 1u);
    EXPECT_TRUE(VKPermissionWizard::broughtForwardPending());
    host->becomeActive();
    EXPECT_TRUE(host->observers.empty());
    EXPECT_FALSE(VKPermissionWizard::broughtForwardPending());
    // A later activation decides nothing more; a new deferral registers again.
    VKPermissionWizard::presentWhenBroughtForward();
    EXPECT_EQ(host->observers.size(), 1u);
    // A new host drops the deferral waiting on the old one, and takes the next.
    auto next = std::make_shared<WinFakeHost>();
    VKPermissionWizard::setWindowHost(next);
    EXPECT_TRUE(host->observers.empty());
    EXPECT_FALSE(VKPermissionWizard::broughtForwardPending());
    VKPermissionWizard::presentWhenBroughtForward();
    EXPECT_EQ(next->observers.size(), 1u);
}

TEST_F(WizardWindow, FittingKeepsTheTopLeftAndConversionsFollowTheContent) {
    configure(true);
    VKPermissionWizard::present(true);
    VKWizardWindow *open = VKPermissionWizard::window();
    ASSERT_NE(open, nullptr);
    // Screen coordinates count upward from the bottom, so the top left corner is minX and maxY.
    // Keeping the origin instead would make the top edge jump when the height changes.
    const VKRect before = open->contentRect();
    VKPermissionWizard::fitWindow(true);
    const VKRect after = open->contentRect();
    EXPECT_EQ(after.width, 580);
    EXPECT_EQ(after.minX(), before.minX());
    EXPECT_EQ(after.maxY(), before.maxY());

    // A top-left rectangle 10 from the content's top, in screen coordinates.
    const auto onScreen = VKPermissionWizard::screenRect({20, 10, 50, 40});
    ASSERT_TRUE(onScreen);
    // The rectangle's lower edge is 10 + 40 = 50 below the content's top, hence maxY less 50 for
    // its y.
    EXPECT_EQ(*onScreen, (VKRect{after.x + 20, after.maxY() - 50, 50, 40}));
    // The last argument says whether the view already counts from the top. If so the rectangle
    // stays as it is; if not it is flipped within the height of 300: 300 - 10 - 40 = 250.
    EXPECT_EQ(VKPermissionWizard::localRect({20, 10, 50, 40}, 300, true), (VKRect{20, 10, 50, 40}));
    EXPECT_EQ(VKPermissionWizard::localRect({20, 10, 50, 40}, 300, false),
              (VKRect{20, 250, 50, 40}));

    // A snapshot is cut to the content; one beside it is none.
    const auto picture = VKPermissionWizard::snapshot({after.width - 10, 0, 50, 20});
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 10);
    EXPECT_FALSE(VKPermissionWizard::snapshot({after.width + 5, 0, 50, 20}));

    VKPermissionWizard::close();
    EXPECT_FALSE(VKPermissionWizard::screenRect({0, 0, 1, 1}));
    EXPECT_FALSE(VKPermissionWizard::snapshot({0, 0, 1, 1}));
}

// The desktop as the drag helper reads it: a settings process whose main
// window appears once `shown` is set.
class WinFakeDesktop final : public VKDragHelperHost {
public:
    std::unique_ptr<VKDragHelperPanelWindow> makePanel(const std::shared_ptr<VKDragHelperModel> &,
                                                       VKPermissionDragHelper::Style,
                                                       const std::string &,
                                                       std::function<void()>) override {
        return nullptr;
    }
    std::vector<VKPermissionDragHelper::WindowInfo> onScreenWindows() override {
        // Counts the looks that find nothing as well, since the retry test measures its attempts
        // by this number.
        ++looks;
        if (!shown)
            return {};
        // This frame counts from the top of the screen: 1080 - 430 - 600 = 50, the y it has in
        // screen coordinates. The pid is the one settingsPIDs reports.
        return {{77, "gnome-control-center", 0, settingsWindowServerFrame}};
    }
    std::vector<std::int32_t> settingsPIDs() override { return {77}; }
    std::optional<std::int32_t> frontmostPID() override { return std::nullopt; }
    std::int32_t ownPID() override { return 1; }
    std::optional<std::int32_t> secureInputPID() override { return std::nullopt; }
    std::vector<VKPermissionDragHelper::Screen> screens() override { return {screen}; }
    std::optional<VKPermissionDragHelper::Screen> mainScreen() override { return screen; }
    void returnToApp() override {}
    std::optional<std::int32_t> startSettings(const std::string &) override { return std::nullopt; }

    VKPermissionDragHelper::Screen screen{{0, 0, 1920, 1080}, {0, 0, 1920, 1055}};
    // (300, 50, 700, 600) in screen coordinates.
    VKRect settingsWindowServerFrame{300, 430, 700, 600};
    bool shown = false;
    int looks = 0;
};

TEST_F(WizardWindow, SteppingAsideRetriesTwelveTimesThenMovesBesideSettings) {
    auto desktop = std::make_shared<WinFakeDesktop>();
    VKPermissionDragHelper::setHost(desktop);
    host->screenList = {desktop->screen};
    host->main = desktop->screen;
    configure(true);
    VKPermissionWizard::present(true); // content at (100, 100), 660 by 820
    ASSERT_NE(VKPermissionWizard::window(), nullptr);

    // Settings never draws its window: the first look and 12 more, 0.1 s apart.
    VKPermissionWizard::stepAsideForSettings(12);
    dispatcher->advance(platform::seconds(5));
    EXPECT_EQ(desktop->looks, 13);
    EXPECT_TRUE(host->log.frames.empty());

    // It shows on the third look: the wizard goes right of it (no room on
    // the left), its top at the screen's bottom since it is taller.
    desktop->looks = 0;
    VKPermissionWizard::stepAsideForSettings(12);
    // The first look is immediate and the second comes at 0.1 s, so after 0.15 s two have failed.
    // The window then appears in time for the third at 0.2 s, and the looking stops there.
    dispatcher->advance(platform::seconds(0.15));
    desktop->shown = true;
    dispatcher->advance(platform::seconds(5));
    EXPECT_EQ(desktop->looks, 3);
    ASSERT_EQ(host->log.frames.size(), 1u);
    // The frame is 850 high, 30 more than the content. Lining up with the settings top at 650
    // would put y at -200, so it is raised to 0. The x is 300 + 700 + 16 = 1016.
    EXPECT_EQ(host->log.frames.back(), (VKRect{1016, 0, 660, 850}));

    // Once clear of it, it stays.
    VKPermissionWizard::stepAsideForSettings(12);
    // The count rises without advancing the dispatcher, because the first look happens inside the
    // call. The frames no longer overlap, so nothing moves and no retry is needed.
    EXPECT_EQ(desktop->looks, 4);
    EXPECT_EQ(host->log.frames.size(), 1u);

    VKPermissionWizard::close();
    // The fixture's TearDown does not touch the drag helper's host, so the test puts a headless
    // one in place of its fake here.
    VKPermissionDragHelper::setHost(makeHeadlessDragHelperHost());
    VKPermissionWizard::stepAsideForSettings(12); // no window: nothing at all
    EXPECT_EQ(desktop->looks, 4);
}

// ---- the loss notice -----------------------------------------------------------

struct LossFakePoster final : VKLossNotice::Poster {
    bool bundled = true;
    // The title and ids of each notice in order of delivery. The body is the same for all of them
    // and is checked as it arrives.
    std::vector<std::pair<std::string, std::vector<std::string>>> delivered;
    int withdrawn = 0;
    bool isBundledApp() override { return bundled; }
    void deliver(const std::string &title, const std::string &body,
                 const std::vector<std::string> &ids) override {
        EXPECT_EQ(body, "Click to turn it back on.");
        delivered.emplace_back(title, ids);
    }
    void withdraw() override { ++withdrawn; }
    void installClickHandlerIfNone() override {}
};

// Records the three effects of a loss separately: notices in the poster, each change of the mark
// in marks, and decision lines in lines. The tests depend on telling them apart, since a repeated
// loss changes the mark but posts nothing.
class LossNotice : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        VKPermissionWizard::resetForTesting();
        VKLossNotice::resetForTesting();
        VKPermissionWizard::setCatalogue(
            VKWizardProduct::make("Quillmar", "quillmar"), VKWizardBrand{},
            {winPermission("accessibility", false), winPermission("screen", false)});
        // The surfaced ids live in the store and not just in memory, so a leftover from an earlier
        // run would make a first loss look like a repeat. TearDown removes them again for the same
        // reason.
        vkStore().remove(VKLossNotice::surfacedKey());
        poster = std::make_shared<LossFakePoster>();
        VKLossNotice::setPoster(poster);
        VKLossNotice::onLossMarkChanged = [this](const std::set<std::string> &ids) {
            marks.push_back(ids);
        };
        VKPermissionWizard::onDecision = [this](const std::string &line) { lines.push_back(line); };
    }
    void TearDown() override {
        vkStore().remove(VKLossNotice::surfacedKey());
        VKLossNotice::resetForTesting();
        VKPermissionWizard::setWindowHost(nullptr);
        VKPermissionWizard::resetForTesting();
    }
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::shared_ptr<LossFakePoster> poster;
    std::vector<std::set<std::string>> marks;
    std::vector<std::string> lines;
};

TEST_F(LossNotice, OneNoticePerEpisodeAndTheMarkEveryTime) {
    VKLossNotice::surface({"accessibility"});
    ASSERT_EQ(poster->delivered.size(), 1u);
    EXPECT_EQ(poster->delivered[0].first, "Quillmar lost Title accessibility");
    EXPECT_EQ(poster->delivered[0].second, (std::vector<std::string>{"accessibility"}));
    EXPECT_EQ(lines.back(), "wizard: surfacing loss of accessibility (mark and notice)");

    // The same loss again belongs to the running episode: no second notice, but the mark callback
    // still fires, which brings marks to two.
    VKLossNotice::surface({"accessibility"});
    EXPECT_EQ(poster->delivered.size(), 1u);
    EXPECT_EQ(lines.back(),
              "wizard: loss of accessibility already surfaced this episode; mark only");
    EXPECT_EQ(marks.size(), 2u);

    // Both are lost but just screen is new, so the notice names screen alone. The stored list
    // comes out sorted, not in the order given here.
    VKLossNotice::surface({"screen", "accessibility"});
    ASSERT_EQ(poster->delivered.size(), 2u);
    EXPECT_EQ(poster->delivered[1].first, "Quillmar lost Title screen");
    EXPECT_EQ(VKLossNotice::surfaced(), (std::set<std::string>{"accessibility", "screen"}));
    EXPECT_EQ(*vkStore().get(VKLossNotice::surfacedKey()),
              nlohmann::json({"accessibility", "screen"}));

    // Recovery of one ends its episode; the notice stays while one is lost.
    VKLossNotice::clear({"accessibility"});
    EXPECT_EQ(VKLossNotice::surfaced(), (std::set<std::string>{"screen"}));
    EXPECT_EQ(VKLossNotice::lostIDs(), (std::set<std::string>{"screen"}));
    EXPECT_EQ(poster->withdrawn, 0);
    // The last lost id is now back, so the notice is withdrawn once and the mark callback receives
    // an empty set.
    VKLossNotice::clear({"screen"});
    EXPECT_TRUE(VKLossNotice::lostIDs().empty());
    EXPECT_EQ(poster->withdrawn, 1);
    EXPECT_EQ(marks.back(), std::set<std::string>{});

    // A later loss of the same permission is a new episode.
    VKLossNotice::surface({"accessibility"});
    EXPECT_EQ(poster->delivered.size(), 3u);
}

TEST_F(LossNotice, EmptyAndNeverLostCallsChangeOnlyTheStoredEpisode) {
    VKLossNotice::surface({});
    EXPECT_TRUE(marks.empty());
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(poster->delivered.empty());

    // Surfaced in an earlier launch, never marked in this one.
    vkStore().set(VKLossNotice::surfacedKey(), nlohmann::json({"accessibility", "screen"}));
    // The stored episode ends for accessibility, but nothing was marked as lost in this run, so
    // there is neither a mark to change nor a notice to withdraw.
    VKLossNotice::clear({"accessibility"});
    EXPECT_EQ(VKLossNotice::surfaced(), (std::set<std::string>{"screen"}));
    EXPECT_TRUE(marks.empty());
    EXPECT_EQ(poster->withdrawn, 0);
}

TEST_F(LossNotice, OutsideARegisteredApplicationOnlyTheMarkShows) {
    poster->bundled = false;
    VKLossNotice::surface({"screen"});
    EXPECT_TRUE(poster->delivered.empty());
    EXPECT_EQ(VKLossNotice::lostIDs(), (std::set<std::string>{"screen"}));
    // The loss is recorded as surfaced although no notice went out. Clearing it later withdraws
    // nothing, because outside a bundled application there is no notice to take back.
    EXPECT_EQ(VKLossNotice::surfaced(), (std::set<std::string>{"screen"}));
    VKLossNotice::clear({"screen"});
    EXPECT_EQ(poster->withdrawn, 0);
}

TEST_F(LossNotice, QuietLossRule) {
    struct Case {
        std::vector<std::string> outstanding;
        std::set<std::string> optional, prior;
        bool identityChanged;
        std::vector<std::string> expected;
    };
    // While the identity is unchanged, an outstanding id counts as a loss only if it was held
    // before. After an identity change the earlier record is not needed: screen counts with an
    // empty prior set, and the optional microphone is left out.
    const Case cases[] = {
        {{"screen"}, {}, {"screen"}, false, {"screen"}},
        {{"screen", "microphone", "calendar"},
         {"microphone", "calendar"},
         {"screen"},
         false,
         {"screen"}},
        {{"screen"}, {}, {}, false, {}},
        {{"screen", "microphone"}, {"microphone"}, {}, true, {"screen"}},
        {{"b", "a", "c"}, {}, {"c", "b"}, false, {"b", "c"}}, // input order kept
    };
    for (const Case &c : cases)
        EXPECT_EQ(VKLossNotice::quietLossIDs(c.outstanding, c.optional, c.prior, c.identityChanged),
                  c.expected);
    // Both helpers subtract sets. Of {a, s} with a already surfaced, s is left to notify;
    // recovering s when only a was surfaced takes nothing away.
    EXPECT_EQ(VKLossNotice::toNotify({"a", "s"}, {"a"}), (std::set<std::string>{"s"}));
    EXPECT_EQ(VKLossNotice::afterRecovery({"a"}, {"s"}), (std::set<std::string>{"a"}));
}

TEST_F(LossNotice, AClickOnOurNoticePresentsTheWizardWithFocus) {
    auto host = std::make_shared<WinFakeHost>();
    VKPermissionWizard::setWindowHost(host);
    EXPECT_FALSE(VKLossNotice::handle("another-notice"));
    // Runs the queue to show that the refused id did not schedule a presentation for later either.
    dispatcher->runUntilIdle();
    EXPECT_EQ(host->log.made, 0);
    EXPECT_TRUE(VKLossNotice::handle("vk-permission-loss"));
    EXPECT_EQ(host->log.made, 0); // on the next turn of the main queue
    dispatcher->runUntilIdle();
    EXPECT_EQ(host->log.made, 1);
    EXPECT_EQ(host->log.keyFronts, 1);
    VKPermissionWizard::close();
}

TEST(OwnGrantRecheck, NoneHeldAnswersTrueAndOneHeldFalse) {
    auto dispatcher = qmtest::ManualDispatcher::install();
    VKPermissionWizard::resetForTesting();
    // With an empty catalogue no permission is held, so the answer is true. The later cases show
    // that a single held permission is enough to make it false.
    EXPECT_TRUE(VKLegacyIdentityRepair::recheckOwnScreenOff());
    VKPermissionWizard::setCatalogue(VKWizardProduct::make("Quillmar", "quillmar"), std::nullopt,
                                     {winPermission("a", false), winPermission("b", false)});
    EXPECT_TRUE(VKLegacyIdentityRepair::recheckOwnScreenOff());
    VKPermissionWizard::setCatalogue(VKWizardProduct::make("Quillmar", "quillmar"), std::nullopt,
                                     {winPermission("a", false), winPermission("b", true)});
    EXPECT_FALSE(VKLegacyIdentityRepair::recheckOwnScreenOff());
    VKPermissionWizard::resetForTesting();
}

} // namespace
