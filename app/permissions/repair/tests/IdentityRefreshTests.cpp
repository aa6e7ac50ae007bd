// The launch repair and its command line, the settings refresh's quit rule and
// the reasons `open` gives, the repair and identity self-tests, and a live
// quit of stand-in settings windows: the one this program started goes, the
// one a person started stays.
#include "app/permissions/model/VKDecisionFile.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/model/tests/PausedChild.h"
#include "app/permissions/repair/VKLegacyIdentityRepair.h"
#include "app/permissions/repair/VKLegacyIdentityRepairLaunch.h"
#include "app/permissions/repair/VKSystemSettingsRefresh.h"
#include "app/permissions/screens/VKSettingsProcess.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Replaces the outside world with hooks and a hand-driven dispatcher, so a test decides which
// settings processes exist, when they started and when queued work runs. A typical test records an
// identity epoch, calls `open` or `runIfNeeded`, lets the dispatcher run, then compares the
// decision lines and opened links the fixture collected. The tests that need real behaviour spawn
// real children, and one of them brings up its own X server. Hooks, the stored epochs and the list
// of started processes are shared across the process, so the fixture clears its part before and
// after each test and the tests remove their own store keys.
extern char **environ;

namespace fs = std::filesystem;
namespace Repair = VKLegacyIdentityRepair;
namespace Refresh = VKSystemSettingsRefresh;
namespace Pane = VKPermissionProbes::Pane;
using W = VKPermissionWizard;

namespace {

// The probe keeps the pointer, not the value, so a test can flip its bool between calls and the
// permission reads differently. The bool has to outlive every copy of the permission.
VKPermission refreshPermission(const std::string &id, const std::string &pane, const bool *held) {
    VKPermission permission;
    permission.id = id;
    permission.title = "Title " + id;
    permission.settingsURL = pane;
    permission.probe = [held] { return *held; };
    return permission;
}

// Reads the real clock, not the dispatcher's manual one, because it is compared with start times
// of real processes.
double refreshRealNow() {
    return platform::secondsSince1970(std::chrono::system_clock::now());
}

// Shared set-up for the tests that touch the wizard, the repair or the refresh. Nothing queued on
// the dispatcher runs until a test calls `runUntilIdle` or `advance`, which lets a test check the
// state between a request and its effect.
class RepairFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        // Epochs in these tests are taken from the real clock, so the manual wall clock has to
        // start at the same moment.
        dispatcher->manualClock().setWall(std::chrono::system_clock::now());
        W::resetForTesting();
        // A bare program name stands for an ordinary launch. With `--permission-repair-legacy`
        // among the arguments `runIfNeeded` declines to run, so the arguments are set explicitly.
        W::setArguments({"quillmar"});
        W::onDecision = [this](const std::string &line) { lines.push_back(line); };
        Repair::resetForTesting();
        // An empty hook leaves the real discovery in place; the self-test that has to pass relies
        // on that.
        Repair::discoverForTesting = {};
        Refresh::lastOpenedPane.reset();
        Refresh::Status::shared().restartedAt.reset();
        // Links are collected instead of reaching the desktop, and the hook returns true for each
        // one.
        Refresh::openLinkHook = [this](const std::string &link) {
            opened.push_back(link);
            return true;
        };
    }
    void TearDown() override {
        Repair::discoverForTesting = {};
        Repair::resetForTesting();
        // Hooks installed by the tests capture test locals or the fixture by reference, so none
        // may stay behind once the test is over.
        Refresh::instancesForTesting = {};
        Refresh::openLinkHook = {};
        Refresh::lastOpenedPane.reset();
        Refresh::Status::shared().restartedAt.reset();
        // Process ids noted as started by this program would otherwise count as ours in the next
        // test, where the same number may belong to another process.
        VKSettingsProcess::forgetStarted();
        W::resetForTesting();
    }

    // Runs `body` with standard output captured; its status and output.
    std::pair<int, std::string> captured(const std::function<int()> &body) {
        ::testing::internal::CaptureStdout();
        // The body must finish before the output is collected, because GetCapturedStdout ends the
        // capture. GoogleTest allows one stdout capture at a time, so calls to this helper cannot
        // be nested.
        const int status = body();
        return {status, ::testing::internal::GetCapturedStdout()};
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    // Decision lines in the order they were reported. Tests check the exact count, so one extra
    // line is a failure.
    std::vector<std::string> lines;
    // Links passed to the open hook, oldest first.
    std::vector<std::string> opened;
};

