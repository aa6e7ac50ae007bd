// Configuration and the launch decision: what this launch learns from the
// previous one, and whether the wizard opens now, later, not at all, or only
// posts the loss notice.
#include "app/permissions/model/VKDecisionFile.h"
#include "app/permissions/repair/VKForcedWindowSwitch.h"
#include "app/permissions/model/VKLossNotice.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionSpecLint.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/model/VKSurvivalCore.h"
#include "app/permissions/repair/VKSystemSettingsRefresh.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/window/ActivationHooks.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern char **environ;

namespace {

// While a settle lasts: the first 15 s are looked at twice a second, after
// that every 5 s.
constexpr double kSettleQuickSpan = 15;
constexpr double kSettleQuickStep = 0.5;
constexpr double kSettleSlowStep = 5;

// Wall time taken through the dispatch clock, so it follows whatever clock the dispatcher runs on.
double launchNow() {
    return platform::secondsSince1970(platform::Dispatch::clock().wallNow());
}

// Two ids "a" and "b" give "a,b"; an empty list gives an empty string.
std::string launchJoined(const std::vector<std::string> &ids) {
    std::string out;
    for (const std::string &id : ids)
        out += (out.empty() ? "" : ",") + id;
    return out;
}

std::string launchJoined(const std::set<std::string> &ids) {
    return launchJoined(std::vector<std::string>(ids.begin(), ids.end()));
}

// A permission without a probe counts as not held.
bool launchReads(const VKPermission &permission) {
    return permission.probe && permission.probe();
}

// Probes every permission anew on each call, so two calls in one pass can differ if a switch is
// flipped between them.
std::vector<std::string> launchHeldIDs() {
    std::vector<std::string> held;
    for (const VKPermission &permission : VKPermissionWizard::configuredPermissions())
        if (launchReads(permission))
            held.push_back(permission.id);
    return held;
}

// Has to stay equal to the key skipKey builds, or skips cleared at launch would still be found by
// skippedIDs.
std::string launchSkipKey() {
    return "VKPermissionWizard.skipped." + VKPermissionWizard::product().slug;
}

// Nothing at all means no usable list was stored, which prior() can tell from a stored empty list.
std::optional<std::vector<std::string>> launchMirror() {
    auto stored = vkStore().get(VKPermissionState::heldOnceMirrorKey());
    if (!stored || !stored->is_array())
        return std::nullopt;
    std::vector<std::string> ids;
    for (const auto &entry : *stored)
        if (entry.is_string())
            ids.push_back(entry.get<std::string>());
    return ids;
}

// The kernel ends this name with a newline, which has to go before the comparison with "systemd".
// An unreadable entry gives an empty name.
std::string launchParentCommand(int parentPID) {
    auto comm = platform::FileIO::read("/proc/" + std::to_string(parentPID) + "/comm");
    std::string name = comm.value_or("");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return name;
}

// Splits at the first "=", so "A=b=c" gives "A" and "b=c". Entries without "=" are dropped, and
// the first of two equal names wins.
std::map<std::string, std::string> launchEnvironment() {
    std::map<std::string, std::string> out;
    for (char **entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        if (equals != std::string::npos)
            out.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return out;
}

// Declared ahead because decide() schedules it, while its body further down uses the settle rules
// defined in between.
void launchDecideAndPresent(std::optional<double> settleUntil, double settleStarted);

} // namespace

// Runs before the other launch calls: it fills the catalogue and works out what the previous
// launch held. The order inside matters, since the old record has to be read before this launch
// writes its own.
void VKPermissionWizard::configure(VKWizardProduct product, std::optional<VKWizardBrand> brand,
                                   std::vector<VKPermission> permissions, bool writeState) {
    // Checked before the list is moved into the catalogue on the next line.
    const auto findings = VKPermissionSpecLint::check(permissions);
    setCatalogue(std::move(product), std::move(brand), std::move(permissions));

    if (!findings.empty()) {
        std::string text = "PermissionWizard spec findings:\n";
        // Findings go to standard error and stop nothing. The first one gets no leading newline
        // because the heading already ends with one.
        for (std::size_t i = 0; i < findings.size(); ++i) {
            const auto &finding = findings[i];
            text += (i ? "\n" : "") + std::string("  [") + finding.permissionID + "] " +
                    finding.rule + ": " + finding.detail;
        }
        text += "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
    }

    // What the previous launch left: the record, the held-once mirror and
    // whether an installed copy ran before.
    auto launched = vkStore().get(VKPermissionState::launchedBeforeKey());
    // Only a stored true counts; a missing value or one of another type means no earlier launch.
    const bool launchedBefore = launched && launched->is_boolean() && launched->get<bool>();
    // Read here, ahead of the write near the end, which would replace what the previous launch
    // left.
    const std::optional<std::string> recordData =
        platform::FileIO::read(VKPermissionState::fileURL());
    const std::string &identifier = platform::Bundle::identifier();
    const std::optional<std::string> ownBundleID =
        identifier.empty() ? std::nullopt : std::optional<std::string>(identifier);
    VKSurvivalCore::IDSet declared;
    for (const VKPermission &permission : configuredPermissions())
        declared.insert(permission.id);
    const VKSurvivalCore::Prior prior =
        VKSurvivalCore::prior(recordData, ownBundleID, VKPermissionState::ownTeamID(),
                              launchedBefore, declared, launchMirror());
    // The settle rule and the quiet check later compare the outstanding ids with this set.
    priorGranted = prior.decision;
    VKPermissionState::storedHeldOnce = prior.stored;
    priorRecordReason = prior.reason;

    // A command-line question only reads: it sets no launch mark, notes no change of identity and
    // writes no record.
    const bool question = isCLIQuestion();
    if (!question &&
        VKPermissionState::processWriterKind(true) == VKSurvivalCore::WriterKind::installed)
        vkStore().set(VKPermissionState::launchedBeforeKey(), true);

    // Also has to come before the write below, after which the record would carry this copy's own
    // identity.
    priorRecordWriter = VKPermissionState::recordWrittenByOtherIdentity();

    // Leaves out the identity note and the record, but the launch mark above has already been set.
    if (!writeState) {
        VKActHook::startIfTestMac();
        return;
    }
    if (priorRecordWriter && !question) {
        // If the start time of the process cannot be read, the present moment stands in for it.
        auto launchedAt =
            VKSystemSettingsRefresh::processStartTime(static_cast<std::int32_t>(::getpid()));
        VKSystemSettingsRefresh::recordIdentityChange(VKPermissionWizard::product().slug,
                                                      launchedAt.value_or(launchNow()));
    }
    if (!question)
        VKPermissionState::write(configuredPermissions(), skippedIDs());
    VKActHook::startIfTestMac();
}

// The click handler goes in before the decision, so it is there when a loss notice is posted.
void VKPermissionWizard::checkQuietly(double settle) {
    VKLossNotice::installClickHandlerIfNone();
    decide(settle, true);
}

void VKPermissionWizard::presentIfNeeded(double settle) {
    decide(settle, false);
}

// Works only on its arguments, so each case can be tried without starting a process. The override
// variable counts only when its value is exactly "1".
bool VKPermissionWizard::launchedAsApp(int parentPID, const std::string &parentCommand, int ownPID,
                                       const std::map<std::string, std::string> &environment) {
    auto any = environment.find("VK_WIZARD_ANY_LAUNCH");
    if (any != environment.end() && any->second == "1")
        return true;
    // Started by the session: the init process, the user's service manager
    // (which also adopts what the desktop starts), or the desktop's launcher,
    // which names the pid it started.
    if (parentPID == 1 || parentCommand == "systemd")
        return true;
    auto launcher = environment.find("GIO_LAUNCHED_DESKTOP_FILE_PID");
    // The variable is inherited, so its presence proves nothing. If the desktop started 4100 and
    // that process started 4200, the child still sees "4100", which is not its own pid.
    return launcher != environment.end() && ownPID > 0 &&
           launcher->second == std::to_string(ownPID);
}

bool VKPermissionWizard::launchedAsApp(int parentPID, const std::string &parentCommand, int ownPID,
                                       const std::map<std::string, std::string> &environment,
                                       VKSurvivalCore::WriterKind copy) {
    // Looked at here as well, because the test for a build copy below would say no before the
    // other overload could see the override.
    auto any = environment.find("VK_WIZARD_ANY_LAUNCH");
    if (any != environment.end() && any->second == "1")
        return true;
    return copy != VKSurvivalCore::WriterKind::buildCopy &&
           launchedAsApp(parentPID, parentCommand, ownPID, environment);
}

bool VKPermissionWizard::launchedAsApp() {
    const int parent = static_cast<int>(::getppid());
    return launchedAsApp(parent, launchParentCommand(parent), static_cast<int>(::getpid()),
                         launchEnvironment(), VKPermissionState::processWriterKind(true));
}

// Decides in two stages: first whether this process may speak for the app at all, then, after the
// delay, what is outstanding. When the first stage says no, it logs why and schedules nothing.
void VKPermissionWizard::decide(double settle, bool quiet) {
    if (!launchedAsApp()) {
        const int parent = static_cast<int>(::getppid());
        // Told apart only for the sake of the log line; both branches end without opening
        // anything.
        if (VKPermissionState::processWriterKind(true) == VKSurvivalCore::WriterKind::buildCopy) {
            emitDecision("wizard: not opened: this copy runs from a build folder (" +
                         platform::Bundle::root().string() +
                         "), a development copy that asks for no permission, not the installed " +
                         product().name);
            return;
        }
        emitDecision(
            "wizard: not opened: this copy was not started as an app (parent pid " +
            std::to_string(parent) + ", " + platform::Bundle::executablePath().filename().string() +
            "), so this computer answers its permission checks for whatever started it, not " +
            product().name);
        return;
    }
    // Even a delay of zero goes through the main queue, so the caller returns before any probe is
    // read for the decision. A negative delay counts as zero.
    platform::Dispatch::asyncAfter(
        platform::Dispatch::main(), platform::seconds(std::max(0.0, settle)), [quiet] {
            quietMode = quiet;
            const double now = launchNow();
            // The deadline is counted from when this block runs, not from the call to decide(), so
            // the first delay does not use up settling time.
            const double window = settleWindow(VKSurvivalCore::secondsSinceLogin(now),
                                               VKPermissionProbes::uptimeSeconds());
            launchDecideAndPresent(now + window, now);
        });
}

// Picks how long lost grants may take to come back; shortly after a login the wait is the longer
// of the two settings.
double VKPermissionWizard::settleWindow(std::optional<double> sinceLogin, double uptime) {
    // An unknown login counts as a fresh one.
    const double elapsed = std::min(sinceLogin.value_or(0), uptime);
    if (elapsed < loginUptimeSeconds)
        return std::max(regrantSettleSeconds, loginSettleSeconds);
    return regrantSettleSeconds;
}

double VKPermissionWizard::settleWindow(double uptime) {
    return settleWindow(uptime, uptime);
}

// Takes seconds since settling began: 14.9 gives 0.5 and 15 already gives 5.
double VKPermissionWizard::settleRecheckDelay(double elapsed) {
    return elapsed < kSettleQuickSpan ? kSettleQuickStep : kSettleSlowStep;
}

// Waiting helps only if every outstanding id was held before. With "a" and "b" off and only "a"
// held last time, the answer is no, because "b" will not come back by itself.
bool VKPermissionWizard::shouldSettleBeforePresenting(
    const std::vector<std::string> &outstandingIDs,
    const std::set<std::string> &previouslyGranted) {
    // Needed because all_of is true for an empty list.
    if (outstandingIDs.empty())
        return false;
    return std::all_of(outstandingIDs.begin(), outstandingIDs.end(),
                       [&](const std::string &id) { return previouslyGranted.count(id) > 0; });
}

namespace {

// One pass of the launch decision on the main queue. While grants settle it schedules itself
// again, and each pass starts over with fresh probes, so a permission that comes back simply drops
// out. The deadline and start time are handed on unchanged, so repeated passes do not stretch the
// window.
void launchDecideAndPresent(std::optional<double> settleUntil, double settleStarted) {
    using W = VKPermissionWizard;
    // The catalogue is copied: the steps below write the record.
    const std::vector<VKPermission> permissions = W::configuredPermissions();

    // 1. A skipped permission that reads held now is skipped no more.
    const std::set<std::string> skipped = W::skippedIDs();
    std::set<std::string> granted;
    for (const VKPermission &permission : permissions)
        if (launchReads(permission))
            granted.insert(permission.id);
    const std::set<std::string> remaining = W::skipsSurvivingGrants(skipped, granted);
    std::set<std::string> cleared;
    for (const std::string &id : skipped)
        if (!remaining.count(id))
            cleared.insert(id);
    // The store is touched only when a skip really went away. This sets the stored skips directly;
    // the record follows in step 6 if nothing is left outstanding.
    if (!cleared.empty()) {
        vkStore().set(launchSkipKey(),
                      nlohmann::json(std::vector<std::string>(remaining.begin(), remaining.end())));
        W::emitDecision("wizard: granted since it was skipped, so the skip is cleared: " +
                        launchJoined(cleared));
    }

    // 2. Held again: a restart's failures are forgiven.
    W::RestartSurvival::forgive(launchHeldIDs());

    // 3. Outstanding: off and not skipped, or off with its switch on (a
    // switch that is on but does not work is outstanding even when skipped).
    std::vector<std::string> outstanding;
    for (const VKPermission &permission : permissions) {
        if (launchReads(permission))
            continue;
        // The switch is looked at only for permissions that read off. A skipped one with its
        // switch off stays skipped; with its switch on it becomes outstanding.
        const bool switchOn = permission.checkboxProbe && permission.checkboxProbe();
        if (!remaining.count(permission.id) || switchOn)
            outstanding.push_back(permission.id);
    }

    // 4. A loss that reads held again is over.
    VKLossNotice::clear(launchHeldIDs());

    // 5. A quiet check speaks only of losses; a permission never held here
    // waits for a person.
    if (W::quietMode) {
        std::set<std::string> optional;
        for (const VKPermission &permission : permissions)
            if (permission.isOptional)
                optional.insert(permission.id);
        // A match on wording: the reason comes from VKSurvivalCore, and changing that phrase there
        // would silently turn this test off.
        const bool identityChanged =
            W::priorRecordReason.find("another identity") != std::string::npos;
        const std::vector<std::string> lost =
            VKLossNotice::quietLossIDs(outstanding, optional, W::priorGranted, identityChanged);
        std::vector<std::string> neverHeld;
        for (const std::string &id : outstanding)
            if (std::find(lost.begin(), lost.end(), id) == lost.end())
                neverHeld.push_back(id);
        if (!neverHeld.empty())
            W::emitDecision("wizard: quiet check: " + launchJoined(neverHeld) +
                            " never held here; setup waits for a person's open (no notice)");
        // Narrowed to the losses alone. If none remain, the quiet check ends in step 6 as though
        // nothing were outstanding.
        outstanding = lost;
    }

    // 6. Nothing outstanding.
    if (outstanding.empty()) {
        W::RestartSurvival::settle({}, launchNow());
        // The line names the whole catalogue, held and skipped alike, so it does not tell which is
        // which.
        std::vector<std::string> all;
        for (const VKPermission &permission : permissions)
            all.push_back(permission.id);
        W::emitDecision("wizard: not needed (granted or skipped: " + launchJoined(all) + ")");
        // Uses the skips that survived step 1, so the record agrees with what was just stored.
        VKPermissionState::write(permissions, remaining);
        return;
    }

    // 7. The stored record was written by another identity.
    if (W::priorRecordWriter && settleUntil) {
        const std::string &identifier = platform::Bundle::identifier();
        W::emitDecision("wizard: first launch as " +
                        (identifier.empty() ? std::string("?") : identifier) +
                        " (the record was written by " + *W::priorRecordWriter + "); " +
                        launchJoined(outstanding) + " not held by this id, asking now");
    }

    // 8. A grant held last run gets time to come back.
    const double now = launchNow();
    // Presenting waits only while both tests hold. Since the later looks are 5 s apart, one made 1
    // s before the deadline is followed by the next about 4 s after it, and that one goes on to
    // step 9.
    if (settleUntil && now < *settleUntil &&
        W::shouldSettleBeforePresenting(outstanding, W::priorGranted)) {
        W::emitDecision("wizard: settling, " + launchJoined(outstanding) +
                        " read false but were held last run");
        // Measured from the start of settling: 3 s in, the next look is 0.5 s away; 16 s in, it is
        // 5 s away.
        const double delay = W::settleRecheckDelay(now - settleStarted);
        platform::Dispatch::asyncAfter(
            platform::Dispatch::main(), platform::seconds(delay),
            [settleUntil, settleStarted] { launchDecideAndPresent(settleUntil, settleStarted); });
        return;
    }

    // 9.
    W::RestartSurvival::settle(outstanding, now);
    W::presentUnlessStale(outstanding);
}

} // namespace

// Before bothering anyone, checks whether a fresh process already holds what this one reads as
// off. If so, a restart may cure it; otherwise the ids go to presentOrSurface. The fresh answer
// also tells which losses are confirmed.
void VKPermissionWizard::presentUnlessStale(const std::vector<std::string> &outstanding) {
    const std::string line =
        std::string(quietMode ? "wizard: quiet check, off: " : "wizard: presenting for ") +
        launchJoined(outstanding);
    // Without both hooks there is nobody to ask or no way to act on the answer, so it presents at
    // once and confirms no loss.
    if (!freshProcessGrants || !restartThisProcess) {
        emitDecision(line);
        presentOrSurface(outstanding);
        return;
    }
    auto hook = freshProcessGrants;
    // The hook may wait for a child process, so it runs off the main queue; the outcome is handled
    // back on it.
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([hook, outstanding, line] {
        FreshAnswer fresh = hook();
        platform::Dispatch::main()->async([outstanding, line, fresh] {
            // True ends the matter here: no presenting line is logged, no loss is confirmed and no
            // window or notice follows.
            if (restartOrPresent(outstanding, fresh, false))
                return;
            std::string suffix;
            std::vector<std::string> lost;
            if (!fresh) {
                suffix = " (fresh check could not answer)";
            } else {
                // Only an explicit "off" confirms a loss; an id missing from the answer proves
                // nothing either way.
                for (const std::string &id : outstanding) {
                    auto found = fresh->find(id);
                    if (found != fresh->end() && !found->second)
                        lost.push_back(id);
                }
                // For "a" on and "b" off in the answer, this is false and only "b" is lost. If it
                // is true, restartOrPresent has declined although the fresh process holds
                // everything.
                const bool holdsAll =
                    std::all_of(outstanding.begin(), outstanding.end(), [&](const std::string &id) {
                        auto found = fresh->find(id);
                        return found != fresh->end() && found->second;
                    });
                suffix = holdsAll
                             ? " (a fresh process holds it, and a restart is ruled out or used up)"
                             : " (a fresh process reads it off too)";
            }
            emitDecision(line + suffix);
            if (!lost.empty())
                VKPermissionState::confirmLoss(lost);
            presentOrSurface(outstanding);
        });
    });
}

// The last stop of both launch modes. A quiet check posts a notice and never opens the window;
// otherwise the window opens now or waits until the app is brought forward.
void VKPermissionWizard::presentOrSurface(const std::vector<std::string> &ids) {
    if (quietMode) {
        VKLossNotice::surface(ids);
        return;
    }
    const bool midSetup = takeMidSetupRelaunchMark(launchNow());
    const bool active = platform::activation::applicationIsActive();
    if (launchPresentation(active, midSetup) == LaunchPresentation::now) {
        // The flag passes on whether the app is active, so a relaunch in the middle of setup that
        // runs in the background opens the window without asking for activation.
        present(active);
        return;
    }
    emitDecision(
        "wizard: waiting for a person: " + product().name +
        " was launched in the background (login, a background start), so the window opens the next "
        "time it is brought forward");
    presentWhenBroughtForward();
}

// The rule alone, with no side effects: restart only if the fresh process holds every outstanding
// id and the limit leaves room.
VKPermissionWizard::StaleVerdict
VKPermissionWizard::staleVerdict(const std::vector<std::string> &outstandingIDs,
                                 const FreshAnswer &fresh, int recentRestarts, int limit) {
    // The limit stops a loop of restarts that cure nothing: with a limit of 2, two recent restarts
    // already lead to presenting. An empty list is caught here because all_of would call it held.
    if (!fresh || outstandingIDs.empty() || recentRestarts >= limit)
        return StaleVerdict::present;
    const bool holdsAll =
        std::all_of(outstandingIDs.begin(), outstandingIDs.end(), [&](const std::string &id) {
            // An id the fresh process did not report counts as not held, so one gap is enough to
            // rule out a restart.
            auto found = fresh->find(id);
            return found != fresh->end() && found->second;
        });
    return holdsAll ? StaleVerdict::restart : StaleVerdict::present;
}

VKPermissionWizard::Presentation VKPermissionWizard::presentation(bool activate) {
    return activate ? Presentation::activate : Presentation::frontWithoutFocus;
}

// Either reason is enough: an active app has a person in front of it, and a relaunch in the middle
// of setup continues what a person began.
VKPermissionWizard::LaunchPresentation
VKPermissionWizard::launchPresentation(bool isActive, bool midSetupRelaunch) {
    return isActive || midSetupRelaunch ? LaunchPresentation::now
                                        : LaunchPresentation::whenBroughtForward;
}

// Optional permissions are passed over without running their probes, and an empty catalogue counts
// as granted.
bool VKPermissionWizard::allGranted() {
    const auto &permissions = configuredPermissions();
    return std::all_of(permissions.begin(), permissions.end(), [](const VKPermission &permission) {
        return permission.isOptional || launchReads(permission);
    });
}

// Sets both hooks together, as the fresh check needs the pair. Call it before the launch decision;
// until then presentUnlessStale presents without asking a fresh process.
void VKPermissionWizard::enableFreshProcessCheck() {
    freshProcessGrants = [] { return askFreshChild(); };
    restartThisProcess = [] { return restartInBackground(); };
}

// Skipped "a" and "b" with "b" and "c" granted leaves "a". The launch pass treats whatever is
// missing from the result as a skip to clear.
std::set<std::string> VKPermissionWizard::skipsSurvivingGrants(const std::set<std::string> &skipped,
                                                               const std::set<std::string> &granted) {
    std::set<std::string> surviving;
    for (const std::string &id : skipped)
        if (!granted.count(id))
            surviving.insert(id);
    return surviving;
}
