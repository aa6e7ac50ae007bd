// The swap against real processes: fake install roots in the test home whose
// executable is a copy of /bin/sleep, real shims in sessions of their own,
// real relaunches.
#include "app/update/VKUpdateSwap.h"
#include "app/update/tests/UpdateTestSupport.h"

#include "platform/Paths.h"
#include "platform/Process.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

// POSIX leaves this declaration to the program. swapStartShownAs hands it to posix_spawn so the
// child gets this process's environment.
extern char **environ;

namespace {

using namespace qmupdatetest;

// Polls a real condition; the limit only keeps a broken build from hanging.
template <typename Pred> bool swapWaitUntil(Pred pred, int seconds = 60) {
    // The steady clock does not jump when the system time is set, so the limit stays a true
    // duration.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline: a condition that came true during the final sleep still
    // counts. False therefore means it did not hold even then.
    return pred();
}


// Kills a direct child and reaps it, so that no zombie keeps its process id. The guard matters
// because kill() gives 0 and -1 a wider meaning (the own process group, every process it may
// signal), and -1 is what a failed start returns and what `app` holds at rest.
void swapStopChild(pid_t pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// A process id that is certainly gone: a child that ran and was reaped.
int swapDeadPid() {
    pid_t pid = startTestProcess({"/bin/true"});
    // Until it is reaped, an ended child stays a zombie whose id still answers kill(pid, 0), so a
    // shim told to wait for it could take it for alive.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// Processes whose executable is the root's bin/quillmar.
std::vector<pid_t> swapCopiesRunning(const fs::path &root) {
    std::vector<pid_t> found;
    std::error_code ec;
    // The kernel reports exe links with symlinks resolved, so the wanted path is resolved too;
    // otherwise a linked home folder would make the comparison fail for every copy. The weak form
    // also accepts a path that no longer exists.
    const fs::path exe = fs::weakly_canonical(root / "bin/quillmar", ec);
    for (const auto &entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Process folders have purely numeric names. The test also keeps std::stoi below from
        // meeting a name it cannot parse.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code linkEc;
        // A process may end between the listing and this read, or its link may be unreadable;
        // either sets linkEc and skips just that entry. A process whose executable was deleted
        // shows a path ending in " (deleted)", so a copy from before a swap is not counted for the
        // new root.
        fs::path target = fs::read_symlink(entry.path() / "exe", linkEc);
        if (!linkEc && target == exe)
            found.push_back(std::stoi(name));
    }
    return found;
}

// Signals without waiting: relaunched copies were started by a shim and are not children of this
// process, so waitpid could not collect them.
void swapKillAll(const std::vector<pid_t> &pids) {
    for (pid_t pid : pids)
        ::kill(pid, SIGKILL);
}

// Takes the last matching line, so with several shims in one log the newest is meant. atoi stops
// at the first character that is not a digit: a line containing "(pid 4711)" gives 4711. Without
// such a line the result is -1, which callers must check before using it as a process id.
int swapShimPidFromLog(const std::string &log) {
    const std::string key = "swap shim started in its own session (pid ";
    size_t at = log.rfind(key);
    if (at == std::string::npos)
        return -1;
    return std::atoi(log.c_str() + at + key.size());
}

// Adds to the base fixture an install root at version 1.2, build 100, that can really be run, and
// the bookkeeping to end whatever was started from it. The helpers build on each other: makeRoot
// lays out a tree, stage makes one to install, and runShim or swapWithRelaunch carries the swap
// out.
class UpdateSwapTest : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        // The installed executable is a copy of sleep and needs a duration. 300 seconds keeps a
        // relaunched copy alive long enough to be counted; TearDown ends it.
        VKUpdate::relaunchArgumentsForTesting = {"300"};
        // The base SetUp sets this hook to null, so the real swap has to be put in after that
        // call.
        VKUpdate::swapAndRelaunch = VKUpdate::swapIntoPlace;
        // A marker left by an earlier test would spoil the later check that installing on quit
        // writes none.
        fs::remove_all(platform::Paths::stateHome() / "LaunchRecord");
        makeRoot(root, "1.2", "100");
    }

    void TearDown() override {
        // Copies are found by path, which also catches relaunched ones whose ids no test recorded.
        // If `app` is among them it stays a zombie until the next call reaps it, so its id cannot
        // pass to another process in between.
        for (const fs::path &r : roots)
            swapKillAll(swapCopiesRunning(r));
        swapStopChild(app);
        // This hook captures the fixture's `this` and must not outlive it.
        VKUpdate::requestQuit = nullptr;
        VKUpdate::relaunchArgumentsForTesting.clear();
        VKUpdate::copyCheckIgnoresArgs.clear();
        UpdateTest::TearDown();
    }

    // Writes a complete root: bundle info, a runnable executable and build.txt. The build number
    // in build.txt travels with the tree, so buildAt shows which tree really landed without
    // relying on the bundle info that the updater reads.
    void makeRoot(const fs::path &at, const std::string &version, const std::string &build) {
        writeBundleInfo(at, version, build);
        fs::create_directories(at / "bin");
        fs::copy_file("/bin/sleep", at / "bin/quillmar", fs::copy_options::overwrite_existing);
        ASSERT_TRUE(platform::FileIO::writeAtomic(at / "build.txt", build).ok);
        // TearDown looks for running copies under the recorded paths, staged ones included.
        roots.push_back(at);
    }

    // A staged build in a working folder of its own.
    fs::path stage(const std::string &version, const std::string &build,
                   const std::string &folder = "work") {
        // The parent folder belongs to this staging alone, so tests can check its removal as the
        // sign of a landed swap. Tests that stage more than once pass different folder names.
        fs::path staged = scratch / folder / "quillmar";
        makeRoot(staged, version, build);
        return staged;
    }

    // Runs one shim to its end; it is this process's child.
    void runShim(const VKUpdate::ShimValues &values) {
        auto started = VKUpdate::spawnDetached({"/bin/sh", "-c", VKUpdate::shimText(values)});
        ASSERT_TRUE(std::holds_alternative<int>(started));
        int status = 0;
        // Waiting for the exact child means that every log line and move made by the shim is
        // finished before the caller looks at the result.
        ASSERT_EQ(::waitpid(std::get<int>(started), &status, 0), std::get<int>(started));
        // A shim that stands down is expected to exit with zero as well; the refused cases of
        // VersionGuardDecidesBeforeTheBuild also come through here. Callers tell the outcomes
        // apart by log and files.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Reads the file without draining the dispatcher, unlike logText. A missing file reads as
    // empty, so its size can serve as an offset: tests note the size, run a shim and look only at
    // what was added.
    std::string shimLog() { return platform::FileIO::read(VKUpdate::logPath()).value_or(""); }

    // The fallback cannot equal a build number, so a missing root fails a comparison with a
    // readable value.
    std::string buildAt(const fs::path &at) {
        return platform::FileIO::read(at / "build.txt").value_or("<none>");
    }

    // The running copy at the root, quit when the updater asks.
    void startApp(const fs::path &at) {
        app = startTestProcess({(at / "bin/quillmar").string(), "300"});
        ASSERT_GT(app, 0);
        // The swap waits for this process to end, so it must name the copy just started and not
        // the placeholder id from the base fixture.
        VKUpdate::targetPID = app;
        // Plays the application's part in quitting. The child is reaped, not just killed, so its
        // id really disappears, and app = -1 is the signal swapWithRelaunch polls for.
        VKUpdate::requestQuit = [this] {
            swapStopChild(app);
            app = -1;
            return true;
        };
    }

    // A full update with relaunch of the root at `at`; leaves the new copy running.
    void swapWithRelaunch(const fs::path &at, const fs::path &staged) {
        VKUpdate::targetBundlePath = at;
        startApp(at);
        // The version given here is recorded as the one just updated to, whatever `staged` holds,
        // so callers stage a 1.3 build.
        auto error = VKUpdate::swapAndRelaunch(staged, true, true, "1.3");
        ASSERT_FALSE(error) << error->message;
        // The quit request arrives through the dispatcher, so the loop has to run it. The hook
        // then executes on this same thread, which is why `app` needs no lock.
        ASSERT_TRUE(swapWaitUntil([&] {
            dispatcher->runUntilIdle();
            return app < 0;
        })) << "the quit was never requested";
        // From here the shim works in a process of its own, and its final log line is the sign
        // that both the moves and the relaunch are behind it.
        ASSERT_TRUE(swapWaitUntil([&] {
            return shimLog().find("shim: done; relaunch requested") != std::string::npos;
        })) << shimLog();
        // The shim's id is known only from the updater's log line; logText drains the queue first
        // so that the line has been written.
        int shim = swapShimPidFromLog(logText());
        ASSERT_GT(shim, 0);
        int status = 0;
        // Reaping the shim also guarantees that it has ended before the caller inspects the files.
        EXPECT_EQ(::waitpid(shim, &status, 0), shim);
    }

    // Paths whose running copies TearDown kills. makeRoot adds its own; a test adds by hand a path
    // that only a shim will fill.
    std::vector<fs::path> roots;
    // The child started by startApp, or -1 when there is none to stop.
    pid_t app = -1;
};

// Follows one full update from staging to the relaunched copy, then sends a second shim after the
// same build, as happens when two updaters race. The second must neither install nor open
// anything.
TEST_F(UpdateSwapTest, SwapsRelaunchesOnceAndASecondShimFindsNothingToDo) {
    const fs::path staged = stage("1.3", "130");
    swapWithRelaunch(root, staged);

    const std::string log = shimLog();
    EXPECT_EQ(buildAt(root), "130");
    EXPECT_FALSE(fs::exists(staged.parent_path())) << "a landed swap deletes its staging";
    EXPECT_FALSE(fs::exists(root.string() + ".old"));
    EXPECT_NE(log.find("shim: installed "), std::string::npos) << log;
    EXPECT_NE(log.find("shim: verified: a bundle is present at "), std::string::npos);
    EXPECT_NE(log.find("shim: relaunched OK (attempt 1)"), std::string::npos) << log;
    EXPECT_NE(log.find(" app: swap shell spawned: waits for pid "), std::string::npos);

    std::vector<pid_t> copies = swapCopiesRunning(root);
    // Exactly one: the old copy was killed by the quit hook, and the shim must open one new copy,
    // not one per attempt.
    ASSERT_EQ(copies.size(), 1u) << log;
    auto environ0 =
        platform::FileIO::read("/proc/" + std::to_string(copies[0]) + "/environ", 1 << 20)
            .value_or("");
    // Entries in environ end with a NUL. Including it in the search matches the whole value, so a
    // value such as 10 would not pass for 1.
    EXPECT_NE(environ0.find(std::string("VK_FOREGROUND_LAUNCH=1") + '\0'), std::string::npos);

    EXPECT_EQ(VKUpdate::defaults().get(VKUpdate::kJustUpdatedTo), nlohmann::json("1.3"));
    auto marker = platform::FileIO::read(VKUpdate::relaunchMarkerPath());
    ASSERT_TRUE(marker);
    auto json = nlohmann::json::parse(*marker);
    EXPECT_EQ(json["by"], "updater");
    EXPECT_EQ(json["from_version"], "1.2");
    // The marker carries the id of the process that ran the updater, here the test itself, not the
    // id of the copy that quit.
    EXPECT_EQ(json["pid"], static_cast<long long>(::getpid()));
    EXPECT_TRUE(json["quit_epoch"].is_number());
    EXPECT_EQ(VKUpdate::relaunchMarkerPath().parent_path(),
              platform::Paths::stateHome() / "LaunchRecord");

    // A second shim for the same build: nothing to install, nothing to open.
    VKUpdate::ShimValues again = VKUpdate::shimValuesFor(root, staged, swapDeadPid(), true, false);
    runShim(again);
    // The first shim had been reaped before `log` was read, so everything past that length comes
    // from after the first swap.
    const std::string second = shimLog().substr(log.size());
    EXPECT_NE(
        second.find("staging is gone: another shim already installed this build. Standing down."),
        std::string::npos)
        << second;
    EXPECT_NE(second.find("a copy is already running; not opening a second one"),
              std::string::npos);
    EXPECT_EQ(swapCopiesRunning(root).size(), 1u);
    EXPECT_EQ(buildAt(root), "130");
}

TEST_F(UpdateSwapTest, PathsWithShellCharactersStayLiteral) {
    // The name mixes a space, quotes, a backslash, a variable and both forms of command
    // substitution. If any part were expanded by a shell, the swap would miss the folder or touch
    // would create u6-pwned.
    const fs::path odd =
        root.parent_path() / "quill mar 'q' \\ $HOME `touch u6-pwned` $(touch u6-pwned)";
    fs::remove_all(odd);
    makeRoot(odd, "1.2", "100");
    // The staging path gets the same treatment with a single unpaired quote, which would end a
    // single-quoted shell string early if it were pasted in unescaped.
    fs::path staged = stage("1.3", "130", "wo'rk $(touch u6-pwned) \\ `x`");
    swapWithRelaunch(odd, staged);

    EXPECT_EQ(buildAt(odd), "130") << shimLog();
    EXPECT_FALSE(fs::exists(staged.parent_path()));
    EXPECT_EQ(swapCopiesRunning(odd).size(), 1u) << shimLog();
    EXPECT_EQ(buildAt(root), "100") << "a neighbouring root was touched";
    // A relative touch lands in the shell's working directory, so each likely place is searched:
    // the current folder, the test home and the folder of the roots.
    EXPECT_FALSE(fs::exists(fs::current_path() / "u6-pwned"));
    EXPECT_FALSE(fs::exists(qmtest::testHome() / "u6-pwned"));
    EXPECT_FALSE(fs::exists(root.parent_path() / "u6-pwned"));
}

// Versions are compared first and builds decide only between equal versions. Each refused case
// names the rule that stopped it through its log message.
TEST_F(UpdateSwapTest, VersionGuardDecidesBeforeTheBuild) {
    struct Case {
        const char *haveVersion, *haveBuild, *wantVersion, *wantBuild;
        bool swaps;
        const char *message;
    };
    // 2.0 over 1.9 refuses although build 300 exceeds 200, and 3.0 over 2.9 swaps although build 5
    // is below 400. 1.2 and 1.2.0 count as equal, so build 100 against 100 refuses while 101
    // swaps. 100.1 to 100.2 swaps with both builds at 7.
    const Case cases[] = {
        {"2.0", "200", "1.9", "300", false,
         "installed v2.0 is ahead of staged v1.9. Standing down."},
        {"1.2", "100", "1.2.0", "100", false,
         "installed build 100 is already at or ahead of staged 100. Standing down."},
        {"2.9", "400", "3.0", "5", true, "swapping"},
        {"1.2", "100", "1.2", "101", true, "swapping"},
        {"100.1", "7", "100.2", "7", true, "swapping"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.haveVersion) + "/" + c.haveBuild + " <- " + c.wantVersion + "/" +
                     c.wantBuild);
        // Each case starts from a freshly built root and staging, because the case before may have
        // swapped one and deleted the other.
        fs::remove_all(root);
        makeRoot(root, c.haveVersion, c.haveBuild);
        fs::remove_all(scratch / "work");
        fs::path staged = stage(c.wantVersion, c.wantBuild);
        const size_t before = shimLog().size();
        // The waited-for process is already gone and no relaunch is asked for, so the shim goes
        // straight to its decision and leaves no copy running.
        runShim(VKUpdate::shimValuesFor(root, staged, swapDeadPid(), false, false));
        const std::string log = shimLog().substr(before);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_EQ(buildAt(root), c.swaps ? c.wantBuild : c.haveBuild);
        EXPECT_EQ(fs::exists(staged), !c.swaps) << "staging is kept exactly when nothing landed";
        EXPECT_NE(log.find("shim: done\n"), std::string::npos);
    }
}

TEST_F(UpdateSwapTest, RecoveryRestoresACutOffSwapAndClearsLeftovers) {
    const fs::path old = root.string() + ".old";
    const fs::path incoming = root.parent_path() / ".quillmar.incoming";

    // Cut off between its moves: only <root>.old is left, plus a half copy.
    fs::rename(root, old);
    // The half copy has neither bundle info nor an executable, so it must be thrown away and not
    // taken for an install.
    fs::create_directories(incoming / "bin");
    ASSERT_TRUE(platform::FileIO::writeAtomic(incoming / "half", "x").ok);
    fs::path staged = stage("1.3", "130");
    runShim(VKUpdate::shimValuesFor(root, staged, swapDeadPid(), false, false));
    std::string log = shimLog();
    EXPECT_NE(log.find("shim: restored the previous bundle a cut-off swap left at "),
              std::string::npos)
        << log;
    // The order matters: the previous bundle has to be back in place before the new swap starts.
    // find returns npos for a missing first message, which fails this comparison too.
    EXPECT_LT(log.find("restored the previous bundle"), log.find("swapping"));
    EXPECT_EQ(buildAt(root), "130");
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(incoming));