// ---- the quit rule and the epoch -------------------------------------------

TEST(SettingsQuitRule, QuitsOnlyAnOlderSettingsForADeclaredLegacyIdentity) {
    // Only the distance from this value matters: a start at epoch - 60 is 1999999940, earlier than
    // the change, and is the one known start that leads to a quit.
    const double epoch = 2000000000;
    // Each of the last three rows spoils one condition of the first row and leaves the rest as
    // they were, so a failure points at that condition.
    struct Case {
        bool legacy;
        std::optional<double> epoch;
        bool running;
        std::optional<double> launchedAt;
        bool expected;
    } cases[] = {
        {true, epoch, true, epoch - 60, true},
        {true, epoch, true, std::nullopt, true}, // unknown start: the distant past
        {true, epoch, true, epoch + 60, false},
        {true, epoch, true, epoch, false}, // exactly at the change: left alone
        {false, epoch, true, epoch - 60, false},
        {true, std::nullopt, true, epoch - 60, false},
        {true, epoch, false, epoch - 60, false},
    };
    // A missing epoch or start prints as -1 in the failure message.
    for (const Case &c : cases)
        EXPECT_EQ(Refresh::shouldQuit(c.legacy, c.epoch, c.running, c.launchedAt), c.expected)
            << c.legacy << " " << c.epoch.value_or(-1) << " " << c.running << " "
            << c.launchedAt.value_or(-1);
}

TEST(SettingsQuitRule, AProcessStartedJustNowReadsAsStartedNowAndItsParentEarlier) {
    // The cutoff compares these with the wall clock: a start read from the
    // wrong field of /proc lands hours away and quits a program started after it.
    pid_t child = 0;
    // posix_spawn takes an argv of non-const char pointers, hence a mutable string and array
    // instead of literals.
    std::string sleeper = "/bin/sleep";
    // Long enough to outlast both reads, short enough that the child ends by itself if the test
    // stops early.
    char seconds[] = "5";
    char *argv[] = {sleeper.data(), seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&child, sleeper.c_str(), nullptr, nullptr, argv, environ), 0);
    // Both starts are read while the child is alive; once it has been killed and reaped, its /proc
    // entry is gone.
    const auto childStart = Refresh::processStartTime(child);
    const auto ownStart = Refresh::processStartTime(::getpid());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(childStart && ownStart);
    EXPECT_NEAR(*childStart, refreshRealNow(), 2.0);
    // Process starts in /proc are counted in clock ticks, so two conversions can differ by
    // rounding. At the usual 100 ticks a second, 0.02 allows two ticks.
    EXPECT_LE(*ownStart, *childStart + 0.02);
    // This depends on the waitpid above: a killed child that has not been reaped still has a /proc
    // entry.
    EXPECT_FALSE(Refresh::processStartTime(child)) << "a reaped process has no start";
}

