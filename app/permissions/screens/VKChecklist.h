#pragma once
// The checklist screen's rules without the toolkit: the value a row shows,
// the row fit report, the rows' published frames, and the wording and sizing
// of the screen (the ask line, the subtitle, the rows' symbols, the window
// height). Everything here runs on the main thread.
#include "app/permissions/model/VKChecklistStep.h"
#include "app/permissions/model/VKPermission.h"
#include "menukit/VKGeometry.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What one checklist row shows; rebuilt from the catalogue and the steps each
// time the screen is drawn.
struct VKChecklistItem {
    // A permission's button and its caption while it waits in Settings.
    static inline const std::string permissionButtonLabel = "Allow";
    static inline const std::string permissionOutline = "COMPLETE IN SETTINGS";

    std::string id;
    std::string title; // a permission's: the name of its Settings page
    std::string benefit;
    std::string symbol;
    bool isOptional = false;
    std::string buttonLabel;
    std::string outline;
    std::string accessibilityName;

    explicit VKChecklistItem(const VKPermission &permission);
    explicit VKChecklistItem(const VKChecklistStep &step);

    // The permissions' items in catalogue order, then the steps' in the order
    // registered.
    static std::vector<VKChecklistItem> items(const std::vector<VKPermission> &permissions,
                                              const std::vector<VKChecklistStep> &steps);

    friend bool operator==(const VKChecklistItem &, const VKChecklistItem &) = default;
};

// Whether each row's text fits the row.
namespace VKChecklistFit {

// On at start: rows grow by the extra lines of their benefit text. Off: every
// row keeps its base height and text that does not fit is cut off (the
// window capture turns it off to find such rows).
extern bool growRows;
// Ids of rows whose text column is taller than the room the row gives it.
extern std::set<std::string> cutRows;

// Adds `id` to cutRows when cut, removes it otherwise.
void report(const std::string &id, bool cut);

// A row is 70 points high and gives its text column 8 points less; a row
// that grew gives it its benefit's extra height more.
inline constexpr double rowHeight = 70;
inline constexpr double rowTextInset = 8;
// True when a text column `measuredHeight` high does not fit a row whose
// benefit adds `benefitExtra`: measuredHeight > 70 + benefitExtra − 8.
bool isCut(double measuredHeight, double benefitExtra);

} // namespace VKChecklistFit

// The frames the checklist rows publish, by row id, in the window's
// coordinates (origin top left). The icon flight reads a row's frame here.
namespace VKChecklistRowFrames {

using Value = std::map<std::string, VKRect>;
// Merges `next` into `value`; for the same id the newer frame wins.
void reduce(Value &value, const Value &next);

} // namespace VKChecklistRowFrames

namespace ChecklistScreen {

// 0 to 9 as words ("zero" … "nine"); any other value, negative ones too, in
// decimal digits.
std::string spelled(int n);

// The sentence after the subject of the header's subtitle, in lower case:
// "needs two permissions from the desktop. Here is what each one is for."
// The permissions come from the desktop's privacy settings, so that is where
// the line says they come from.
std::string askLine(int required, int optional);

// The header's subtitle. With steps: the product's lead line (when it has
// one), a space, and "Take each step below in order; each one turns Done by
// itself.". Without: the lead line + " It " + the ask line, or the product
// name + " " + the ask line; the optional count is taken out of the
// permission count (never below 0) for the required ones.
std::string subtitleText(const VKWizardProduct &product, int permissionCount, int optionalCount,
                         bool hasSteps);

} // namespace ChecklistScreen

namespace ChecklistRow {

// The height a benefit text adds beyond the two lines a row allows for: the
// text in the 12-point UI font within 304 points, less two lines ("Xg", line
// feed, "Xg"), rounded up, never below 0; 0 while VKChecklistFit::growRows
// is off.
double benefitExtra(const std::string &benefit);

// The symbol key of a permission's row: by its pane first ("accessibility",
// "camera.viewfinder", "keyboard", "internaldrive", "mic", "video",
// "gearshape.2", "power"), then by a key word in its lower-case id ("notif",
// "location", "bluetooth", "calendar", "contact", "photo", "extension",
// "finder", in this order), else "lock.shield". The toolkit maps keys to
// icons.
std::string symbol(const VKPermission &permission);

} // namespace ChecklistRow

namespace VKPermissionWizardView {

// The content width of the wizard window in the checklist style.
inline constexpr double checklistWidth = 580;
// The least content height in the stepper style (the checklist takes its
// own height instead).
inline constexpr double minHeight = 560;

// One row (70) and the space under it (14); the rest of the screen.
inline constexpr double checklistRowHeight = 84;
inline constexpr double checklistFixedHeight = 262;

// The content height the checklist needs: max(rows, 1) × 84 + 262, plus the
// subtitle's extra height (none without a subtitle), plus each benefit's
// extra height (growRows read for each one).
double checklistHeight(int rows, const std::optional<std::string> &subtitle,
                       const std::vector<std::string> &benefits);

// The height the subtitle adds beyond one line: the text in the 13-point UI
// font within 508 points, less the one line "Xg", rounded up, never below 0.
double checklistSubtitleExtra(const std::string &subtitle);

} // namespace VKPermissionWizardView