    // A finished swap's leftover beside the root goes; a bare .incoming too.
    makeRoot(old, "1.0", "90");
    // This time the root itself holds build 130, so the .old folder beside it is surplus and is
    // removed. In the first half it was the only whole copy and had to come back.
    fs::create_directories(incoming);
    staged = stage("1.4", "140", "work2");
    const size_t before = shimLog().size();
    runShim(VKUpdate::shimValuesFor(root, staged, swapDeadPid(), false, false));
    log = shimLog().substr(before);
    EXPECT_NE(log.find("shim: removed a previous bundle a finished swap left at "),
              std::string::npos)
        << log;
    EXPECT_EQ(buildAt(root), "140");
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(incoming));
}

// Three updates in a row share the two paths: the first moves the root to a free name, the second
// works on the renamed root, and the third finds both names taken and must leave the other install
// untouched.
TEST_F(UpdateSwapTest, RenameMovesTheUpdateOnlyOntoAFreePath) {
    const fs::path next = root.parent_path() / "quillmar-next";
    fs::remove_all(next);
    // Recorded by hand because the shim, not makeRoot, creates this root.
    roots.push_back(next);

    // A free final path: the update lands there.
    fs::path staged = stage("1.3", "130");
    VKUpdate::ShimValues values =
        VKUpdate::shimValuesFor(root, staged, swapDeadPid(), false, false);
    values.fp = next;
    runShim(values);
    std::string log = shimLog();
    EXPECT_NE(log.find("shim: renamed "), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(buildAt(next), "130");
    EXPECT_NE(log.find("shim: verified: a bundle is present at "), std::string::npos);

    // The next shim finds the renamed root by its identifier and works on it.
    staged = stage("1.4", "140", "work2");
    values = VKUpdate::shimValuesFor(root, staged, swapDeadPid(), false, false);
    // shimValuesFor takes the identifier from the root, which the first update has moved away. The
    // test therefore fills it in, giving the shim something to recognise the renamed root by.
    EXPECT_EQ(values.identifier, "") << "nothing is left at the old path to read";
    values.identifier = "com.lumevaro.quillmar";
    values.fp = next;
    size_t before = shimLog().size();
    runShim(values);
    EXPECT_EQ(buildAt(next), "140") << shimLog().substr(before);
    EXPECT_FALSE(fs::exists(root));

    // A taken final path: the update stays under the old name.
    makeRoot(root, "1.2", "100");
    // Now the old path holds build 100 and the other one build 140. Build 150 must replace only
    // the first, which the two checks at the end tell apart by number.
    staged = stage("1.5", "150", "work3");
    values = VKUpdate::shimValuesFor(root, staged, swapDeadPid(), false, false);
    values.fp = next;
    before = shimLog().size();
    runShim(values);
    log = shimLog().substr(before);
    EXPECT_NE(log.find("the update stays at "), std::string::npos) << log;
    EXPECT_EQ(buildAt(root), "150");
    EXPECT_EQ(buildAt(next), "140");
}

TEST_F(UpdateSwapTest, RelaunchingShimNeverSwapsUnderARunningCopy) {
    const fs::path staged = stage("1.3", "130");
    // This copy is not the process the shim is told to wait for; that one is already dead. Only a
    // look for running copies can therefore hold the swap back.
    pid_t other = startTestProcess({(root / "bin/quillmar").string(), "300"});
    ASSERT_GT(other, 0);
    // The copy must be visible under /proc before the shim starts, or the shim could look too
    // early and swap.
    ASSERT_TRUE(swapWaitUntil([&] { return !swapCopiesRunning(root).empty(); }));
    ::setenv("VKU_COPY_WAIT", "1", 1);
    runShim(VKUpdate::shimValuesFor(root, staged, swapDeadPid(), true, false));
    ::unsetenv("VKU_COPY_WAIT");
    // The copy has to outlive the shim for the test to mean anything. It is stopped before the
    // checks so that it is reaped whether or not they pass.
    swapStopChild(other);
    const std::string log = shimLog();
    EXPECT_NE(
        log.find("while this swap waited and is still running; leaving it and the staging alone"),
        std::string::npos)
        << log;
    EXPECT_EQ(buildAt(root), "100");
    EXPECT_TRUE(fs::exists(staged));
}

TEST_F(UpdateSwapTest, ShimLeadsItsOwnSessionWithOnlyStandardDescriptors) {
    const fs::path staged = stage("1.3", "130");
    // The shim waits for this process, which keeps it alive long enough for its session and
    // descriptors to be inspected.
    startApp(root);
    // A descriptor of this process without close-on-exec must not reach the shim.
    const fs::path leakFile = scratch / "leak-marker";
    int leaked = ::open(leakFile.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(leaked, 0);
    auto error = VKUpdate::swapAndRelaunch(staged, false, false, "");
    ::close(leaked);
    ASSERT_FALSE(error) << error->message;
    const int shim = swapShimPidFromLog(logText());
    ASSERT_GT(shim, 0);

    const std::string proc = "/proc/" + std::to_string(shim);
    auto stat = platform::FileIO::read(proc + "/stat");
    ASSERT_TRUE(stat);
    // The command name stands in parentheses and may itself contain spaces or brackets, so parsing
    // starts after the last ')'. From "4711 (sh) S 900 4711 4711" the fields read are state S,
    // parent 900, group 4711 and session 4711.
    std::istringstream fields(stat->substr(stat->rfind(')') + 2));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    fields >> state >> ppid >> pgrp >> session;
    // A session id equal to the process id marks the session's leader. Such a shim is not tied to
    // the session of the application it replaces.
    EXPECT_EQ(session, shim);
    EXPECT_EQ(pgrp, shim);
    // The shim's own redirections open descriptors for a moment; between
    // them it holds exactly the three standard ones, and never ours.
    const std::set<std::string> standard = {"0 /dev/null", "1 /dev/null", "2 /dev/null"};
    // Kept across all polls, so a single sighting of the leaked file counts even if a later round
    // looks clean.
    bool sawInherited = false;
    std::set<std::string> fds;
    EXPECT_TRUE(swapWaitUntil(
        [&] {
            // Collected anew each round but declared outside, so that the failure message can
            // print the last set seen. A descriptor that closes between listing and reading gives
            // an empty target, which fails the comparison and leads to another poll.
            fds.clear();
            std::error_code ec;
            for (const auto &entry : fs::directory_iterator(proc + "/fd", ec)) {
                std::error_code linkEc;
                fs::path target = fs::read_symlink(entry.path(), linkEc);
                if (target == leakFile)
                    sawInherited = true;
                fds.insert(entry.path().filename().string() + " " + target.string());
            }
            return fds == standard;
        },
        10))
        << ::testing::PrintToString(fds);
    EXPECT_FALSE(sawInherited);

    // A second request in this process starts nothing.
    error = VKUpdate::swapAndRelaunch(staged, false, false, "");
    // Asking twice is not an error. The log shows the difference: one spawn line in total, plus
    // the note that a swap is already staged.
    EXPECT_FALSE(error);
    std::string log = logText();
    EXPECT_EQ(occurrencesIn(log, "swap shim started in its own session"), 1) << log;
    EXPECT_NE(log.find("a swap is already staged for this process; re-asking to quit rather than "
                       "spawning a second swapper"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(VKUpdate::relaunchMarkerPath())) << "install on quit asks no quit";

    // The waited-for process ends; the shim installs without relaunching.
    swapStopChild(app);
    // The child is reaped already; clearing the id keeps TearDown from signalling a number that
    // may by then belong to another process.
    app = -1;
    int status = 0;
    ASSERT_EQ(::waitpid(shim, &status, 0), shim);
    EXPECT_EQ(buildAt(root), "130");
    EXPECT_NE(shimLog().find("shim: done\n"), std::string::npos);
    EXPECT_TRUE(swapCopiesRunning(root).empty());
}

TEST_F(UpdateSwapTest, RefusalsLeaveTheSwapFlagClear) {
    EXPECT_EQ(VKUpdate::swapAndRelaunch("/dev/null", true, true, "")->message,
              "a preview update cannot be installed");
    // The root here is complete and older than the staged build, so its location is the one thing
    // left to refuse.
    VKUpdate::targetBundlePath = scratch / "elsewhere/quillmar";
    makeRoot(*VKUpdate::targetBundlePath, "1.2", "100");
    EXPECT_EQ(
        VKUpdate::swapAndRelaunch(stage("1.3", "130"), true, true, "")->message,
        "this copy is not in /opt or ~/.local/opt, so updates install only into a copy that is");
    // A flag left set by a refusal would make a later valid request count as already staged, and
    // no shim would be started for it.
    EXPECT_FALSE(VKUpdate::swapScheduled());
}

TEST(UpdateCopyCheck, SelftestPasses) {
    VKUpdate::SelftestReport report = VKUpdate::copyCheckSelftest();
    EXPECT_TRUE(report.failures.empty()) << ::testing::PrintToString(report.failures);
    // Checked with ASSERT because the next line reads the last note. rfind with position 0 tests
    // for a prefix: the verdict must open that note.
    ASSERT_FALSE(report.notes.empty());
    EXPECT_EQ(report.notes.back().rfind("copy check: PASSED", 0), 0u)
        << ::testing::PrintToString(report.notes);
}

// A process that runs `program` while its command line shows `shownAs`.
pid_t swapStartShownAs(const std::string &program, const std::string &shownAs) {
    // posix_spawn takes the program and argv separately. The exe link follows `program`, while
    // /proc/<pid>/cmdline shows argv[0], so the two can be made to disagree.
    std::vector<std::string> argv = {shownAs, "300"};
    std::vector<char *> args = {argv[0].data(), argv[1].data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Another user's copy hides its exe link. As root the check runs as nobody
// beside a copy root runs; as anyone else the copy runs an execute-only
// program, which the kernel makes untraceable by its own user too. Either
// way the check sees no link, only the command line.
TEST(UpdateCopyCheck, AnotherUsersCopyFromASharedRootCounts) {
    const bool root = ::getuid() == 0;
    const fs::path setpriv = platform::Process::which("setpriv");
    if (root && setpriv.empty())
        GTEST_SKIP() << "setpriv is needed to look as another user";
    // mkdtemp writes the chosen name into this array, so it cannot be a string literal. The folder
    // is created with mode 0700 and has to be opened up before another user can reach inside.
    char base[] = "/tmp/qm-shared-root-XXXXXX";
    ASSERT_NE(::mkdtemp(base), nullptr);
    const fs::path shared = fs::path(base) / "Shared Root";
    fs::create_directories(shared / "bin");
    fs::create_directories(shared / "share/quillmar");
    const fs::path exe = shared / "bin/QuillmarCopy";
    fs::copy_file("/bin/sleep", exe);
    // Set after the copy is made. Mode 0111 lets a program run but not be read, and that is what
    // hides the exe link from an ordinary user.
    fs::permissions(exe, root ? fs::perms(0755) : fs::perms(0111));
    std::ofstream(shared / "share/quillmar/bundle.info")
        << "identifier=com.lumevaro.quillmar\nexecutable=QuillmarCopy\n";
    // The modes are set outright because the umask may have narrowed them, and one closed folder
    // on the way would keep the other user from reaching bundle.info.
    for (const fs::path &folder :
         {fs::path(base), shared, shared / "bin", shared / "share", shared / "share/quillmar"})
        fs::permissions(folder, fs::perms(0755));
    fs::permissions(shared / "share/quillmar/bundle.info", fs::perms(0644));

    const std::string anyUser = VKUpdate::shimRunningCheck({});
    std::string ownOnly = anyUser;
    // Puts one more word on the end of the last line, before its newline. The text must contain a
    // newline, since inserting at npos throws.
    ownOnly.insert(ownOnly.rfind('\n'), " own");
    auto ask = [&](const std::string &text) -> std::optional<bool> {
        platform::ProcessSpec spec;
        // After -c and its text, the shell takes the next argument as $0 and the one after as $1,
        // so the shared root reaches the script as data and needs no quoting.
        spec.argv = {"/bin/sh", "-c", text, "sh", shared.string()};
        if (root)
            spec.argv.insert(spec.argv.begin(), {setpriv.string(), "--reuid=65534", "--regid=65534",
                                                 "--clear-groups"});
        spec.timeout = std::chrono::seconds(30);
        auto result = platform::Process::run(spec);
        // A check that could not run gives nullopt, which equals neither true nor false. A failed
        // start thus cannot pass for "no copy is running".
        if (!result.started || !result.exitedNormally())
            return std::nullopt;
        return result.exitCode == 0;
    };
    auto shownUp = [](pid_t pid, const std::string &shownAs) {
        return swapWaitUntil([&] {
            // Arguments in cmdline are separated by NUL, so searching for the name with its NUL
            // matches the whole of argv[0]. The wait covers the moment before the new program has
            // taken over.
            auto line = platform::FileIO::read("/proc/" + std::to_string(pid) + "/cmdline", 4096);
            return line && line->rfind(shownAs + '\0', 0) == 0;
        });
    };

    EXPECT_EQ(ask(anyUser), false) << "nothing runs yet";
    // With the link hidden, only argv[0] is left to judge by. The root's own absolute path counts;
    // a bare name or the same file name in another folder could belong to any program and does
    // not.
    const struct {
        const char *what;
        std::string shownAs;
        bool counts;
    } cases[] = {
        {"started by its absolute path", exe.string(), true},
        {"started through a relative name", "QuillmarCopy", false},
        {"another program's path", "/usr/bin/QuillmarCopy", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t pid = swapStartShownAs(exe.string(), c.shownAs);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(shownUp(pid, c.shownAs));
        // Confirms that the link really is unreadable, since otherwise the check could succeed
        // through it and prove nothing about the command line. As root this process could read the
        // link, so the test is skipped there.
        if (!root) {
            std::error_code ec;
            (void)fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
            EXPECT_TRUE(ec) << "the execute-only copy was meant to hide its link";
        }
        EXPECT_EQ(ask(anyUser), c.counts);
        EXPECT_EQ(ask(ownOnly), false) << "the relaunch waits for a copy of its own user";
        swapStopChild(pid);
    }
    fs::remove_all(base);
}

TEST(UpdateCopyCheck, RunningFunctionKeepsOnlyPlainRoleWords) {
    const std::string plain = VKUpdate::shimRunningFunction({});
    // None of these is a plain word, so all are dropped and the text is the same as for an empty
    // list.
    EXPECT_EQ(VKUpdate::shimRunningFunction({"", "a b", "$(x)"}), plain);
    const std::string roles = VKUpdate::shimRunningFunction({"31", "bad'word", "re-index_2"});
    EXPECT_NE(roles, plain);
    // "bad'word" is dropped and the others keep their order. There is a space at both ends too, so
    // each role stands between two spaces.
    EXPECT_NE(roles.find("VKU_ROLE_LIST=' 31 re-index_2 '"), std::string::npos) << roles;
    // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
    // added, and the string opened again.
    EXPECT_EQ(VKUpdate::shellQuote("it's"), "'it'\\''s'");
}

} // namespace
