/*
 * Decides when an already staged update gets installed and starts that install. The timed retry,
 * the install on request and the install at quit share one sequence: check the location, claim the
 * pending update, pass it to the swap hook, and give it back if the swap does not start. Only the
 * retry consults the holds, both before and after its claim, and it rearms itself while one lasts.
 * The armed flag and the test presence are shared between threads under stateLock(). The
 * self-tests run fixture tables through the presence and location rules.
 */
#include "app/update/VKUpdateHolds.h"
#include "app/update/VKUpdatePresence.h"

#include "platform/Dispatch.h"
#include "platform/FileIO.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace VKUpdate {

namespace fs = std::filesystem;

double liveWorkRetryInterval = 300;

namespace {

// Guarded by stateLock().
bool retryArmed = false;
// Idle seconds first, then whether the display is held awake; also guarded by stateLock().
std::optional<std::pair<double, bool>> testPresence;

// Consecutive failed swaps of the held retry; touched on the update queue only.
int heldInstallFailures = 0;

// Auto install switched off explicitly; an absent key leaves it on.
bool autoInstallSwitchedOff() {
    // The get() test is needed because boolValue falls back to false here, which alone would make
    // an absent key read as switched off.
    return defaults().get(kAutoInstall) && !defaults().boolValue(kAutoInstall, false);
}

bool holdsCourtesy() {
    return courtesyHolds && courtesyHolds();
}

// With no hook set this does nothing, and the chain of retries ends.
void rearm() {
    if (armLiveWorkRetry)
        armLiveWorkRetry();
}

std::optional<Error> startSwap(const fs::path &staged, bool relaunch, bool foreground,
                               const std::string &markVersion) {
    // An unset hook is reported as an ordinary error, so swapClaimed logs it and gives the build
    // back like any other failed start.
    if (!swapAndRelaunch)
        return err("the swap could not be started");
    return swapAndRelaunch(staged, relaunch, foreground, markVersion);
}

// Swaps in a claimed build; one that does not start is logged under `what`
// and handed back, so it stays pending. True when the swap started.
bool swapClaimed(const ClaimedUpdate &claimed, bool relaunch, bool foreground,
                 const std::string &what) {
    std::optional<Error> error =
        startSwap(claimed.staged, relaunch, foreground, claimed.version.value_or(""));
    if (!error)
        return true;
    trace(what + " failed: " + error->message);
    // The claim emptied the pending slot, so without this the build would be lost to the next
    // retry, check or quit.
    returnPending(claimed.staged);
    return false;
}

// True when the copy to replace may be replaced; otherwise the refusal is
// logged under `who` ("held install", "pending install").
bool installableOrLogged(const std::string &who) {
    const std::string root = bundlePath().string();
    if (installsInPlace(root))
        return true;
    trace(who + " refused: " + root + " is not an installable location");
    return false;
}

// Version 1.4 gives "v1.4"; a missing or empty version gives "update", so the status line still
// reads as a sentence.
std::string shownVersion(const std::optional<std::string> &version) {
    return version && !version->empty() ? "v" + *version : "update";
}

} // namespace

HeldRetry heldRetry(bool pending, bool autoInstall, bool holds) {
    // Tested before the holds: with auto install off the answer is stop even while a hold applies,
    // so nothing waits for an install that may not happen.
    if (!pending || !autoInstall)
        return HeldRetry::stop;
    return holds ? HeldRetry::wait : HeldRetry::install;
}

void setTestPresence(std::optional<std::pair<double, bool>> presence) {
    std::lock_guard lock(stateLock());
    testPresence = presence;
}

bool courtesyRuleHolds() {
    if (silentWhenActive())
        return false;
    if (!shouldDeferInstall || !shouldDeferInstall())
        return false;
    // Copied out so that the lock is released before either reading is taken.
    std::optional<std::pair<double, bool>> presence;
    {
        std::lock_guard lock(stateLock());
        presence = testPresence;
    }
    // A test presence replaces both live readings. With (1000, false) the limit is 900 and nothing
    // holds; with (1000, true) it is 3600 and the install is held.
    if (presence)
        return someoneStillThere(presence->first, presence->second);
    // The display reading may wait on the session bus; never under the lock.
    return someoneStillThere(secondsSinceInput(), displayHeldAwake());
}

void askToInstall(const std::string &version, int build, std::shared_ptr<ConfirmAnswer> answer) {
    const std::string message = "v" + version + " (" + std::to_string(build) +
                                ") is ready. Install it now? The app will relaunch.";
    // With no presenter set, yes is false and the answer is still delivered, so the waiting side
    // hears a refusal rather than nothing.
    const bool yes = presentConfirm && presentConfirm("A new version is available", message,
                                                      "Install and Relaunch", "Later");
    answer->answer(yes);
}

