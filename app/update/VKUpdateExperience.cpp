/*
 * Ties the updater's hooks to a ready card, an updated toast and a menu, and answers whether the
 * application is in use so that an install can wait. adopt stores the settings, wraps the hooks,
 * watches the desktop and starts a timer. Desktop events and the timer run refreshInUse, which
 * stores a snapshot on the main thread; isInUse reads it under a lock and combines it with idle
 * time and whether the display is held awake. Everything in Adoption belongs to the main thread,
 * while Reading is shared with the update queue.
 */
#include "app/update/VKUpdateExperience.h"

#include "app/update/VKUpdate.h"
#include "app/update/VKUpdateMenu.h"
#include "app/update/VKUpdateSwap.h"

#include "platform/Dispatch.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace VKUpdateExperience {

namespace {

// Main thread only.
struct Adoption {
    bool adopted = false;
    std::string appName;
    std::optional<std::string> notesURL;
    VKColor accent = kDefaultAccent;
    std::function<bool()> extraInUse;
    bool addMenu = true;
    std::shared_ptr<VKUpdateDesktop> desktop;
    platform::Timer refreshTimer;
};

Adoption &adoption() {
    static Adoption state;
    return state;
}

// The two values the update queue reads.
struct Reading {
    std::mutex lock;
    // Starts as in use, so installs are deferred until a refresh has found otherwise.
    bool inUseSnapshot = true;
    std::optional<std::pair<double, bool>> testReading;
};

Reading &reading() {
    static Reading state;
    return state;
}

void presentCardOrNote(const std::string &version, bool devPreview, bool relaunchOnly) {
    if (presentCard) {
        presentCard(version, devPreview, relaunchOnly);
        return;
    }
    // A preview of 9.9.9 with no presenter set leaves "ready card for v9.9.9 (preview) not shown:
    // no card to show it" in the trace.
    VKUpdate::trace("ready card for v" + version + (devPreview ? " (preview)" : "") +
                    (relaunchOnly ? " (relaunch only)" : "") + " not shown: no card to show it");
}

void showToastOrNote(const std::string &version) {
    if (showToast) {
        showToast(adoption().appName, version, adoption().notesURL);
        return;
    }
    VKUpdate::trace("updated toast for v" + version + " not shown: no toast to show it");
}

void ensureMenuIfSet() {
    if (ensureMenu)
        ensureMenu();
}

void observeDesktop() {
    auto &desktop = adoption().desktop;
    if (!desktop)
        return;
    VKUpdateDesktop::Events events;
    events.changed = [] { refreshInUse(); };
    events.becameActive = [] {
        refreshInUse();
        ensureMenuIfSet();
    };
    events.finishedLaunching = [] {
        refreshInUse();
        ensureMenuIfSet();
    };
    desktop->observe(std::move(events));
}

// Each hook keeps the handler set before it and calls that first, so earlier handlers still run. A
// second pass would wrap these wrappers again and present everything twice; adopt's early return
// on `adopted` prevents that.
void chainHooks() {
    VKUpdate::shouldDeferInstall = [] { return isInUse(); };

    auto pending = VKUpdate::onPendingUpdate;
    VKUpdate::onPendingUpdate = [pending](const std::string &version) {
        if (pending)
            pending(version);
        // The card needs main-thread state, so it is posted there. The version is captured by
        // value because the block outlives this call.
        platform::Dispatch::main()->async([version] { presentCardOrNote(version, false, false); });
    };

    // Delivered on the main queue by the check; runs at once.
    auto newer = VKUpdate::onNewerBuildInstalled;
    VKUpdate::onNewerBuildInstalled = [newer](const std::string &versionAndBuild) {
        if (newer)
            newer(versionAndBuild);
        if (!VKUpdate::autoInstall() || VKUpdate::mustNotInstallNow())
            return;
        // Someone at work gets a relaunch-only card, unless installs go ahead without asking.
        // Otherwise the relaunch happens at once, in the background.
        if (isInUse() && !VKUpdate::installsWithoutAsking())
            presentCardOrNote(versionAndBuild, false, true);
        else if (relaunchIntoInstalledBuild)
            relaunchIntoInstalledBuild(false);
    };

    auto justUpdated = VKUpdate::onJustUpdated;
    VKUpdate::onJustUpdated = [justUpdated](const std::string &version) {
        if (justUpdated)
            justUpdated(version);
        showToastOrNote(version);
    };
}

// Only the exact value "1" counts; unset, empty or "true" is off.
bool switchOn(const char *name) {
    const char *value = std::getenv(name);
    return value && std::string(value) == "1";
}

} // namespace

std::function<void(const std::string &, bool, bool)> presentCard;
std::function<void(const std::string &, const std::string &, const std::optional<std::string> &)>
    showToast;
std::function<void()> ensureMenu = ensureMainMenu;
std::function<void(bool)> relaunchIntoInstalledBuild = [](bool foreground) {
    VKUpdate::relaunchIntoInstalledBuild(foreground);
};

