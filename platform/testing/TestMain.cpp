// The main of every test executable: a private home folder first, then the tests.
#include "platform/Dispatch.h"
#include "platform/testing/CaseWatchdog.h"
#include "platform/testing/TestHome.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <execinfo.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// The status of a process that aborted while it ended.
constexpr int kAbortedWhileEnding = 3;

// Once every test has run, an abort while the process winds down is a fault
// of what the tests left running (a thread, a toolkit object, a server): it
// is reported with where it came from, and the test fails even when every
// case passed.
void abortedAfterTheVerdict(int) {
    static const char note[] =
        "test process: aborted while ending, after its verdict (the test fails); where:\n";
    if (::write(STDERR_FILENO, note, sizeof note - 1) < 0) _exit(kAbortedWhileEnding);
    void* frames[48];
    backtrace_symbols_fd(frames, backtrace(frames, 48), STDERR_FILENO);
    _exit(kAbortedWhileEnding);
}

// A case that faults (a bad pointer, a bus error) names itself and where it
// faulted before the process ends by the same signal, so the runner still
// reports the crash.
void crashedInACase(int signal) {
    const char* name = signal == SIGSEGV ? "SIGSEGV" : signal == SIGBUS ? "SIGBUS"
                     : signal == SIGFPE  ? "SIGFPE"  : "SIGILL";
    auto say = [](const char* text) {
        if (::write(STDERR_FILENO, text, std::strlen(text)) < 0) return;
    };
    say("test process: ");
    say(name);
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
        say(" in ");
        say(test->test_suite_name());
        say(".");
        say(test->name());
    }
    say("; where:\n");
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

int main(int argc, char** argv) {
    qmtest::installTestHome();
    ::testing::InitGoogleMock(&argc, argv);
    qmtest::CaseWatchdog::install();
    void* warm[1];
    backtrace(warm, 1); // loads the unwinder now rather than inside a handler
    // Set before any library may chain its own handler to these.
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(signal, crashedInACase);
    int status = RUN_ALL_TESTS();
    std::fflush(stdout); // the verdict shows even when the end goes wrong
    qmtest::CaseWatchdog::windingDown(std::chrono::seconds(60));
    std::signal(SIGABRT, abortedAfterTheVerdict);
    // Background jobs of the last test (a page scan, a thumbnail) must not
    // still be inside a library while the process ends.
    platform::Dispatch::stopBackgroundWork(std::chrono::seconds(10));
    // End as the application does, without static destructors: web views,
    // windows and servers held by singletons would be torn down in an order
    // nobody chose while the toolkit's and the web engine's own threads
    // still run.
    qmtest::removeTestFolders();
    std::fflush(nullptr);
    std::_Exit(status);
}
