// The checklist self-test: step-aside placement, the style words, a sample
// step, the checklist's height rules, the pane's name in texts, the growth of
// rows with long benefits and the ask wording.
#include "app/permissions/screens/VKChecklistSelftest.h"

#include "app/permissions/model/VKChecklistStep.h"
#include "app/permissions/model/VKPermission.h"
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/screens/ChecklistRow.h"
#include "app/permissions/screens/ChecklistScreen.h"
#include "app/permissions/screens/VKChecklist.h"
#include "app/permissions/screens/VKPermissionWizardView.h"
#include "app/permissions/screens/VKWizardStyle.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The wizard's gap beside the Settings window.
constexpr double kSelftestWizardGap = 16;

// A sentence of about 86 characters; three of them make a subtitle of several lines.
const std::string kSelftestSubtitleSentence =
    "Tidyhand finds the permissions that belong to removed applications and clears them all. ";
// A benefit of one line, and a sentence that, twice, runs to four.
const std::string kSelftestShortBenefit =
    "So I can read the two lists this desktop keeps about you.";
const std::string kSelftestLongBenefit =
    "So it can hear the meeting audio your computer plays, which stays behind this switch. ";

class SelftestFailures {
public:
    // Each label is kept once, in the order first added, so several failing cases under one label
    // show up as a single entry.
    void add(const std::string &label) {
        for (const auto &known : labels_)
            if (known == label)
                return;
        labels_.push_back(label);
    }
    bool empty() const { return labels_.empty(); }
    std::string joined() const {
        std::string all;
        for (std::size_t i = 0; i < labels_.size(); ++i)
            all += (i ? "; " : "") + labels_[i];
        return all;
    }

private:
    std::vector<std::string> labels_;
};

// The expected positions are worked out for a gap of 16; another gap makes the left and right
// checks fail.
void checkPlacement(SelftestFailures &failures, double gap) {
    const VKRect visible{0, 0, 1800, 1100};
    // The left side has room: x = 700 - 16 - 580 = 104. The tops line up, with y pointing up: y =
    // 200 + 700 - 460 = 440.
    const auto left =
        VKPermissionWizard::sideBySide({600, 300, 580, 460}, {700, 200, 700, 700}, visible, gap);
    if (!left || !(*left == VKRect{104, 440, 580, 460}))
        failures.add("left placement");
    // The target starts at x 0, so there is no room on its left and the window goes to the right
    // at 0 + 700 + 16 = 716.
    const auto right =
        VKPermissionWizard::sideBySide({100, 300, 580, 460}, {0, 200, 700, 700}, visible, gap);
    if (!right || right->x != 716)
        failures.add("right placement");
    // The window ends at x 580 and the target begins at 1000, so they do not overlap and no move
    // is expected.
    if (VKPermissionWizard::sideBySide({0, 0, 580, 460}, {1000, 0, 700, 700}, visible, gap))
        failures.add("no-overlap decoy moved");
    // Neither side has room: the left would need x = 300 - 16 - 580, below 0, and the right would
    // end at 1600 + 16 + 580 = 2196, past the visible 1800.
    if (VKPermissionWizard::sideBySide({600, 300, 580, 460}, {300, 0, 1300, 900}, visible, gap))
        failures.add("no-room decoy moved");
}

void checkHeight(SelftestFailures &failures) {
    const double base = VKPermissionWizardView::checklistHeight(7, std::nullopt, {});
    const std::string longSubtitle =
        kSelftestSubtitleSentence + kSelftestSubtitleSentence + kSelftestSubtitleSentence;
    // Measured against the fixed 850, not `base`, so a wrong base height shifts this figure as
    // well.
    const double extra = VKPermissionWizardView::checklistHeight(7, longSubtitle, {}) - 850;
    bool passed = base == 850 && extra >= 25;
    // The one-line check runs just when the long subtitle grew enough; otherwise the test has
    // failed already. The extra is never negative, so this asks for exactly 0.
    if (extra >= 25)
        passed = passed && VKPermissionWizardView::checklistSubtitleExtra("One short line.") <= 0;
    if (!passed)
        failures.add("summary height (" +
                     std::to_string(static_cast<long long>(std::trunc(extra))) + "pt)");
}

