#pragma once
// Ends a test process that runs past its limit instead of letting it hang
// until the test runner kills it without a word.
//
// The limit comes from QM_TEST_CASE_LIMIT (seconds), which the CMake
// registration sets a little below the test's ctest TIMEOUT so that the report
// gets out before the runner kills the process. It bounds every case and the
// process as a whole (the runner's limit is on the process). 0 switches the
// watchdog off, for a session in a debugger; unset, kDefaultLimit applies to
// each case alone.
//
// When the limit passes, the watchdog prints the running case's name and a
// backtrace of every thread (through gdb when it is installed and may attach,
// otherwise each thread prints its own stack from a signal handler), marks
// the case failed in GoogleTest's words and ends the process with status 1.
// It runs on a thread of its own, so a main thread stuck in a wait, a lock or
// a nested main loop does not keep it from reporting.
#include <chrono>

namespace qmtest {

class CaseWatchdog {
public:
    static constexpr std::chrono::seconds kDefaultLimit{600};

    // Reads the limit, adds GoogleTest's listener that follows the cases and
    // starts the watchdog's thread. Call once, after GoogleTest is set up.
    static void install();

    // Every case has run: from now on the watchdog reports the process's
    // wind-down (background work finishing, folders being removed), which has
    // `limit` at most, and never beyond the process's own limit.
    static void windingDown(std::chrono::seconds limit);
};

} // namespace qmtest
