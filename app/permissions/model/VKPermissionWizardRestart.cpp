// The background restart: the decision, the relauncher script and the marks
// that carry a relaunch over to the next process.
#include "app/permissions/model/VKDecisionFile.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/SystemLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

// The three hooks may stay unset: no liveWorkHolds reads as no live work, no terminateApp makes
// quitForRestart treat the quit as refused, and no startRelauncher means the script is really
// spawned.
std::function<bool()> VKPermissionWizard::liveWorkHolds;
std::function<bool()> VKPermissionWizard::terminateApp;
std::function<bool(const std::string &)> VKPermissionWizard::startRelauncher;

namespace {

double restartWallNow() {
    return platform::secondsSince1970(platform::Dispatch::clock().wallNow());
}

std::string joinRestartIDs(const std::vector<std::string> &ids) {
    std::string text;
    for (const std::string &id : ids)
        text += (text.empty() ? "" : ",") + id;
    return text;
}

std::string relaunchTriedKey(const std::string &id) {
    return "VKPermWizard.relaunchTried." + id;
}

bool liveWorkHoldsNow() {
    return VKPermissionWizard::liveWorkHolds && VKPermissionWizard::liveWorkHolds();
}

bool launchRelauncher(const std::string &script) {
    if (VKPermissionWizard::startRelauncher)
        return VKPermissionWizard::startRelauncher(script);
    return VKPermissionWizard::startRelauncherProcess(script);
}

// The quit that hands over to the relauncher. When it is refused (live work
// appeared meanwhile, or the shell said no) this process stays: the pending
// mark and the mid-setup mark go, and the relauncher, seeing this process
// still alive after its wait, gives up by itself.
void quitForRestart() {
    // Live work is asked about again because time has passed since restartInBackground checked it.
    // The && order matters: terminateApp is not called at all while live work holds.
    bool quitting = !liveWorkHoldsNow() && VKPermissionWizard::terminateApp &&
                    VKPermissionWizard::terminateApp();
    if (quitting)
        return;
    // Left in place, the pending mark would make a later settle judge a restart that never took
    // place. The entry in the restart log is not touched, so the attempt still counts against the
    // budget.
    VKPermissionWizard::RestartSurvival::clearPending();
    vkStore().remove(VKPermissionWizard::midSetupRelaunchKey);
    VKPermissionWizard::emitDecision("wizard: the quit for the background restart was refused; "
                                     "this copy stays and the relauncher gives up");
}

} // namespace

// The set restarts as a whole or not at all: with a and b outstanding and b opted out, the answer
// is no even though a alone would pass. Nothing outstanding also gives no.
bool VKPermissionWizard::restartEligible(const std::vector<std::string> &outstandingIDs,
                                         const std::set<std::string> &optedOut,
                                         const std::set<std::string> &didNotHold) {
    if (outstandingIDs.empty())
        return false;
    for (const std::string &id : outstandingIDs) {
        if (optedOut.count(id) || didNotHold.count(id))
            return false;
    }
    return true;
}

std::set<std::string> VKPermissionWizard::restartOptedOut() {
    std::set<std::string> ids;
    for (const VKPermission &permission : configuredPermissions()) {
        if (!permission.restartsOnStaleGrant)
            ids.insert(permission.id);
    }
    return ids;
}

// Tries the quiet restart first and falls back to present. True means a restart was begun and
// nothing is presented; false covers a failed, paused or ineligible restart, whether or not
// presentOtherwise showed something.
bool VKPermissionWizard::restartOrPresent(const std::vector<std::string> &outstanding,
                                          const FreshAnswer &fresh, bool presentOtherwise) {
    const double now = restartWallNow();
    const bool early = StaleRestarts::duringLoginSettle();
    const StaleRestarts::Budget budget =
        StaleRestarts::budget(early, static_cast<int>(StaleRestarts::recent(now).size()),
                              static_cast<int>(StaleRestarts::recentEarly(now).size()));

    // An empty fresh answer, no outstanding ids or a spent budget settles it here, with 2 used of
    // 2 already too many. The break in the loop below then also keeps an empty fresh from being
    // dereferenced.
    bool allHeld = fresh.has_value() && !outstanding.empty() && budget.used < budget.limit;
    for (const std::string &id : outstanding) {
        if (!allHeld)
            break;
        auto found = fresh->find(id);
        allHeld = found != fresh->end() && found->second;
    }
    const bool eligible =
        restartEligible(outstanding, restartOptedOut(), RestartSurvival::didNotHold(now));

    if (allHeld && eligible && restartThisProcess) {
        lastPauseLine.reset();
        emitDecision("wizard: quiet restart " + std::to_string(budget.used + 1) + " of " +
                     std::to_string(budget.limit) +
                     (early ? " while the login settles (outside the usual two in ten minutes)"
                            : " in ten minutes") +
                     " for " + joinRestartIDs(outstanding) + " (a fresh copy holds it)");
        // Both records are written before the restart is begun, so the next process finds them:
        // record spends one slot of the budget, and recordPending leaves the ids for settle to
        // judge.
        StaleRestarts::record(now, early);
        RestartSurvival::recordPending(outstanding, early, now);
        if (restartThisProcess())
            return true;
        // Nothing was started: the log entry stays and counts.
        RestartSurvival::clearPending();
    } else if (auto pause = restartPause(outstanding, fresh, now);
               pause && pause != lastPauseLine) {
        // Repeated calls with an unchanged pause log one line; a new due time changes the text and
        // so logs again.
        lastPauseLine = pause;
        emitDecision(*pause);
    }
    if (presentOtherwise)
        present(true);
    return false;
}