TEST_F(RepairFixture, WouldQuitNowTakesTheEarliestStartAndNeedsAStoredEpoch) {
    std::vector<Refresh::Instance> running;
    // The hook refers to `running` itself, so assigning to that variable is enough to change what
    // the refresh sees.
    Refresh::instancesForTesting = [&running](const std::string &) { return running; };
    const auto legacy = VKWizardProduct::make("Quillmar", "refreshepoch", std::nullopt,
                                              std::nullopt, std::nullopt, {"com.example.old"});
    // The epoch is kept in the store under the product's key, so a value left by an interrupted
    // run would spoil the first check.
    vkStore().remove("VKSystemSettingsRefresh.identityEpoch.refreshepoch");
    // A start of 100 is older than any epoch used here, so the missing epoch alone must account
    // for the false result.
    running = {{10, 100}};
    EXPECT_FALSE(Refresh::wouldQuitNow(legacy)) << "no epoch stored";
    EXPECT_TRUE(Refresh::settingsRunning());

    Refresh::recordIdentityChange("refreshepoch", 5000);
    // The row with start 4940 also proves this: it is earlier than 5000 but later than 4000, so it
    // would expect no quit had the epoch moved back.
    Refresh::recordIdentityChange("refreshepoch", 4000); // never moves back
    // With the epoch at 5000, starts 5060 and 4990 give a quit because 4990 is the earlier one. An
    // unknown start counts as older than any known one, and an empty list gives nothing to quit.
    struct Case {
        std::vector<Refresh::Instance> running;
        bool expected;
    } cases[] = {
        {{{10, 4940}}, true},
        {{{10, 5060}}, false},
        {{{10, 5000}}, false},
        {{{10, 5060}, {11, 4990}}, true}, // the earliest decides
        {{{10, 5060}, {11, std::nullopt}}, true},
        {{}, false},
    };
    for (const Case &c : cases) {
        running = c.running;
        EXPECT_EQ(Refresh::wouldQuitNow(legacy), c.expected) << c.running.size();
    }
    // Relies on the last row having left `running` empty.
    EXPECT_FALSE(Refresh::settingsRunning());
    vkStore().remove("VKSystemSettingsRefresh.identityEpoch.refreshepoch");
}

// ---- open's reasons, against processes of our own --------------------------

void refreshEndChild(pid_t pid) {
    // The check for a positive id matters because kill with 0 signals the caller's own process
    // group and with -1 every process it may signal. The waitpid reaps the child so that no zombie
    // outlives the test.
    if (pid > 0 && !VKSettingsProcess::isGone(pid)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

TEST_F(RepairFixture, OpenGivesTheIdentityReasonOverThePaneAndMarksTheRestart) {
    const pid_t child = qmtest::startPausedChild(true);
    ASSERT_GT(child, 0);
    // Marks the child as started by this program, which is what permits quitting it. An id that
    // was not noted gives `notRunning`, as the next test shows.
    VKSettingsProcess::noteStarted(child);
    // The epoch lies 100 seconds ahead and the hook reports a start 10 seconds back, so the start
    // precedes the change by about 110 seconds.
    const double epoch = refreshRealNow() + 100;
    Refresh::instancesForTesting = [child](const std::string &) {
        return std::vector<Refresh::Instance>{{child, refreshRealNow() - 10}};
    };
    vkStore().remove("VKSystemSettingsRefresh.identityEpoch.refreshopen");
    Refresh::recordIdentityChange("refreshopen", epoch);
    const auto legacy = VKWizardProduct::make("Quillmar", "refreshopen", std::nullopt, std::nullopt,
                                              std::nullopt, {"com.example.old"});
    // A last pane other than the one about to be opened makes the pane reason hold as well.
    Refresh::lastOpenedPane = Pane::microphone();
    int continued = 0;

    // Both reasons hold (started before the change, another pane asked): the
    // identity one decides, and the stubborn window needs the force.
    Refresh::open(Pane::camera(), legacy, [&continued] { ++continued; });
    // The pane is remembered as soon as `open` is called, while the link itself waits until the
    // quit has run.
    EXPECT_EQ(Refresh::lastOpenedPane, std::optional<std::string>(Pane::camera()));
    EXPECT_TRUE(opened.empty());
    dispatcher->runUntilIdle();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front(), "wizard: Settings quit in the background before opening " +
                                 Pane::camera() +
                                 ", because it started before this app's identity changed: forced")
        << lines.front();
    EXPECT_TRUE(VKSettingsProcess::isGone(child));
    // The restart is marked when an identity quit really ended a process. A quit for the pane
    // reason leaves it unset, as the live test checks.
    EXPECT_TRUE(Refresh::Status::shared().restartedAt);
    // After the quit there is still a delay before the link opens and the callback runs; 0.4
    // seconds on the manual clock covers it.
    EXPECT_EQ(continued, 0);
    dispatcher->advance(platform::seconds(0.4));
    EXPECT_EQ(opened, std::vector<std::string>{Pane::camera()});
    EXPECT_EQ(continued, 1);
    // Does nothing when the quit worked; it ends the child if one of the expectations above
    // failed.
    refreshEndChild(child);
    vkStore().remove("VKSystemSettingsRefresh.identityEpoch.refreshopen");
}

TEST_F(RepairFixture, AnIdentityQuitThatFindsNothingLeavesTheRestartUnmarked) {
    // Started after the change: the identity reason does not apply, and the
    // same pane asked again opens at once.
    const double epoch = refreshRealNow() - 100;
    // Process 4242 is never passed to `noteStarted`, so it does not count as ours even when its
    // start is early enough for a quit.
    Refresh::instancesForTesting = [](const std::string &) {
        return std::vector<Refresh::Instance>{{4242, refreshRealNow() - 10}};
    };
    vkStore().remove("VKSystemSettingsRefresh.identityEpoch.refreshnone");
    Refresh::recordIdentityChange("refreshnone", epoch);
    const auto legacy = VKWizardProduct::make("Quillmar", "refreshnone", std::nullopt, std::nullopt,
                                              std::nullopt, {"com.example.old"});
    // Matches the pane opened below, which rules out the pane reason and leaves only the identity
    // one to decide.
    Refresh::lastOpenedPane = Pane::camera();
    int continued = 0;
    Refresh::open(Pane::camera(), legacy, [&continued] { ++continued; });
    // With no reason to quit, the link and the callback happen inside the call, before the
    // dispatcher has run at all.
    EXPECT_EQ(opened, std::vector<std::string>{Pane::camera()});
    EXPECT_EQ(continued, 1);
    EXPECT_TRUE(lines.empty());

    // Started before the change but not ours: nothing to quit, still opened.
    Refresh::recordIdentityChange("refreshnone", refreshRealNow() + 100);
    Refresh::open(Pane::camera(), legacy, [&continued] { ++continued; });
    dispatcher->runUntilIdle();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find("because it started before this app's identity changed: "
                                 "notRunning"),
              std::string::npos)
        << lines.front();
    // An attempt that ended nothing must not claim a restart, though the decision line is still
    // written.
    EXPECT_FALSE(Refresh::Status::shared().restartedAt);
    dispatcher->advance(platform::seconds(0.4));
    EXPECT_EQ(continued, 2);
    vkStore().remove("VKSystemSettingsRefresh.identityEpoch.refreshnone");
}

