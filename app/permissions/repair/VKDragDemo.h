#pragma once
// "--permission-lint --drag-demo PANE": shows the real drag helper for one
// Settings pane and, once a second, writes where its panel sits against the
// Settings window, whether an authorisation prompt is up and whether the
// grant has landed, as one JSON line per tick, then a closing verdict. It
// refuses unless VK_DRAG_DEMO is "1" and nobody has used this computer's
// keyboard or pointer for 120 s. Main thread only.
#include "app/permissions/screens/VKPermissionDragHelper.h"
#include "menukit/VKGeometry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace VKDragDemo {

inline constexpr const char *gateVariable = "VK_DRAG_DEMO";
inline constexpr double idleNeeded = 120;
inline constexpr const char *outFileName = "drag-demo.jsonl";
inline constexpr int defaultSeconds = 30;
// Exit statuses besides 0: a refusal, an unknown pane, a run that ended
// without a pass.
inline constexpr int refusedStatus = 9;
inline constexpr int unknownPaneStatus = 2;
inline constexpr int unmeasuredStatus = 3;

// What the demo needs of the process beyond the drag helper. The toolkit
// side installs the display's idle time and its event loop; tests replace
// them all.
struct Seams {
    // Seconds since the last keyboard or pointer input; none when it cannot
    // be read (counted as 0, so the demo refuses).
    std::function<std::optional<double>()> idleSeconds;
    // Runs the event loop; returns only if the run ends without `end`
    // ending the process.
    std::function<void()> runLoop;
    // Ends the run with its status: by default flushes and exits the process.
    std::function<void(int status)> end;
    // The identifier of the application in front; none when unknown.
    std::function<std::optional<std::string>()> frontmost;
};
Seams &seams();
// Back to the defaults (no idle reader, RunLoop::run, process exit, the
// drag helper host's front process).
void resetSeams();

// The run. Answers 9 (refused) or 2 (unknown pane) at once; otherwise the
// run ends through Seams::end from its timer, and the answer (3, or 0 after
// a pass) only comes back if the event loop returns.
int runDragDemo(const std::string &paneName, const std::vector<std::string> &args);

// ---- the rules, for tests ----------------------------------------------------

// "--seconds N" (first occurrence): a decimal integer with an optional sign;
// missing, empty or unparsable (letters, overflow) gives 30.
int runLength(const std::vector<std::string> &args);
// The folder after the first "--out"; none without one or at the end.
std::optional<std::string> outDir(const std::vector<std::string> &args);

// An authorisation prompt is on screen: a window of one of the prompt
// classes, or a window of a Settings process floating above normal windows.
bool authDialogUp(const std::vector<VKPermissionDragHelper::WindowInfo> &windows,
                  const std::vector<std::int32_t> &settingsPIDs);

// Where a visible panel stands against the Settings window (screen
// coordinates, origin bottom left): docked under it (true, false, none
// without both) and "none", "under", "inside-bottom" or "off".
struct Placement {
    std::optional<bool> dockedUnder;
    std::string placement;
};
Placement placement(const std::optional<VKRect> &visiblePanel,
                    const std::optional<VKRect> &settings);

// The records, as single JSON lines with their keys in a fixed order and no
// spaces.
std::string refusalRecord(double idleSeconds);
std::string unknownPaneRecord(const std::string &paneName);
std::string headerRecord(const std::string &pane, const std::string &title, const std::string &os,
                         const std::string &bundle, bool grantedAtStart);
std::string tickRecord(int tick, const std::optional<VKRect> &panel,
                       const std::optional<VKRect> &settings, const Placement &where,
                       const std::string &front, bool authDialog, bool granted);
std::string grantRecord();
std::string closingRecord(bool authSeen, bool granted, int panelTicks, int offTicks,
                          const std::string &verdict);

} // namespace VKDragDemo
