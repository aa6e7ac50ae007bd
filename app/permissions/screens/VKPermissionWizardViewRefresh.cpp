// The root view's polling and row actions: reading the probes, writing the
// record on a change, the row waiting in Settings, the icon flights and the
// one background relaunch for an Accessibility grant only a fresh process
// can see.
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/repair/VKSystemSettingsRefresh.h"
#include "app/permissions/screens/PermissionScreen.h"
#include "app/permissions/screens/VKChecklistFlight.h"
#include "app/permissions/screens/VKDragCompanion.h"
#include "app/permissions/screens/VKPermissionWizardView.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"

#include <utility>

namespace {

// The extra poll while a row waits in Settings, and the look after the
// application comes back to the front.
constexpr double kWizardWaitPollSeconds = 0.25;
constexpr double kWizardReturnCheckSeconds = 0.3;
// Tries of stepping the window aside once Settings shows.
constexpr int kWizardStepAsideTries = 12;

// Wall time as seconds since 1970, read through Dispatch's clock; refresh() passes it to
// RestartSurvival::blocked together with the recorded failures.
double wizardRefreshNow() {
    return platform::secondsSince1970(platform::Dispatch::clock().wallNow());
}

} // namespace

// An empty openURL() becomes nullopt, so the callers' value_or falls back to the permission's
// settingsURL.
std::optional<std::string>
VKPermissionWizardView::paneToOpen(const VKPermission &permission) const {
    const std::string url = permission.openURL();
    if (url.empty())
        return std::nullopt;
    return url;
}

// The pane is compared first, so the two probes run only for a permission on the Accessibility
// pane. checklistAct uses the answer to skip permission.request() and just open Settings.
bool VKPermissionWizardView::onlyListenMissing(const VKPermission &permission) const {
    return permission.settingsURL == VKPermissionProbes::Pane::accessibility() &&
           VKPermissionProbes::listenEventDenied() && VKPermissionProbes::accessibility();
}

void VKPermissionWizardView::hideCompanion(const std::string &id) {
    VKDragCompanion &companion = VKDragCompanion::shared();
    if (companion.permissionID && *companion.permissionID == id)
        companion.hide();
}

void VKPermissionWizardView::setInSettings(std::optional<std::string> id, bool animated) {
    // Setting the id already held does nothing: the running wait poll keeps its rhythm and no
    // change is reported.
    if (id == inSettingsID_)
        return;
    inSettingsID_ = std::move(id);
    // Must follow the assignment, because restartWaitPoll() decides from inSettingsID_ whether a
    // poll is needed at all.
    restartWaitPoll();
    changed(animated);
}

void VKPermissionWizardView::restartWaitPoll() {
    // Cancelling before the checks covers both uses: a new id replaces the old poll, and a cleared
    // id, a view off screen or a forced id leaves none running.
    waitPoll_.cancel();
    if (!appeared_ || !inSettingsID_ || config_.forcedInSettings)
        return;
    // The callback captures a raw `this`, so it tests this token before it touches any member.
    std::weak_ptr<bool> alive = alive_;
    waitPoll_ = platform::Dispatch::repeating(
        platform::Dispatch::main(), platform::seconds(kWizardWaitPollSeconds), [this, alive] {
            if (auto live = alive.lock(); !live || !*live)
                return;
            if (!inSettingsID_) {
                waitPoll_.cancel();
                return;
            }
            refresh();
        });
}

