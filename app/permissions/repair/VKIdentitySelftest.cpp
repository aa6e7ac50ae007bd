// The identity self-test: the rules that keep grants working when this
// program's identity changes (whose record counts, how long a held grant may
// take to read on, how the wizard comes up) and the settings refresh, with
// three live arms: a decoy program the quitter must find by its identifier and
// end, a control it must leave running, and legacy copies in an owned folder
// beside look-alikes that must stay.
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/repair/VKLegacyIdentityRepair.h"
#include "app/permissions/repair/VKLegacyIdentityRepairLaunch.h"
#include "app/permissions/repair/VKSystemSettingsRefresh.h"
#include "app/permissions/screens/VKSettingsProcess.h"
#include "platform/Clock.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program; identityLaunch copies from it to build
// the decoy's environment.
extern char **environ;

namespace VKLegacyIdentityRepair {

namespace {

namespace fs = std::filesystem;
using W = VKPermissionWizard;
using Refresh = VKSystemSettingsRefresh::QuitResult;

// 18 May 2033, 03:33:20 UTC.
constexpr double kIdentityEpoch = 2000000000.0;

// A permission record with two entries, "screen" held; `writer` names the
// identity that wrote it.
std::string identityRecord(const std::optional<std::string> &writer) {
    // The brace depth matters: nlohmann reads a list of string-keyed pairs as an object and a list
    // of objects as an array, so "permissions" becomes an array of two objects.
    nlohmann::json record = {{"permissions",
                              {{{"id", "screen"}, {"capability_probe", true}},
                               {{"id", "accessibility"}, {"capability_probe", false}}}}};
    // Without a writer the key is left out altogether rather than set to null; the check on a
    // record with no writer field relies on that.
    if (writer)
        record["bundle_id"] = *writer;
    return record.dump();
}

// The file chooser checks vary only the pane; the id and the probe are fillers.
VKPermission identitySpec(const std::string &pane) {
    VKPermission permission;
    permission.id = "x";
    permission.settingsURL = pane;
    permission.probe = [] { return false; };
    return permission;
}

// The system's own clock, not the dispatcher's (which tests may hold still):
// what it is compared with, process starts and the login record, are real.
double identityNow() {
    return platform::secondsSince1970(std::chrono::system_clock::now());
}

// Starts the stub's program the way our launcher starts a program: with its
// identifier in VK_BUNDLE_ID. Its pid, kept among the processes this one
// started; none when it did not start.
std::optional<std::int32_t> identityLaunch(const std::string &root, const std::string &bundleID) {
    const std::string program = (fs::path(root) / "bin" / "stub").string();
    // The inherited VK_BUNDLE_ID, if there is one, is dropped below, so the decoy carries exactly
    // one identifier and a lookup cannot pick up this program's own.
    std::vector<std::string> environment{"VK_BUNDLE_ID=" + bundleID};
    for (char **entry = environ; entry && *entry; ++entry)
        if (std::string(*entry).rfind("VK_BUNDLE_ID=", 0) != 0)
            environment.emplace_back(*entry);
    // These pointers lead into the strings of `environment`, so they are collected only once that
    // vector has stopped growing; a later push_back could move the strings and leave the pointers
    // dangling. posix_spawn needs the closing null.
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char *argv[] = {arg0.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number rather than -1, so anything but zero is a failure, and
    // `pid` must not be used then.
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return std::nullopt;
    VKSettingsProcess::noteStarted(pid);
    return pid;
}

// Ends a decoy that is still there and reaps it, so no zombie stays behind. A pid already gone is
// neither signalled nor waited for, which lets the caller settle the same decoy twice.
void identitySettle(std::int32_t pid) {
    if (!VKSettingsProcess::isGone(pid)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// Checks 25 to 27: the quitter against a live decoy and an id never running.
std::string identityQuitArm(const CheckFn &check, const std::string &tag) {
    namespace R = VKSystemSettingsRefresh;
    const std::string decoyID = "com.vkwizard.selftest.quit-" + tag;
    std::string note;
    // The script turns into a 30-second sleep, so a decoy that outlives a broken run still ends by
    // itself.
    const std::optional<std::string> root =
        makeStub(decoyID, "vkwizard-selftest", "VKWizardSelftest quit " + tag, std::nullopt, {},
                 "#!/bin/sh\nexec /bin/sleep 30\n");
    if (!root) {
        // A decoy that cannot be built or started yields a note instead of a failed check, since
        // it says nothing about the quitter.
        note = "settings quit live: NOT MEASURED (could not build the decoy)";
    } else {
        const std::optional<std::int32_t> started = identityLaunch(*root, decoyID);
        std::vector<R::Instance> found;
        // Up to 50 looks with 100 ms after each empty one, about 5 s in all; the loop ends at the
        // first instance found and is skipped when the launch failed.
        for (int look = 0; started && look < 50 && found.empty(); ++look) {
            found = R::runningInstances(decoyID);
            if (found.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (found.empty()) {
            note = "settings quit live: NOT MEASURED (the decoy did not launch)";
        } else {
            // The pid comes from the lookup by identifier, not from the launch, so the checks
            // follow the instance the quitter itself would find.
            const std::int32_t pid = found.front().pid;
            // The decoy's shell replaces itself with sleep; while that runs
            // its environment cannot be read and the quitter would not see
            // it. A settings program is looked for long after its start.
            const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
            // The kernel ends comm with a newline, so the comparison includes it. After 50 looks
            // the arm goes on regardless.
            for (int look = 0; look < 50 && platform::FileIO::read(comm).value_or("") != "sleep\n"; ++look)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const double launchedAt = found.front().launchedAt.value_or(identityNow());
            // The cutoff lies 60 s before the decoy's start, so the decoy counts as newer and must
            // survive. This control has to come first, because the next quit ends the process it
            // needs.
            const Refresh early = R::quit(decoyID, launchedAt - 60, 0.5);
            check(early == Refresh::notRunning && !VKSettingsProcess::isGone(pid),
                  "live control: a decoy started after the cutoff is left running");
            // A cutoff one second ahead of now puts the decoy's start before it, however recently
            // it was launched.
            const Refresh result = R::quit(decoyID, identityNow() + 1, 1.5);
            // Leaving when asked and being forced out both pass; the check's text names which one
            // happened.
            check((result == Refresh::quit || result == Refresh::forced) &&
                      VKSettingsProcess::isGone(pid),
                  "live decoy: the quitter finds the running decoy by id and it exits (" +
                      R::rawValue(result) + ")");
            identitySettle(pid);
            note = "settings quit live: " + R::rawValue(result);
        }
        // Also covers a decoy that was launched but never found by its identifier, which the
        // branch above does not settle.
        if (started)
            identitySettle(*started);
        // The stub's folder goes only after its process has been dealt with.
        removeStub(*root);
    }
    // Needs no stub, so it runs even when the decoy could not be built.
    check(R::quit("com.vkwizard.selftest.never-running-" + tag, std::nullopt, 0.2) ==
              Refresh::notRunning,
          "live control: an id that is not running is reported as such and nothing is touched");
    return note;
}

// Looks at the path itself without following a link, so a dangling link still exists here; a path
// whose status cannot be read counts as absent.
bool identityExists(const fs::path &path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Checks 28 to 33: legacy copies in an owned folder; none when the arm could
// not run at all.
std::optional<std::string> identityOwnedArm(const CheckFn &check, const std::string &tag) {
    // Without a cache folder there is nowhere to put the copies, and the caller then adds no note
    // for this arm.
    const fs::path caches = platform::Paths::cacheHome();
    if (caches.empty())
        return std::nullopt;
    const fs::path root = caches / "vkwizard-selftest" / ("owned-" + tag);
    const fs::path lastGood = root / "last-good";
    const fs::path elsewhere = root / "elsewhere";
    std::error_code ec;
    // Errors are not checked here; if the stubs cannot be made afterwards, the arm reports itself
    // as not measured.
    fs::create_directories(lastGood, ec);
    fs::create_directories(elsewhere, ec);
    const std::string legacyID = "com.vkwizard.selftest.old-" + tag;
    const std::string ownID = "com.vkwizard.selftest.new-" + tag;
    const std::string script = "#!/bin/sh\nexit 0\n";
    // Kept as a lambda because the rename round needs a fresh copy after the remove round has
    // taken the first.
    auto legacyCopy = [&] {
        return makeStub(legacyID, "x", "Selftest App", lastGood.string(), {}, script);
    };
    const std::optional<std::string> legacy = legacyCopy();
    // Carries the legacy display name but the new identifier, in the same folder as the legacy
    // copy, so a search that went by name alone would wrongly take it.
    const std::optional<std::string> own = makeStub(
        ownID, "x", "Selftest App Own", lastGood.string(), {{"name", "Selftest App"}}, script);
    const std::optional<std::string> outside =
        makeStub(legacyID, "x", "Selftest App", elsewhere.string(), {}, script);
    // Makes the outside copy reachable from inside the owned folder; a search that followed the
    // link would act on it.
    if (outside)
        fs::create_directory_symlink(*outside, lastGood / "Escape", ec);
    std::string note = "owned folders live: measured";
    if (!legacy || !own || !outside) {
        note = "owned folders live: NOT MEASURED (could not build the stubs)";
    } else {
        // Resolved while the copy exists, because the paths of the found actions are compared with
        // it as strings and a link higher up in the cache path would make equal places look
        // different.
        const fs::path legacyPath = fs::weakly_canonical(*legacy, ec).lexically_normal();
        using Disposition = VKOwnedBundleFolder::Disposition;
        // Both rounds share one folder: remove takes the legacy copy away, then rename rebuilds it
        // if it is gone and moves it aside. Each round repeats the two controls, so neither way of
        // acting may touch a look-alike.
        for (Disposition disposition : {Disposition::remove, Disposition::rename}) {
            const bool renaming = disposition == Disposition::rename;
            const std::string word = renaming ? "rename" : "remove";
            if (renaming && !identityExists(legacyPath))
                legacyCopy();
            const std::vector<OwnedAction> actions =
                discoverOwned({{lastGood.string(), disposition}}, {legacyID}, {"Selftest App"},
                              ownID, "/nonexistent");
            check(actions.size() == 1 && actions.front().path == legacyPath.string(),
                  "owned decoy (" + word +
                      "): the legacy copy in the owned folder is found, and only it");
            // The text handed to the callback is dropped; the checks look at the disk instead.
            applyOwned(actions, [](const std::string &) {});
            check(!identityExists(legacyPath),
                  "owned decoy (" + word + "): the legacy copy is gone from its .app path");
            if (renaming) {
                // With no action found, front() on the empty vector would be undefined, so a path
                // that should not exist makes the check below fail in the ordinary way.
                const std::string kept =
                    actions.empty() ? "/nonexistent" : actions.front().renamedPath();
                check(identityExists(kept), "owned decoy (rename): it is kept under a name "
                                            "LaunchServices does not read as a bundle");
            }
            check(identityExists(*own),
                  "owned control: this app's own copy in the folder is untouched");
            check(identityExists(*outside),
                  "owned control: a legacy copy outside the folder, linked from inside it, is "
                  "untouched");
        }
    }
    // The folder "missing" is never created under the root, so the search has to cope with an
    // absent path.
    if (legacy && own && outside)
        check(
            discoverOwned({{(root / "missing").string(), VKOwnedBundleFolder::Disposition::remove}},
                          {legacyID}, {}, ownID, "/nonexistent")
                .empty(),
            "owned control: a folder that does not exist yields nothing");
    // Runs whether or not the stubs were built. remove_all deletes a link without following it, so
    // "Escape" is removed as a link.
    fs::remove_all(root, ec);
    return note;
}

} // namespace

// Runs the pure rules first, then the two live arms, then the file chooser wording. Each verdict
// goes through `check`; the returned text only tells what the live arms measured or could not
// measure, so a caller has to look at both.
std::string identitySelftest(const CheckFn &check) {
    namespace Probes = VKPermissionProbes;
    namespace R = VKSystemSettingsRefresh;
    const std::string reader = "com.example.new";

    // Whose record counts.
    const std::set<std::string> fromOld =
        VKPermissionState::grantedIDs(identityRecord("com.example.old"), reader);
    const std::set<std::string> fromOwn =
        VKPermissionState::grantedIDs(identityRecord("com.example.new"), reader);
    // The record's "accessibility" entry has its probe false, so equality with this set also shows
    // that an entry not held is left out.
    const std::set<std::string> screenOnly{"screen"};
    check(fromOld.empty(),
          "record decoy: a record written by the old id holds nothing for the new one");
    check(fromOwn == screenOnly,
          "record control: this id's own record still reads its held grants");
    check(VKPermissionState::grantedIDs(identityRecord(std::nullopt), reader) == screenOnly,
          "record control: a record with no writer field is trusted as before");

    // How long a held grant may take.
    check(!W::shouldSettleBeforePresenting({"screen"}, fromOld),
          "launch decoy: the first launch under a new id asks now, no settle");
    check(W::shouldSettleBeforePresenting({"screen"}, fromOwn),
          "launch control: a grant this id held last run still settles");
    // Only a lower bound is checked, so the long wait may grow without breaking this; the hour-old
    // case below pins the ordinary wait exactly.
    check(W::settleWindow(120) >= 180,
          "login control: two minutes after the computer starts, a held grant gets the long wait");
    check(!Probes::screenCaptureSettled(46, 46) &&
              Probes::screenCaptureSettleRemaining(145, 145) > 0,
          "ScreenCaptureKit waits out the first minutes after a boot or a login (2026-10-26: "
          "refused 46 s after login)");
    // With no login age, 100 s of uptime leaves 80 s to wait, which puts the full wait at 180 s;
    // 145 s in the check above is therefore still inside it.
    check(Probes::screenCaptureSettled(600, 600) && Probes::screenCaptureSettled(3600, 3600) &&
              Probes::screenCaptureSettleRemaining(100, std::nullopt) == 80,
          "a settled computer captures at once, and an unreadable login record falls back to "
          "uptime");
    // No login record is an accepted outcome; only a negative age, a login later than now, fails.
    const std::optional<double> sinceLogin = Probes::secondsSinceLogin(identityNow());
    check(!sinceLogin || *sinceLogin >= 0, "the login record reads as a non-negative age");
    check(W::settleWindow(3600) == W::regrantSettleSeconds,
          "login decoy: an hour after the computer starts, the ordinary 15-second wait");
    // Six samples are folded into one check, with 14.9 and 15.0 on either side of the switch. The
    // exact comparisons hold because 0.5 and 5 have exact binary forms.
    bool backoff = true;
    for (double elapsed : {0.0, 7.5, 14.9})
        backoff = backoff && W::settleRecheckDelay(elapsed) == 0.5;
    for (double elapsed : {15.0, 60.0, 600.0})
        backoff = backoff && W::settleRecheckDelay(elapsed) == 5;
    check(backoff, "login backoff: re-read every half second for 15 seconds, then every 5");

    // How the wizard comes up.
    check(W::presentation(false) == W::Presentation::frontWithoutFocus,
          "present decoy: a background launch orders the window front without activating");
    check(W::presentation(true) == W::Presentation::activate,
          "present control: a click still activates");
    check(W::launchPresentation(false, false) == W::LaunchPresentation::whenBroughtForward,
          "login decoy: a background launch (login, open -g) puts up no wizard window until the "
          "app is brought forward");
    check(W::launchPresentation(true, false) == W::LaunchPresentation::now,
          "login control: a launch a person brought forward opens the wizard at once");
    check(W::launchPresentation(false, true) == W::LaunchPresentation::now,
          "mid-setup control: the wizard's own background restart still shows its window to the "
          "person in Settings");

    // Skips and grants.
    check(W::skipsSurvivingGrants({"screen"}, {"screen"}).empty(),
          "skip decoy: a permission granted after it was skipped loses the skip, so a later loss "
          "asks again");
    // Granted ids are taken out of the skipped ones: {screen, mic} less {screen} leaves {mic}.
    check(W::skipsSurvivingGrants({"screen", "mic"}, {"screen"}) == std::set<std::string>{"mic"},
          "skip control: a skip with no grant behind it is kept, so the wizard never nags");

    // The settings quit rule.
    check(R::shouldQuit(true, kIdentityEpoch, true, kIdentityEpoch - 60),
          "settings decoy: a Settings opened before the identity change is quit");
    // This case and the four after it each change a single argument of the first settings case, so
    // a failure points at the one condition that broke: the launch date twice, then the legacy id,
    // the recorded change and whether it runs.
    check(R::shouldQuit(true, kIdentityEpoch, true, std::nullopt),
          "settings decoy: an unknown launch date counts as before");
    check(!R::shouldQuit(true, kIdentityEpoch, true, kIdentityEpoch + 60),
          "settings control: one opened after the change is left alone");
    check(!R::shouldQuit(false, kIdentityEpoch, true, kIdentityEpoch - 60),
          "settings control: an app with no legacy id never quits it");
    check(!R::shouldQuit(true, std::nullopt, true, kIdentityEpoch - 60),
          "settings control: no identity change recorded, nothing quit");
    check(!R::shouldQuit(true, kIdentityEpoch, false, kIdentityEpoch - 60),
          "settings control: not running, nothing to quit");

    // One tag serves both arms and ends up in their identifiers and folder names, which keeps the
    // decoys apart from real programs.
    const std::string tag = selftestRunTag();
    std::vector<std::string> notes{identityQuitArm(check, tag)};
    if (auto owned = identityOwnedArm(check, tag))
        notes.push_back(*owned);

    // The file chooser line.
    namespace Pane = Probes::Pane;
    // The pane decides whether there is a line at all, and the install path supplies the folder
    // and the name, shown without its .app ending.
    check(W::plusLine(identitySpec(Pane::screenRecording()), "/Applications/Brismo Desktop.app") ==
              std::optional<std::string>(
                  "Not in the list? Click + under it and choose Applications > Brismo Desktop."),
          "plus decoy: Screen Recording names the + path and the folder up front");
    check(!W::plusLine(identitySpec(Pane::microphone()), "/Applications/Brismo Desktop.app"),
          "plus control: Microphone, which has no +, gets no + line");
    // The home folder is passed in, so the result does not depend on who runs the test.
    check(W::pickerPath("/Users/x/Applications/A.app", "/Users/x") ==
              "Applications in your home folder > A",
          "plus control: a home-folder install names that folder");

    // The separator goes before every note but the first, so a single note comes back unchanged.
    std::string joined;
    for (const std::string &note : notes)
        joined += (joined.empty() ? "" : "; ") + note;
    return joined;
}

} // namespace VKLegacyIdentityRepair
