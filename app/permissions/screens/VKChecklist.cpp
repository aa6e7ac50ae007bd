// The checklist screen's rules: rows, fit, frames, wording and sizing.
#include "app/permissions/screens/VKChecklist.h"

#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/screens/VKTextMeasure.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <utility>

namespace {

// Code points in a UTF-8 text (continuation bytes are not counted).
std::size_t checklistCodePoints(const std::string &text) {
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

class EstimatedTextMeasure final : public VKTextMeasure {
public:
    double height(const std::string &text, double size, double width) const override {
        const double charWidth = size * 0.5;
        const std::size_t perLine =
            std::max<std::size_t>(1, std::size_t(std::floor(width / charWidth)));
        std::size_t lines = 0;
        std::size_t start = 0;
        while (true) {
            const std::size_t end = text.find('\n', start);
            lines += paragraphLines(
                text.substr(start, end == std::string::npos ? std::string::npos : end - start),
                perLine);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return double(lines) * size * 1.2;
    }

private:
    // Greedy word wrap of one paragraph, `perLine` characters a line; a word
    // longer than a line is broken inside.
    static std::size_t paragraphLines(const std::string &paragraph, std::size_t perLine) {
        std::size_t lines = 1;
        std::size_t used = 0;
        std::size_t pos = 0;
        while (pos < paragraph.size()) {
            const std::size_t space = paragraph.find(' ', pos);
            const std::string word =
                paragraph.substr(pos, space == std::string::npos ? std::string::npos : space - pos);
            pos = space == std::string::npos ? paragraph.size() : space + 1;
            std::size_t length = checklistCodePoints(word);
            const std::size_t needed = used == 0 ? length : used + 1 + length;
            if (needed <= perLine) {
                used = needed;
                continue;
            }
            if (used > 0) {
                ++lines;
                used = 0;
            }
            while (length > perLine) {
                ++lines;
                length -= perLine;
            }
            used = length;
        }
        return lines;
    }
};

std::shared_ptr<const VKTextMeasure> &installedTextMeasure() {
    static std::shared_ptr<const VKTextMeasure> measure;
    return measure;
}

// The extra height of `text` over `reference`, both at `size` within `width`,
// rounded up and never below 0.
double checklistExtraHeight(const std::string &text, const std::string &reference, double size,
                            double width) {
    const VKTextMeasure &measure = VKTextMeasures::current();
    const double extra =
        std::ceil(measure.height(text, size, width) - measure.height(reference, size, width));
    return std::max(0.0, extra);
}

std::string checklistLowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

namespace VKTextMeasures {

const VKTextMeasure &estimate() {
    static const EstimatedTextMeasure measure;
    return measure;
}

const VKTextMeasure &current() {
    const auto &installed = installedTextMeasure();
    return installed ? *installed : estimate();
}

void install(std::shared_ptr<const VKTextMeasure> measure) {
    installedTextMeasure() = std::move(measure);
}

} // namespace VKTextMeasures

VKChecklistItem::VKChecklistItem(const VKPermission &permission)
    : id(permission.id), title(permission.paneTitle()), benefit(permission.benefit),
      symbol(ChecklistRow::symbol(permission)), isOptional(permission.isOptional),
      buttonLabel(permissionButtonLabel), outline(permissionOutline),
      accessibilityName(permission.title) {}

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

void report(const std::string &id, bool cut) {
    if (cut)
        cutRows.insert(id);
    else
        cutRows.erase(id);
}

bool isCut(double measuredHeight, double benefitExtra) {
    return measuredHeight > rowHeight + benefitExtra - rowTextInset;
}

} // namespace VKChecklistFit

namespace VKChecklistRowFrames {

void reduce(Value &value, const Value &next) {
    for (const auto &[id, frame] : next)
        value[id] = frame;
}

} // namespace VKChecklistRowFrames

namespace ChecklistScreen {

std::string spelled(int n) {
    static const std::array<const char *, 10> words = {"zero", "one", "two",   "three", "four",
                                                       "five", "six", "seven", "eight", "nine"};
    if (n >= 0 && n < int(words.size()))
        return words[std::size_t(n)];
    return std::to_string(n);
}

std::string askLine(int required, int optional) {
    static const std::string source = "from the desktop";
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
    return base + ", and " + spelled(optional) + " more " + (optional == 1 ? "is" : "are") +
           " optional. Here is what each one is for.";
}

std::string subtitleText(const VKWizardProduct &product, int permissionCount, int optionalCount,
                         bool hasSteps) {
    static const std::string stepsLine =
        "Take each step below in order; each one turns Done by itself.";
    const std::optional<std::string> lead = product.leadLine();
    if (hasSteps)
        return lead && !lead->empty() ? *lead + " " + stepsLine : stepsLine;
    const std::string ask = askLine(std::max(0, permissionCount - optionalCount), optionalCount);
    if (lead)
        return *lead + " It " + ask;
    return product.name + " " + ask;
}

} // namespace ChecklistScreen

namespace ChecklistRow {

double benefitExtra(const std::string &benefit) {
    if (!VKChecklistFit::growRows)
        return 0;
    return checklistExtraHeight(benefit, "Xg\nXg", 12, 304);
}

std::string symbol(const VKPermission &permission) {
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
    for (const auto &[word, name] : byWord)
        if (id.find(word) != std::string::npos)
            return name;
    return "lock.shield";
}

} // namespace ChecklistRow

namespace VKPermissionWizardView {

double checklistSubtitleExtra(const std::string &subtitle) {
    return checklistExtraHeight(subtitle, "Xg", 13, checklistWidth - 2 * 36);
}

double checklistHeight(int rows, const std::optional<std::string> &subtitle,
                       const std::vector<std::string> &benefits) {
    double height = std::max(rows, 1) * checklistRowHeight + checklistFixedHeight;
    if (subtitle)
        height += checklistSubtitleExtra(*subtitle);
    for (const auto &benefit : benefits)
        height += ChecklistRow::benefitExtra(benefit);
    return height;
}

} // namespace VKPermissionWizardView
