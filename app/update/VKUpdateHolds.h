#pragma once
// Install holds: the courtesy rule that keeps a background install back while
// somebody is at this computer, the retry that installs a held update once
// nothing holds it any more, install now ("Update Now") and install on quit,
// and the self-tests of the presence and location rules.
//
// The live-work hold is the application's hook (`mustNotInstallNow`); the
// check applies both holds when it has a verified build, and this file owns
// what happens after that. Every install started here claims the pending
// update first (`claimPending`), so of the held retry, install now and
// install on quit only the first one installs it; a swap that does not start
// gives it back.
#include "app/update/VKUpdate.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace VKUpdate {

// ---- The rules ----

enum class HeldRetry { stop, wait, install };
// One retry's decision: stop unless an update is pending and auto install is
// on; else wait while a hold applies; else install.
HeldRetry heldRetry(bool pending, bool autoInstall, bool holds);

// The courtesy rule behind the `courtesyHolds` seam, in order: no hold with
// silent installs on; no hold unless `shouldDeferInstall` says the app is in
// use; else a hold while the idle time (the test presence's, else
// secondsSinceInput()) is below 3600 s with the display held awake
// (displayHeldAwake(), unreadable counts as held) or 900 s without. Any
// thread; the readers run outside the state lock.
bool courtesyRuleHolds();
// Puts (idle seconds, display held awake) in place of the live readings of
// the courtesy rule; none restores them. Any thread.
void setTestPresence(std::optional<std::pair<double, bool>> presence);

// The question behind the `confirmInstall` seam, on the main queue:
// presentConfirm with "A new version is available", "v<version> (<build>) is
// ready. Install it now? The app will relaunch.", "Install and Relaunch" and
// "Later"; unset, the answer is "Later". The check stops waiting after
// confirmWait seconds and closes the cell, so a later yes does nothing.
void askToInstall(const std::string &version, int build, std::shared_ptr<ConfirmAnswer> answer);

// ---- The held retry ----

// Seconds between held retries; settable.
extern double liveWorkRetryInterval;
// Consecutive failed swaps of the held retry after which it stops.
inline constexpr int maxHeldInstallFailures = 3;

// The retry behind the `armLiveWorkRetry` seam: schedules retryHeldInstall on
// the update queue after liveWorkRetryInterval unless one is already
// scheduled. There is never more than one armed retry. Any thread.
void armHeldRetry();
bool isLiveWorkRetryArmed();
// One held retry, on the update queue. Re-arms itself while a hold lasts;
// stops for good when nothing is pending, auto install is off, the copy is
// not in an installable location, or the third swap in a row failed to start
// (the update then stays pending for the next check or the quit).
void retryHeldInstall();

// ---- Installs a person or the quit asks for ----

// "Update Now": installs the pending update at once, relaunching in front,
// whatever holds it; with nothing pending it starts a check the person asked
// for instead. Main thread; the swap starts on the update queue, and one that
// fails to start leaves the update pending.
void installPendingNow();
// Installs a pending update without relaunch while the application quits:
// synchronous, consults neither the holds nor auto install (the quit ends
// the live work anyway). Nothing pending: does nothing, so a second call is
// harmless. Main thread, during termination.
void installPendingOnQuitIfAny();
// Records a preview entry as the pending update (staged path "/dev/null") so
// the ready card can be shown without a download; the swap refuses to
// install it. Nothing in the updater calls it.
void devStagePreview(const std::string &version, std::optional<std::string> notes,
                     std::optional<std::string> notesURL, bool critical);

// ---- Self-tests (failure lines; empty when every fixture passes) ----

// Seven fixtures of the presence rule, through someoneStillThere or `rule`.
std::vector<std::string> courtesySelftest();
std::vector<std::string> courtesySelftest(const std::function<bool(double, bool)> &rule);
// Installable-location fixtures built in a temporary folder that stands for
// the file system (its opt folder for /opt, a home of its own), through
// installsInPlace or `rule` (root, home, opt folder). The read-only decoy is
// left out for the superuser, who can write to any folder.
using LocationRule =
    std::function<bool(const std::string &root, const std::string &home, const std::string &opt)>;
std::vector<std::string> locationSelftest();
std::vector<std::string> locationSelftest(const LocationRule &rule);

// Forgets the armed retry, the failure count and the test presence (tests).
void resetHoldsForTesting();

} // namespace VKUpdate
