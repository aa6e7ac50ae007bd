/*
 * Ends a test process that hangs, after printing the stacks of its threads. install() sets the
 * limit, adds a GoogleTest listener and starts a detached thread; the listener moves the case's
 * deadline at each start and end, and the thread sleeps until the earlier of that and the
 * process's deadline. They share one Watch under its mutex, and each change of a deadline is
 * followed by a notify. Once a deadline passes, the stacks come from gdb or, failing that, from a
 * signal to each thread, and the process exits with 1.
 */
#include "platform/testing/CaseWatchdog.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <execinfo.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace qmtest {
namespace {

using Clock = std::chrono::steady_clock;

// gdb reads the symbols of every library the process has loaded (a web
// view's process has many): a few seconds, more on a busy machine.
constexpr std::chrono::seconds kGdbLimit{40};
// The stack of one thread printed by its own signal handler.
constexpr std::chrono::seconds kThreadLimit{2};

// The mutex guards every field. A deadline of max() means none is set, and a limit of zero means
// that install() has not switched the watchdog on, which windingDown() relies on.
struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    std::chrono::seconds limit{0};
    Clock::time_point processDeadline = Clock::time_point::max();
    Clock::time_point caseDeadline = Clock::time_point::max();
    Clock::time_point caseStart = Clock::now();
    std::string running = "the start of the process";
};

Watch& watch() {
    static Watch* w = new Watch; // never destroyed: the thread reads it to the end
    return *w;
}

