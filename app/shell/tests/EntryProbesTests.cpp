/*
 * Runs the launch probes and the permission screenshot's argument parsing without opening a
 * window. The first test passes three small checks to the timed probe and compares the captured
 * output and the failure count, which the probe adds to through a reference. It swaps the
 * process-wide dispatcher for one with real threads and must put the manual one back at the end.
 * The second test is a table of command lines and the request each one parses to, followed by
 * direct calls with longer permission lists.
 */
#include "app/shell/EntryProbes.h"
#include "app/shell/PermissionShot.h"
#include "app/support/ProcessValues.h"
#include "platform/ThreadDispatcher.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

// A check whose call never answers in time fails; the probe goes on at once.
TEST(EntryProbes, ACheckThatHangsFailsAndIsLeftBehind) {
    // Real worker threads, as in the launch mode.
    platform::Dispatch::install(std::make_shared<platform::ThreadDispatcher>());
    // Shared, and captured by value, because the abandoned check can still be polling the flag
    // after the probe has returned.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto hangs = [release](const std::string&) {
        while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    };
    int failures = 0;
    ::testing::internal::CaptureStdout();
    // The check cannot return before the flag is set at the end, so the 0.05 second limit is what
    // ends this call. The next two have 2 seconds and answer at once.
    EntryProbes::timed(hangs, "/p", "a pipe answers at once", failures, 0.05);
    EntryProbes::timed([](const std::string&) { return true; }, "/q", "control", failures, 2.0);
    EntryProbes::timed([](const std::string&) { return false; }, "/r", "refused", failures, 2.0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "FAIL a pipe answers at once\nok   control\nFAIL refused\n");
    EXPECT_EQ(failures, 2);
    // Lets the abandoned worker leave its loop; otherwise it would poll for as long as the process
    // runs.
    release->store(true);
    qmtest::ManualDispatcher::install();
}

TEST(PermissionShot, TheStepAndSchemeComeFromTheArguments) {
    setProcessValues();
    struct Case {
        std::vector<std::string> args;
        std::string step;
        int initial;
        bool dark;
    };
    // Here "done" gives 1, one past the single permission at index 0, and "summary" gives -1,
    // before them all. The unknown "camera" keeps its name as the step but opens at 0.
    const Case cases[] = {
        {{"q", "--permission-shot"}, "findersync", 0, true},
        {{"q", "--permission-shot", "--light"}, "findersync", 0, false},
        {{"q", "--permission-shot", "summary"}, "summary", -1, true},
        {{"q", "--permission-shot", "done", "--light"}, "done", 1, false},
        {{"q", "--permission-shot", "findersync"}, "findersync", 0, true},
        {{"q", "--permission-shot", "camera"}, "camera", 0, true},
    };
    for (const Case& c : cases) {
        PermissionShot::Request r = PermissionShot::parse(c.args);
        EXPECT_EQ(r.step, c.step) << c.args.back();
        EXPECT_EQ(r.initialStep, c.initial) << c.args.back();
        EXPECT_EQ(r.dark, c.dark) << c.args.back();
        EXPECT_EQ(r.title, "Quillmar Permissions");
    }
    // With more permissions, a named one opens at its own index.
    EXPECT_EQ(PermissionShot::initialStep("files", {"findersync", "files", "files"}), 1);
    // "done" is the length of the list, here 2, so it moves along as permissions are added.
    EXPECT_EQ(PermissionShot::initialStep("done", {"findersync", "files"}), 2);
}
