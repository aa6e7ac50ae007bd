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
