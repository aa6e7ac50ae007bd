/*
 * Checks how the wizard restarts the program when a permission reads off in this process but on in
 * a fresh copy. A restart needs a fresh copy that holds all outstanding IDs, no opted-out or
 * backed-off ID, and room in the ten-minute budget. It then leaves a pending mark in the store,
 * which the successor's settle turns into a "held" line or a recorded failure. Hooks, file
 * overrides and store keys are process-wide, so the fixture resets them around each test. Timing
 * runs on a manual dispatcher, while the successor script and one whole restart are also run with
 * real processes.
 */
#include "app/permissions/model/VKDecisionFile.h"
#include "app/permissions/model/VKLossNotice.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "platform/FileIO.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. restartTestSpawn copies the inherited variables
// from it.
extern char **environ;

namespace fs = std::filesystem;
using Wizard = VKPermissionWizard;
using Survival = VKPermissionWizard::RestartSurvival;
using Restarts = VKPermissionWizard::StaleRestarts;

namespace {

// The probe holds its own share of the bool, so the catalogue may outlive the test's pointer. The
// settings link is built from the ID, which lets restartForUnseen find the permission by its pane.
VKPermission restartTestPermission(const std::string &id, std::shared_ptr<bool> reading,
                                   bool restarts = true) {
    VKPermission permission;
    permission.id = id;
    permission.title = "Title " + id;
    permission.settingsURL = "vk-settings:" + id;
    permission.restartsOnStaleGrant = restarts;
    permission.probe = [reading] { return *reading; };
    return permission;
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so tests for
// which the difference matters check existence first.
std::string restartTestRead(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates what was there. Empty text still creates the file, which is how the two-process test
// gives its "go" signal.
void restartTestWrite(const fs::path &file, const std::string &text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// A newline at the end adds no empty last line, so the size is the number of log entries.
std::vector<std::string> restartTestLines(const fs::path &file) {
    std::vector<std::string> lines;
    std::istringstream in(restartTestRead(file));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Polls every 50 ms on the steady clock, so a change of the wall clock cannot shorten or lengthen
// the wait. The condition is tested before the deadline, so one that already holds succeeds even
// with no time left.
bool restartTestWaitFor(const std::function<bool()> &condition, double seconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Starts a program with its own argument and environment lists and returns its pid, or -1 on
// failure. There is no PATH search, so the first argument has to be a path. The caller must reap
// the child with restartTestWait.
pid_t restartTestSpawn(const std::vector<std::string> &arguments,
                       const std::vector<std::string> &extraEnv = {}) {
    // The extra variables replace inherited ones of the same name.
    std::vector<std::string> env = extraEnv;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        // The name keeps its "=", so an extra "HOME=..." replaces HOME but not a variable whose
        // name merely begins with HOME.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(extraEnv.begin(), extraEnv.end(),
                         [&name](const std::string &extra) { return extra.rfind(name, 0) == 0; }))
            env.push_back(entry);
    }
    // These hold pointers into args and env, so neither may change until the spawn is done. The
    // arguments are copied first because argv wants writable strings. Both lists must end in a
    // null pointer.
    std::vector<char *> argv, envp;
    std::vector<std::string> args = arguments;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so anything but 0 is a failure; errno is not
    // the place to look.
    if (posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

// Repeats the wait when a signal interrupts it. A child that was killed by a signal has no exit
// code and gives -1, as the terminated sleep process does further down.
int restartTestWait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PermissionRestart : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        Wizard::resetForTesting();
        Wizard::StaleRecheck::resetForTesting();
        scratch = qmtest::makeScratchDir("restart");
        // Both overrides point into the scratch folder, so the tests neither read nor change the
        // record and restart logs of the user who runs them.
        VKPermissionState::fileURLOverride = scratch / "permissions.json";
        Restarts::fileURLOverride = scratch / "stale-grant-restarts.json";
        Wizard::onDecision = [this](const std::string &line) { heard.push_back(line); };
        Wizard::liveWorkHolds = {};
        Wizard::terminateApp = {};
        // Collects the script instead of running it, so a background restart can be checked
        // without a second process. relauncherStarts decides whether the start seems to succeed.
        Wizard::startRelauncher = [this](const std::string &script) {
            scripts.push_back(script);
            return relauncherStarts;
        };
        // A pause line that was already reported is not reported again. One remembered from an
        // earlier test could silence the line that this test waits for.
        Wizard::lastPauseLine.reset();
        configure({restartTestPermission("findersync", reading)});
        clearKeys();
    }
    // The hooks capture this fixture or locals of the test body, so none of them may stay callable
    // once the test is over.
    void TearDown() override {
        clearKeys();
        Restarts::fileURLOverride.reset();
        VKPermissionState::fileURLOverride.reset();
        Wizard::startRelauncher = {};
        Wizard::liveWorkHolds = {};
        Wizard::terminateApp = {};
        Wizard::StaleRecheck::resetForTesting();
        Wizard::resetForTesting();
    }
    // The store outlives a single test. A pending mark or a failure left in it would be settled
    // by, or would block, the restart of another test, so this runs both before and after.
    void clearKeys() {
        vkStore().remove(Survival::pendingKey());
        vkStore().remove(Survival::failuresKey());
        vkStore().remove(Survival::legacyFailuresKey());
        vkStore().remove(Wizard::midSetupRelaunchKey);
    }
    void configure(std::vector<VKPermission> permissions) {
        Wizard::setCatalogue(VKWizardProduct::make("Quillmar", "quillmar"), std::nullopt,
                             std::move(permissions));
    }
    // Reads the dispatcher's clock, so times the tests compute can be compared with those the
    // wizard stores, such as the "at" of the pending mark.
    double now() const { return platform::secondsSince1970(platform::Dispatch::clock().wallNow()); }
    // Fills both budget logs, so the budget is used up whether or not the
    // login still settles on the machine running the test.
    void useUpBudget() {
        // Writes two entries to the regular log and four to the early one, which are exactly the
        // two limits. They are 10 to 13 seconds old, well inside the ten minutes.
        for (int i = 0; i < 4; ++i) {
            if (i < 2)
                Restarts::record(now() - 10 - i, false);
            Restarts::record(now() - 10 - i, true);
        }
    }
    // Adds both logs, because which of them receives a restart depends on how long ago the machine
    // booted and the user logged in.
    std::size_t loggedRestarts() {
        return Restarts::recent(now()).size() + Restarts::recentEarly(now()).size();
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::shared_ptr<bool> reading = std::make_shared<bool>(false);
    fs::path scratch;
    std::vector<std::string> heard;
    std::vector<std::string> scripts;
    bool relauncherStarts = true;
};

// MARK: - Restart decision

TEST_F(PermissionRestart, EligibilityBlocksTheWholeSetForOneOptedOutOrBackedOffID) {
    // One blocked ID holds back the whole set, since a restart cannot be made for some of the IDs
    // alone. Blocked IDs outside the set do not matter, and an empty set is not eligible because
    // there is nothing to restart for.
    struct Case {
        std::vector<std::string> ids;
        std::set<std::string> optedOut, didNotHold;
        bool eligible;
    } cases[] = {
        {{"a", "b"}, {}, {}, true},
        {{"a", "b"}, {"b"}, {}, false},
        {{"a", "b"}, {}, {"a"}, false},
        {{"a"}, {"z"}, {"y"}, true},
        {{}, {}, {}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Wizard::restartEligible(c.ids, c.optedOut, c.didNotHold), c.eligible)
            << c.ids.size();

    configure({restartTestPermission("a", reading), restartTestPermission("b", reading, false),
               restartTestPermission("c", reading, false)});
    EXPECT_EQ(Wizard::restartOptedOut(), (std::set<std::string>{"b", "c"}));
}

TEST_F(PermissionRestart, RestartsOnlyWhenTheFreshCopyHoldsEveryOutstandingID) {
    int hookCalls = 0;
    // Returning true tells the decision that a restart has begun. The count shows that the refused
    // cases below do not even reach the hook.
    Wizard::restartThisProcess = [&] {
        ++hookCalls;
        return true;
    };
    configure({restartTestPermission("a", reading), restartTestPermission("b", reading)});
    // Off in the fresh copy, or missing there: no restart.
    EXPECT_FALSE(Wizard::restartOrPresent(
        {"a", "b"}, std::map<std::string, bool>{{"a", true}, {"b", false}}, false));
    EXPECT_FALSE(
        Wizard::restartOrPresent({"a", "b"}, std::map<std::string, bool>{{"a", true}}, false));
    // nullopt means that the fresh copy gave no answer, which must not be taken for a hold.
    EXPECT_FALSE(Wizard::restartOrPresent({"a", "b"}, std::nullopt, false));
    EXPECT_FALSE(Wizard::restartOrPresent({}, std::map<std::string, bool>{{"a", true}}, false));
    EXPECT_EQ(hookCalls, 0);
    EXPECT_TRUE(heard.empty());

    EXPECT_TRUE(Wizard::restartOrPresent(
        {"a", "b"}, std::map<std::string, bool>{{"a", true}, {"b", true}}, false));
    EXPECT_EQ(hookCalls, 1);
    ASSERT_EQ(heard.size(), 1u);
    // Either wording is right: the budget is 4 while the login settles and 2 afterwards, and the
    // test cannot know which applies on this machine.
    EXPECT_TRUE(std::regex_match(
        heard[0], std::regex("wizard: quiet restart 1 of (2 in ten minutes|4 while the login "
                             "settles \\(outside the usual two in ten minutes\\)) for "
                             "a,b \\(a fresh copy holds it\\)")))
        << heard[0];
    EXPECT_EQ(loggedRestarts(), 1u);
    // The mark carries the IDs and the time over to the successor. Its settle needs the IDs to
    // tell which ones held, and the time to drop a mark that is too old.
    auto pending = vkStore().get(Survival::pendingKey());
    ASSERT_TRUE(pending);
    EXPECT_EQ((*pending)["ids"], nlohmann::json({"a", "b"}));
    EXPECT_NEAR((*pending)["at"].get<double>(), now(), 1);
}

// Both calls are refused, but the second produces the same pause line and stays silent. A caller
// that asks again and again therefore does not flood the log.
TEST_F(PermissionRestart, UsedUpBudgetEmitsItsPauseLineOnce) {
    Wizard::restartThisProcess = [] { return true; };
    useUpBudget();
    const std::map<std::string, bool> held{{"findersync", true}};
    EXPECT_FALSE(Wizard::restartOrPresent({"findersync"}, held, false));
    EXPECT_FALSE(Wizard::restartOrPresent({"findersync"}, held, false));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        heard[0], std::regex("wizard: a fresh copy holds findersync; restarts paused, "
                             "(2 of 2|4 of 4) used in ten minutes, next one due "
                             "[0-9]{1,2}(:[0-9]{2})?(am|pm)")))
        << heard[0];
    // A paused restart must leave no mark, or the next start would settle a restart that never
    // took place.
    EXPECT_FALSE(vkStore().get(Survival::pendingKey()));
}

// The budget entry stays although nothing was started. A hook that keeps failing thus still runs
// into the limit instead of being tried without end.
TEST_F(PermissionRestart, HookThatStartsNothingClearsThePendingMarkButTheRestartCounts) {
    Wizard::restartThisProcess = [] { return false; };
    EXPECT_FALSE(Wizard::restartOrPresent(
        {"findersync"}, std::map<std::string, bool>{{"findersync", true}}, false));
    EXPECT_FALSE(vkStore().get(Survival::pendingKey()));
    EXPECT_EQ(loggedRestarts(), 1u);
}

TEST_F(PermissionRestart, BackedOffAndOptedOutIDsGetTheirPauseLines) {
    Wizard::restartThisProcess = [] { return true; };
    configure({restartTestPermission("b", reading, false),
               restartTestPermission("a", reading, false), restartTestPermission("c", reading)});
    const std::map<std::string, bool> held{{"a", true}, {"b", true}, {"c", true}};
    // The held IDs appear in the order they were passed, c,b,a, while the opted-out ones come from
    // a sorted set and read a,b.
    EXPECT_EQ(Wizard::restartPause({"c", "b", "a"}, held, now()),
              "wizard: a fresh copy holds c,b,a but automatic restarts are off for a,b "
              "(restartsOnStaleGrant false); "
              "asking instead");

    // One failure 30 seconds ago. The first back-off lasts 120 seconds, so the next restart is due
    // 90 seconds from now, which is the time checked below.
    Survival::store({{"c", {1, now() - 30}}});
    auto line = Wizard::restartPause({"c"}, held, now());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("wizard: a fresh copy holds c; restarts paused after a restart that did "
                          "not hold, next one "
                          "due ",
                          0),
              0u);
    // The clock text contains no space, so everything after the last space of the line is the
    // time.
    EXPECT_EQ(line->substr(line->rfind(' ') + 1), Wizard::pauseClock(now() - 30 + 120));
    // restartPause merely builds the line. Having asked for it above does not count as reported,
    // so restartOrPresent still emits it once.
    EXPECT_FALSE(Wizard::restartOrPresent({"c"}, held, false));
    EXPECT_EQ(heard, std::vector<std::string>{*line});

    // No pause without the hook, or when the fresh copy does not hold it all.
    EXPECT_FALSE(Wizard::restartPause({"c"}, std::map<std::string, bool>{{"c", false}}, now()));
    Wizard::restartThisProcess = {};
    EXPECT_FALSE(Wizard::restartPause({"c"}, held, now()));
}

TEST_F(PermissionRestart, UnseenAtAllowRestartsForThatPanesPermission) {
    int hookCalls = 0;
    Wizard::restartThisProcess = [&] { return ++hookCalls > 0; };
    // No permission in the catalogue has this link, so nothing is restarted and nothing is said.
    EXPECT_FALSE(Wizard::restartForUnseen("vk-settings:nobody"));
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(Wizard::restartForUnseen("vk-settings:findersync"));
    EXPECT_EQ(hookCalls, 1);
    // Two lines are heard for one restart, and the reason at Allow has to come before the other.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(
        heard[0],
        "wizard: PERMISSION HELD BUT UNSEEN at Allow: a fresh copy holds findersync; restarting "
        "instead of showing the system's dialog");
}

// MARK: - Background restart and relaunch

TEST_F(PermissionRestart, BackgroundRestartStartsTheRelauncherAndQuits) {
    int quits = 0;
    Wizard::terminateApp = [&] { return ++quits > 0; };
    // restartInBackground is called directly here, without restartOrPresent, which would have set
    // the mark. The test sets it by hand to see whether it survives.
    Wizard::RestartSurvival::recordPending({"findersync"}, false, now());
    ASSERT_TRUE(Wizard::restartInBackground());
    ASSERT_EQ(scripts.size(), 1u);
    // The space after the pid keeps a longer number that starts with the same digits from
    // matching.
    EXPECT_NE(scripts[0].find("kill -0 " + std::to_string(::getpid()) + " "), std::string::npos);
    EXPECT_NE(scripts[0].find("QMR_BACKGROUND_START=1 /usr/bin/setsid -f '"), std::string::npos);
    EXPECT_GT(vkStore().doubleValue(Wizard::midSetupRelaunchKey), 0);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(
        heard[0],
        "wizard: PERMISSION HELD BUT UNSEEN: a fresh copy of Quillmar holds what this one reads as "
        "off; restarting in the background instead of asking");
    // The quit comes 0.2 s later, not at once.
    dispatcher->advance(platform::seconds(0.1));
    EXPECT_EQ(quits, 0);
    dispatcher->advance(platform::seconds(0.2));
    EXPECT_EQ(quits, 1);
    // With the quit accepted, the mark has to stay for the successor to settle.
    EXPECT_TRUE(vkStore().get(Survival::pendingKey()));
}

TEST_F(PermissionRestart, RefusedQuitOrLiveWorkLeavesNoPendingMark) {
    // Live work before the start: nothing is started, the decision clears the mark.
    bool live = true;
    Wizard::liveWorkHolds = [&] { return live; };
    // Uses the real background restart as the hook, so the decision and the delayed quit are
    // tested together.
    Wizard::restartThisProcess = [] { return Wizard::restartInBackground(); };
    EXPECT_FALSE(Wizard::restartOrPresent(
        {"findersync"}, std::map<std::string, bool>{{"findersync", true}}, false));
    EXPECT_TRUE(scripts.empty());
    EXPECT_FALSE(vkStore().get(Survival::pendingKey()));

    // Started, then the quit is refused: the marks go, this copy stays.
    // (Each step starts with an empty budget.)
    auto emptyBudget = [] {
        fs::remove(Restarts::fileURL());
        fs::remove(Restarts::earlyFileURL());
    };
    emptyBudget();
    live = false;
    Wizard::terminateApp = [] { return false; };
    // True means that the relauncher was started, not that the quit succeeded; the refusal comes
    // later, when the dispatcher reaches the 0.2 seconds.
    EXPECT_TRUE(Wizard::restartOrPresent({"findersync"},
                                         std::map<std::string, bool>{{"findersync", true}}, false));
    EXPECT_TRUE(vkStore().get(Survival::pendingKey()));
    dispatcher->advance(platform::seconds(0.3));
    EXPECT_FALSE(vkStore().get(Survival::pendingKey()));
    EXPECT_FALSE(vkStore().get(Wizard::midSetupRelaunchKey));

    // Live work that appears between the start and the quit refuses it too.
    emptyBudget();
    int quits = 0;
    Wizard::terminateApp = [&] { return ++quits > 0; };
    EXPECT_TRUE(Wizard::restartOrPresent({"findersync"},
                                         std::map<std::string, bool>{{"findersync", true}}, false));
    // The hook reads this variable by reference and is asked again at the moment of the quit, so
    // work that began after the start still keeps this copy alive.
    live = true;
    dispatcher->advance(platform::seconds(0.3));
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(vkStore().get(Survival::pendingKey()));
}

// Without a successor this copy must not quit, or no copy would be left running. Advancing a full
// second goes well past the 0.2 second delay and shows that no quit was scheduled.
TEST_F(PermissionRestart, RelauncherThatCannotStartChangesNothing) {
    relauncherStarts = false;
    int quits = 0;
    Wizard::terminateApp = [&] { return ++quits > 0; };
    EXPECT_FALSE(Wizard::restartInBackground());
    EXPECT_TRUE(heard.empty());
    EXPECT_FALSE(vkStore().get(Wizard::midSetupRelaunchKey));
    dispatcher->advance(platform::seconds(1));
    EXPECT_EQ(quits, 0);
}

// Unlike the background restart, this one quits without waiting for the dispatcher and even when
// the relauncher could not start. The background flag sets both the environment variable in the
// script and the mid-setup mark.
TEST_F(PermissionRestart, RelaunchOnRequestQuitsAtOnceAndMarksOnlyABackgroundOne) {
    int quits = 0;
    Wizard::terminateApp = [&] { return ++quits > 0; };
    Wizard::relaunchApp(false);
    EXPECT_EQ(quits, 1);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].find("QMR_BACKGROUND_START"), std::string::npos);
    EXPECT_FALSE(vkStore().get(Wizard::midSetupRelaunchKey));

    relauncherStarts = false; // a start failure is ignored
    Wizard::relaunchApp(true);
    EXPECT_EQ(quits, 2);
    EXPECT_NE(scripts[1].find("QMR_BACKGROUND_START=1 "), std::string::npos);
    EXPECT_TRUE(Wizard::takeMidSetupRelaunchMark(now()));
}

