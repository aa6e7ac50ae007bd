// What the permission screen does: the primary button in each state, the
// status line's links, the one-second waiting clock, the fresh-process check
// every third second, and the drag companion kept in step with the screen.
#include "app/permissions/screens/PermissionScreen.h"

#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/repair/VKSystemSettingsRefresh.h"
#include "app/permissions/screens/VKDragCompanion.h"
#include "platform/Bundle.h"

#include <utility>

// The three outcomes exclude each other and are tested in this order: a granted permission only
// continues, a pending relaunch only relaunches, and just the remaining case asks the system and
// opens Settings.
void PermissionScreen::primaryAction() {
    if (isGranted) {
        if (onContinue)
            onContinue();
        return;
    }
    if (relaunchPending()) {
        // Marked first: should the relaunch fail, the screen moves on to the
        // repair steps instead of offering the same relaunch again.
        VKPermissionWizard::markRelaunchAttempted(permission.id);
        VKPermissionWizard::relaunchApp(false);
        return;
    }
    if (state)
        state->didAskState = true;
    // A permission that routes to Input Monitoring skips its own request and opens that pane
    // instead of its settingsURL.
    const bool routesElsewhere = permission.routesToInputMonitoring();
    if (!routesElsewhere && permission.request)
        permission.request();
    const std::string link =
        routesElsewhere ? VKPermissionProbes::Pane::inputMonitoring() : permission.settingsURL;
    // The callback takes a copy of the permission and not `this`, because the screen is rebuilt on
    // every refresh and this value may be gone when the callback runs.
    VKSystemSettingsRefresh::open(link, product, [permission = permission] {
        if (VKDragCompanion::isDragCapable(permission)) {
            VKPermissionWizard::showDragCompanion(permission, VKDragCompanion::Mode::manualAdd);
        } else if (permission.requiresManualDrag) {
            // Without a known executable path or an installed hook, nothing is revealed.
            const auto exe = platform::Bundle::executablePath();
            if (!exe.empty() && revealInFileManager())
                revealInFileManager()(exe.string());
        }
    });
    syncWaitTicker();
    if (state && state->changed)
        state->changed();
}

// Unlike the primary button, this relaunch is not marked as attempted. The comparison is exact,
// and any other link does nothing until the hook is installed.
void PermissionScreen::openLink(const std::string &url) {
    if (url == quitAndReopenURL) {
        VKPermissionWizard::relaunchApp(false);
        return;
    }
    if (openExternalLink())
        openExternalLink()(url);
}

// Calling this repeatedly is harmless: a running clock is left alone, so its one-second rhythm is
// not restarted. Cancelling keeps waitedSeconds, so a later start counts on from there.
void PermissionScreen::syncWaitTicker() {
    if (!state)
        return;
    const bool showsWaitingStatus = !isGranted && (asked() || isTickedDead);
    if (!showsWaitingStatus) {
        state->waitTicker.cancel();
        return;
    }
    if (state->waitTicker.isActive())
        return;
    // The state owns the timer, so a strong capture here would form a cycle that keeps both alive.
    const std::weak_ptr<PermissionScreenState> weak = state;
    state->waitTicker =
        platform::Dispatch::repeating(platform::Dispatch::main(), platform::seconds(1), [weak] {
            const auto live = weak.lock();
            if (live && *live->alive && live->onTick)
                live->onTick();
        });
}

void PermissionScreen::tick() {
    if (!state || !asked())
        return;
    // Counted before the check, so the third tick is the first that can start one.
    state->waitedSeconds += 1;
    checkFreshProcess();
    if (state->changed)
        state->changed();
}

void PermissionScreen::checkFreshProcess() {
    if (!state)
        return;
    // A slow answer makes checks skip, not queue up: one started at second 3 and answered at
    // second 7 misses second 6, and the next starts at second 9.
    if (forcedDidAsk || state->restarting || state->freshInFlight)
        return;
    if (state->waitedSeconds < 3 || state->waitedSeconds % 3 != 0)
        return;
    const auto fresh = VKPermissionWizard::freshProcessGrants;
    if (!fresh)
        return;

    state->freshInFlight = true;
    // The check works on the values of this moment; the state itself is
    // shared with the live screen and may be gone by the answer.
    const std::string id = permission.id;
    const bool grantedAtStart = isGranted;
    const std::weak_ptr<PermissionScreenState> weak = state;
    const std::shared_ptr<bool> alive = state->alive;
    platform::Dispatch::global(platform::QoS::UserInitiated)
        ->async([fresh, id, grantedAtStart, weak, alive] {
            // Only the query runs on the background queue. Its answer is handed to the main queue,
            // where the state is read and changed, so the flags need no lock.
            VKPermissionWizard::FreshAnswer answer = fresh();
            platform::Dispatch::main()->async(
                [answer = std::move(answer), id, grantedAtStart, weak, alive] {
                    const auto state = weak.lock();
                    if (!state || !*alive)
                        return;
                    // Cleared before the early returns below, so an empty or negative answer still
                    // lets a later tick check again.
                    state->freshInFlight = false;
                    if (grantedAtStart || !answer || answer->empty())
                        return;
                    const auto held = answer->find(id);
                    if (held == answer->end() || !held->second)
                        return;
                    // Set before the restart call so that ticks arriving meanwhile start no
                    // further check; taken back if the call returns false, which lets the checks
                    // resume.
                    state->restarting = true;
                    if (state->changed)
                        state->changed();
                    if (!VKPermissionWizard::restartOrPresent({id}, answer, false)) {
                        state->restarting = false;
                        if (state->changed)
                            state->changed();
                    }
                });
        });
}

void PermissionScreen::grantedChanged(bool nowGranted) {
    if (nowGranted)
        VKDragCompanion::shared().confirm(permission.id);
}

void PermissionScreen::disappeared() {
    // The companion is shared between steps, so it is hidden only while it still belongs to this
    // permission; another step may already be using it.
    auto &companion = VKDragCompanion::shared();
    if (companion.permissionID && *companion.permissionID == permission.id)
        companion.hide();
    if (state)
        state->waitTicker.cancel();
}
