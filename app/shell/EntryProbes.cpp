/*
 * Self-tests that print one line per check and return 0 or 1 as an exit status. One runs a
 * file-reading check against ordinary, piped, linked and missing paths under a time limit, so that
 * a blocked read shows up as a failure and does not hang the test. The other compares the account
 * isolation rule with a table of environments.
 */
#include "app/shell/EntryProbes.h"

#include "app/accounts/QmrAccount.h"
#include "app/menus/opening/Handoffs.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/Semaphore.h"
#include "platform/crypto/Digest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace EntryProbes {

namespace {

void line(bool passed, const std::string& label) {
    std::printf("%s%s\n", passed ? "ok   " : "FAIL ", label.c_str());
}

} // namespace

// The check runs on a background queue while the caller waits up to `limit` seconds. After a
// timeout the worker may still be running, so it shares ownership of the box and holds its own
// copies of the function and path; references to this frame would dangle.
void timed(const std::function<bool(const std::string&)>& canRead, const std::string& path,
           const std::string& label, int& failures, double limit) {
    struct Box {
        platform::Semaphore done;
        std::atomic<bool> answer{false};
    };
    auto box = std::make_shared<Box>();
    platform::Dispatch::global(platform::QoS::Default)->async([box, canRead, path] {
        // The answer is stored before the signal, so a waiter that wakes up reads the finished
        // result.
        box->answer = canRead(path);
        box->done.signal();
    });
    const bool passed = box->done.wait(platform::seconds(limit)) && box->answer.load();
    line(passed, label);
    if (!passed) ++failures;
}

// Opening a named pipe for reading normally blocks until a writer appears, and nothing here ever
// writes to it. A check that opened it that way would run into the time limit.
int finderRead() {
    std::error_code ec;
    const fs::path folder = platform::Paths::tempDir() / ("qmr-finder-read-" + platform::crypto::randomUUID());
    fs::create_directories(folder, ec);
    { std::ofstream(folder / "TEST Sample.pdf", std::ios::binary) << "%PDF-1.7"; }
    const fs::path pipe = folder / "TEST pipe";
    const bool piped = ::mkfifo(pipe.c_str(), 0600) == 0;
    fs::create_symlink(pipe, folder / "TEST link to pipe", ec);

    int failures = 0;
    timed(Handoffs::finderCanRead, (folder / "TEST Sample.pdf").string(), "control: an ordinary file reads",
          failures);
    // Without the pipe the main cases cannot run, so this counts as a failure and the probe
    // returns 1.
    if (!piped) {
        std::printf("NOT MEASURED: mkfifo failed\n");
        ++failures;
    } else {
        timed(Handoffs::finderCanRead, pipe.string(), "a named pipe answers at once and goes on to the open path",
              failures);
        timed(Handoffs::finderCanRead, (folder / "TEST link to pipe").string(),
              "a link to a named pipe answers at once", failures);
    }
    timed(Handoffs::finderCanRead, (folder / "missing.pdf").string(), "a missing path goes on to the open path",
          failures);
    fs::remove_all(folder, ec);
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}

int accountIsolation() {
    struct Case {
        std::map<std::string, std::string> environment;
        bool expected;
        const char* label;
    };
    const Case cases[] = {
        {{}, false, "control: an ordinary launch uses the account"},
        {{{"QMR_TEST", "1"}}, true, "decoy: a harness launch is kept off the account"},
        {{{"QMR_TEST", "yes"}}, true, "decoy: any QMR_TEST value counts, as in qmrTestLaunch()"},
        {{{"QMR_TEST", "1"}, {"QMR_TEST_ACCOUNT", "1"}}, false, "control: a test that asks for the account gets it"},
        {{{"QMR_TEST", "1"}, {"QMR_TEST_ACCOUNT", "yes"}}, true, "decoy: only QMR_TEST_ACCOUNT=1 opts in"},
        {{{"QMR_TEST", ""}, {"QMR_TEST_ACCOUNT", "0"}}, false, "control: an empty QMR_TEST is not a harness launch"},
    };
    bool allPassed = true;
    for (const Case& c : cases) {
        const bool passed = QmrAccount::isolated(c.environment) == c.expected;
        line(passed, c.label);
        allPassed = allPassed && passed;
    }
    // The counts in this text are fixed: three cases expect true and three false. Adding a case
    // means changing them by hand.
    std::printf(allPassed ? "account-isolation selftest OK (3 decoys, 3 controls)\n"
                          : "account-isolation selftest FAILED\n");
    std::fflush(stdout);
    return allPassed ? 0 : 1;
}

} // namespace EntryProbes
