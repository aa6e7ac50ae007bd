/*
 * Gives updater tests a known starting state and ways to watch what the updater does. VKUpdate is
 * steered through globals, so UpdateTest sets them before a test and detaches its hooks
 * afterwards; a derived fixture calls the base SetUp first and then overrides what it needs. The
 * hooks write into a shared UpdateRecorder under its mutex. Work posted to the main queue runs
 * only when the ManualDispatcher is driven, which logText and runCheckServingMain do before they
 * return.
 */
#pragma once
// Shared set-up of the updater tests: a manual dispatcher, an empty switch
// store, a private log file, recorded hooks and a fake install root under the
// test home.
#include "app/update/VKUpdate.h"

#include "platform/FileIO.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qmupdatetest {

namespace fs = std::filesystem;

// Starts argv (program path first) with standard input and output on
// /dev/null; -1 when it cannot be started.
inline pid_t startTestProcess(const std::vector<std::string> &argv) {
    // The pointers borrow from `argv`, which outlives the call. posix_spawn does not change the
    // strings, so the const_cast only satisfies its signature. The list must not be empty, because
    // args[0] is the program. The caller has to reap the child.
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// How many times `needle` stands in `text` (overlapping ones too).
inline int occurrencesIn(const std::string &text, const std::string &needle) {
    int count = 0;
    // Moving on by one character and not by the needle's length is what counts overlaps: "aa"
    // stands twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// SetUp removes each of these from the stored defaults. A key missing here would carry its value
// from one test into the next.
inline const char *const kAllUpdateKeys[] = {
    VKUpdate::kAutoCheck,        VKUpdate::kAutoDownload,    VKUpdate::kAutoInstall,
    VKUpdate::kSilentWhenActive, VKUpdate::kLastCheck,       VKUpdate::kJustUpdatedTo,
    VKUpdate::kJustUpdatedAt,    VKUpdate::kSwapFailVersion, VKUpdate::kSwapFailCount,
};

// What the hooks received, in order.
struct UpdateRecorder {
    // Guards all the lists and the counter: a check can run on a worker thread and call the hooks
    // from there.
    std::mutex mutex;
    std::vector<std::string> statuses;
    std::vector<std::string> pending;
    std::vector<std::string> newer;
    std::vector<std::string> justUpdated;
    // Title first, then message, as presentNotice received them.
    std::vector<std::pair<std::string, std::string>> alerts;
    int policyChanges = 0;
};

// An empty version or build leaves its line out altogether, which gives tests a bundle that lacks
// the value. The ASSERT ends only this function, so the calling test goes on after a failure.
inline void writeBundleInfo(const fs::path &root, const std::string &version,
                            const std::string &build) {
    fs::create_directories(root / "share/quillmar");
    std::string text = "identifier=com.lumevaro.quillmar\nexecutable=quillmar\nname=Quillmar\n";
    if (!version.empty())
        text += "version=" + version + "\n";
    if (!build.empty())
        text += "build=" + build + "\n";
    ASSERT_TRUE(platform::FileIO::writeAtomic(root / "share/quillmar/bundle.info", text).ok);
}

class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        // Earlier tests may have stored switches or counters; without them each test starts from
        // the defaults.
        for (const char *key : kAllUpdateKeys)
            VKUpdate::defaults().remove(key);
        VKUpdate::resetPendingForTesting();
        VKUpdate::stopForTesting();
        scratch = qmtest::makeScratchDir("update");
        VKUpdate::setLogPath(scratch / "logs/updater.log");
        // The updater installs only into a copy under /opt or ~/.local/opt, so the fake root has
        // to lie in the test home's .local/opt to be accepted.
        root = qmtest::testHome() / ".local/opt/quillmar";
        fs::remove_all(root);
        writeBundleInfo(root, "1.2", "100");
        VKUpdate::targetBundlePath = root;
        // Only a placeholder; tests that wait for a real process replace it.
        VKUpdate::targetPID = 4242;
        VKUpdate::runningVersionForTesting.reset();
        VKUpdate::appKey = "quillmar";
        VKUpdate::feedBase = "https://share.quillmar.test/f";
        VKUpdate::feedTimeout = 20;
        VKUpdate::confirmWait = 300;
        VKUpdate::osReleasePath = scratch / "os-release";
        record = std::make_shared<UpdateRecorder>();
        // The hooks capture this copy and not `this`, so a late call still finds a living
        // recorder.
        auto r = record;
        VKUpdate::onStatus = [r](const std::string &s) { lockPush(r, r->statuses, s); };
        VKUpdate::onPendingUpdate = [r](const std::string &v) { lockPush(r, r->pending, v); };
        VKUpdate::onNewerBuildInstalled = [r](const std::string &v) { lockPush(r, r->newer, v); };
        VKUpdate::onJustUpdated = [r](const std::string &v) { lockPush(r, r->justUpdated, v); };
        VKUpdate::onPolicyChanged = [r] {
            std::lock_guard lock(r->mutex);
            ++r->policyChanges;
        };
        VKUpdate::presentNotice = [r](const std::string &title, const std::string &message) {
            std::lock_guard lock(r->mutex);
            r->alerts.emplace_back(title, message);
        };
        VKUpdate::presentConfirm = nullptr;
        VKUpdate::autoEnabled = [] { return VKUpdate::autoCheck(); };
        // This hook and the two below report nothing that would hold an install back, so a test
        // has to set up an obstacle itself.
        VKUpdate::setMustNotInstallNow([] { return false; });
        VKUpdate::courtesyHolds = [] { return false; };
        VKUpdate::armLiveWorkRetry = [] {};
        // Neither downloading nor swapping has a default here; a test that gets that far supplies
        // its own function.
        VKUpdate::downloadAndVerify = nullptr;
        VKUpdate::swapAndRelaunch = nullptr;
    }

    void TearDown() override {
        // Drained first, while the fixture and its hooks still exist, so that nothing left in the
        // queue runs against the next test.
        dispatcher->runUntilIdle();
        VKUpdate::stopForTesting();
        VKUpdate::targetBundlePath.reset();
        VKUpdate::targetPID.reset();
        VKUpdate::runningVersionForTesting.reset();
        // These hooks become empty functions, not null, so they can still be called between tests
        // without reaching this test's recorder.
        VKUpdate::onStatus = [](const std::string &) {};
        VKUpdate::onPendingUpdate = [](const std::string &) {};
        VKUpdate::onNewerBuildInstalled = [](const std::string &) {};
        VKUpdate::onJustUpdated = [](const std::string &) {};
        VKUpdate::onPolicyChanged = [] {};
        VKUpdate::presentNotice = nullptr;
        VKUpdate::presentConfirm = nullptr;
        VKUpdate::downloadAndVerify = nullptr;
        VKUpdate::swapAndRelaunch = nullptr;
        VKUpdate::resetPendingForTesting();
    }

    // `list` must be a member of the recorder behind `r`: that mutex is the one taken, and the
    // shared pointer keeps the list alive during the call.
    static void lockPush(const std::shared_ptr<UpdateRecorder> &r, std::vector<std::string> &list,
                         const std::string &value) {
        std::lock_guard lock(r->mutex);
        list.push_back(value);
    }

    // The updater log as written so far (the log queue drained first).
    std::string logText() {
        dispatcher->runUntilIdle();
        return platform::FileIO::read(VKUpdate::logPath()).value_or("");
    }

    // Runs one check on a thread of its own while this thread serves the
    // main queue, as the application's main thread would.
    void runCheckServingMain(bool interactive) {
        // Read here while the worker writes it, hence atomic. Joining at once could hang, because
        // the check may wait for work that only this thread's dispatcher runs.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            VKUpdate::runCheck(interactive);
            done = true;
        });
        while (!done) {
            dispatcher->runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        worker.join();
        // The worker may have posted work just before it set `done`; this last drain delivers it
        // before the test looks.
        dispatcher->runUntilIdle();
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::shared_ptr<UpdateRecorder> record;
    fs::path scratch;
    fs::path root;
};

} // namespace qmupdatetest
