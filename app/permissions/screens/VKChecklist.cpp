// The checklist screen's rules: rows, fit, frames, wording and sizing.
#include "app/permissions/screens/VKChecklist.h"

#include "app/permissions/screens/ChecklistRow.h"
#include "app/permissions/screens/ChecklistScreen.h"
#include "app/permissions/screens/VKPermissionWizardView.h"

#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/screens/VKTextMeasure.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <utility>

namespace {

// The extra height of `text` over `reference`, both at `size` within `width`,
// rounded up and never below 0.
double checklistExtraHeight(const std::string &text, const std::string &reference, double size,
                            double width) {
    const VKTextMeasure &measure = VKTextMeasures::current();
    // The difference is rounded, not each height, so text even 0.2 points taller than the
    // reference already adds a whole point.
    const double extra =
        std::ceil(measure.height(text, size, width) - measure.height(reference, size, width));
    // Text shorter than the reference gives a negative difference; clamping it keeps a short text
    // from shrinking the row or window below its base height.
    return std::max(0.0, extra);
}

std::string checklistLowered(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace


// The visible title comes from paneTitle(), while accessibilityName keeps the permission's own
// title, so the two can differ. The button label and outline are the same for every permission.
VKChecklistItem::VKChecklistItem(const VKPermission &permission)
    : id(permission.id), title(permission.paneTitle()), benefit(permission.benefit),
      symbol(ChecklistRow::symbol(permission)), isOptional(permission.isOptional),
      buttonLabel(permissionButtonLabel), outline(permissionOutline),
      accessibilityName(permission.title) {}

// A step brings its own symbol, button label and outline, and its title serves as the
// accessibility name too.
VKChecklistItem::VKChecklistItem(const VKChecklistStep &step)
    : id(step.id), title(step.title), benefit(step.benefit), symbol(step.symbol),
      isOptional(step.isOptional), buttonLabel(step.buttonLabel), outline(step.outline),
      accessibilityName(step.title) {}

std::vector<VKChecklistItem> VKChecklistItem::items(const std::vector<VKPermission> &permissions,
                                                    const std::vector<VKChecklistStep> &steps) {
    std::vector<VKChecklistItem> result;
    result.reserve(permissions.size() + steps.size());
    for (const auto &permission : permissions)
        result.emplace_back(permission);
    for (const auto &step : steps)
        result.emplace_back(step);
    return result;
}

namespace VKChecklistFit {

bool growRows = true;
std::set<std::string> cutRows;

// Reporting the same state twice changes nothing, and a row that fits again leaves the set, so
// cutRows holds the latest report for each id.
void report(const std::string &id, bool cut) {
    if (cut)
        cutRows.insert(id);
    else
        cutRows.erase(id);
}

bool isCut(double measuredHeight, double benefitExtra) {
    // With no extra the limit is 70 - 8 = 62 points: a column of exactly 62 fits and 62.5 is cut.
    // With 15 points of extra the limit becomes 77.
    return measuredHeight > rowHeight + benefitExtra - rowTextInset;
}

} // namespace VKChecklistFit

namespace VKChecklistRowFrames {

// Rows missing from `next` keep the frame they had; nothing is removed here.
void reduce(Value &value, const Value &next) {
    for (const auto &[id, frame] : next)
        value[id] = frame;
}

} // namespace VKChecklistRowFrames

std::string ChecklistScreen::spelled(int n) {
    static const std::array<const char *, 10> words = {"zero", "one", "two",   "three", "four",
                                                       "five", "six", "seven", "eight", "nine"};
    // Numbers outside 0 to 9 fall through to digits, so 10 gives "10" and -1 gives "-1".
    if (n >= 0 && n < int(words.size()))
        return words[std::size_t(n)];
    return std::to_string(n);
}

// Returns a sentence without its subject, starting at the verb; subtitleText puts "It" or the
// product's name in front.
std::string ChecklistScreen::askLine(int required, int optional) {
    static const std::string source = "from the desktop";
    // With nothing required the wording avoids "needs zero permissions". When both counts are 0
    // this branch is not taken.
    if (required == 0 && optional > 0) {
        if (optional == 1)
            return "works better with one optional permission " + source +
                   ". Here is what it adds.";
        return "works better with " + spelled(optional) + " optional permissions " + source +
               ". Here is what each one adds.";
    }
    const std::string base = required == 1
                                 ? "needs one permission " + source
                                 : "needs " + spelled(required) + " permissions " + source;
    if (optional == 0)
        return base +
               (required == 1 ? ". Here is what it is for." : ". Here is what each one is for.");
    // For 2 required and 1 optional this gives "needs two permissions from the desktop, and one
    // more is optional. Here is what each one is for."
    return base + ", and " + spelled(optional) + " more " + (optional == 1 ? "is" : "are") +
           " optional. Here is what each one is for.";
}

std::string ChecklistScreen::subtitleText(const VKWizardProduct &product, int permissionCount, int optionalCount,
                         bool hasSteps) {
    static const std::string stepsLine =
        "Take each step below in order; each one turns Done by itself.";
    const std::optional<std::string> lead = product.leadLine();
    // Once there are steps, the permission counts play no part in the wording.
    if (hasSteps)
        return lead && !lead->empty() ? *lead + " " + stepsLine : stepsLine;
    // permissionCount includes the optional ones, so 3 permissions with 1 optional ask for 2
    // required. The clamp stops a larger optional count from producing a negative number.
    const std::string ask = askLine(std::max(0, permissionCount - optionalCount), optionalCount);
    if (lead)
        return *lead + " It " + ask;
    return product.name + " " + ask;
}

double ChecklistRow::benefitExtra(const std::string &benefit) {
    if (!VKChecklistFit::growRows)
        return 0;
    // The reference is two lines, so a benefit of one or two lines adds nothing and growth starts
    // with the third. 12 is the text size and 304 the width it wraps in.
    return checklistExtraHeight(benefit, "Xg\nXg", 12, 304);
}

// Tries the exact Settings page first, then a word inside the id, then falls back to a general
// lock. The page wins even when the id contains one of the words.
std::string ChecklistRow::symbol(const VKPermission &permission) {
    namespace Pane = VKPermissionProbes::Pane;
    const std::pair<const std::string &, const char *> byPane[] = {
        {Pane::accessibility(), "accessibility"},
        {Pane::screenRecording(), "camera.viewfinder"},
        {Pane::inputMonitoring(), "keyboard"},
        {Pane::fullDisk(), "internaldrive"},
        {Pane::microphone(), "mic"},
        {Pane::camera(), "video"},
        {Pane::automation(), "gearshape.2"},
        {Pane::loginItems(), "power"},
    };
    for (const auto &[pane, name] : byPane)
        if (permission.settingsURL == pane)
            return name;
    static const std::pair<const char *, const char *> byWord[] = {
        {"notif", "bell.badge"},
        {"location", "location"},
        {"bluetooth", "dot.radiowaves.left.and.right"},
        {"calendar", "calendar"},
        {"contact", "person.crop.circle"},
        {"photo", "photo"},
        {"extension", "puzzlepiece.extension"},
        {"finder", "folder"},
    };
    const std::string id = checklistLowered(permission.id);
    // The first matching word wins, so table order matters: an id containing both "contact" and
    // "photo" gets the contact symbol. The words must stay lower case, because the id is lowered
    // before the search.
    for (const auto &[word, name] : byWord)
        if (id.find(word) != std::string::npos)
            return name;
    return "lock.shield";
}

double VKPermissionWizardView::checklistSubtitleExtra(const std::string &subtitle) {
    // The reference is a single line, so the second line of a subtitle already adds height. The
    // text width is the window's less 36 points on each side.
    return checklistExtraHeight(subtitle, "Xg", 13, checklistWidth - 2 * 36);
}

double VKPermissionWizardView::checklistHeight(int rows, const std::optional<std::string> &subtitle,
                       const std::vector<std::string> &benefits) {
    // Zero rows are sized as one, so an empty list still gets a window with room for a row.
    double height = std::max(rows, 1) * checklistRowHeight + checklistFixedHeight;
    if (subtitle)
        height += checklistSubtitleExtra(*subtitle);
    // Every benefit passed in adds its own extra, whatever `rows` says; the caller keeps the two
    // in step.
    for (const auto &benefit : benefits)
        height += ChecklistRow::benefitExtra(benefit);
    return height;
}