TEST_F(PermissionRestart, SuccessorScriptQuotesTheRootAndMatchesTheProgramExactly) {
    const std::string background = Wizard::successorScript(4242, "/opt/It's", true);
    // The script waits up to 300 times 0.1 seconds for the old process and gives up if it is still
    // there. Then it makes up to five starts, each followed by 2 seconds and a look through /proc
    // for a process whose executable is exactly this path. Inside single quotes an apostrophe is
    // written as '\'': close, escaped apostrophe, reopen.
    EXPECT_EQ(
        background,
        "i=0; while kill -0 4242 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; "
        "kill -0 4242 2>/dev/null && exit 0; sleep 1; n=0; while [ $n -lt 5 ]; do "
        "QMR_BACKGROUND_START=1 /usr/bin/setsid -f '/opt/It'\\''s/bin/quillmar'; sleep 2; "
        "for e in /proc/[0-9]*/exe; do [ \"$(readlink \"$e\" 2>/dev/null)\" = "
        "'/opt/It'\\''s/bin/quillmar' ] "
        "&& exit 0; done; n=$((n+1)); done");
    const std::string foreground = Wizard::successorScript(4242, "/opt/It's", false);
    EXPECT_EQ(foreground.find("QMR_BACKGROUND_START"), std::string::npos);
    EXPECT_EQ(foreground.find("-g"), std::string::npos);
    EXPECT_NE(foreground.find("do /usr/bin/setsid -f '/opt/It'\\''s/bin/quillmar'; sleep 2;"),
              std::string::npos);
}

