/*
 * Decides whether an update card may show, fills in its content and carries out its buttons. One
 * ShownCard in static storage ties the calls together: requestCard marks a card as showing,
 * cardOnScreen hands over the callback that removes it, and dismissCard or cardGone clears both.
 * The updater's store remembers the last shown version between launches.
 */
#include "app/update/VKUpdateCard.h"

#include "app/update/VKUpdate.h"
#include "app/update/VKUpdateExperience.h"
#include "app/update/VKUpdateHolds.h"

#include <utility>

namespace VKUpdateExperience {

namespace {

// Main thread only.
struct ShownCard {
    bool showing = false;
    std::function<void()> takeDown;
};

ShownCard &shown() {
    static ShownCard state;
    return state;
}

std::optional<std::string> recordedVersion() {
    // A stored value of another type counts as no record, so the version is treated as not shown
    // yet.
    auto value = VKUpdate::defaults().get(kCardShownVersion);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

} // namespace

std::function<void()> installPendingNow = [] { VKUpdate::installPendingNow(); };

bool shouldPresent(const std::string &version, bool pending, bool showing,
                   const std::optional<std::string> &lastShown, bool critical, bool devPreview) {
    if (devPreview)
        return !showing;
    if (!pending || showing)
        return false;
    if (lastShown && *lastShown == version)
        return critical;
    return true;
}

std::optional<VKUpdateCardContent> requestCard(const std::string &version, bool devPreview,
                                               bool relaunchOnly) {
    const bool pending = relaunchOnly || VKUpdate::hasPendingUpdate();
    const bool critical = VKUpdate::pendingUpdateIsCritical();
    if (!shouldPresent(version, pending, cardShowing(), recordedVersion(), critical, devPreview))
        return std::nullopt;
    // The version is recorded before the desktop has drawn anything, so a card that fails to reach
    // the screen still counts as shown.
    if (!devPreview)
        VKUpdate::defaults().set(kCardShownVersion, version);
    shown().showing = true;
    // Until cardOnScreen supplies a callback, dismissCard has only the flag to clear.
    shown().takeDown = nullptr;

    VKUpdateCardContent content;
    content.version = version;
    content.devPreview = devPreview;
    content.relaunchOnly = relaunchOnly;
    content.title = appName() + " " + version + " is ready";
    content.notes = VKUpdate::pendingUpdateNotes().value_or(kCardDefaultNotes);
    content.notesLink = VKUpdate::pendingUpdateNotesURL();
    if (!content.notesLink)
        content.notesLink = notesURL();
    content.showsLater = !critical;
    content.silentFromNowOn = VKUpdate::silentWhenActive();
    content.accent = accent();
    return content;
}

void cardOnScreen(std::function<void()> takeDown) {
    shown().showing = true;
    shown().takeDown = std::move(takeDown);
}

bool cardShowing() {
    return shown().showing;
}

void dismissCard() {
    if (!shown().showing)
        return;
    // The state is cleared before the callback runs, so a takeDown that calls dismissCard again
    // finds no card and returns.
    auto takeDown = std::exchange(shown().takeDown, nullptr);
    shown().showing = false;
    if (takeDown)
        takeDown();
}

void cardGone() {
    shown() = ShownCard();
}

void cardLater() {
    dismissCard();
}

void cardUpdateNow(const VKUpdateCardContent &content) {
    // `content` is still read after this call, so the caller's object must outlive the takeDown
    // callback.
    dismissCard();
    if (content.devPreview)
        return;
    if (content.relaunchOnly) {
        if (relaunchIntoInstalledBuild)
            relaunchIntoInstalledBuild(true);
    } else if (installPendingNow) {
        installPendingNow();
    }
}

void cardSilentChanged(bool on) {
    VKUpdate::setSilentWhenActive(on);
}

void resetCardForTesting() {
    shown() = ShownCard();
    installPendingNow = [] { VKUpdate::installPendingNow(); };
}

} // namespace VKUpdateExperience
