#pragma once
// "--permission-windowshot DIR": every screen of the permission wizard, dark
// and light, painted into PNG files without showing anything, with a report
// line per screen saying whether its content fits the window; and the drag
// helper's card in its three looks. The rules live here (the frame list, the
// sizes, the fit texts, the summary); the painting comes through a renderer
// the toolkit side installs (repair/ui). Main thread only.
#include "app/permissions/model/VKChecklistStep.h"
#include "app/permissions/model/VKPermission.h"
#include "app/permissions/screens/VKScene.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class VKDragHelperModel;

// One wizard screen to render.
struct WindowshotFrame {
    std::string name;
    // A permission's index, the permission count for the done screen, or -1
    // for the summary and the checklist screens.
    int step = -1;
    // Permission and checklist-step ids shown as granted.
    std::set<std::string> granted;
    // Shown after the request was made (waiting for the grant).
    bool asked = false;
    // Shown with the notice that an older copy's grants were cleared.
    bool legacyCleared = false;
    // The item shown as open in Settings; none for most frames.
    std::optional<std::string> inSettings;

    friend bool operator==(const WindowshotFrame &, const WindowshotFrame &) = default;
};

namespace VKPermissionWindowshot {

inline constexpr double frameWidth = 660;
// The wizard's least height: a window below it is clipped.
inline constexpr double minHeight = 560;
// The card's size inside its picture and the padding around it.
inline constexpr double cardPadding = 20;

inline constexpr const char *heightVariable = "VK_WINDOWSHOT_HEIGHT";
inline constexpr const char *rowGrowthVariable = "VK_WINDOWSHOT_ROW_GROWTH";

// The stepper list: "summary"; per permission its id, id + "-waiting",
// id + "-granted" and, when the product declares legacy identifiers and the
// permission's pane has a privacy service, id + "-legacy-cleared"; "done".
std::vector<WindowshotFrame> stepperFrames(const VKWizardProduct &product,
                                           const std::vector<VKPermission> &permissions);
// The checklist list: "checklist-first", "checklist-in-settings",
// "checklist-next" (not with a single permission), "checklist-step-out" as
// the fourth frame when steps exist, "checklist-done", then a
// "checklist-own-" frame for each permission with a screen of its own.
std::vector<WindowshotFrame> checklistFrames(const std::vector<VKPermission> &permissions,
                                             const std::vector<VKChecklistStep> &steps);

// The stepper height: `value` when it parses in full as a finite decimal
// number between 1 and 100000, else `fallback` (the content height).
double stepperHeight(const char *value, double fallback);

// Halves away from zero, as the report rounds.
long long roundedPoints(double value);

// The fit text of one painted frame, first rule that applies: clipped when
// the window is more than half a point below the least height; else the
// first scroll region's overflow (content height less viewport height);
// else "fits (plain stack chosen)" for the checklist overview, "fits" for a
// permission's own screen (it only scrolls when its text overflows), and
// "fit NOT MEASURED (no scroll view on this screen)" for the rest. `pastFold`
// tells whether the frame runs past the fold.
struct FitReport {
    std::string text;
    bool pastFold = false;
};
enum class FrameKind { checklistOverview, permission, other };
FitReport fitText(double stepperHeight, const VKScene &scene, FrameKind kind);
// The checklist overview with rows whose text is cut off: "ROW TEXT CUT OFF
// (a, b)", past the fold. Unchanged when `cutRows` is empty.
void applyCutRows(FitReport &report, const std::set<std::string> &cutRows);

// The card's pane title: the longest of the permissions' pane titles (the
// first of equally long ones).
std::string cardPaneTitle(const std::vector<VKPermission> &permissions);

// What the toolkit side paints: PNG bytes of `scene` at its size, and of the
// drag helper's card for the model (560 × 132 padded by 20 on every edge on
// a ground of white 0.25 dark or 0.86 light); none when no picture can be
// made.
struct Renderer {
    std::function<std::optional<std::string>(const VKScene &scene, bool dark)> scene;
    std::function<std::optional<std::string>(const std::shared_ptr<VKDragHelperModel> &model,
                                             bool dark)>
        card;
};
void setRenderer(Renderer renderer);
const Renderer &renderer();

// The run: prints "wrote …" lines and the summary on standard output and
// answers 0 (every file written, nothing past the fold), 1, or 2 with
// nothing configured (the notice then goes to standard error). The folder
// is created when missing; a file that cannot be written is reported and
// the run goes on.
int runWindowshotCLI(const std::string &outDir);

} // namespace VKPermissionWindowshot
