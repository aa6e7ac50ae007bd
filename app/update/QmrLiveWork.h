#pragma once
// The record of work an update install would destroy: review windows whose
// native editor holds unsaved edits, and review windows in the middle of a
// signed-copies run. An install quits and relaunches the application, so the
// updater asks this record (through VKUpdate::mustNotInstallNow, once
// wireUpdater has pointed it here) before it goes ahead.
//
// The windows report every change (on the main thread); the updater asks from
// its own queue. Every read and write of the record happens under one lock.
// A window is known only by its address: compared, never dereferenced, and
// the record holds no reference to it. Nothing is ever persisted.
#include <optional>
#include <string>
#include <vector>

namespace QmrLiveWork {

// A window's identity in the record: the address of its controller.
using WindowID = const void *;

// True puts the window among those with unsaved edits, false takes it out (a
// window that is not there is no error). Any thread.
void noteEditorDirty(WindowID window, bool dirty);
// The same for the windows with a signed-copies run in flight.
void noteSigningRun(WindowID window, bool running);
// Takes the window out of both: the catch-all when it closes, so a discarded
// window never holds updates for ever.
void forget(WindowID window);

// The sentence that explains why an install must wait now, or none when
// nothing is live. A sentence is also written to the system log as
// "[VKUpdate] live work: " + the sentence (after the lock is released).
std::optional<std::string> holdReason();

// Points VKUpdate::mustNotInstallNow at holdReason(): the hook answers true
// while there is a sentence. Assigning the hook also declares the
// application's live work to the updater. Called once at start-up.
void wireUpdater();

// Empties both sets. Only the self-test (and tests) call it.
void clear();

// The launch mode "--selftest-live-work": the policy fixtures, a walk through
// typical window events on this record, and the wiring through the updater's
// hook (which it restores afterwards). Prints one line per failure under a
// summary line, or one summary line when all passed; answers 0 when every
// check passed, else 1.
int selftestCLI();

} // namespace QmrLiveWork

namespace QmrLiveWorkPolicy {

// The hold sentence for these counts, or none: an install may go ahead.
// Signed-copies runs come before unsaved editors; counts below 1 are none.
//   runs 0, editors 1   "a document has unsaved edits"
//   runs 0, editors n   "<n> documents have unsaved edits"
//   runs 1              "signed copies are being written"
//   runs n              "<n> signed-copy runs are being written"
std::optional<std::string> holdReason(int unsavedEditors, int signingRuns);

// The policy fixtures; the failure lines ("policy: <label> wanted hold|install,
// got <sentence>|install"), empty when all passed.
std::vector<std::string> selftest();

// How many of selftest()'s fixtures must hold, and how many must let the
// install go ahead.
inline constexpr int kSelftestDecoys = 5;
inline constexpr int kSelftestControls = 2;

} // namespace QmrLiveWorkPolicy