// Runs the real script under /bin/sh against a root whose name a pattern
// match would misread: it must start the stand-in exactly once, in the
// background, and only after the old process is gone.
TEST_F(PermissionRestart, SuccessorScriptUnderShStartsOneCopy) {
    // The spaces, brackets, plus sign and apostrophe also put the script's shell quoting to the
    // test.
    const fs::path root = scratch / "Quill (1) +mar's";
    fs::create_directories(root / "bin");
    // This has to be a real copy. /proc shows the resolved path of an executable, so through a
    // symbolic link the script would not recognise the program it had started and would start it
    // again.
    fs::copy_file(QM_RESTART_DRIVER, root / "bin" / "quillmar");
    const fs::path startLog = scratch / "standin.log";
    // The stand-ins stay until this test ends, however it ends.
    struct StopStandIns {
        fs::path stop;
        // Creating the file is the stop signal. A failed ASSERT returns from the test function,
        // and the destructor runs on that path too.
        ~StopStandIns() { std::ofstream{stop}; }
    } stopStandIns{scratch / "standin.log.stop"};

    // The old process stays until the test ends it, however slow the machine.
    pid_t old = restartTestSpawn({"/bin/sleep", "60"});
    ASSERT_GT(old, 0);
    pid_t shell =
        restartTestSpawn({"/bin/sh", "-c", Wizard::successorScript(old, root.string(), true)},
                         {"QMR_STANDIN_LOG=" + startLog.string()});
    ASSERT_GT(shell, 0);
    // While the old process is there nothing starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(startLog));
    ::kill(old, SIGTERM);
    // Reaping is needed, not just tidy: kill -0 still succeeds on a dead child that nobody has
    // waited for. The script would then wait out its 30 seconds and leave without starting
    // anything.
    restartTestWait(old);
    EXPECT_EQ(restartTestWait(shell), 0);
    const auto lines = restartTestLines(startLog);
    // The exit code alone proves little, since the script also exits with 0 when the old process
    // never goes away. The single line in the log is what shows one start.
    ASSERT_EQ(lines.size(), 1u) << restartTestRead(startLog);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("start [0-9]+ background=1")));
}