// Gathers one pass of readings into local maps and only then compares them with the stored ones,
// so one pass leads to at most one record write however many permissions changed. It runs from the
// wait poll and from becameActive(), so it has to be cheap to repeat when nothing changed.
void VKPermissionWizardView::refresh() {
    const bool checklist = config_.style == VKWizardStyle::checklist;
    std::map<std::string, bool> readings;
    std::map<std::string, bool> ticks;
    // Filled on first need and then reused, so the failures are looked up at most once per pass.
    std::optional<std::set<std::string>> blocked;

    for (const VKPermission &permission : config_.permissions) {
        const std::string &id = permission.id;
        bool reading = false;
        // An id absent from forcedGrants still goes to its real probe; a permission without a
        // probe reads as false.
        if (config_.forcedGrants && config_.forcedGrants->count(id))
            reading = config_.forcedGrants->at(id);
        else
            reading = permission.probe && permission.probe();
        readings[id] = reading;

        // The relaunch needs two observations: listening was denied at some point, and now it is
        // not while the probe still says no. For example, pass 1 finds denyNow true and sets
        // sawListenDeny_; pass 2 finds denyNow false and reading false, so the relaunch condition
        // holds. Forced readings skip the whole block.
        if (!config_.forcedGrants &&
            permission.settingsURL == VKPermissionProbes::Pane::accessibility()) {
            const bool denyNow = VKPermissionProbes::listenEventDenied();
            if (denyNow)
                sawListenDeny_ = true;
            if (permission.restartsOnStaleGrant && !denyNow && sawListenDeny_ && !reading &&
                !VKPermissionWizard::relaunchAttempted(id)) {
                if (!blocked)
                    blocked = VKPermissionWizard::RestartSurvival::blocked(
                        VKPermissionWizard::RestartSurvival::failures(), wizardRefreshNow());
                if (!blocked->count(id)) {
                    // Marked first: a relaunch that fails is not tried again.
                    VKPermissionWizard::markRelaunchAttempted(id);
                    VKPermissionWizard::relaunchApp(true);
                    // Leaves before anything but sawListenDeny_ is stored: granted_, tickedDead_
                    // and the record stay as they were before this pass.
                    return;
                }
            }
        }

        if (reading) {
            ticks[id] = false;
            // A forced reading says nothing about the real grant.
            if (!config_.forcedGrants && VKPermissionWizard::relaunchAttempted(id))
                VKPermissionWizard::clearRelaunchAttempted(id);
        } else if (config_.forcedTickedDead) {
            ticks[id] = config_.forcedTickedDead->count(id) > 0;
        } else {
            // Reached only when the grant does not work, so true here means the switch shows on
            // although the probe fails. checklistAct then sends the row to its own screen.
            ticks[id] = permission.checkboxProbe && permission.checkboxProbe();
        }
    }
    // Compared before the move below replaces the old values.
    const bool ticksChanged = ticks != tickedDead_;
    tickedDead_ = std::move(ticks);

    // Steps share the readings map with the permissions, so a waiting step is cleared by the same
    // check below. A step without isDone reads as false.
    if (checklist)
        for (const VKChecklistStep &step : VKPermissionWizard::checklistSteps()) {
            if (config_.forcedGrants && config_.forcedGrants->count(step.id))
                readings[step.id] = config_.forcedGrants->at(step.id);
            else
                readings[step.id] = step.isDone && step.isDone();
        }

    if (!config_.forcedInSettings && inSettingsID_) {
        const auto came = readings.find(*inSettingsID_);
        if (came != readings.end() && came->second) {
            const std::string id = *inSettingsID_;
            // A checklist step is not in the permissions list, so its wait ends without a flight
            // home.
            if (permissionIndex(id)) {
                // At step 0 or above the flight gets no target. Below 0 it gets the row's frame
                // turned into a screen rectangle, or still none when that row has no recorded
                // frame.
                if (step_ >= 0) {
                    VKChecklistFlight::returnHome(std::nullopt, id);
                } else {
                    std::optional<VKRect> target;
                    if (const auto frame = rowFrames_.find(id); frame != rowFrames_.end())
                        target = VKPermissionWizard::screenRect(frame->second);
                    VKChecklistFlight::returnHome(target, id);
                }
            }
            setInSettings(std::nullopt, true);
        }
    }

    if (readings != granted_) {
        bool cameOn = false;
        // Worked out before granted_ is overwritten, since it needs the old and the new value:
        // absent or false before and true now gives cameOn. Only the permission whose screen is
        // showing counts.
        if (screen() == Screen::permission) {
            const std::string &id = config_.permissions[static_cast<std::size_t>(step_)].id;
            const auto before = granted_.find(id);
            const bool was = before != granted_.end() && before->second;
            cameOn = !was && readings[id];
        }
        granted_ = std::move(readings);
        VKPermissionState::write(VKPermissionWizard::configuredPermissions(),
                                 VKPermissionWizard::skippedIDs());
        // Runs after granted_ is replaced, so the screen built here can see the new reading.
        if (cameOn)
            permissionScreen().grantedChanged(true);
        changed(checklist);
    } else if (ticksChanged) {
        changed(false);
    }
    // Reached on every pass that does not relaunch, even when no reading changed.
    syncPermissionTicker();
}

// Permission ids are tried before step ids, and an id that matches neither does nothing.
void VKPermissionWizardView::act(const std::string &id) {
    if (const auto index = permissionIndex(id)) {
        checklistAct(config_.permissions[*index]);
        return;
    }
    for (const VKChecklistStep &step : VKPermissionWizard::checklistSteps())
        if (step.id == id) {
            // Copied first, so the call below does not depend on `step` after setInSettings has
            // reported a change. The row is marked as waiting before the step starts.
            const std::function<void()> start = step.start;
            setInSettings(step.id, true);
            if (start)
                start();
            return;
        }
}