// ---- a live quit of stand-in settings windows ------------------------------

// The drag helper tests' stand-in settings program, built in the same tree
// (tests live in <build>/tests, programs in <build>/bin).
fs::path refreshSettingsStub() {
    // For a test at <build>/tests/name, the first parent is <build>/tests and the second <build>.
    // If the link cannot be read, the result is a relative path, and the caller's existence check
    // decides.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path().parent_path() / "bin" / "draghelper_settings_stub";
}

// A private X server for the stand-in's window, ended with the test.
class RefreshXvfb {
public:
    ~RefreshXvfb() {
        // The id is still -1 if `start` never ran or fork failed, and kill with -1 would signal
        // every process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The display name (":N"); empty when the server did not start.
    std::string start() {
        // Carries the display number back from the server: the child keeps the write end open
        // across exec, and the parent reads the other end.
        int fds[2];
        if (pipe(fds) != 0)
            return {};
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            // With `-displayfd` the server picks a free display itself and writes its number and a
            // newline to the descriptor once it is ready, so no fixed number can clash and no
            // start-up sleep is needed.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                   "1280x1024x24", static_cast<char *>(nullptr));
            // Reached only if exec fails. `_exit` skips the exit handlers and stdio buffers copied
            // from the test process, which must not run or be flushed twice.
            _exit(127);
        }
        // The parent has to drop its own write end, or the read below would never see end of file
        // when the server dies before answering.
        close(fds[1]);
        std::string number;
        char c = 0;
        // Blocks until the newline or end of file. A failed fork or exec ends the loop with no
        // digits, which becomes the empty result; an answer of "7" and a newline becomes ":7".
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        return number.empty() ? std::string() : ":" + number;
    }

private:
    pid_t pid_ = -1;
};