// MARK: - Marks

TEST_F(PermissionRestart, MidSetupMarkCountsForUnder300SecondsAndIsAlwaysTaken) {
    // The limit is exclusive: a mark 299 seconds old counts, one of exactly 300 does not. A stored
    // 0 is simply a very old mark.
    const double t = 2'000'000;
    struct Case {
        std::optional<double> stored;
        bool taken;
    } cases[] = {
        {t - 299, true}, {t - 300, false}, {t - 301, false}, {0.0, false}, {std::nullopt, false}};
    for (const Case &c : cases) {
        // The row without a value relies on the previous call having removed the key, which the
        // last check in the loop confirms.
        if (c.stored)
            vkStore().set(Wizard::midSetupRelaunchKey, *c.stored);
        EXPECT_EQ(Wizard::takeMidSetupRelaunchMark(t), c.taken) << c.stored.value_or(-1);
        EXPECT_FALSE(vkStore().get(Wizard::midSetupRelaunchKey));
    }
    Wizard::markMidSetupRelaunch();
    EXPECT_TRUE(Wizard::takeMidSetupRelaunchMark(now() + 1));
}

TEST_F(PermissionRestart, AutoRelaunchOnlyAfterAClearedDenialNotYetTried) {
    // Runs through all sixteen combinations. Just 8, binary 1000, may relaunch: a denial was seen,
    // it is gone now, the probe still fails and no relaunch was tried.
    for (int bits = 0; bits < 16; ++bits) {
        const bool sawDeny = bits & 8, denyNow = bits & 4, probeOK = bits & 2, tried = bits & 1;
        EXPECT_EQ(Wizard::shouldAutoRelaunch(sawDeny, denyNow, probeOK, tried), bits == 8) << bits;
    }
    EXPECT_FALSE(Wizard::relaunchAttempted("findersync"));
    Wizard::markRelaunchAttempted("findersync");
    EXPECT_TRUE(Wizard::relaunchAttempted("findersync"));
    EXPECT_FALSE(Wizard::relaunchAttempted("other"));
    Wizard::clearRelaunchAttempted("findersync");
    EXPECT_FALSE(Wizard::relaunchAttempted("findersync"));
}