void armHeldRetry() {
    {
        // Test and set happen under one lock, so of two threads arming at once only one schedules
        // a retry.
        std::lock_guard lock(stateLock());
        if (retryArmed)
            return;
        retryArmed = true;
    }
    platform::Dispatch::asyncAfter(q(), platform::seconds(liveWorkRetryInterval),
                                   [] { retryHeldInstall(); });
}

bool isLiveWorkRetryArmed() {
    std::lock_guard lock(stateLock());
    return retryArmed;
}

void retryHeldInstall() {
    {
        std::lock_guard lock(stateLock());
        // Cleared before anything else: if it were still set when this run rearms, armHeldRetry
        // would return early and no further retry would come.
        retryArmed = false;
    }
    const bool pending = hasPendingUpdate();
    const bool installOff = autoInstallSwitchedOff();
    if (mustNotInstallNow()) {
        // Rearming is worthwhile only while there is an update that may be installed; otherwise
        // the chain ends here even though the hold goes on.
        if (pending && !installOff)
            rearm();
        return;
    }
    if (!pending || installOff)
        return;
    if (holdsCourtesy()) {
        rearm();
        return;
    }
    // A refused location ends the chain without rearming. Nothing has been claimed yet, so the
    // update simply stays pending.
    if (!installableOrLogged("held install"))
        return;
    // Empty when another install took the update after the pending check above; that one now owns
    // it.
    std::optional<ClaimedUpdate> claimed = claimPending();
    if (!claimed)
        return;
    // A hold may have begun while the update was being claimed.
    if (mustNotInstallNow() || holdsCourtesy()) {
        // Given back before rearming, because a retry that finds nothing pending stops for good.
        returnPending(claimed->staged);
        rearm();
        return;
    }
    const std::string shown = shownVersion(claimed->version);
    status("installing " + shown + "\u2026 (no longer in use)");
    // Relaunches, but not in the foreground, since nobody asked for this install.
    if (swapClaimed(*claimed, true, false, "held install")) {
        heldInstallFailures = 0;
        return;
    }
    // The first and second failures in a row rearm; the third reaches the limit of 3 and stops.
    // swapClaimed has already given the build back, so it is still pending.
    if (++heldInstallFailures >= maxHeldInstallFailures) {
        status(shown + " could not start installing; it installs at the next check or on quit");
        return;
    }
    rearm();
}

void installPendingNow() {
    if (!hasPendingUpdate()) {
        checkNow(true);
        return;
    }
    if (!installableOrLogged("pending install"))
        return;
    // Claimed here and not on the queue, so a held retry that runs before the queued swap finds
    // nothing to claim.
    std::optional<ClaimedUpdate> claimed = claimPending();
    if (!claimed)
        return;
    // The claim is captured by value because the local one is gone by the time the queue runs the
    // block.
    q()->async([claimed = *claimed] { swapClaimed(claimed, true, true, "pending install"); });
}

void installPendingOnQuitIfAny() {
    if (!hasPendingUpdate())
        return;
    if (!installableOrLogged("pending install"))
        return;
    std::optional<ClaimedUpdate> claimed = claimPending();
    if (!claimed)
        return;
    // Called directly rather than queued, so the swap hook has returned before the quit goes on.
    swapClaimed(*claimed, false, false, "on-quit install");
}

void devStagePreview(const std::string &version, std::optional<std::string> notes,
                     std::optional<std::string> notesURL, bool critical) {
    Appcast preview;
    preview.version = version;
    preview.notes = std::move(notes);
    preview.notesURL = std::move(notesURL);
    preview.critical = critical;
    // Goes through the normal hold, so it replaces a real pending update and is ignored while a
    // swap is scheduled.
    hold("/dev/null", preview);
}

std::vector<std::string> courtesySelftest() {
    return courtesySelftest(someoneStillThere);
}

// Taking the rule as an argument lets a test pass in a wrong one and see the fixtures catch it: a
// rule that always answers true fails the 960, 10800 and 3660 second rows.
std::vector<std::string> courtesySelftest(const std::function<bool(double, bool)> &rule) {
    struct Fixture {
        double idle;
        bool heldAwake;
        bool someoneThere;
        const char *label;
    };
    // The rows sit on both sides of each limit: 840 and 960 around 900 s, 2400 and 3660 around
    // 3600 s.
    static const Fixture fixtures[] = {
        {5, false, true, "touched 5 seconds ago"},
        {840, false, true, "touched 14 minutes ago"},
        {960, false, false, "untouched 16 minutes, nothing holding the display awake"},
        {10800, false, false,
         "untouched 3 hours with the window in front (a desktop computer left on)"},
        {2400, true, true, "untouched 40 minutes while a film or call holds the display awake"},
        {3660, true, false, "untouched just past an hour while the display is held awake"},
        {0, false, true, "an unreadable idle clock (read as 0)"},
    };
    std::vector<std::string> failures;
    for (const Fixture &f : fixtures) {
        if (rule(f.idle, f.heldAwake) == f.someoneThere)
            continue;
        failures.push_back(std::string("courtesy: ") + f.label + ": wanted " +
                           (f.someoneThere ? "someone there (hold)" : "nobody there (install)"));
    }
    return failures;
}

