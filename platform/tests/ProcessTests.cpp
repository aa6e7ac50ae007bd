#include "platform/Process.h"
#include "platform/testing/TestHome.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace platform;

TEST(Process, PassesArgumentsWithoutAShellAndFeedsStdin) {
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", "printf '%s|' \"$@\"; cat", "sh", "a b", "$HOME;rm", "*"};
    spec.stdinData = "from stdin";
    auto r = Process::run(spec);
    ASSERT_TRUE(r.started) << r.startError;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "a b|$HOME;rm|*|from stdin");
}

TEST(Process, EnvironmentIsLaidOverAndCanBeRemoved) {
    setenv("QM_PROCESS_TEST_KEEP", "kept", 1);
    setenv("QM_PROCESS_TEST_DROP", "dropped", 1);
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", "echo \"$QM_PROCESS_TEST_KEEP/${QM_PROCESS_TEST_DROP:-none}/$QM_NEW\""};
    spec.setEnv = {{"QM_NEW", "new"}};
    spec.unsetEnv = {"QM_PROCESS_TEST_DROP"};
    auto r = Process::run(spec);
    EXPECT_EQ(r.out, "kept/none/new\n");
}

TEST(Process, LargeOutputOnBothPipesIsDrained) {
    // 4 MB on stderr and 4 MB on stdout would block a child whose pipes are not read.
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", "head -c 4194304 /dev/zero >&2; head -c 4194304 /dev/zero; exit 3"};
    spec.timeout = std::chrono::seconds(60);
    auto r = Process::run(spec);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err.size(), 4194304u);
    EXPECT_EQ(r.out.size(), 4194304u);
}

TEST(Process, StandardErrorReachesTheCallbackWhileTheChildRuns) {
    // The child waits for a file that only the callback makes once it has seen
    // the first line: had the bytes been held back until the end, the child
    // would give up waiting and say so.
    const auto flag = qmtest::makeScratchDir("process") / "seen";
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c",
                 "echo first >&2; i=0; while [ ! -e \"$1\" ] && [ $i -lt 600 ]; do sleep 0.05; "
                 "i=$((i+1)); done; if [ -e \"$1\" ]; then echo released; else echo gave up; fi; "
                 "printf 'second' >&2",
                 "sh", flag.string()};
    std::string seen;
    spec.onStderr = [&](std::string_view bytes) {
        EXPECT_FALSE(bytes.empty());
        seen.append(bytes);
        if (seen.find("first\n") != std::string::npos) std::ofstream{flag};
    };
    auto r = Process::run(spec);
    EXPECT_EQ(r.out, "released\n");
    EXPECT_EQ(seen, "first\nsecond");
    EXPECT_TRUE(r.err.empty()) << "bytes given to the callback are not kept as well";
}

TEST(Process, TimeoutSendsTermThenKillToAChildThatIgnoresTerm) {
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"};
    spec.timeout = std::chrono::milliseconds(200);
    spec.killGrace = std::chrono::milliseconds(200);
    auto r = Process::run(spec);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.termSignal, SIGKILL);
    EXPECT_FALSE(r.succeeded());
    EXPECT_EQ(r.out, "ready\n");
}

TEST(Process, TimeoutEndsAWellBehavedChildWithTerm) {
    ProcessSpec spec;
    spec.argv = {"sleep", "30"};
    spec.timeout = std::chrono::milliseconds(100);
    auto r = Process::run(spec);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.termSignal, SIGTERM);
}

TEST(Process, TimeoutEndsTheWholeProcessGroup) {
    // A grandchild that holds the pipes would outlive its parent if only the
    // child were signalled.
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", "sleep 30 & echo $!; wait"};
    spec.timeout = std::chrono::milliseconds(200);
    auto r = Process::run(spec);
    EXPECT_TRUE(r.timedOut);
    ASSERT_FALSE(r.out.empty());
    const std::string stat = "/proc/" + std::to_string(std::stoi(r.out)) + "/stat";
    auto stateNow = [&] {
        std::string line;
        if (std::ifstream in{stat}) std::getline(in, line);
        return line.empty() ? std::string() : line.substr(line.rfind(')') + 2, 1);
    };
    // The signal is on its way; a busy machine may take a moment to deliver
    // it. Unsignalled, the grandchild would sleep on for 30 s.
    std::string state = stateNow();
    for (int i = 0; i < 500 && !(state.empty() || state == "Z"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = stateNow();
    }
    EXPECT_TRUE(state.empty() || state == "Z") << "the grandchild is still running: " << state;
}

TEST(Process, ProgramsThatCannotRunAreReportedNotStarted) {
    for (std::vector<std::string> argv : {std::vector<std::string>{"qm-no-such-program-xyz"},
                                          std::vector<std::string>{"/etc/hostname"},
                                          std::vector<std::string>{}}) {
        ProcessSpec spec;
        spec.argv = argv;
        auto r = Process::run(spec);
        EXPECT_FALSE(r.started);
        EXPECT_FALSE(r.startError.empty());
    }
}

TEST(Process, WorkingFolderIsUsed) {
    ProcessSpec spec;
    spec.argv = {"pwd"};
    spec.workingDir = "/usr";
    EXPECT_EQ(Process::run(spec).out, "/usr\n");
}

// A run whose asker went away is ended like one that took too long, whole
// group included, and says it was stopped rather than timed out.
TEST(Process, StopWhenEndsTheChildOnceItAnswersTrue) {
    std::atomic<int> asked{0};
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", "echo ready; sleep 30"};
    spec.timeout = std::chrono::seconds(60);
    spec.stopWhen = [&] { return ++asked >= 5; };
    const auto began = std::chrono::steady_clock::now();
    auto r = Process::run(spec);
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.timedOut);
    EXPECT_FALSE(r.succeeded());
    EXPECT_EQ(r.termSignal, SIGTERM);
    EXPECT_EQ(r.out, "ready\n");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(25)) << "the sleep was not ended";

    ProcessSpec never;
    never.argv = {"/bin/sh", "-c", "echo done"};
    never.stopWhen = [] { return false; };
    auto done = Process::run(never);
    EXPECT_TRUE(done.succeeded());
    EXPECT_FALSE(done.stopped);
}