// MARK: - Budget logs

TEST_F(PermissionRestart, BudgetLogsCountApartAndAgeOut) {
    const double t = 1'000'000;
    // The early log's name is derived from the override by putting ".early" before the extension,
    // so one override moves both files.
    EXPECT_EQ(Restarts::earlyFileURL(), scratch / "stale-grant-restarts.early.json");
    Restarts::record(t, true);
    EXPECT_EQ(Restarts::recentEarly(t + 60).size(), 1u);
    EXPECT_EQ(Restarts::recent(t + 60).size(), 0u);

    Restarts::record(t + 100, false);
    Restarts::record(t + 105, false);
    EXPECT_EQ(Restarts::recent(t + 160).size(), 2u);
    // The entry from t + 100 is exactly 600 seconds old and no longer counts; the one from t + 105
    // is 595 seconds old and still does.
    EXPECT_EQ(Restarts::recent(t + 700).size(), 1u);
    EXPECT_EQ(Restarts::recent(t + 800).size(), 0u);
    // Reading leaves expired entries in the file. Both are still there although the last read
    // counted none.
    EXPECT_EQ(restartTestRead(Restarts::fileURL()), "[1000100.0,1000105.0]");
    // Old entries leave the file at the next write.
    Restarts::record(t + 2000, false);
    EXPECT_EQ(restartTestRead(Restarts::fileURL()), "[1002000.0]");

    EXPECT_FALSE(Restarts::nextFree({}));
    // A place becomes free when the oldest entry leaves the window, so t decides, whatever its
    // position in the list: t + 600.
    EXPECT_EQ(Restarts::nextFree({t + 5, t}), t + 600);
    // The flag picks both the count and the limit: early restarts compare 3 with 4, regular ones 1
    // with 2. The other log's count is ignored.
    EXPECT_EQ(Restarts::budget(true, 1, 3).used, 3);
    EXPECT_EQ(Restarts::budget(true, 1, 3).limit, 4);
    EXPECT_EQ(Restarts::budget(false, 1, 3).used, 1);
    EXPECT_EQ(Restarts::budget(false, 1, 3).limit, 2);

    // The smaller of uptime and login age counts here too, and at 180 seconds the login is
    // settled. With an unknown login the uptime decides alone.
    EXPECT_TRUE(Restarts::duringLoginSettle(1000, 179));
    EXPECT_FALSE(Restarts::duringLoginSettle(1000, 180));
    EXPECT_TRUE(Restarts::duringLoginSettle(100, 5000));
    EXPECT_FALSE(Restarts::duringLoginSettle(500, std::nullopt));
}