std::vector<std::string> locationSelftest() {
    return locationSelftest(
        [](const std::string &root, const std::string &home, const std::string &opt) {
            return installsInPlace(root, home, opt);
        });
}

std::vector<std::string> locationSelftest(const LocationRule &rule) {
    std::string pattern = (fs::temp_directory_path() / "quillmar-locations-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so pattern holds the real path only
    // after this call.
    if (!::mkdtemp(pattern.data()))
        return {"location: could not make a folder for the fixtures in " +
                fs::temp_directory_path().string()};
    // The folder stands for "/": its opt/ is /opt and home/someone the home.
    const fs::path top = pattern;
    const fs::path opt = top / "opt";
    const fs::path home = top / "home/someone";
    const fs::path nestedHome = top / "home/nested";
    const fs::path lockedHome = top / "home/locked";
    // Permission bits do not stop the superuser, so the read-only fixture would prove nothing
    // there.
    const bool superuser = ::geteuid() == 0;

    struct Fixture {
        std::string shown;
        fs::path root;
        fs::path home;
        bool installable;
    };
    // Entries marked false are decoys. "/opt-old" and "opt backup" catch a rule that compares path
    // prefixes without a separator; the ~/apps entry reaches an installable folder through a link.
    const std::vector<Fixture> fixtures = {
        {"~/.local/opt/quillmar", home / ".local/opt/quillmar", home, true},
        {"/opt/quillmar", opt / "quillmar", home, true},
        {"~/apps/quillmar (~/apps links to ~/.local/opt)", home / "apps/quillmar", home, true},
        {"~/src/quillmar/build (a build tree)", home / "src/quillmar/build", home, false},
        {"/usr", top / "usr", home, false},
        {"/usr/local", top / "usr/local", home, false},
        {"~/.local", home / ".local", home, false},
        {"~/.local/opt/quillmar inside the copy installed at ~/.local",
         nestedHome / ".local/opt/quillmar", nestedHome, false},
        {"/opt-old/quillmar", top / "opt-old/quillmar", home, false},
        {"~/.local/opt backup/quillmar", home / ".local/opt backup/quillmar", home, false},
        {"~/Downloads/quillmar", home / "Downloads/quillmar", home, false},
        {"~/.local/opt/quillmar in a read-only opt folder", lockedHome / ".local/opt/quillmar",
         lockedHome, false},
        {"/", "/", home, false},
    };

    std::vector<std::string> failures;
    std::error_code ec;
    // The link target and the link must exist before the loop below, which would otherwise create
    // ~/apps as a plain folder.
    fs::create_directories(home / ".local/opt", ec);
    bool built = !ec;
    fs::create_directory_symlink(home / ".local/opt", home / "apps", ec);
    built = built && !ec;
    for (const Fixture &f : fixtures) {
        // This one is the real file system root, not a folder under top, so there is nothing to
        // create.
        if (f.root != "/")
            fs::create_directories(f.root, ec);
        built = built && !ec;
    }
    // Makes the nested home's ~/.local look like an installed copy, so the opt folder inside it
    // must be refused.
    fs::create_directories(nestedHome / ".local/share/quillmar", ec);
    built = built && !ec;
    built = built && platform::FileIO::writeAtomic(nestedHome / ".local/share/quillmar/bundle.info",
                                                   "identifier=com.lumevaro.quillmar\n")
                         .ok;
    // Made read-only last, because the quillmar folder inside it had to be created first.
    built = built && ::chmod((lockedHome / ".local/opt").c_str(), 0555) == 0;
    if (!built)
        failures.push_back("location: could not build the fixtures in " + top.string());

    for (const Fixture &f : fixtures) {
        // After a failed build the fixtures are skipped, leaving the single build failure instead
        // of misleading rule failures.
        if (!built || (superuser && f.home == lockedHome))
            continue;
        if (rule(f.root.string(), f.home.string(), opt.string()) == f.installable)
            continue;
        failures.push_back(f.installable
                               ? "control: refused to update the installed copy at " + f.shown
                               : "decoy: would swap an update over " + f.shown);
    }

    ::chmod((lockedHome / ".local/opt").c_str(), 0755);
    // The locked folder is made writable again first, since its entries could not be deleted
    // otherwise. An error here is not reported as a test failure.
    fs::remove_all(top, ec);
    return failures;
}

void resetHoldsForTesting() {
    {
        // Clears the flag only; a retry already handed to the queue still runs.
        std::lock_guard lock(stateLock());
        retryArmed = false;
        testPresence.reset();
    }
    heldInstallFailures = 0;
}

} // namespace VKUpdate