void adopt(std::optional<std::string> appName, std::optional<std::string> notesURL,
           std::optional<VKColor> accent, std::function<bool()> inUse, bool addMenu) {
    Adoption &state = adoption();
    if (state.adopted)
        return;
    state.adopted = true;
    state.appName = appName ? std::move(*appName) : VKUpdate::appDisplayName();
    state.notesURL = std::move(notesURL);
    if (accent)
        state.accent = *accent;
    state.extraInUse = std::move(inUse);
    state.addMenu = addMenu;

    // Hooks come after the fields above, since the toast reads appName and notesURL.
    chainHooks();
    observeDesktop();
    // No termination observer: the application's delegate already installs a
    // pending update at termination, and one call is all it takes.
    state.refreshTimer = platform::Dispatch::repeating(platform::Dispatch::main(),
                                                       platform::seconds(30), refreshInUse);
    refreshInUse();
    platform::Dispatch::main()->async(ensureMenuIfSet);

    if (switchOn("VK_UPDATE_PREVIEW_CARD"))
        platform::Dispatch::asyncAfter(platform::Dispatch::main(), platform::seconds(0.8),
                                       [] { presentCardOrNote("9.9.9", true, false); });
    if (switchOn("VK_UPDATE_PREVIEW_TOAST"))
        showToastOrNote("9.9.9");
}

bool adopted() {
    return adoption().adopted;
}
const std::string &appName() {
    return adoption().appName;
}
const std::optional<std::string> &notesURL() {
    return adoption().notesURL;
}
VKColor accent() {
    return adoption().accent;
}
bool addMenu() {
    return adoption().addMenu;
}
void setAddMenu(bool on) {
    adoption().addMenu = on;
}

// Works before or after adopt: set earlier, the desktop is observed by adopt; set later, it is
// observed here.
void setDesktop(std::shared_ptr<VKUpdateDesktop> desktop) {
    adoption().desktop = std::move(desktop);
    if (adoption().adopted)
        observeDesktop();
}

// A false snapshot settles it without looking at idle time. The lock covers only the copying, so
// the slower readings below run without it.
bool isInUse() {
    bool snapshot;
    std::optional<std::pair<double, bool>> test;
    {
        std::lock_guard guard(reading().lock);
        snapshot = reading().inUseSnapshot;
        test = reading().testReading;
    }
    if (!snapshot)
        return false;
    // NaN needs its own test because every comparison with it is false. A reading of {-1, false}
    // counts as in use, like an unreadable one.
    if (test)
        return std::isnan(test->first) || test->first < 0 ||
               stillInUse(true, test->first, test->second);
    // Unreadable, negative and not-a-number readings come back as 0: in use.
    const double idle = VKUpdate::secondsSinceInput();
    // Recent input already decides, so the display is not queried.
    if (idle < idleRelease)
        return true;
    return stillInUse(true, idle, displayHeldAwake());
}

void refreshInUse() {
    Adoption &state = adoption();
    // Without an application there is nothing to judge, so the last snapshot stays, true at the
    // start.
    if (!state.desktop || !state.desktop->hasApplication())
        return;
    bool inUse = state.desktop->applicationActive() || state.desktop->documentWindowShown() ||
                 (state.extraInUse && state.extraInUse());
    // Taken only after extraInUse has returned: the mutex is not recursive, so a callback that
    // asked isInUse under the lock would deadlock.
    std::lock_guard guard(reading().lock);
    reading().inUseSnapshot = inUse;
}

bool desktopHasApplication() {
    const auto &desktop = adoption().desktop;
    return desktop && desktop->hasApplication();
}

bool inUseSnapshot() {
    std::lock_guard guard(reading().lock);
    return reading().inUseSnapshot;
}

bool stillInUse(bool snapshot, double idleSeconds, bool watched) {
    return snapshot && VKUpdate::someoneStillThere(idleSeconds, watched);
}

bool displayHeldAwake() {
    auto reader = VKUpdate::displayInhibitedReader;
    return heldAwake(reader ? reader() : std::nullopt);
}

// An unknown reading counts as held awake, which leans towards deferring: none gives true, false
// gives false.
bool heldAwake(std::optional<bool> inhibitedReading) {
    return inhibitedReading.value_or(true);
}

void setTestReading(std::optional<std::pair<double, bool>> value) {
    std::lock_guard guard(reading().lock);
    reading().testReading = value;
}

// Sets both under one lock, so isInUse never pairs the new snapshot with the old reading.
void setTestSnapshot(bool snapshot, std::optional<std::pair<double, bool>> value) {
    std::lock_guard guard(reading().lock);
    reading().inUseSnapshot = snapshot;
    reading().testReading = value;
}

void resetForTesting() {
    Adoption &state = adoption();
    // Cancelled before the state holding it is replaced, so the old timer stops refreshing the
    // snapshot.
    state.refreshTimer.cancel();
    state = Adoption();
    {
        std::lock_guard guard(reading().lock);
        reading().inUseSnapshot = true;
        reading().testReading.reset();
    }
    presentCard = nullptr;
    showToast = nullptr;
    ensureMenu = ensureMainMenu;
    relaunchIntoInstalledBuild = [](bool foreground) {
        VKUpdate::relaunchIntoInstalledBuild(foreground);
    };
}

} // namespace VKUpdateExperience
