/*
 * Checks how a start-up mode is chosen from the command line. A small table of modes is matched
 * against argument lists, and each mode that runs notes its flag and the argument it was given in
 * a shared list. That list is cleared before every case, so it shows which single row ran, while
 * the returned status shows what the caller gets. The table built into the application is only
 * checked for one row.
 */
#include "app/shell/LaunchModes.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

namespace {
std::vector<std::string> ran;

// Builds a row whose action records the call, such as "--permission-shot(step2)", and returns the
// given status. The parentheses are empty when no following argument was passed on.
LaunchMode mode(std::string flag, LaunchMode::Follow follow, int status) {
    return {flag, follow, [flag, status](const auto&, const std::string& next) {
                ran.push_back(flag + "(" + next + ")");
                return status;
            }};
}
} // namespace

TEST(LaunchModes, FirstRowOfTheTableWinsAndFollowingArgumentsDecide) {
    auto dir = qmtest::makeScratchDir("modes").string();
    std::vector<LaunchMode> table = {
        mode("--night-selftest", LaunchMode::Follow::None, 6),
        mode("--permission-windowshot", LaunchMode::Follow::Dir, 24),
        mode("--selftest-pair-v2", LaunchMode::Follow::AnyOrEmpty, 23),
        mode("--permission-shot", LaunchMode::Follow::Optional, 36),
        mode("--selftest-notice", LaunchMode::Follow::None, 27),
    };
    struct Case {
        std::vector<std::string> args;
        std::optional<int> status;
        std::string ran;
    };
    const Case cases[] = {
        {{"q", "--selftest-notice", "--night-selftest"}, 6, "--night-selftest()"},
        {{"q", "--permission-windowshot"}, 27, ""}, // passed over (no DIR), nothing else present
        {{"q", "--permission-windowshot", "/no/such/dir", "--selftest-notice"}, 27, "--selftest-notice()"},
        {{"q", "--permission-windowshot", dir}, 24, "--permission-windowshot(" + dir + ")"},
        {{"q", "--selftest-pair-v2"}, 23, "--selftest-pair-v2()"},
        {{"q", "--selftest-pair-v2", "--x"}, 23, "--selftest-pair-v2(--x)"},
        {{"q", "--permission-shot", "--dark"}, 36, "--permission-shot()"},
        {{"q", "--permission-shot", "step2"}, 36, "--permission-shot(step2)"},
        {{"q", "--Night-selftest", "-night-selftest"}, std::nullopt, ""},
        {{"q"}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        ran.clear();
        auto args = c.args;
        // Adds a later mode for the case expecting 27 with nothing named as run: reaching it
        // proves that the row lacking its directory was passed over and the search went on.
        if (c.status == 27 && c.ran.empty()) args.push_back("--selftest-notice");
        auto status = runFirstLaunchMode(table, args);
        EXPECT_EQ(status, c.status) << args[1];
        if (!c.ran.empty()) {
            ASSERT_EQ(ran.size(), 1u) << args[1];
            EXPECT_EQ(ran[0], c.ran);
        }
    }
}

TEST(LaunchModes, DashScanSkipsArgumentZero) {
    EXPECT_FALSE(hasDashArgument({"--quillmar"}));
    // A single dash does not count; two are needed.
    EXPECT_FALSE(hasDashArgument({"q", "file.pdf", "-x"}));
    EXPECT_TRUE(hasDashArgument({"q", "file.pdf", "--anything"}));
    EXPECT_FALSE(hasDashArgument({}));
}

TEST(LaunchModes, TheApplicationTableHoldsTheConfigSelftest) {
    const auto& table = launchModeTable();
    ASSERT_FALSE(table.empty());
    EXPECT_TRUE(std::any_of(table.begin(), table.end(),
                            [](const LaunchMode& m) { return m.flag == "--selftest-config-atomic"; }));
}