TEST_F(PermissionRestart, MalformedBudgetLogReadsEmpty) {
    // One bad element spoils the whole list: in the fourth text 1000000 is a valid entry only 10
    // seconds old, but it is dropped along with the "x".
    for (const std::string text : {"{\"a\":1}", "\"text\"", "[1,", "[1000000,\"x\"]", ""}) {
        restartTestWrite(Restarts::fileURL(), text);
        EXPECT_TRUE(Restarts::recent(1'000'010).empty()) << text;
    }
    // A malformed log does not block later writes; the next record replaces its content with a
    // proper list.
    Restarts::record(1'000'010, false);
    EXPECT_EQ(restartTestRead(Restarts::fileURL()), "[1000010.0]");
    // A future entry stays.
    EXPECT_EQ(Restarts::read(Restarts::fileURL(), 999'000).size(), 1u);
}

TEST_F(PermissionRestart, BudgetLogsAreWrittenForThisUserAloneLikeTheRecord) {
    // Both logs in a folder that does not exist yet, under the usual umask.
    const fs::path folder = scratch / "fresh" / ".quillmar";
    Restarts::fileURLOverride = folder / "stale-grant-restarts.json";
    // With 022 the usual modes would be 755 for folders and 644 for files, so the stricter modes
    // checked below must have been set by the code itself. The umask belongs to the whole process
    // and is put back.
    const mode_t old = ::umask(022);
    Restarts::record(1'000'000, false);
    Restarts::record(1'000'000, true);
    ::umask(old);
    // Both levels were missing and both were created, so the outer folder must be private as well.
    for (const fs::path &made : {folder, folder.parent_path()})
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
    for (const fs::path &log : {Restarts::fileURL(), Restarts::earlyFileURL()})
        EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << log;
    EXPECT_EQ(Restarts::recent(1'000'010).size(), 1u);
    EXPECT_EQ(Restarts::recentEarly(1'000'010).size(), 1u);

    // A folder that exists keeps its mode: it may be shared (the self-test
    // writes its throw-away logs into the temporary folder).
    const fs::path shared = scratch / "shared";
    fs::create_directory(shared);
    // Set in a separate step because the umask would take bits away from the mode at creation. The
    // later comparison is not masked, so losing the sticky bit would be noticed as well.
    fs::permissions(shared, fs::perms(01777));
    Restarts::fileURLOverride = shared / "stale-grant-restarts.json";
    Restarts::record(1'000'000, false);
    EXPECT_EQ(fs::status(shared).permissions(), fs::perms(01777));
}

// MARK: - Back-off and survival

TEST_F(PermissionRestart, BackOffGrowsTwoFiveFifteenThirtySixtyMinutes) {
    // A count of 0 is treated like 1, and from the fifth failure on the delay stays at an hour.
    const std::pair<int, double> delays[] = {{0, 120},  {1, 120},  {2, 300},  {3, 900},
                                             {4, 1800}, {5, 3600}, {10, 3600}};
    for (auto [count, seconds] : delays)
        EXPECT_EQ(Survival::delay(count), seconds) << count;

    const double t = 1'000'000;
    auto once = Survival::afterFailure({}, {"a"}, false, t);
    EXPECT_EQ(Survival::blocked(once, t + 60), std::set<std::string>{"a"});
    EXPECT_TRUE(Survival::blocked(once, t + 121).empty());
    // The second failure in a row, at t + 200, earns 300 seconds, so the block lasts until t +
    // 500. It counts from the latest failure, not from the first.
    auto twice = Survival::afterFailure(once, {"a"}, false, t + 200);
    EXPECT_EQ(twice.at("a"), (Survival::Failure{2, t + 200}));
    EXPECT_EQ(Survival::blocked(twice, t + 499).size(), 1u);
    EXPECT_TRUE(Survival::blocked(twice, t + 501).empty());
    // An ID without a record, such as zz, adds nothing; if none of the IDs has one, there is no
    // retry time at all.
    EXPECT_EQ(Survival::nextRetry(twice, {"a", "zz"}), t + 500);
    EXPECT_FALSE(Survival::nextRetry(twice, {"zz"}));

    // The flag marks an early restart. Its failure leaves the record as it was, neither raising
    // the count for a nor adding b.
    EXPECT_EQ(Survival::afterFailure(once, {"a", "b"}, true, t + 9), once);
    EXPECT_EQ(Survival::remaining({"a", "b"}, {"a"}), std::set<std::string>{"b"});
    // The outcome is what the two sets share: IDs the restart was made for that are still off. An
    // empty result means that it held.
    EXPECT_EQ(Survival::outcome({"a", "b"}, {"a"}), std::set<std::string>{"a"});
    EXPECT_TRUE(Survival::outcome({"a", "b"}, {}).empty());
}

TEST_F(PermissionRestart, FailureRecordReadsTheOlderListAndSkipsBadEntries) {
    // The older form holds bare IDs. Each becomes one failure at time 0, whose pause ended long
    // ago. For an ID in both forms, like a, the newer entry wins.
    vkStore().set(Survival::legacyFailuresKey(), nlohmann::json({"old", "a"}));
    // The count 3.7 is cut to 3. The list of three, the plain text and the count too large for an
    // integer are skipped one by one, without losing the good entry.
    vkStore().set(
        Survival::failuresKey(),
        nlohmann::json{{"a", {3.7, 500.0}}, {"b", {1, 2, 3}}, {"c", "x"}, {"d", {1e300, 5.0}}});
    auto record = Survival::failures();
    EXPECT_EQ(record, (Survival::Record{{"old", {1, 0}}, {"a", {3, 500}}}));

    // Storing completes the move to the newer form: the old key goes and its entry is now written
    // under the new one.
    Survival::store(record);
    EXPECT_FALSE(vkStore().get(Survival::legacyFailuresKey()));
    EXPECT_EQ(*vkStore().get(Survival::failuresKey()),
              (nlohmann::json{{"a", {3.0, 500.0}}, {"old", {1.0, 0.0}}}));
    // An empty record removes the key instead of leaving an empty object behind.
    Survival::store({});
    EXPECT_FALSE(vkStore().get(Survival::failuresKey()));
}

TEST_F(PermissionRestart, SettleTellsHowTheRestartWent) {
    const double t = now();
    // Held.
    Survival::recordPending({"b", "a"}, false, t - 20);
    Survival::settle({}, t);
    EXPECT_EQ(heard, std::vector<std::string>{"wizard: the restart for b,a held"});
    EXPECT_FALSE(vkStore().get(Survival::pendingKey()));

    // Still off after a regular restart: backed off.
    heard.clear();
    Survival::recordPending({"b", "a"}, false, t - 20);
    Survival::settle({"b", "a"}, t);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0],
              "wizard: RESTART DID NOT HOLD for a,b: still off after the relaunch (1 in a row), so "
              "automatic restarts for it pause until " +
                  Wizard::pauseClock(t + 120) + ", then go on while a fresh copy reads it held");
    // The pause for a first failure runs to t + 120, so a second later both IDs are blocked.
    EXPECT_EQ(Survival::didNotHold(t + 1), (std::set<std::string>{"a", "b"}));

    // Still off after an early one: nothing recorded.
    heard.clear();
    Survival::store({});
    // The flag is stored with the mark, so the successor knows that the restart was made while the
    // login settled and does not hold the failure against the ID.
    Survival::recordPending({"a"}, true, t - 20);
    Survival::settle({"a"}, t);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NE(heard[0].find("came back off, but it was made while the login was still settling"),
              std::string::npos);
    EXPECT_TRUE(Survival::failures().empty());

    // Stale, malformed or missing marks: removed without a line.
    heard.clear();
    // At 600 seconds the mark is already too old to say anything about this start.
    Survival::recordPending({"a"}, false, t - 600);
    Survival::settle({"a"}, t);
    // Three kinds of damage: no object at all, an ID that is a number, and a time that is text.
    // Each must be removed, or the next start would meet it again.
    for (const nlohmann::json &bad : {nlohmann::json("x"), nlohmann::json{{"ids", {1}}, {"at", t}},
                                      nlohmann::json{{"ids", {"a"}}, {"at", "now"}}}) {
        vkStore().set(Survival::pendingKey(), bad);
        Survival::settle({"a"}, t);
        EXPECT_FALSE(vkStore().get(Survival::pendingKey()));
    }
    Survival::settle({"a"}, t);
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(Survival::failures().empty());
}

