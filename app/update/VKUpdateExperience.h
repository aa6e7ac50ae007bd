#pragma once
// The visible side of the updater: `adopt` connects the updater's hooks to the
// ready card and the updated toast, installs the in-use test behind the
// courtesy hold, and keeps an in-use snapshot current from the desktop's
// window and activation events and a 30 s timer.
//
// In use means: the application is in front of the person (the snapshot:
// active, or a document window in view, or the host's own test) and the
// person touched keyboard or pointer within 15 minutes, or within an hour
// while something (a film, a call) holds the session awake.
//
// Everything here runs on the main thread except `isInUse`, `stillInUse`,
// `heldAwake`, `displayHeldAwake` and `setTestReading`, which any thread may
// call (the updater asks `isInUse` on its update queue).
#include "app/update/VKUpdateDesktop.h"
#include "app/update/VKUpdatePresence.h"

#include "menukit/VKColor.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace VKUpdateExperience {

// The idle allowances without and with the session held awake, in seconds;
// the courtesy hold uses the same two.
inline constexpr double idleRelease = VKUpdate::courtesyIdleRelease;
inline constexpr double idleReleaseWatched = VKUpdate::courtesyIdleReleaseWatched;

// The accent until `adopt` is given one: the desktop's default blue.
inline constexpr VKColor kDefaultAccent = VKColor::rgba(0x35, 0x84, 0xe4, 1);

// ---- Hooks the update user interface fills ----

// Shows the ready card for `version`: a preview (no update behind it) when
// devPreview, and only the relaunch into a build already installed when
// relaunchOnly. Unset: nothing is shown and a line goes to the updater log.
extern std::function<void(const std::string &version, bool devPreview, bool relaunchOnly)>
    presentCard;
// Shows the updated toast after a swap. Unset: nothing is shown and a line
// goes to the updater log.
extern std::function<void(const std::string &appName, const std::string &version,
                          const std::optional<std::string> &notesURL)>
    showToast;
// Puts the Software Update items into the main menu when `addMenu()` allows;
// the real one is ensureMainMenu (VKUpdateMenu.h); unset: nothing. Called
// after launch, on activation and once after adopt.
extern std::function<void()> ensureMenu;
// The relaunch into a newer build already on disk; the updater's own unless
// a test replaces it.
extern std::function<void(bool foreground)> relaunchIntoInstalledBuild;

// ---- Adoption ----

// Connects the update experience, once per process; later calls return at
// once and change nothing. A name of none takes the updater's display name;
// an accent of none keeps the current one; an empty `inUse` means no extra
// in-use test. Hooks assigned to the updater before this call keep being
// called, first, except shouldDeferInstall, which is replaced. The
// application's delegate installs a pending update at termination; adopt
// registers no second termination call.
void adopt(std::optional<std::string> appName, std::optional<std::string> notesURL,
           std::optional<VKColor> accent, std::function<bool()> inUse, bool addMenu);
bool adopted();

// What adopt recorded (the card, the toast and the menus read them).
const std::string &appName();
const std::optional<std::string> &notesURL();
VKColor accent();
// Whether ensureMenu may change the main menu; true until adopt sets it.
bool addMenu();
// Sets it after adoption (the self-test turns it on for its probe menu and
// puts it back).
void setAddMenu(bool on);

// Hands over the desktop; none forgets it. After adopt the new desktop is
// observed at once. Main thread.
void setDesktop(std::shared_ptr<VKUpdateDesktop> desktop);
// Whether the desktop handed over has an application object whose windows
// can be read; false without a desktop. Main thread.
bool desktopHasApplication();

// ---- The in-use test ----

// The combined answer: false when the snapshot is false; otherwise whether
// the idle time (the test reading's, else the live one) is within the
// allowance. An unreadable, negative or not-a-number idle time means in use.
// The live readings happen outside the lock; any thread.
bool isInUse();
// Recomputes the snapshot from the desktop: active, else a document window
// in view, else the extra test. Without a desktop or an application object
// the snapshot keeps its value. Main thread.
void refreshInUse();
// The snapshot as last computed; true before the first refresh.
bool inUseSnapshot();
// Pure: the snapshot holds and the idle seconds are below the allowance
// (idleReleaseWatched when watched, else idleRelease).
bool stillInUse(bool snapshot, double idleSeconds, bool watched);
// Whether something holds the session awake; an unreadable state counts as
// held, which gives the longer allowance. May block up to about a second on
// the session's services.
bool displayHeldAwake();
// Pure: the inhibitor reading as displayHeldAwake judges it; none: held.
bool heldAwake(std::optional<bool> inhibitedReading);
// Puts (idle seconds, held awake) in place of the live readings; none
// restores them. Used by the self-test.
void setTestReading(std::optional<std::pair<double, bool>> reading);
// Puts the snapshot and the test reading in place together, under one lock
// (the self-test's rows). The desktop's next refresh replaces the snapshot.
void setTestSnapshot(bool snapshot, std::optional<std::pair<double, bool>> reading);

// Undoes adoption for the next test: hooks of this namespace unset, state as
// at start, the timer stopped and the desktop forgotten. The updater's own
// hooks are left as adopt set them.
void resetForTesting();

} // namespace VKUpdateExperience
