#pragma once
// The update experience's self-test: whether the experience is wired into
// the updater as it should be. It runs against the real updater state with
// test readings in place of the live idle time and display state, checks the
// courtesy hold against the in-use snapshot and the silent switch, the idle
// allowances with decoys that must be refused and controls that must be
// accepted, the card's allowance for a new version, and that the menu
// placement puts exactly one Software Update submenu (with its switches) and
// one "Check for Updates…" item into an application menu.
//
// Everything it changes is put back before it returns, on every path: the
// silent switch (its stored value, or its absence), the in-use snapshot, the
// main menu, the add-menu flag and both test readings (cleared).
//
// Main thread only.
#include <functional>
#include <string>
#include <vector>

namespace VKUpdateExperience {

// The failure texts, in order; empty when every check passed.
std::vector<std::string> selftest();

// Prints "FAIL " + text for each failure, then the summary line, and answers
// the exit status: 1 after any failure, else 0.
int reportSelftest(const std::vector<std::string> &failures,
                   const std::function<void(const std::string &)> &print);

inline constexpr const char *kSelftestPassed =
    "update experience: every decoy refused, every control accepted";

} // namespace VKUpdateExperience