bool VKPermissionWizard::restartForUnseen(const std::string &pane) {
    auto id = permissionID(pane);
    if (!id)
        return false;
    emitDecision("wizard: PERMISSION HELD BUT UNSEEN at Allow: a fresh copy holds " + *id +
                 "; restarting instead of showing the system's dialog");
    return restartOrPresent({*id}, std::map<std::string, bool>{{*id, true}}, false);
}

bool VKPermissionWizard::restartForUnseenAccessibility() {
    return restartForUnseen(VKPermissionProbes::Pane::accessibility());
}

// Builds a shell script in stages: wait up to 300 times 0.1 s, about 30 seconds, for pid to go;
// exit if it is still there; then start the program up to 5 times, stopping once some /proc
// entry's exe link points at it. kill -0 sends no signal and only tests that the process exists.
std::string VKPermissionWizard::successorScript(int pid, const std::string &bundlePath,
                                                bool background) {
    const std::string p = std::to_string(pid);
    std::string q;
    // Inside single quotes only the quote itself needs care: it closes the string, adds an escaped
    // quote and opens it again, so /opt/It's becomes '/opt/It'\''s'.
    for (char c : bundlePath)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string program = "'" + q + "/bin/quillmar'";
    return "i=0; while kill -0 " + p +
           " 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; " + "kill -0 " + p +
           " 2>/dev/null && exit 0; sleep 1; n=0; while [ $n -lt 5 ]; do " +
           (background ? "QMR_BACKGROUND_START=1 " : "") + "/usr/bin/setsid -f " + program +
           "; sleep 2; " +
           "for e in /proc/[0-9]*/exe; do [ \"$(readlink \"$e\" 2>/dev/null)\" = " + program +
           " ] && exit 0; done; n=$((n+1)); done";
}

bool VKPermissionWizard::startRelauncherProcess(const std::string &script) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    // Blocked and ignored signals survive exec, so without this the script would inherit whatever
    // this process had masked or ignored.
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A session of its own: the relauncher outlives this process and its
    // terminal.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string shell = "/bin/sh", dashC = "-c", text = script;
    char *argv[] = {shell.data(), dashC.data(), text.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn hands back the error number instead of setting errno, which is why strerror gets
    // failed.
    int failed = posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        platform::SystemLog::write(
            std::string("VKPermissionWizard: could not start the relauncher (") +
            std::strerror(failed) + "); asking instead");
        return false;
    }
    // Reaped when it ends while this process is still here (a refused quit).
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

// The relauncher is started before anything is marked, so a failure leaves no mid-setup mark and
// the caller can ask instead. True means the quit is scheduled, not done: quitForRestart can still
// be refused.
bool VKPermissionWizard::restartInBackground() {
    if (liveWorkHoldsNow()) {
        platform::SystemLog::write("VKPermissionWizard: unsaved work or a run in progress; no "
                                   "background restart, asking instead");
        return false;
    }
    if (!launchRelauncher(
            successorScript(static_cast<int>(::getpid()), platform::Bundle::root().string(), true)))
        return false;
    emitDecision(
        "wizard: PERMISSION HELD BUT UNSEEN: a fresh copy of " + product().name +
        " holds what this one reads as off; restarting in the background instead of asking");
    markMidSetupRelaunch();
    platform::Dispatch::asyncAfter(platform::Dispatch::main(), platform::seconds(0.2),
                                   quitForRestart);
    return true;
}

// Quits at once, with no live-work check and no pending mark, unlike restartInBackground. Only a
// background relaunch sets the mid-setup mark, and a refused quit takes it back.
void VKPermissionWizard::relaunchApp(bool background) {
    if (background)
        markMidSetupRelaunch();
    launchRelauncher(successorScript(static_cast<int>(::getpid()),
                                     platform::Bundle::root().string(), background));
    if (terminateApp && !terminateApp() && background)
        vkStore().remove(midSetupRelaunchKey);
}

bool VKPermissionWizard::relaunchAttempted(const std::string &id) {
    return vkStore().boolValue(relaunchTriedKey(id));
}

void VKPermissionWizard::markRelaunchAttempted(const std::string &id) {
    vkStore().set(relaunchTriedKey(id), true);
}

void VKPermissionWizard::clearRelaunchAttempted(const std::string &id) {
    vkStore().remove(relaunchTriedKey(id));
}

// All four must agree: a denial was seen earlier, it is gone now, the probe still fails, and no
// relaunch was tried yet, which keeps a probe that goes on failing from relaunching over and over.
bool VKPermissionWizard::shouldAutoRelaunch(bool sawDeny, bool denyNow, bool probeOK,
                                            bool alreadyTried) {
    return sawDeny && !denyNow && !probeOK && !alreadyTried;
}

void VKPermissionWizard::markMidSetupRelaunch() {
    vkStore().set(midSetupRelaunchKey, restartWallNow());
}

bool VKPermissionWizard::takeMidSetupRelaunchMark(double now) {
    // Reading removes the mark, so it answers true once at most. A missing mark reads as 0 and
    // fails at > 0; one set at 1000 counts at 1299 but no longer at 1300.
    const double at = vkStore().doubleValue(midSetupRelaunchKey, 0);
    vkStore().remove(midSetupRelaunchKey);
    return at > 0 && now - at < 300;
}
