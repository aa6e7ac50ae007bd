/*
 * Checks how a launch is decided from its arguments: which self-test mode runs, which activation
 * policy results and which demo profile applies. The startup tests pass runStartup a small mode
 * table whose handlers leave a trace, then compare the returned status and policy. They share the
 * global kVersion, which is cleared before a launch so that its content afterwards shows whether
 * the process values were set.
 */
#include "app/support/DemoProfile.h"
#include "app/support/ProcessValues.h"
#include "app/shell/ProgramEntry.h"

#include <gtest/gtest.h>

using platform::ActivationPolicy;

TEST(ProgramEntry, DashArgumentsMakeThePolicyProhibitedAndUnknownOnesFallThrough) {
    std::vector<std::string> ran;
    // The handler records its run and returns 5, so the test can tell a mode that ran from one
    // that was merely recognised.
    std::vector<LaunchMode> table = {
        {"--selftest-x", LaunchMode::Follow::None, [&](const auto&, const auto&) {
             ran.push_back("x");
             return 5;
         }},
    };
    kVersion.clear();
    auto unknown = runStartup({"quillmar", "--no-such-mode"}, table);
    EXPECT_EQ(unknown.modeStatus, std::nullopt);
    EXPECT_EQ(unknown.policy, ActivationPolicy::prohibited);
    EXPECT_FALSE(kVersion.empty()) << "process values are set before the modes";

    // Files never select a mode, even when named like one without the dashes.
    auto files = runStartup({"quillmar", "selftest-x", "/tmp/a.pdf"}, table);
    EXPECT_EQ(files.modeStatus, std::nullopt);
    EXPECT_EQ(files.policy, std::nullopt);
    EXPECT_TRUE(ran.empty());

    // The mode is found although a file name comes before it, and the handler's 5 comes back as
    // the status.
    auto mode = runStartup({"quillmar", "a.pdf", "--selftest-x"}, table);
    EXPECT_EQ(mode.modeStatus, 5);
    EXPECT_EQ(mode.policy, ActivationPolicy::prohibited);
    // The stored arguments are those of the latest launch, program name included.
    EXPECT_EQ(processArguments(), (std::vector<std::string>{"quillmar", "a.pdf", "--selftest-x"}));
}

// A given profile wins over the environment, which wins over the argument: with all three set the
// result is "given", without the first it is "press". A --demo followed by another option, as in
// --demo --dark, takes no name from it and yields "qa".
TEST(ProgramEntry, DemoProfileOrderOfPreference) {
    struct Case {
        std::optional<std::string> given;
        std::vector<std::string> args;
        const char* env;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, {"q", "--demo", "--dark"}, "", "qa"},
        {std::nullopt, {"q", "--dark"}, "", ""},
        {std::nullopt, {"q", "--demo"}, nullptr, "qa"},
        {std::nullopt, {"q", "--demo", "legal"}, nullptr, "legal"},
        {std::nullopt, {"q", "--demo", "legal"}, "press", "press"},
        {std::string("given"), {"q", "--demo", "legal"}, "press", "given"},
        {std::string(""), {"q", "--demo", "legal"}, nullptr, "legal"},
    };
    for (const auto& c : cases) EXPECT_EQ(qmrDemoProfile(c.given, c.args, c.env), c.expected);
}

TEST(ProgramEntry, TheCaptureSettingsSelftestRunsBeforeTheProcessValuesAndTheTable) {
    bool tableRan = false;
    std::vector<LaunchMode> table = {
        {"--selftest-capture-settings", LaunchMode::Follow::None, [&](const auto&, const auto&) {
             tableRan = true;
             return 5;
         }},
    };
    kVersion.clear();
    // The test home holds no settings of its own: nothing to measure.
    auto outcome = runStartup({"quillmar", "--night-selftest", "--selftest-capture-settings"}, table);
    EXPECT_EQ(outcome.modeStatus, 4);
    EXPECT_TRUE(kVersion.empty()) << "no process value is set before this self-test";
    EXPECT_FALSE(tableRan);
}