// The child inherits the environment as it stands at the call, so the variables have to be set
// beforehand. Returns -1 on failure; otherwise the caller must end and reap the child.
pid_t refreshSpawn(const fs::path &program, const std::string &panel) {
    std::string arg0 = program.string(), arg1 = panel;
    char *argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, arg0.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    return pid;
}

TEST_F(RepairFixture, ALiveQuitEndsTheSettingsThisProgramStartedAndNeverAPersons) {
    // Two copies of one program run side by side and differ in who started them: one is spawned
    // directly, the other through `VKSettingsProcess::start`, which is how it comes to count as
    // ours.
    const fs::path stub = refreshSettingsStub();
    if (!fs::exists(stub))
        GTEST_SKIP() << "the stand-in settings program is not built: " << stub;
    // Declared ahead of everything that uses the display, so the server ends only when the test
    // body is left, after the windows have been ended below.
    RefreshXvfb xvfb;
    const std::string display = xvfb.start();
    ASSERT_FALSE(display.empty()) << "no Xvfb";

    const fs::path bin = qmtest::makeScratchDir("settings-bin");
    fs::create_symlink(stub, bin / VKSettingsProcess::kProgram);
    // Old values are copied into strings because later setenv calls may invalidate what getenv
    // returned. Afterwards `oldDisplay` serves only to tell an unset variable from a set one.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char *oldDisplay = std::getenv("DISPLAY");
    const std::string savedDisplay = oldDisplay ? oldDisplay : "";
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    // Each stand-in notes its start once it is set up (its TERM handling too).
    const fs::path started = bin / "started";
    ::setenv("QM_SETTINGS_ARGS_FILE", started.c_str(), 1);

    // A person's window, and ours, which shrugs off TERM.
    const pid_t persons = refreshSpawn(bin / VKSettingsProcess::kProgram, "microphone");
    ::setenv("QM_SETTINGS_IGNORE_TERM", "1", 1);
    // The variable that makes a window ignore TERM is set after the person's window was spawned
    // and unset straight after this call, so only ours inherits it.
    const std::optional<std::int32_t> ours = VKSettingsProcess::start("camera");
    ::unsetenv("QM_SETTINGS_IGNORE_TERM");
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_GT(persons, 0);
    ASSERT_TRUE(ours);

    auto listed = [&] {
        const std::string notes = platform::FileIO::read(started).value_or("");
        // The trailing space keeps process 123 from being matched by a note for 1234. Waiting for
        // the notes matters: a TERM arriving before ours ignores it would end it at once, and the
        // outcome would not be `forced`.
        if (notes.find(std::to_string(persons) + " ") == std::string::npos ||
            notes.find(std::to_string(*ours) + " ") == std::string::npos)
            return false;
        const std::vector<std::int32_t> running = VKSettingsProcess::running();
        auto has = [&running](std::int32_t pid) {
            return std::find(running.begin(), running.end(), pid) != running.end();
        };
        return has(persons) && has(*ours);
    };
    // Real processes need real time, so this polls up to 200 times, 50 milliseconds apart, or
    // about ten seconds.
    for (int look = 0; look < 200 && !listed(); ++look)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(listed());
    EXPECT_TRUE(Refresh::settingsRunning());

    // The last pane differs from the one requested and the product declares no legacy identity, so
    // only the pane reason can apply.
    Refresh::lastOpenedPane = Pane::camera();
    int continued = 0;
    Refresh::open(Pane::microphone(), VKWizardProduct::make("Quillmar", "quillmar"),
                  [&continued] { ++continued; });
    dispatcher->runUntilIdle();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front(), "wizard: Settings quit in the background before opening " +
                                 Pane::microphone() +
                                 ", because it was open on another pane, and a link into an open "
                                 "pane does not move it: forced");
    EXPECT_TRUE(VKSettingsProcess::isGone(*ours));
    EXPECT_FALSE(VKSettingsProcess::isGone(persons)) << "a person's window is never quit";
    // Only a quit for the identity reason marks a restart.
    EXPECT_FALSE(Refresh::Status::shared().restartedAt);
    dispatcher->advance(platform::seconds(0.4));
    EXPECT_EQ(opened, std::vector<std::string>{Pane::microphone()});
    EXPECT_EQ(continued, 1);

    // The person's window is expected to be still running here, so the test has to end it itself.
    refreshEndChild(persons);
    refreshEndChild(*ours);
    if (oldDisplay)
        ::setenv("DISPLAY", savedDisplay.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    ::unsetenv("GDK_BACKEND");
    ::unsetenv("QM_SETTINGS_ARGS_FILE");
}

