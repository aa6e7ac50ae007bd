#pragma once
// The ready card's rules: whether a card shows for a version, the once per
// version record, what the card says and what its buttons do. The desktop
// side draws the card (app/update/ui/VKUpdateCardPanel) and reports back
// through the calls below; everything here runs on the main thread except
// the pure `shouldPresent`.
//
// At most one card exists. A request while one shows is ignored and records
// nothing. A version whose card was shown is not shown again, across
// launches, unless its update is critical; a preview never records.
#include "menukit/VKColor.h"

#include <functional>
#include <optional>
#include <string>

// What one card shows.
struct VKUpdateCardContent {
    std::string version;
    bool devPreview = false;
    bool relaunchOnly = false;
    // "<app> <version> is ready".
    std::string title;
    // The pending update's notes, else kDefaultNotes.
    std::string notes;
    // Where "See what's new" leads: the pending update's notes address, else
    // the experience's; none leaves the link out.
    std::optional<std::string> notesLink;
    // False for a critical update: no "Later", and Escape only closes.
    bool showsLater = true;
    // The checkbox's first value: the silent switch as it is now.
    bool silentFromNowOn = false;
    // The primary button's fill (the experience's accent).
    VKColor accent;
};

namespace VKUpdateExperience {

// The record of the last version whose card was shown, in the updater's
// store (the standard store unless a capture suite replaced it).
inline constexpr const char *kCardShownVersion = "vk.update.cardShownVersion";

inline constexpr const char *kCardDefaultNotes =
    "Downloaded and verified in the background. One quick relaunch finishes it.";
inline constexpr const char *kCardSeeWhatsNew = "See what's new";
inline constexpr const char *kCardSilentCheckbox =
    "From now on, update silently even while I'm working";
inline constexpr const char *kCardLater = "Later";
inline constexpr const char *kCardUpdateNow = "Update Now";

// Pure. A preview shows exactly when no card shows. Otherwise nothing shows
// without a pending update or while a card shows; a version equal to the
// recorded one (exact text) shows only when critical; anything else shows.
bool shouldPresent(const std::string &version, bool pending, bool showing,
                   const std::optional<std::string> &lastShown, bool critical, bool devPreview);

// The first half of presentCard: reads the updater's state (pending is true
// for relaunchOnly), applies shouldPresent, records the version unless this
// is a preview, and marks a card as showing. None: no card this time, and
// nothing was recorded.
std::optional<VKUpdateCardContent> requestCard(const std::string &version, bool devPreview,
                                               bool relaunchOnly);
// The desktop's card is on screen; `takeDown` removes it (dismissCard calls
// it once). Called right after a successful requestCard.
void cardOnScreen(std::function<void()> takeDown);
bool cardShowing();
// Takes the card down (through the desktop's takeDown) and forgets it; no
// card: nothing.
void dismissCard();
// The desktop's card went away without dismissCard (its host window was
// closed): forget it without calling takeDown.
void cardGone();

// "Later", Escape and the Close command.
void cardLater();
// "Update Now": dismisses, then, unless a preview, relaunches into the
// installed build in front (relaunch-only) or installs the pending update
// now. Either quits through the application's normal quit, which may refuse;
// the update then stays pending.
void cardUpdateNow(const VKUpdateCardContent &content);
// The checkbox changed: the silent switch is written at once, so ticking it
// and then choosing "Later" still turns silent installs on.
void cardSilentChanged(bool on);

// The install "Update Now" starts; VKUpdate::installPendingNow unless a test
// replaces it.
extern std::function<void()> installPendingNow;

// Forgets the shown card and puts installPendingNow back (tests).
void resetCardForTesting();

} // namespace VKUpdateExperience