// Takes one of three routes: a switch that is on without effect opens the permission's own screen,
// a pane that needs its own screen opens that screen and Settings, and anything else keeps the
// checklist up with the row marked as waiting.
void VKPermissionWizardView::checklistAct(const VKPermission &permission) {
    const std::optional<std::size_t> index = permissionIndex(permission.id);
    std::weak_ptr<bool> alive = alive_;

    // A switch that reads on while the grant does not work: its own screen
    // explains the repair.
    if (const auto dead = tickedDead_.find(permission.id);
        dead != tickedDead_.end() && dead->second && index) {
        // One id at most can wait, so the old row's companion and wait are dropped before the
        // screen changes.
        if (inSettingsID_) {
            hideCompanion(*inSettingsID_);
            setInSettings(std::nullopt, true);
        }
        setStep(static_cast<int>(*index));
        return;
    }

    const std::string url = paneToOpen(permission).value_or(permission.settingsURL);
    if (VKPermissionWizard::checklistNeedsOwnScreen(url, permission.requiresManualDrag) && index) {
        if (inSettingsID_) {
            hideCompanion(*inSettingsID_);
            setInSettings(std::nullopt, true);
        }
        setStep(static_cast<int>(*index));
        if (!onlyListenMissing(permission) && permission.request)
            permission.request();
        VKSystemSettingsRefresh::open(
            paneToOpen(permission).value_or(permission.settingsURL), config_.product,
            [] { VKPermissionWizard::stepAsideForSettings(kWizardStepAsideTries); });
        return;
    }

    // Read before setInSettings overwrites the id. Pressing a row that is already waiting opens
    // Settings again but does not repeat the request.
    const bool wasWaiting = inSettingsID_ && *inSettingsID_ == permission.id;
    if (inSettingsID_ && *inSettingsID_ != permission.id)
        hideCompanion(*inSettingsID_);
    std::optional<VKRect> rowFrame;
    std::optional<VKDragPicture> rowPicture;
    // The picture is taken before the row is marked as waiting and before the window steps aside,
    // so the flight starts from the row as it was pressed.
    if (const auto frame = rowFrames_.find(permission.id); frame != rowFrames_.end()) {
        rowFrame = frame->second;
        rowPicture = VKPermissionWizard::snapshot(frame->second);
    }
    setInSettings(permission.id, true);
    if (!wasWaiting && !onlyListenMissing(permission) && permission.request)
        permission.request();

    // The callback may run after this call has returned, so it holds its own copy of the
    // permission and captures no `this`.
    const VKPermission pressed = permission;
    VKSystemSettingsRefresh::open(
        paneToOpen(permission).value_or(permission.settingsURL), config_.product,
        [pressed, rowFrame, rowPicture] {
            VKPermissionWizard::stepAsideForSettings(kWizardStepAsideTries);
            if (VKDragCompanion::isDragCapable(pressed)) {
                VKPermissionWizard::showDragCompanion(
                    pressed, VKDragCompanion::Mode::manualAdd,
                    [rowFrame, rowPicture](const VKRect &target,
                                           const std::optional<VKDragPicture> &strip) {
                        // The row is measured now: the window has stepped aside.
                        const std::optional<VKRect> from =
                            rowFrame ? VKPermissionWizard::screenRect(*rowFrame) : std::nullopt;
                        VKChecklistFlight::flyOut(rowPicture, from, strip, target);
                    });
            } else if (pressed.requiresManualDrag) {
                auto &reveal = PermissionScreen::revealInFileManager();
                if (reveal)
                    reveal(platform::Bundle::executablePath().string());
            }
        });
}

// Refreshes at once, while the check on the waiting row comes 0.3 s later. That check ends the
// wait if the companion was last shown for this row and is no longer up; a row that never had a
// companion keeps waiting.
void VKPermissionWizardView::becameActive() {
    if (config_.style == VKWizardStyle::checklist && !config_.forcedInSettings && inSettingsID_) {
        const std::string waiting = *inSettingsID_;
        std::weak_ptr<bool> alive = alive_;
        returnCheck_ = platform::Dispatch::oneShot(
            platform::Dispatch::main(), platform::seconds(kWizardReturnCheckSeconds),
            [this, alive, waiting] {
                if (auto live = alive.lock(); !live || !*live)
                    return;
                const VKDragCompanion &companion = VKDragCompanion::shared();
                // Compared with the captured id, so a row that began waiting during the delay is
                // not cleared by mistake.
                if (inSettingsID_ && *inSettingsID_ == waiting && companion.lastShownID &&
                    *companion.lastShownID == waiting && !companion.isShowing())
                    setInSettings(std::nullopt, true);
            });
    }
    refresh();
}
