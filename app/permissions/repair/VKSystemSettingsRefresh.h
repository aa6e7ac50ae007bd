#pragma once
// Opening a pane's settings panel so that it really shows that panel, and the
// little identity repair that goes with it.
//
// A settings window that is already open does not always move to another panel
// when asked, and one started before this program's identity changed (a move,
// a new build in another place) may show a stale list. So before the wizard
// opens a pane link it may quit the settings program it started earlier and
// open the link into a fresh one. Only settings processes this program started
// are ever quit (VKSettingsProcess); one the person opened is left alone and
// simply switches panel when started again.
#include "app/permissions/model/VKPermission.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace VKSystemSettingsRefresh {

// The settings program's processes are found by this name (the program that
// VKSettingsProcess starts).
const std::string &bundleID();

// ---- identity epoch ("VKSystemSettingsRefresh.identityEpoch." + slug in vkStore,
// seconds since 1970) ----

// Stores `at` when the stored epoch is missing or earlier; else leaves it.
void recordIdentityChange(const std::string &slug, double at);
// The stored epoch when above 0.
std::optional<double> epoch(const std::string &slug);

// One running settings process: its id and when it started (seconds since
// 1970, from /proc/PID/stat; none when unreadable, which counts as the
// distant past).
struct Instance {
    std::int32_t pid = 0;
    std::optional<double> launchedAt;
};
// When a process started (seconds since 1970); none when unreadable.
std::optional<double> processStartTime(std::int32_t pid);
// This user's running processes of `name`, oldest first: the settings
// program's by its program name; any other identifier's by the VK_BUNDLE_ID
// our launcher puts in a program's environment (/proc/PID/environ). Any
// thread.
std::vector<Instance> runningInstances(const std::string &name);
std::vector<Instance> runningInstances();
// Tests: replaces the listing (empty: the real one).
extern std::function<std::vector<Instance>(const std::string &)> instancesForTesting;

// The quit rule: a legacy identity declared, an epoch known, the settings
// program running, and its start unknown or strictly before the epoch.
bool shouldQuit(bool legacyDeclared, std::optional<double> epoch, bool settingsRunning,
                std::optional<double> settingsLaunchedAt);
// True when the product declares a legacy identity, an epoch is recorded for
// its slug, and the earliest running settings process started before it.
bool wouldQuitNow(const VKWizardProduct &product);
// At least one settings process runs.
bool settingsRunning();

// The wizard's way to open a pane link; main thread. Quits the settings
// program first (off the main thread, then 0.4 s later opens the link) when
// it started before the identity epoch or shows another panel; otherwise opens
// at once. `then` runs after the link was opened.
void open(const std::string &link, const VKWizardProduct &product, std::function<void()> then);
// Opens a pane link's panel; VKPermissionProbes::openPane unless tests replace it.
extern std::function<bool(const std::string &)> openLinkHook;

// When the kit last quit and reopened the settings program because this
// program's identity changed (seconds since 1970).
struct Status {
    std::optional<double> restartedAt;
    // Called on the main thread after restartedAt changes.
    std::function<void()> onChange;
    static Status &shared();
};

// ---- the quit and the relaunch rule (VKSystemSettingsQuit.cpp) ----

enum class QuitResult { notRunning, quit, forced, failed };
// "notRunning", "quit", "forced", "failed".
std::string rawValue(QuitResult result);
// Exact texts only (letter case counts).
std::optional<QuitResult> quitResult(const std::string &raw);

// Quits the running processes of `bundleID` that this program started (and,
// when `launchedBefore` is given, that started before it): TERM, wait up to
// `grace`, KILL the ones left, wait up to `grace` again. Blocks for at most
// twice the grace plus one poll step: never on the main thread.
QuitResult quit(const std::string &bundleID, std::optional<double> launchedBefore,
                double grace = 2.5);
// Whether a running settings program must be restarted to show `target`.
bool shouldRelaunchForPane(bool settingsRunning, const std::optional<std::string> &lastOpened,
                           const std::string &target);
// The last link `open` opened in this process; main thread only.
extern std::optional<std::string> lastOpenedPane;

} // namespace VKSystemSettingsRefresh