// ---- the launch repair -----------------------------------------------------

TEST_F(RepairFixture, TheLaunchRepairRunsOnceAndOnlyWhenSomethingReadsOff) {
    bool held = true;
    const std::vector<VKPermission> permissions{
        refreshPermission("access", Pane::accessibility(), &held)};
    int discovered = 0;
    // The generic parameter pack accepts whatever arguments the hook is called with; only the
    // number of calls matters here.
    Repair::discoverForTesting = [&discovered](auto &&...) {
        ++discovered;
        return std::vector<Repair::Copy>{};
    };

    // This program's own product declares no legacy identity: nothing at all.
    Repair::runIfNeeded(VKWizardProduct::make("Quillmar", "quillmar"), permissions);
    dispatcher->runUntilIdle();
    EXPECT_FALSE(Repair::ranThisLaunch());
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(discovered, 0);

    const auto legacy = VKWizardProduct::make("Old", "repaironce", std::nullopt, std::nullopt,
                                              std::nullopt, {"com.example.old"});
    // Nothing planned: the stub for the identifier is done, the grant has no
    // service of its own to reset.
    Repair::markStubDone("com.example.old", "repaironce");

    // A command-line question never repairs.
    held = false;
    // The permission already reads off at this point, so the argument alone must be what stops the
    // repair.
    W::setArguments({"quillmar", "--permission-repair-legacy"});
    Repair::runIfNeeded(legacy, permissions);
    EXPECT_FALSE(Repair::ranThisLaunch());
    W::setArguments({"quillmar"});

    // Everything held: not yet, and a later presentation may still run it.
    held = true;
    // Declining because all is held must leave the launch unmarked, or the call further down could
    // not run.
    Repair::runIfNeeded(legacy, permissions);
    dispatcher->runUntilIdle();
    EXPECT_FALSE(Repair::ranThisLaunch());
    EXPECT_EQ(discovered, 0);

    held = false;
    Repair::runIfNeeded(legacy, permissions);
    // The mark is set inside the call, before the queued work starts, so a second call cannot
    // queue the work again.
    EXPECT_TRUE(Repair::ranThisLaunch());
    EXPECT_EQ(discovered, 0) << "the work runs off the main thread";
    dispatcher->runUntilIdle();
    EXPECT_EQ(discovered, 1);
    EXPECT_EQ(lines, std::vector<std::string>{"legacy repair: 0 old copies found; plan: nothing "
                                              "to do"});

    // The permission still reads off, so it is the mark from the first run that stops this one.
    Repair::runIfNeeded(legacy, permissions);
    dispatcher->runUntilIdle();
    EXPECT_EQ(discovered, 1);
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(RepairFixture, OneCopyFoundIsCountedInTheSingularAndItsPlanLogged) {
    bool held = false;
    const std::vector<VKPermission> permissions{
        refreshPermission("access", Pane::accessibility(), &held)};
    Repair::discoverForTesting = [](auto &&...) {
        return std::vector<Repair::Copy>{{"/nonexistent/Old", "com.example.old", true}};
    };
    // No stub is marked done for this product, unlike in the test above, so the plan has something
    // in it.
    const auto legacy = VKWizardProduct::make("Old", "repairone", std::nullopt, std::nullopt,
                                              std::nullopt, {"com.example.old"});
    Repair::runIfNeeded(legacy, permissions);
    dispatcher->runUntilIdle();
    ASSERT_FALSE(lines.empty());
    const std::string head = "legacy repair: 1 old copy found; plan: ";
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(lines.front().rfind(head, 0), 0u) << lines.front();
    EXPECT_EQ(lines.front().find("nothing to do"), std::string::npos) << lines.front();
    EXPECT_NE(lines.front().find("com.example.old"), std::string::npos) << lines.front();
    EXPECT_GT(lines.size(), 1u) << "the apply's own lines follow the summary";
}

TEST(FreshScreenOff, AnswersFromTheFreshCopyOnly) {
    using Answer = W::FreshAnswer;
    // Wraps a fixed answer in a callable, since `freshScreenOff` takes a reader and not a value.
    auto reader = [](Answer answer) { return [answer] { return answer; }; };
    const std::map<std::string, bool> off{{"screen", false}, {"other", true}};
    // No identifiers gives false, while a missing reader or a reader without an answer gives
    // nullopt, so "cannot tell" stays distinct from "not off".
    EXPECT_EQ(Repair::freshScreenOff({}, reader(off)), std::optional<bool>(false));
    EXPECT_EQ(Repair::freshScreenOff({"screen"}, {}), std::nullopt);
    EXPECT_EQ(Repair::freshScreenOff({"screen"}, reader(std::nullopt)), std::nullopt);
    EXPECT_EQ(Repair::freshScreenOff({"screen"}, reader(off)), std::optional<bool>(true));
    // One identifier that reads on is enough for false, and one absent from the answer, such as
    // "gone", is not taken as off.
    EXPECT_EQ(Repair::freshScreenOff({"screen", "other"}, reader(off)), std::optional<bool>(false));
    EXPECT_EQ(Repair::freshScreenOff({"screen", "gone"}, reader(off)), std::optional<bool>(false));
}

// ---- the command line ------------------------------------------------------

TEST_F(RepairFixture, TheCommandLineWantsExactlyOneModeAndAConfiguredKit) {
    const std::string usage =
        "usage: --permission-repair-legacy --dry-run | --apply | --selftest\n";
    // The arguments are valid, but the fixture's reset left no catalogue, so the status of 2 comes
    // from the missing configuration.
    auto [status, out] = captured([] {
        return Repair::runCLI({"--permission-repair-legacy", "--dry-run"});
    });
    EXPECT_EQ(status, 2);
    EXPECT_EQ(out, "legacy repair: NOT MEASURED (configure() has not run)\n");

    bool held = true;
    W::setCatalogue(VKWizardProduct::make("Quillmar", "clitest"), std::nullopt,
                    {refreshPermission("access", Pane::accessibility(), &held)});
    // No mode and two modes at once are both refused with the usage text, even though the
    // catalogue is now set.
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"--permission-repair-legacy"},
          std::vector<std::string>{"--permission-repair-legacy", "--dry-run", "--apply"}}) {
        std::tie(status, out) = captured([&] { return Repair::runCLI(arguments); });
        EXPECT_EQ(status, 2) << arguments.size();
        EXPECT_EQ(out, usage);
    }

    std::tie(status, out) = captured([] {
        return Repair::runCLI({"--permission-repair-legacy", "--dry-run"});
    });
    EXPECT_EQ(status, 0);
    // Only the text up to the dump field is compared; what follows it is left open, and the later
    // fields are searched for separately.
    EXPECT_EQ(out.rfind("legacy repair (dry run, nothing changed): own id " +
                            platform::Bundle::identifier() +
                            "; legacy ids: none declared; LaunchServices dump: ",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("; owned folders: none declared\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n  0 copies found\n"), std::string::npos) << out;
}

