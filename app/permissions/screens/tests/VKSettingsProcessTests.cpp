// Finding the desktop's settings application through /proc, and opening panes
// in it: a stand-in "gnome-control-center" (a shell script first in PATH)
// records how it was started, and the tests check which processes openPane
// quits and which it never touches.
#include "app/permissions/screens/VKDragHelperHost.h"
#include "app/permissions/screens/VKPermissionDragHelper.h"
#include "app/permissions/screens/VKSettingsProcess.h"
#include "app/permissions/screens/tests/ProcessOnlyHost.h"

#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

namespace fs = std::filesystem;

void writeProcFile(const fs::path &file, const std::string &text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A stat line whose start time (field 22) is `startTime`.
std::string procStatLine(int pid, const std::string &comm, char state,
                         unsigned long long startTime) {
    std::ostringstream line;
    line << pid << " (" << comm << ") " << state;
    for (int field = 4; field <= 21; ++field)
        line << " " << field;
    line << " " << startTime << " 23 24\n";
    return line.str();
}

TEST(SettingsProcessScan, FindsThisUsersSettingsProcessesOldestFirst) {
    const fs::path proc = qmtest::makeScratchDir("proc");
    auto add = [&](int pid, const std::string &comm, char state, unsigned long long start,
                   const std::string &cmdline) {
        const fs::path dir = proc / std::to_string(pid);
        writeProcFile(dir / "stat", procStatLine(pid, comm, state, start));
        writeProcFile(dir / "comm", comm + "\n");
        writeProcFile(dir / "cmdline", cmdline);
    };
    add(101, "gnome-control-c", 'S', 500, std::string("gnome-control-center\0wifi\0", 26));
    add(102, "bash", 'S', 300,
        std::string("/usr/bin/gnome-control-center\0universal-access\0", 47));
    add(103, "gnome-control-c", 'Z', 50, ""); // ended, not yet reaped
    add(104, "gnome-shell", 'S', 10, std::string("/usr/bin/gnome-shell\0", 21));
    add(105, "python3", 'R', 900, std::string("python3\0", 8));
    fs::create_directory_symlink("/opt/x/gnome-control-center", proc / "105" / "exe");
    add(106, "gnome-control", 'S', 20, std::string("gnome-control\0", 14)); // a name alike, not it
    // A command name holding a parenthesis and a space does not shift the fields.
    add(107, "g) x (y", 'S', 100, std::string("/bin/gnome-control-center\0", 26));
    writeProcFile(proc / "self" / "comm", "gnome-control-c\n");

    EXPECT_EQ(VKSettingsProcess::running(proc, ::getuid()),
              (std::vector<std::int32_t>{107, 102, 101, 105}));
    // Another user's processes are never ours to see.
    EXPECT_TRUE(VKSettingsProcess::running(proc, ::getuid() + 1).empty());
    EXPECT_TRUE(VKSettingsProcess::running(proc / "missing", ::getuid()).empty());
}

// ---- Opening panes against a stand-in settings program -----------------------


class OpenPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        dir = qmtest::makeScratchDir("settings-bin");
        argsFile = dir / "args.txt";
        // The stand-in: notes its pid and arguments, then idles until ended;
        // with QM_SETTINGS_IGNORE_TERM set it shrugs off TERM.
        const fs::path script = dir / VKSettingsProcess::kProgram;
        std::ofstream(script) << "#!/bin/sh\n"
                                 "[ -n \"$QM_SETTINGS_IGNORE_TERM\" ] && trap '' TERM\n"
                                 "echo \"$$ $*\" >> \"$QM_SETTINGS_ARGS_FILE\"\n"
                                 "while :; do sleep 0.05; done\n";
        fs::permissions(script, fs::perms::owner_all);
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
        ::setenv("QM_SETTINGS_ARGS_FILE", argsFile.c_str(), 1);
        ::unsetenv("QM_SETTINGS_IGNORE_TERM");
        VKPermissionDragHelper::lastOpenedPane.reset();
        VKSettingsProcess::forgetStarted();
        VKPermissionDragHelper::setHost(std::make_shared<ProcessOnlyHost>());
    }

    void TearDown() override {
        // Only the stand-ins of this test: other tests may run theirs beside.
        std::set<int> ours(spawned.begin(), spawned.end());
        for (const auto &line : starts())
            ours.insert(pidOf(line));
        for (int pid : ours) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        VKSettingsProcess::forgetStarted();
        VKPermissionDragHelper::lastOpenedPane.reset();
        VKPermissionDragHelper::setHost(nullptr);
        ::setenv("PATH", oldPath.c_str(), 1);
        ::unsetenv("QM_SETTINGS_ARGS_FILE");
        ::unsetenv("QM_SETTINGS_IGNORE_TERM");
    }

    // The lines the stand-ins wrote: "<pid> <panel>".
    std::vector<std::string> starts() const {
        std::vector<std::string> lines;
        std::ifstream in(argsFile);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Waits (a bound against a hung test) until `n` stand-ins have noted
    // themselves; the lines.
    std::vector<std::string> awaitStarts(size_t n) const {
        for (int i = 0; i < 200 && starts().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return starts();
    }

    // The settings processes found that are this test's stand-ins (others may
    // run theirs at the same time).
    std::vector<std::int32_t> runningOfOurs() const {
        std::set<int> noted;
        for (const auto &line : starts())
            noted.insert(pidOf(line));
        std::vector<std::int32_t> out;
        for (auto pid : VKSettingsProcess::running())
            if (noted.count(pid))
                out.push_back(pid);
        return out;
    }

    static int pidOf(const std::string &line) { return std::atoi(line.c_str()); }
    static std::string panelOf(const std::string &line) { return line.substr(line.find(' ') + 1); }

    // Whether the process runs (a zombie does not).
    static bool alive(int pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return false;
        const auto close = line.rfind(')');
        return close != std::string::npos && line[close + 2] != 'Z';
    }

    // A Settings the person opened: started by the test, not by openPane.
    int startByHand(const std::string &panel) {
        const std::string program = (dir / VKSettingsProcess::kProgram).string();
        std::string arg = panel;
        char *argv[] = {const_cast<char *>(program.c_str()), arg.data(), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        spawned.push_back(pid);
        return pid;
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    fs::path dir;
    fs::path argsFile;
    std::string oldPath;
    std::vector<int> spawned;
};

using Pane = VKPermissionDragHelper::Pane;

TEST_F(OpenPaneTest, StartsAtThePanelAndRelaunchesOnlyForAnotherPane) {
    int thenRuns = 0;
    VKPermissionDragHelper::openPane(Pane::accessibility, [&] { ++thenRuns; });
    EXPECT_EQ(thenRuns, 1) << "nothing ran before: the pane opens at once";
    auto lines = awaitStarts(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(panelOf(lines[0]), "universal-access");
    const int first = pidOf(lines[0]);
    EXPECT_EQ(VKPermissionDragHelper::lastOpenedPane, Pane::accessibility);
    EXPECT_EQ(runningOfOurs(), std::vector<std::int32_t>{first});

    // The same pane again: handed over, nothing quit.
    VKPermissionDragHelper::openPane(Pane::accessibility, [&] { ++thenRuns; });
    EXPECT_EQ(thenRuns, 2);
    EXPECT_EQ(dispatcher->pendingJobs(), 0u);
    lines = awaitStarts(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(panelOf(lines[1]), "universal-access");
    EXPECT_TRUE(alive(first));

    // Another pane: ours are quit first, then Settings starts at the new panel
    // from the main queue.
    VKPermissionDragHelper::openPane(Pane::screenRecording, [&] { ++thenRuns; });
    EXPECT_EQ(VKPermissionDragHelper::lastOpenedPane, Pane::screenRecording);
    EXPECT_EQ(thenRuns, 2) << "the closure waits for the relaunch";
    dispatcher->runUntilIdle();
    EXPECT_EQ(thenRuns, 3);
    EXPECT_FALSE(alive(first));
    EXPECT_FALSE(alive(pidOf(lines[1])));
    lines = awaitStarts(3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(panelOf(lines[2]), "applications");
    EXPECT_EQ(runningOfOurs(), std::vector<std::int32_t>{pidOf(lines[2])});
}

TEST_F(OpenPaneTest, OneThatIgnoresTermIsKilled) {
    ::setenv("QM_SETTINGS_IGNORE_TERM", "1", 1);
    VKPermissionDragHelper::openPane(Pane::screenRecording);
    auto lines = awaitStarts(1);
    ASSERT_EQ(lines.size(), 1u);
    const int stubborn = pidOf(lines[0]);
    ::unsetenv("QM_SETTINGS_IGNORE_TERM");

    bool opened = false;
    VKPermissionDragHelper::openPane(Pane::accessibility, [&] { opened = true; });
    dispatcher->runUntilIdle();
    EXPECT_TRUE(opened);
    EXPECT_FALSE(alive(stubborn));
    lines = awaitStarts(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(panelOf(lines[1]), "universal-access");
}

TEST_F(OpenPaneTest, APersonStartedSettingsIsNeverSignalled) {
    const int person = startByHand("wifi");
    ASSERT_EQ(awaitStarts(1).size(), 1u);
    ASSERT_EQ(runningOfOurs(), std::vector<std::int32_t>{person});

    // Settings runs and this process never sent a pane: the rule asks for a
    // relaunch, but the running one is not ours to quit.
    bool opened = false;
    VKPermissionDragHelper::openPane(Pane::accessibility, [&] { opened = true; });
    EXPECT_TRUE(opened);
    dispatcher->runUntilIdle();
    const auto lines = awaitStarts(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(panelOf(lines[1]), "universal-access");
    // Another pane while both run: only ours goes.
    VKPermissionDragHelper::openPane(Pane::screenRecording);
    dispatcher->runUntilIdle();
    awaitStarts(3);
    EXPECT_TRUE(alive(person));
    EXPECT_FALSE(alive(pidOf(lines[1])));
    EXPECT_EQ(panelOf(starts().back()), "applications");
}

TEST_F(OpenPaneTest, APaneWithoutAPanelStartsNothing) {
    VKPermissionDragHelper::openPane(Pane::accessibility);
    const auto lines = awaitStarts(1);
    ASSERT_EQ(lines.size(), 1u);
    for (Pane pane : {Pane::inputMonitoring, Pane::fullDiskAccess}) {
        bool opened = false;
        VKPermissionDragHelper::openPane(pane, [&] { opened = true; });
        EXPECT_TRUE(opened);
        EXPECT_EQ(VKPermissionDragHelper::lastOpenedPane, pane);
        dispatcher->runUntilIdle();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(starts().size(), 1u);
    EXPECT_TRUE(alive(pidOf(lines[0])));
}

TEST(SettingsProcessWait, ReapsOurEndedChildAndWaitsForTheRest) {
    VKSettingsProcess::forgetStarted();
    // Programs run directly: a shell would leave its own child behind.
    pid_t quick = 0, slow = 0;
    char trueName[] = "true", sleepName[] = "sleep", thirty[] = "30";
    char *quickArgv[] = {trueName, nullptr};
    char *slowArgv[] = {sleepName, thirty, nullptr};
    ASSERT_EQ(::posix_spawnp(&quick, "true", nullptr, nullptr, quickArgv, environ), 0);
    ASSERT_EQ(::posix_spawnp(&slow, "sleep", nullptr, nullptr, slowArgv, environ), 0);
    VKSettingsProcess::noteStarted(quick);
    VKSettingsProcess::noteStarted(slow);
    // The ended child stays a zombie until reaped: it still counts as gone.
    EXPECT_TRUE(VKSettingsProcess::waitGone({quick}, 5, 0.02));
    EXPECT_FALSE(VKSettingsProcess::waitGone({quick, slow}, 0.2, 0.05));
    EXPECT_EQ(VKSettingsProcess::signalStarted({slow}, SIGTERM), 1);
    EXPECT_TRUE(VKSettingsProcess::waitGone({slow}, 5, 0.02));
    EXPECT_FALSE(VKSettingsProcess::startedHere(slow)) << "a reaped child leaves the set";
    // Never a process we did not start, even when asked.
    const pid_t stranger = ::getppid();
    EXPECT_EQ(VKSettingsProcess::signalStarted({stranger}, 0), 0);
    EXPECT_FALSE(VKSettingsProcess::isGone(stranger));
    VKSettingsProcess::forgetStarted();
}

} // namespace
