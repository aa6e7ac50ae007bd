#pragma once
// The repair's command line ("--permission-repair-legacy") and the two
// self-tests behind its "--selftest": the repair's (parser, plan, a live stub
// found by identifier and by name) and the identity rules' (records, settle
// times, the settings quit, owned folders, the file chooser line).
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/repair/VKLegacyIdentityRepair.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace VKLegacyIdentityRepair {

inline const std::string cliFlag = "--permission-repair-legacy";

// True once the launch repair started its work in this process.
bool ranThisLaunch();

// The own Screen Recording reading a fresh copy gives for `ids`: false with no
// ids or when one is missing or reads held; none without a reader or an
// answer; true when every one reads off.
std::optional<bool> freshScreenOff(const std::vector<std::string> &ids,
                                   const std::function<VKPermissionWizard::FreshAnswer()> &reader);

// One repair line: the system log, then onDecision on the main queue.
void report(const std::string &line);

// "--permission-repair-legacy" with "--dry-run", "--apply" or "--selftest";
// prints the plan. 0 when it ran (an apply with a FAILED line: 1), 1 for a
// failed self-test, 2 for bad usage or an unconfigured kit. Runs on the
// calling thread.
int runCLI(const std::vector<std::string> &arguments);

// The check callback of the self-tests: whether a check held, and its label.
using CheckFn = std::function<void(bool held, const std::string &label)>;
// The identity rules' self-test; every verdict goes to `check`, the notes come
// back joined with "; ". Blocks for the live arms (a few seconds).
std::string identitySelftest(const CheckFn &check);
// The repair's self-test followed by the identity one; prints one result line
// ("legacy repair selftest OK (...)" or "... FAILED: ..."); true when no check
// failed.
bool selftest();
// Eight random lower-case hex digits that keep one self-test run's stubs and
// folders apart from another's.
std::string selftestRunTag();

// Tests: stands in for discover wherever the launch repair, the command line
// and the self-test call it (empty: the real one).
extern std::function<std::vector<Copy>(const std::vector<std::string> &,
                                       const std::vector<std::string> &, const std::string &,
                                       const std::string &, const std::optional<std::string> &)>
    discoverForTesting;
// The discover the repair uses: discoverForTesting when set.
std::vector<Copy> discoverCopies(const std::vector<std::string> &legacyIDs,
                                 const std::vector<std::string> &displayNames,
                                 const std::string &ownID, const std::string &ownPath,
                                 const std::optional<std::string> &dumpText);

} // namespace VKLegacyIdentityRepair