// The cases pin down paneWord: the page's word is replaced alone or inside a sentence, stays when
// the new name is the same, stays when the text belongs to another page, and is matched with its
// capital letter, so "accessibility features" is untouched.
void checkNames(SelftestFailures &failures) {
    namespace Pane = VKPermissionProbes::Pane;
    const std::string name = "Device Control and Data Access";
    struct Case {
        const char *text;
        const std::string &pane;
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {"Accessibility", Pane::accessibility(), name, name},
        {"Opens the Accessibility list.", Pane::accessibility(), name,
         "Opens the Device Control and Data Access list."},
        {"Accessibility", Pane::accessibility(), "Accessibility", "Accessibility"},
        {"Accessibility", Pane::fullDisk(), name, "Accessibility"},
        {"uses accessibility features", Pane::accessibility(), name, "uses accessibility features"},
    };
    for (const auto &c : cases)
        if (VKPermission::paneWord(c.text, c.pane, c.name) != c.expected)
            failures.add("list name");
}

void checkRows(SelftestFailures &failures) {
    const std::string doubled = kSelftestLongBenefit + kSelftestLongBenefit;
    // Rows must be allowed to grow, since benefitExtra returns 0 for any text when growRows is
    // off. Once one condition fails, the measurements after it are skipped.
    bool passed = VKChecklistFit::growRows;
    passed = passed && ChecklistRow::benefitExtra(kSelftestShortBenefit) == 0;
    passed = passed && ChecklistRow::benefitExtra(doubled) >= 20;
    const double plain = VKPermissionWizardView::checklistHeight(2, std::nullopt, {});
    // "a" adds nothing, so the whole difference from the plain height comes from the doubled
    // benefit. Subtracting the plain height cancels the base and the row count.
    passed = passed &&
             VKPermissionWizardView::checklistHeight(2, std::nullopt, {"a", doubled}) - plain >= 20;
    if (!passed)
        failures.add("row purpose height");
}

void checkAsk(SelftestFailures &failures) {
    const std::string optionalOnly = ChecklistScreen::askLine(0, 1);
    // An app with just an optional permission must not claim to need it, so the wording is checked
    // for "optional" and for the absence of "needs". The other two sentences are compared in full,
    // so any change to askLine's wording must be repeated here.
    const bool passed =
        optionalOnly.find("optional") != std::string::npos &&
        optionalOnly.find("needs") == std::string::npos &&
        ChecklistScreen::askLine(2, 0) ==
            "needs two permissions from the desktop. Here is what each one is for." &&
        ChecklistScreen::askLine(1, 1) == "needs one permission from the desktop, and one more is "
                                          "optional. Here is what each one is for.";
    if (!passed)
        failures.add("ask wording");
}

} // namespace

namespace VKChecklistSelftest {

// Runs every group even after a failure, so one run reports all failing labels together. The style
// word must match in case: "checklist" is accepted and "Checklist" must give no style.
Result run(double gap) {
    SelftestFailures failures;
    checkPlacement(failures, gap);
    if (VKWizardStyles::fromRaw("checklist") != VKWizardStyle::checklist ||
        VKWizardStyles::fromRaw("Checklist"))
        failures.add("style words");
    // A host step as a host would make one; building it must not fail.
    const VKChecklistStep sample = VKChecklistStep::make(
        "clean", "Clean up", "b", "minus.circle", "Clean up", VKChecklistStep::defaultOutline,
        false, [] { return false; }, [] {});
    (void)VKChecklistItem(sample);
    checkHeight(failures);
    checkNames(failures);
    checkRows(failures);
    checkAsk(failures);

    Result result;
    result.passed = failures.empty();
    // The counts are fixed text, not tallied from the checks, so they need editing by hand when a
    // check is added or removed.
    result.line = result.passed ? "checklist selftest OK (placement 4, style 1, height 3, steps 1, "
                                  "names 5, rows 3, ask 4)"
                                : "checklist selftest FAILED: " + failures.joined();
    return result;
}

} // namespace VKChecklistSelftest

bool VKPermissionWizard::checklistSelftest() {
    const auto result = VKChecklistSelftest::run(kSelftestWizardGap);
    const std::string line = result.line + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushing makes the result line visible at once, even when stdout is buffered into a pipe or
    // file.
    std::fflush(stdout);
    return result.passed;
}