TEST_F(PermissionRestart, ForgiveLiftsOnlyTheHeldIDs) {
    const double t = now();
    Survival::store(Survival::afterFailure({}, {"a", "b"}, false, t));
    // zz has no failure on record, so it is passed over without a line. b was not read as held and
    // stays blocked.
    Survival::forgive({"a", "zz"});
    EXPECT_EQ(heard, std::vector<std::string>{
                         "wizard: a reads held again, so automatic restarts for it are back on"});
    EXPECT_EQ(Survival::didNotHold(t + 60), std::set<std::string>{"b"});
    heard.clear();
    // The record for a is already gone, so forgiving it again changes nothing and says nothing.
    Survival::forgive({"a"});
    EXPECT_TRUE(heard.empty());

    // After an early restart came back off nothing blocks the next one.
    Survival::store({});
    Survival::recordPending({"a"}, true, t);
    Survival::settle({"a"}, t + 5);
    EXPECT_TRUE(Wizard::restartEligible({"a"}, {}, Survival::didNotHold(t + 6)));
}

TEST_F(PermissionRestart, PauseClockReadsLikeEightTwentyFivePM) {
    const char *savedTZ = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer that getenv returned. Afterwards the
    // pointer serves just to tell an unset variable from an empty one.
    const std::string saved = savedTZ ? savedTZ : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 2027-01-15 00:00:00 UTC is 1'800'000'000 - 1'800'000'000 % 86400 + ...
    const double midnight = 1'799'971'200; // 2027-01-15 00:00 UTC
    // Full hours lose their minutes, and hour 0 reads as 12. Seconds are cut, not rounded:
    // 20:25:59 is still 8:25pm.
    const std::pair<double, std::string> cases[] = {{midnight, "12am"},
                                                    {midnight + 9 * 3600, "9am"},
                                                    {midnight + 12 * 3600 + 5 * 60, "12:05pm"},
                                                    {midnight + 20 * 3600 + 25 * 60 + 59, "8:25pm"},
                                                    {midnight + 21 * 3600, "9pm"},
                                                    {midnight + 22 * 3600 + 10 * 60, "10:10pm"}};
    for (const auto &[moment, text] : cases)
        EXPECT_EQ(Wizard::pauseClock(moment), text);
    if (savedTZ)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_TRUE(
        std::regex_match(Wizard::pauseClock(now()), std::regex("^[0-9]{1,2}(:[0-9]{2})?(am|pm)$")));
}

TEST_F(PermissionRestart, StaleRowHintFromFortyFiveSecondsOfWaiting) {
    struct Case {
        bool waiting, forced, dead, restarting;
        int waited;
        bool shows;
    } cases[] = {{true, false, false, false, 45, true},   {true, false, false, false, 44, false},
                 {false, false, false, false, 90, false}, {true, true, false, false, 90, false},
                 {true, false, true, false, 90, false},   {true, false, false, true, 90, false}};
    // The hint needs a waiting row and at least 45 seconds. Any one of forced, dead or restarting
    // hides it, even after 90 seconds.
    for (const Case &c : cases)
        EXPECT_EQ(Wizard::staleRowHintShows(c.waiting, c.forced, c.dead, c.restarting, c.waited),
                  c.shows);
}

TEST_F(PermissionRestart, StaleSelftestPrintsItsOneLineAndLeavesNoFiles) {
    // Puts a real failure in place first, so the comparison after the run shows that the self-test
    // gives back the stored record it found.
    Survival::store({{"findersync", {2, now()}}});
    const auto before = Survival::failures();
    testing::internal::CaptureStdout();
    const bool passed = Wizard::staleSelftest();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(passed);
    EXPECT_EQ(out, "stale-grant selftest OK (1 control, 4 decoys, restart window, restart gate 1 "
                   "control + 2 decoys, "
                   "survival, successor script, record collision, recheck 1 control + 3 decoys, "
                   "accessibility ask 5, "
                   "shared ask 2, tool run 3, pane relaunch 4, stale-row hint 5)\n");
    EXPECT_EQ(Survival::failures(), before);
    // The self-test uses its own logs, so it has to put this override back. Otherwise later
    // restarts would be counted in the wrong file.
    EXPECT_EQ(Restarts::fileURLOverride, scratch / "stale-grant-restarts.json");
    // Its throw-away logs (named after this process) are gone.
    const std::string ownSuffix = "-" + std::to_string(::getpid()) + ".json";
    for (const auto &entry : fs::directory_iterator(fs::temp_directory_path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.rfind("vk-stale-", 0) == 0 && name.ends_with(ownSuffix)) << name;
    }
}

// MARK: - Stale recheck

TEST_F(PermissionRestart, RecheckTimingRule) {
    const double t = 1'000'000;
    // The first argument says that an ask is still out. It blocks a new one however old the last
    // ask is, even after an hour. Otherwise 30 seconds must have passed, and exactly 30 is enough.
    EXPECT_TRUE(Wizard::StaleRecheck::due(false, std::nullopt, t));
    EXPECT_FALSE(Wizard::StaleRecheck::due(true, std::nullopt, t));
    EXPECT_FALSE(Wizard::StaleRecheck::due(true, t - 3600, t));
    EXPECT_FALSE(Wizard::StaleRecheck::due(false, t - 10, t));
    EXPECT_TRUE(Wizard::StaleRecheck::due(false, t - 30, t));
    EXPECT_TRUE(Wizard::StaleRecheck::due(false, t - 31, t));
    std::vector<std::string> failedCases;
    Wizard::StaleRecheck::selftest([&](const std::string &name, bool ok) {
        if (!ok)
            failedCases.push_back(name);
    });
    EXPECT_TRUE(failedCases.empty());
}

TEST_F(PermissionRestart, RecheckWhileCapableForgivesAndAsksNobody) {
    int asks = 0;
    Wizard::freshProcessGrants = [&]() -> Wizard::FreshAnswer {
        ++asks;
        return std::map<std::string, bool>{{"findersync", true}};
    };
    Wizard::restartThisProcess = [] { return true; };
    // Sets up a back-off and a loss notice, the two things that a tick with the capability on
    // should clear.
    Survival::store(Survival::afterFailure({}, {"findersync"}, false, now()));
    VKLossNotice::surface({"findersync"});
    ASSERT_EQ(VKLossNotice::lostIDs(), std::set<std::string>{"findersync"});
    Wizard::StaleRecheck::tick(true, now());
    dispatcher->runUntilIdle();
    EXPECT_EQ(asks, 0);
    EXPECT_TRUE(Survival::failures().empty());
    EXPECT_TRUE(VKLossNotice::lostIDs().empty());
    // A capable tick does not use up the 30 second interval. That is why the next tick, at nearly
    // the same moment, may ask at once.
    EXPECT_FALSE(Wizard::StaleRecheck::lastAsk);

    // With the capability off the same tick asks.
    Wizard::StaleRecheck::tick(false, now());
    dispatcher->runUntilIdle();
    EXPECT_EQ(asks, 1);
}

