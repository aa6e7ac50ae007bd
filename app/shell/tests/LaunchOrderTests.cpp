#include "app/shell/LaunchModes.h"

#include <gtest/gtest.h>

#include <map>

// The launch modes in the order they are tried. The capture gate sits
// between the pairing self-test and the first screenshot mode; the capture
// settings self-test, the permission readout and the focus-guard pair run earlier in the start-up and
// are not rows of the table.
TEST(LaunchOrder, TheApplicationTableKeepsTheFixedRowOrder) {
    const std::map<std::string, double> order = {
        {"--selftest-capture-settings", 1}, {"--permission-check", 2},
        {"--selftest-focus-guard", 3}, {"--selftest-focus-guard-decoy", 4},
        {"--permission-lint", 5}, {"--night-selftest", 6}, {"--compress-run", 7},
        {"--compress-capture", 8}, {"--selftest-finder-extension-state", 9},
        {"--finder-url-selftest", 10}, {"--selftest-signin", 11}, {"--selftest-live-work", 12},
        {"--headless-update", 12.5}, {"--selftest-update-experience", 12.6},
        {"--selftest-share-watch", 13}, {"--selftest-share-open", 14}, {"--selftest-finder-read", 15},
        {"--selftest-config-atomic", 16}, {"--selftest-score-ask", 17}, {"--selftest-theme-audit", 18},
        {"--selftest-close-menu", 19}, {"--selftest-account-isolation", 20},
        {"--selftest-bridge-owner", 21}, {"--selftest-update-experience", 22},
        {"--selftest-pair-v2", 23}, {"(capture gate)", 23.5}, {"--permission-windowshot", 24},
        {"--selftest-menu-kit", 25}, {"--shot-menu-kit", 26}, {"--selftest-notice", 27},
        {"--notice-shot", 28}, {"--selftest-vault", 29}, {"--reconnect-selftest", 30},
        {"--reconnect-windowshot", 31}, {"--selftest-identity", 32}, {"--selftest-signed-name", 33},
        {"--selftest-engine-scheme", 34}, {"--selftest-tab-restore", 35}, {"--permission-shot", 36},
        {"--welcome-shot", 37}, {"--share-watch-probe", 38},
    };
    double last = 0;
    std::string lastName;
    int gates = 0;
    for (const LaunchMode& row : launchModeTable()) {
        std::string name = row.checkpoint ? "(capture gate)" : row.flag;
        gates += row.checkpoint ? 1 : 0;
        auto it = order.find(name);
        ASSERT_NE(it, order.end()) << name << " is no launch mode";
        EXPECT_GT(it->second, last) << name << " comes after " << lastName;
        EXPECT_GE(it->second, 5) << name << " belongs to the start-up's own steps, not the table";
        last = it->second;
        lastName = name;
    }
    EXPECT_EQ(gates, 1);
}
