#pragma once
// The external host mode: another program (the owner) starts this
// application as its child and drives the feedback kit over the child's
// standard input and output, one JSON object per line. The mode floats the
// screenshot banner over the owner's front window, watches for screenshots
// taken while the owner is in front, asks the owner for a snapshot of its
// window when one is needed and opens the composer on request.
//
// Input objects, keys handled in this order (a value of another type is
// ignored): "config" (an object: "appKey", "ingestKey", "productName",
// "version", "build", "ownerPID") configures the kit, restarts the reporter
// and answers {"event":"ready"}; "cmd" "compose" opens the composer with a
// fresh snapshot from the owner; "id" with an optional Base64 "snapshot"
// answers a snapshot request. Invalid lines get no answer.
//
// Output lines: {"event":"ready"}, {"want":"snapshot","id":N} (ids from 1,
// unanswered after 3 s means no snapshot, a later answer is ignored) and
// {"log":L} for each log line of the kit.
//
// The owner is the parent process until a "config" names another; a named
// process is taken only when it is our parent or runs as our user, so the
// banner never follows a stranger's windows.
//
// This is the protocol and its state, on the main thread. The entry point
// that reads standard input on the main loop is run() in the ui layer
// (app/feedback/ui/FeedbackExternalHostMode.h); no launch mode enters it.
#include "menukit/VKGeometry.h"
#include "platform/WindowList.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace FeedbackExternalHost {

inline constexpr double snapshotWaitSeconds = 3;

// Writes one output line (without its line feed). Default: standard output.
using LineWriter = std::function<void(const std::string &line)>;

// Enters the mode's state: the writer, the parent as the owner and the kit's
// log lines as {"log":...} lines. Does not read anything.
void begin(long parentPID, LineWriter writer = {});
// Leaves the mode's state (tests): no owner, no waiting requests, ids from 1 again.
void end();

// The owner's process id while hosting; none otherwise.
std::optional<long> ownerPID();
bool isHosting();

// Takes a chunk read from standard input. False for the empty chunk (end of
// input): the caller then ends the process with status 0.
bool input(std::string_view chunk);
// Handles one line (without its line feed).
void handleLine(std::string_view line);

// The application opened again while hosting (a second launch reaches the
// running one as an activation): an open composer is only brought to the
// front, else the composer opens as "cmd" "compose" opens it.
void reopen();

// Asks the owner for a snapshot; `reply` hears once, on the main thread, the
// image bytes or nothing (no answer within 3 s, or not Base64).
void requestSnapshot(std::function<void(std::optional<std::string>)> reply);

// Whether a "config" may name this process as the owner: greater than 1, a
// 32-bit process id, and our parent or a process of our user.
bool acceptableOwner(long long pid, long parentPID);

// The frame of the owner's front window in a front-to-back window list: the
// first window of process `ownerPID` on the normal layer and at least
// 280 × 120 (the banner's smallest anchor). None when no window passes.
std::optional<VKRect> frontWindowFrame(const std::vector<platform::ListedWindow> &windows,
                                       long ownerPID);

} // namespace FeedbackExternalHost