void say(const std::string& text) {
    // Direct to the descriptor: the stuck thread may hold the stream's lock.
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        // A write may take fewer bytes than offered, so the loop goes on with the rest.
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// What GoogleTest printed so far sits in stdout's buffer when stdout is a
// pipe; flushed unless a stuck thread holds the stream.
void flushStdout() {
    if (ftrylockfile(stdout) == 0) {
        fflush_unlocked(stdout);
        funlockfile(stdout);
    }
}

// True only when gdb ran and exited with 0; on false the caller falls back to signals, even if gdb
// has already printed something.
bool backtracesByGdb() {
    if (std::getenv("QM_TEST_WATCHDOG_NO_GDB")) return false;
    // Where Yama restricts tracing, allow this process's debugger.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string pid = std::to_string(getpid());
    std::vector<std::string> args = {"gdb",
                                     "-nx",
                                     "-batch",
                                     "-q",
                                     "-iex",
                                     "set debuginfod enabled off",
                                     "-ex",
                                     "set pagination off",
                                     "-ex",
                                     "thread apply all bt",
                                     "-p",
                                     pid};
    std::vector<char*> argv;
    // These pointers reach into the strings of args, which must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Sends gdb's output to stderr, where the rest of the report goes.
    posix_spawn_file_actions_adddup2(&files, STDERR_FILENO, STDOUT_FILENO);
    pid_t child = 0;
    int failed = posix_spawnp(&child, "gdb", &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (failed) return false;

    const auto until = Clock::now() + kGdbLimit;
    int status = 0;
    for (;;) {
        // Polls without blocking, so that a gdb which itself hangs can be killed at the limit.
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0) return false;
        if (Clock::now() > until) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            say("watchdog: gdb did not finish in time\n");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The fallback: each thread prints its own stack from a signal handler, one
// thread at a time. Names only what the dynamic symbol table knows.
std::atomic<bool> gPrinted{false};

// Writes straight to the descriptor, as backtrace_symbols() would allocate memory and the
// interrupted thread may hold the allocator's lock. The flag is set last, so the watchdog moves on
// only after the stack is out.
void printOwnStack(int) {
    void* frames[64];
    int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
    gPrinted = true;
}

void backtracesBySignal() {
    const int sig = SIGRTMAX - 1;
    struct sigaction action {};
    action.sa_handler = printOwnStack;
    sigemptyset(&action.sa_mask);
    // Lets many interrupted system calls resume instead of failing with EINTR in the thread being
    // shown.
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
    void* warm[1];
    backtrace(warm, 1); // loads the unwinder before any handler needs it

    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const std::string tid = entry.path().filename().string();
        std::string name;
        std::ifstream(entry.path() / "comm") >> name;
        say("\nThread " + tid + " (" + name + ")" +
            (std::stol(tid) == self ? " [the watchdog]" : "") + ":\n");
        // Cleared before the signal goes out; a true left by the thread before would end the wait
        // at once.
        gPrinted = false;
        // Fails when the thread has ended since the folder was listed.
        if (syscall(SYS_tgkill, getpid(), std::stol(tid), sig) != 0) continue;
        const auto until = Clock::now() + kThreadLimit;
        while (!gPrinted && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!gPrinted) say("  (did not answer)\n");
    }
}

// Buffered test output is flushed first, so that it precedes the report. _exit skips exit handlers
// and static destructors, which could block on whatever the stuck threads hold.
[[noreturn]] void reportAndEnd(const std::string& running, long seconds, const std::string& why) {
    flushStdout();
    say("\n[ WATCHDOG ] " + running + " still running after " + std::to_string(seconds) + " s " +
        why + "; the stacks of its threads follow\n");
    if (!backtracesByGdb()) backtracesBySignal();
    say("[  FAILED  ] " + running + " (hung: stopped by the watchdog after " +
        std::to_string(seconds) + " s)\n");
    _exit(1);
}

void watchLoop() {
    Watch& w = watch();
    std::unique_lock lock(w.mutex);
    for (;;) {
        // Worked out afresh after every wake-up, so a moved deadline or a spurious wake-up just
        // leads to another wait. With a limit of 60 s on both, a case begun 10 s into the process
        // would be due at 70 s, but the process's deadline at 60 s comes first.
        const auto deadline = std::min(w.processDeadline, w.caseDeadline);
        if (Clock::now() < deadline) {
            if (deadline == Clock::time_point::max())
                w.changed.wait(lock);
            else
                w.changed.wait_until(lock, deadline);
            continue;
        }
        // Copied under the lock, because the test may go on and change it once the lock is
        // released for the report.
        const std::string running = w.running;
        const auto now = Clock::now();
        const auto seconds = [&](Clock::duration d) {
            return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
        };
        // The process started `limit` before its deadline.
        std::string why = w.processDeadline <= w.caseDeadline
                              ? "and the process has run " +
                                    std::to_string(seconds(now - (w.processDeadline - w.limit))) +
                                    " s, past its limit of " + std::to_string(w.limit.count()) +
                                    " s (QM_TEST_CASE_LIMIT)"
                              : "past its limit of " +
                                    std::to_string(seconds(w.caseDeadline - w.caseStart)) + " s";
        const long ran = seconds(now - w.caseStart);
        lock.unlock();
        reportAndEnd(running, ran, why);
    }
}

class CaseListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override {
        Watch& w = watch();
        {
            std::lock_guard lock(w.mutex);
            w.running = std::string(info.test_suite_name()) + "." + info.name();
            w.caseStart = Clock::now();
            w.caseDeadline = w.caseStart + w.limit;
        }
        w.changed.notify_all();
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        Watch& w = watch();
        {
            std::lock_guard lock(w.mutex);
            w.running = std::string("the time after ") + info.test_suite_name() + "." + info.name();
            // Between cases only the process's deadline, if set, still counts.
            w.caseDeadline = Clock::time_point::max();
        }
        w.changed.notify_all();
    }
};

// Unset or empty gives the default, and 0 is passed on to switch the watchdog off. Text such as
// 90s leaves end at the s, so it is reported and the default applies, as for a negative number.
std::chrono::seconds configuredLimit() {
    const char* text = std::getenv("QM_TEST_CASE_LIMIT");
    if (!text || !*text) return CaseWatchdog::kDefaultLimit;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0) {
        std::fprintf(stderr, "QM_TEST_CASE_LIMIT=%s is not a number of seconds; %lld s apply\n",
                     text, static_cast<long long>(CaseWatchdog::kDefaultLimit.count()));
        return CaseWatchdog::kDefaultLimit;
    }
    return std::chrono::seconds(value);
}

} // namespace

// To be called once, before the cases run: a second call would add another listener and another
// thread. GoogleTest takes ownership of the listener.
void CaseWatchdog::install() {
    const auto limit = configuredLimit();
    if (limit.count() == 0) return;
    Watch& w = watch();
    {
        std::lock_guard lock(w.mutex);
        w.limit = limit;
        w.caseStart = Clock::now();
        // The process as a whole only under ctest, whose limit is on the
        // process: a program run by hand may repeat its cases for long.
        if (std::getenv("QM_TEST_CASE_LIMIT")) w.processDeadline = w.caseStart + limit;
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new CaseListener);
    std::thread(watchLoop).detach();
}

// Puts the time after the last case under a limit of its own, counted from this call. The notify
// matters here: after the last OnTestEnd the thread may be waiting with no deadline at all.
void CaseWatchdog::windingDown(std::chrono::seconds limit) {
    Watch& w = watch();
    {
        std::lock_guard lock(w.mutex);
        if (w.limit.count() == 0) return;
        w.running = "the end of the process, after every case";
        w.caseStart = Clock::now();
        w.caseDeadline = w.caseStart + limit;
    }
    w.changed.notify_all();
}

} // namespace qmtest