TEST_F(PermissionRestart, RecheckAsksOnceAtATimeAndHandsAFullHoldToTheRestart) {
    int asks = 0, restarts = 0;
    Wizard::FreshAnswer answer = std::map<std::string, bool>{{"findersync", true}};
    // The answer is captured by reference, so the cases further down can change what the fresh
    // copy reports without a new hook.
    Wizard::freshProcessGrants = [&] {
        ++asks;
        return answer;
    };
    Wizard::restartThisProcess = [&] { return ++restarts > 0; };
    std::vector<std::string> logged;
    auto log = [&](const std::string &line) { logged.push_back(line); };
    const double t = now();

    Wizard::StaleRecheck::tick(false, t, log);
    Wizard::StaleRecheck::tick(false, t + 3, log); // the first ask is still out
    dispatcher->runUntilIdle();
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(logged, std::vector<std::string>{
                          "stale-recheck: capability off here; a fresh copy reads it held"});
    // The time is taken from the tick that asked, t, and the refused one at t + 3 did not move it.
    EXPECT_EQ(Wizard::StaleRecheck::lastAsk, t);

    // No answer and "off" are logged differently, but neither leads to a restart. An ID missing
    // from the answer counts as off.
    struct Case {
        Wizard::FreshAnswer answer;
        std::string word;
    } cases[] = {{std::nullopt, "nothing (no answer)"},
                 {std::map<std::string, bool>{{"findersync", false}}, "it off too"},
                 {std::map<std::string, bool>{}, "it off too"}};
    double at = t;
    for (const Case &c : cases) {
        answer = c.answer;
        logged.clear();
        // Ten seconds after the last ask is under the 30 second interval. Had this tick asked, the
        // log would hold two lines instead of one.
        Wizard::StaleRecheck::tick(false, at + 10, log); // too soon
        dispatcher->runUntilIdle();
        at += 30;
        Wizard::StaleRecheck::tick(false, at, log);
        dispatcher->runUntilIdle();
        EXPECT_EQ(logged, std::vector<std::string>{
                              "stale-recheck: capability off here; a fresh copy reads " + c.word});
    }
    // One ask from the start plus one for each of the three cases; the restart count is still the
    // one from the full hold.
    EXPECT_EQ(asks, 4);
    EXPECT_EQ(restarts, 1);

    // Without the fresh check nothing is asked.
    Wizard::freshProcessGrants = {};
    Wizard::StaleRecheck::tick(false, at + 100, log);
    dispatcher->runUntilIdle();
    // Without a way to ask, the tick must not record an ask either, so the time stays that of the
    // last real one.
    EXPECT_EQ(Wizard::StaleRecheck::lastAsk, at);
}

// MARK: - Two real processes

// The driver, installed as <home>/.local/bin/quillmar, reads its permission
// off once; the grant is then switched on, so only a fresh copy sees it. The
// driver asks a real fresh child, restarts through the real relauncher, and
// the successor settles the restart as held.
TEST_F(PermissionRestart, StaleGrantRestartsAcrossTwoProcesses) {
    const fs::path home = scratch / "home";
    const fs::path bin = home / ".local" / "bin";
    fs::create_directories(bin);
    fs::copy_file(QM_RESTART_DRIVER, bin / "quillmar");
    // Setting HOME alone would not do: inherited XDG variables would lead the driver to folders
    // outside the scratch home.
    const std::vector<std::string> env = {"HOME=" + home.string(),
                                          "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                          "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
                                          "XDG_STATE_HOME=" + (home / ".local" / "state").string(),
                                          "XDG_CACHE_HOME=" + (home / ".cache").string()};
    pid_t first = restartTestSpawn({(bin / "quillmar").string()}, env);
    ASSERT_GT(first, 0);
    // The grant may be switched on only after the driver has read it as off, or there would be no
    // stale reading to restart for.
    ASSERT_TRUE(restartTestWaitFor([&] { return fs::exists(home / "ready"); }, 20));
    EXPECT_EQ(restartTestRead(home / "ready"), "off\n");
    // The flag must be written before "go", which lets the driver proceed; the fresh child it then
    // asks has to find the grant already on.
    restartTestWrite(home / "flag", "on");
    restartTestWrite(home / "go", "");
    // This also reaps the first process. Until then kill -0 would still find it and the relauncher
    // would keep waiting.
    EXPECT_EQ(restartTestWait(first), 0);

    // Leaves room for the script's wait of up to 30 seconds on the old process. "mid-setup" shows
    // that this mark also reached the successor.
    ASSERT_TRUE(restartTestWaitFor([&] { return fs::exists(home / "settled"); }, 40));
    EXPECT_EQ(restartTestRead(home / "settled"), "mid-setup\n");
    // The relauncher saw the successor running: no second copy.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto starts = restartTestLines(home / "starts.log");
    ASSERT_EQ(starts.size(), 2u) << restartTestRead(home / "starts.log");
    EXPECT_EQ(starts[0].rfind("first ", 0), 0u);
    EXPECT_EQ(starts[1].rfind("successor ", 0), 0u);

    // Both processes write to one log. The first leaves the decision and the background line, and
    // the successor adds the verdict, so the order shows the whole path of a restart.
    const auto decisions = restartTestLines(home / "decisions.log");
    ASSERT_EQ(decisions.size(), 3u) << restartTestRead(home / "decisions.log");
    EXPECT_TRUE(std::regex_match(
        decisions[0], std::regex("wizard: quiet restart 1 of [24] .* for findersync \\(a "
                                 "fresh copy holds it\\)")));
    EXPECT_EQ(
        decisions[1].rfind("wizard: PERMISSION HELD BUT UNSEEN: a fresh copy of Quillmar holds", 0),
        0u);
    EXPECT_EQ(decisions[2], "wizard: the restart for findersync held");
}

} // namespace