TEST_F(RepairFixture, AnApplyWithAFailedLineExitsOne) {
    bool held = false;
    W::setCatalogue(
        VKWizardProduct::make("Old", "cliapply", std::nullopt, std::nullopt, std::nullopt,
                              {"com.example.old"},
                              {{"~/nowhere-owned", VKOwnedBundleFolder::Disposition::rename}}),
        std::nullopt, {refreshPermission("access", Pane::accessibility(), &held)});
    // A registered copy that is not there: unregistering it fails.
    Repair::discoverForTesting = [](auto &&...) {
        return std::vector<Repair::Copy>{{"/nonexistent/Old", "com.example.old", true}};
    };
    // The dry run goes first with the same discovered copy, so a FAILED line in the second run can
    // come only from applying the plan.
    auto [status, out] = captured([] {
        return Repair::runCLI({"--permission-repair-legacy", "--dry-run"});
    });
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("legacy ids: com.example.old;"), std::string::npos) << out;
    // The declared "~/nowhere-owned" is reported expanded, against the test's own home folder.
    EXPECT_NE(out.find("owned folders: " + (qmtest::testHome() / "nowhere-owned").string() +
                       " (rename)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n  1 copy found\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("FAILED"), std::string::npos) << "a dry run changes nothing";

    std::tie(status, out) = captured([] {
        return Repair::runCLI({"--permission-repair-legacy", "--apply"});
    });
    EXPECT_NE(out.find("FAILED"), std::string::npos) << out;
    // A failed step is reported in the output and also turns the exit status into 1, so a script
    // need not read the text.
    EXPECT_EQ(status, 1) << out;
}

// ---- the self-tests --------------------------------------------------------

TEST_F(RepairFixture, TheSelftestPassesHereAndFailsOnceDiscoveryBreaks) {
    // No catalogue is set here, and the self-test still runs, unlike a dry run, which answers NOT
    // MEASURED with status 2.
    auto [status, out] = captured([] {
        return Repair::runCLI({"--permission-repair-legacy", "--selftest"});
    });
    EXPECT_EQ(status, 0) << out;
    // The match stops right after "settings quit live: ", leaving that result open, and the next
    // check resumes at the owned folders.
    EXPECT_NE(out.find("legacy repair selftest OK (parser; plan: 3 branches + control; live "
                       "decoy by id; by-name decoy + live control: measured; settings quit "
                       "live: "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("; owned folders live: measured)\n"), std::string::npos) << out;

    // Discovery that finds nothing misses the registered stub.
    Repair::discoverForTesting = [](auto &&...) { return std::vector<Repair::Copy>{}; };
    std::tie(status, out) = captured([] {
        return Repair::runCLI({"--permission-repair-legacy", "--selftest"});
    });
    EXPECT_EQ(status, 1) << out;
    // Both checks that depend on discovery are named, joined by a semicolon, so the first failure
    // does not hide the second.
    EXPECT_NE(out.find("legacy repair selftest FAILED: live decoy: a registered legacy id is "
                       "found by id; live decoy: a copy wearing the app's name under another id "
                       "is found through the dump\n"),
              std::string::npos)
        << out;
}

TEST_F(RepairFixture, TheIdentitySelftestReportsEveryCheckInOrderAndLeavesNothingBehind) {
    std::vector<std::pair<bool, std::string>> checks;
    const std::string notes = Repair::identitySelftest(
        [&checks](bool held, const std::string &label) { checks.emplace_back(held, label); });
    // Goes through the results before the fatal count check, so each failing label is printed.
    for (const auto &[held, label] : checks)
        EXPECT_TRUE(held) << label;
    // Fatal, because the `front` and `back` calls below need a list that is not empty.
    ASSERT_GE(checks.size(), 3u);
    EXPECT_EQ(checks.front().second,
              "record decoy: a record written by the old id holds nothing for the new one");
    EXPECT_EQ(checks.back().second, "plus control: a home-folder install names that folder");
    EXPECT_EQ(notes.rfind("settings quit live: quit; owned folders live: measured", 0), 0u)
        << notes;
    std::error_code ec;
    std::vector<std::string> left;
    // If the folder does not exist, the error code is set, the loop never starts and the test
    // counts that as nothing left. Empty directories are tolerated; only other entries are
    // collected.
    for (auto it = fs::recursive_directory_iterator(
             platform::Paths::cacheHome() / "vkwizard-selftest", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_directory())
            left.push_back(it->path().string());
    // The streamed message is evaluated only when the expectation fails, and then `left` has at
    // least one entry, so `front` is valid.
    EXPECT_TRUE(left.empty()) << "the owned tree and the decoy are removed: " << left.front();
}

} // namespace
