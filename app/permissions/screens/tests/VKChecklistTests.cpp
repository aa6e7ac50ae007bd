/*
 * Checks the permission checklist without opening a window: its wording, row symbols, planned
 * height, list items and animation maths. The tests call static functions with small inputs and
 * compare exact results, so a change of wording or of a layout constant shows up here. Several of
 * those functions read process-wide settings, such as the installed text measure, the row-growing
 * switch, the extra steps and the pinned clock. A test may change these freely because the shared
 * fixture puts them back after it runs. Height tests use either a fixed table of text heights or
 * the character-count estimate, so they need no real fonts.
 */
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/screens/VKPermissionWizardView.h"
#include "app/permissions/screens/ChecklistScreen.h"
#include "app/permissions/screens/ChecklistRow.h"
#include "app/permissions/screens/VKChecklist.h"
#include "app/permissions/screens/VKFlowClock.h"
#include "app/permissions/screens/VKTextMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

namespace {

namespace ProbePane = VKPermissionProbes::Pane;

// Builds a permission with just the fields these tests read. The pane link lands in settingsURL,
// and the id serves as a second source of key words when a row symbol is chosen.
VKPermission checklistPermission(std::string id, std::string pane, std::string title = "Title",
                                 bool optional = false) {
    VKPermission p;
    p.id = std::move(id);
    p.title = std::move(title);
    p.benefit = "Lets it do its work.";
    p.settingsURL = std::move(pane);
    p.isOptional = optional;
    return p;
}

// Heights from a table, recording the size and width each text was asked at.
class TableMeasure final : public VKTextMeasure {
public:
    // A text missing from this table makes at() throw, so code that measures an unexpected string
    // fails the test instead of getting a made-up height.
    std::map<std::string, double> heights;
    // Mutable because height() is const. A later request for the same text overwrites the earlier
    // one, so only the last size and width are kept.
    mutable std::map<std::string, std::pair<double, double>> asked;
    double height(const std::string &text, double size, double width) const override {
        asked[text] = {size, width};
        return heights.at(text);
    }
};

// Tests in this fixture may change the static settings without cleaning up. TearDown also runs
// after a failed assertion, so one failing test does not leak its settings into the next.
class ChecklistTest : public ::testing::Test {
protected:
    void TearDown() override {
        VKTextMeasures::install(nullptr);
        VKChecklistFit::growRows = true;
        VKChecklistFit::cutRows.clear();
        VKPermissionWizard::setChecklistSteps({});
        VKFlowClock::pinned.reset();
    }
};

// A sentence of about 86 characters, and one of about 87.
const std::string kSubtitleSentence =
    "Quillmar watches the folders you choose and keeps every signed copy exactly in step. ";
const std::string kBenefitSentence =
    "Lets the file manager offer Open and Share for the documents you pick in any folder now. ";

} // namespace

// Words cover 0 to 9. Anything outside that range, including negatives, falls back to plain
// digits, so -1 gives "-1" rather than indexing out of a word list.
TEST_F(ChecklistTest, NumbersUpToNineAreWordsOthersDigits) {
    const std::pair<int, std::string> cases[] = {{0, "zero"}, {1, "one"}, {7, "seven"}, {9, "nine"},
                                                 {10, "10"},  {12, "12"}, {-1, "-1"}};
    for (const auto &[n, want] : cases)
        EXPECT_EQ(ChecklistScreen::spelled(n), want) << n;
}

// The two counts are separate, not a total and a part. With none required but some optional the
// sentence switches to "works better with", while 0 and 0 keeps the "needs zero" form. The ending
// is singular only when both counts add up to one: 1 and 0 gives "what it is for", 1 and 1 gives
// "what each one is for".
TEST_F(ChecklistTest, AskLineWording) {
    struct Case {
        int required, optional;
        std::string want;
    };
    const Case cases[] = {
        {2, 0, "needs two permissions from the desktop. Here is what each one is for."},
        {1, 1,
         "needs one permission from the desktop, and one more is optional. Here is what each one "
         "is for."},
        {1, 0, "needs one permission from the desktop. Here is what it is for."},
        {3, 2,
         "needs three permissions from the desktop, and two more are optional. Here is what each "
         "one is for."},
        {0, 1, "works better with one optional permission from the desktop. Here is what it adds."},
        {0, 3,
         "works better with three optional permissions from the desktop. Here is what each one "
         "adds."},
        {0, 0, "needs zero permissions from the desktop. Here is what each one is for."},
        {12, 0, "needs 12 permissions from the desktop. Here is what each one is for."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChecklistScreen::askLine(c.required, c.optional), c.want)
            << c.required << "," << c.optional;
}

// Here the first number is the total and the second the optional part, unlike askLine. A total of
// 2 with 1 optional therefore reads as one required and one more optional. The final flag swaps
// the counted sentence for the step-by-step one.
TEST_F(ChecklistTest, SubtitleLeadsWithTheProductsLineOrName) {
    const auto plain = VKWizardProduct::make("Quillmar", "quillmar");
    // The product line is only white space, so it counts as absent and must not appear in the
    // subtitle. This product also has its own heading, and its subtitle then opens with "Set up
    // Quillmar."
    const auto headed =
        VKWizardProduct::make("Quillmar", "quillmar", std::nullopt, "   \n", "Welcome");
    // The surrounding spaces and newline are trimmed before the line is joined to the next
    // sentence, which then says "It" instead of repeating the product name.
    const auto led = VKWizardProduct::make("Quillmar", "quillmar", std::nullopt,
                                           "  Quillmar signs what you send.\n");
    const std::string steps = "Take each step below in order; each one turns Done by itself.";

    EXPECT_EQ(ChecklistScreen::subtitleText(headed, 1, 0, true), "Set up Quillmar. " + steps);
    EXPECT_EQ(ChecklistScreen::subtitleText(plain, 1, 0, true), steps);
    EXPECT_EQ(ChecklistScreen::subtitleText(led, 2, 1, false),
              "Quillmar signs what you send. It needs one permission from the desktop, and one "
              "more is optional. Here is what each one is for.");
    EXPECT_EQ(ChecklistScreen::subtitleText(plain, 1, 0, false),
              "Quillmar needs one permission from the desktop. Here is what it is for.");
    // More optional ones than permissions: none required.
    EXPECT_EQ(ChecklistScreen::subtitleText(plain, 1, 2, false),
              "Quillmar works better with two optional permissions from the desktop. Here is "
              "what each one adds.");
}

// The height is 262 plus 84 for a row, with the row count raised to at least one. Seven rows give
// 7 * 84 + 262 = 850, while 0 and -3 both give the one-row 346.
TEST_F(ChecklistTest, HeightCountsRowsAndAtLeastOne) {
    const std::pair<int, double> cases[] = {{0, 346}, {-3, 346}, {1, 346}, {2, 430}, {7, 850}};
    for (const auto &[rows, want] : cases)
        EXPECT_EQ(VKPermissionWizardView::checklistHeight(rows, std::nullopt, {}), want) << rows;
}

TEST_F(ChecklistTest, SubtitleAndBenefitsAddOnlyBeyondTheirPlannedLines) {
    EXPECT_EQ(VKPermissionWizardView::checklistHeight(7, "One short line.", {}), 850);
    const std::string longSubtitle = kSubtitleSentence + kSubtitleSentence + kSubtitleSentence;
    // Only a lower bound is checked, because the exact growth depends on how the text wraps. The
    // sentence repeated three times needs several lines, while the plan reserves one.
    EXPECT_GE(VKPermissionWizardView::checklistHeight(7, longSubtitle, {}), 850 + 25);

    const std::string oneLine = "Open and share documents right from the file manager.";
    EXPECT_EQ(ChecklistRow::benefitExtra(oneLine), 0);
    EXPECT_EQ(ChecklistRow::benefitExtra("First line\nsecond line"), 0);
    // A benefit has two lines reserved, so only the third one adds height. At 12 points a line is
    // 12 * 1.2 = 14.4 high, rounded up to 15.
    EXPECT_EQ(ChecklistRow::benefitExtra("One\ntwo\nthree"), std::ceil(12 * 1.2));
    const std::string doubled = kBenefitSentence + kBenefitSentence;
    EXPECT_GE(ChecklistRow::benefitExtra(doubled), 20);
    EXPECT_EQ(VKPermissionWizardView::checklistHeight(2, std::nullopt, {oneLine, doubled}),
              430 + ChecklistRow::benefitExtra(doubled));

    // With growth switched off, long benefits add nothing to the row or to the total, so two rows
    // stay at 2 * 84 + 262 = 430.
    VKChecklistFit::growRows = false;
    EXPECT_EQ(ChecklistRow::benefitExtra(doubled + doubled + doubled), 0);
    EXPECT_EQ(VKPermissionWizardView::checklistHeight(2, std::nullopt, {doubled, doubled}), 430);
}

// Extra height is the measured text minus a reference text at the same size and width, rounded up
// and held at zero or above. The subtitle is compared with one line, "Xg", and a benefit with two,
// "Xg\nXg".
TEST_F(ChecklistTest, ExtrasMeasureAgainstTheReferenceTextRoundUpAndNeverGoNegative) {
    // The test keeps its own shared pointer so that it can read the recorded requests after
    // handing the table over.
    auto measure = std::make_shared<TableMeasure>();
    measure->heights = {{"Xg", 15.1},   {"Xg\nXg", 29.0}, {"three lines", 45.2},
                        {"tiny", 10.0}, {"wide", 43.0},   {"same", 29.0}};
    VKTextMeasures::install(measure);

    EXPECT_EQ(VKPermissionWizardView::checklistSubtitleExtra("three lines"), 31); // ceil(30.1)
    // 10.0 - 15.1 is negative. Without the floor at zero, a short subtitle would shrink the window
    // below its planned height.
    EXPECT_EQ(VKPermissionWizardView::checklistSubtitleExtra("tiny"), 0);
    // The outer parentheses are needed: the preprocessor would otherwise split the macro arguments
    // at the comma inside the pair type.
    EXPECT_EQ((measure->asked.at("three lines")), (std::pair<double, double>{13, 508}));
    EXPECT_EQ((measure->asked.at("Xg")), (std::pair<double, double>{13, 508}));

    // 43.0 - 29.0 = 14, measured against the two-line reference. Against the one-line reference it
    // would be 27.9, rounded up to 28.
    EXPECT_EQ(ChecklistRow::benefitExtra("wide"), 14);
    EXPECT_EQ(ChecklistRow::benefitExtra("same"), 0);
    EXPECT_EQ(ChecklistRow::benefitExtra("tiny"), 0);
    EXPECT_EQ((measure->asked.at("wide")), (std::pair<double, double>{12, 304}));

    // The total sums the rows' own extras: 252 + 262 + 31 + 14 + 14 = 573. The "tiny" benefit adds
    // nothing and does not offset the others.
    EXPECT_EQ(VKPermissionWizardView::checklistHeight(3, "three lines", {"wide", "wide", "tiny"}),
              3 * 84 + 262 + 31 + 14 + 14);
}

// The estimate takes a character as half the point size wide and a line as 1.2 times the size
// high. At 10 points in a width of 100 that is 20 characters and 12 points a line. Empty text
// still takes one line.
TEST_F(ChecklistTest, TheEstimateGrowsALineAtATime) {
    const VKTextMeasure &estimate = VKTextMeasures::estimate();
    EXPECT_EQ(estimate.height("Xg", 10, 100), 12);
    EXPECT_EQ(estimate.height("", 10, 100), 12);
    EXPECT_EQ(estimate.height("Xg\nXg", 10, 100), 24);
    // 20 characters a line at 10 points in 100.
    EXPECT_EQ(estimate.height("aaaaa bbbbb ccccc ddd", 10, 100), 24);
    // This text has exactly 20 characters and stays on one line, while the one above has 21 and
    // wraps. The accented text below has 15 characters in 30 bytes, so counting bytes would
    // wrongly give two lines.
    EXPECT_EQ(estimate.height("aaaaa bbbbb ccccc dd", 10, 100), 12);
    // A word wider than the line breaks inside.
    EXPECT_EQ(estimate.height(std::string(45, 'x'), 10, 100), 36);
    // Characters, not bytes.
    EXPECT_EQ(estimate.height("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                              "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
                              10, 100),
              12);
}

// A known pane decides first, then a key word found anywhere in the id regardless of case, and
// finally "lock.shield". The order of the key words matters for an id that holds two of them.
TEST_F(ChecklistTest, RowSymbolsByPaneThenByIdWord) {
    struct Case {
        std::string id, pane, want;
    };
    const Case cases[] = {
        {"a", ProbePane::accessibility(), "accessibility"},
        {"a", ProbePane::screenRecording(), "camera.viewfinder"},
        {"a", ProbePane::inputMonitoring(), "keyboard"},
        {"a", ProbePane::fullDisk(), "internaldrive"},
        {"a", ProbePane::microphone(), "mic"},
        {"a", ProbePane::camera(), "video"},
        {"a", ProbePane::automation(), "gearshape.2"},
        // The pane wins over a key word in the id.
        {"findersync", ProbePane::loginItems(), "power"},
        {"NotificationsOn", "vk-settings:other", "bell.badge"},
        {"where-location", "", "location"},
        {"bluetooth", "", "dot.radiowaves.left.and.right"},
        {"calendar", "", "calendar"},
        {"contacts", "", "person.crop.circle"},
        {"share-extension", "", "puzzlepiece.extension"},
        // "photo" comes before "finder".
        {"finder-photo", "vk-settings:other", "photo"},
        {"Finder", "", "folder"},
        {"disk", "vk-settings:other", "lock.shield"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChecklistRow::symbol(checklistPermission(c.id, c.pane)), c.want)
            << c.id << " " << c.pane;
}

// True only when the link leads to the login items pane and no manual drag is needed. A query
// after the pane link, such as "?extensions", does not stop it from matching.
TEST_F(ChecklistTest, OwnScreenOnlyForTheSwitchOnlyPageWithoutManualDrag) {
    EXPECT_EQ(VKPermissionWizard::switchOnlyPaneID(), "login-items");
    struct Case {
        std::string link;
        bool manualDrag, want;
    };
    const Case cases[] = {
        {ProbePane::loginItems(), false, true},
        {ProbePane::loginItems(), true, false},
        {ProbePane::loginItems() + "?extensions", false, true},
        {ProbePane::accessibility(), false, false},
        {ProbePane::fullDisk(), false, false},
        {ProbePane::microphone(), false, false},
        {ProbePane::automation(), false, false},
        {"", false, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VKPermissionWizard::checklistNeedsOwnScreen(c.link, c.manualDrag), c.want)
            << c.link << " " << c.manualDrag;
}

// Permissions come first and the extra steps after them, in the order given. A permission's
// visible title comes from paneTitle(), while its accessibility name keeps its own title. A step
// uses its one title for both.
TEST_F(ChecklistTest, ItemsFromPermissionsThenSteps) {
    auto finder = checklistPermission("findersync", ProbePane::loginItems(), "File manager extension");
    finder.benefit = "Open and share from the file manager.";
    auto mic = checklistPermission("mic", ProbePane::microphone(), "Microphone", true);
    bool started = false;
    // The first step gives no outline text and so gets the default "FINISH IN SETTINGS"; the
    // second brings its own. The start callback refers to the local flag, so it must not run once
    // this test has ended.
    VKPermissionWizard::setChecklistSteps(
        {VKChecklistStep::make(
             "tidy", "Remove the old copy", "Keeps one copy.", "trash", "Remove", std::nullopt,
             true, [] { return false; }, [&] { started = true; }),
         VKChecklistStep::make("sync", "Turn on sync", "Keeps copies in step.", "arrow", "Open",
                               "WAIT FOR SYNC", false, {}, {})});

    const auto items = VKChecklistItem::items({finder, mic}, VKPermissionWizard::checklistSteps());
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].id, "findersync");
    EXPECT_EQ(items[0].title, finder.paneTitle());
    EXPECT_EQ(items[0].benefit, "Open and share from the file manager.");
    EXPECT_EQ(items[0].symbol, "power");
    EXPECT_FALSE(items[0].isOptional);
    EXPECT_EQ(items[0].buttonLabel, "Allow");
    EXPECT_EQ(items[0].outline, "COMPLETE IN SETTINGS");
    EXPECT_EQ(items[0].accessibilityName, "File manager extension");
    EXPECT_EQ(items[1].id, "mic");
    EXPECT_TRUE(items[1].isOptional);
    EXPECT_EQ(items[1].symbol, "mic");

    EXPECT_EQ(items[2].id, "tidy");
    EXPECT_EQ(items[2].title, "Remove the old copy");
    EXPECT_EQ(items[2].symbol, "trash");
    EXPECT_EQ(items[2].buttonLabel, "Remove");
    EXPECT_EQ(items[2].outline, "FINISH IN SETTINGS");
    EXPECT_EQ(items[2].accessibilityName, "Remove the old copy");
    EXPECT_TRUE(items[2].isOptional);
    EXPECT_EQ(items[3].outline, "WAIT FOR SYNC");

    VKPermissionWizard::checklistSteps()[0].start();
    EXPECT_TRUE(started);
    VKPermissionWizard::setChecklistSteps({});
    EXPECT_TRUE(VKPermissionWizard::checklistSteps().empty());
}

// A report of true adds the row id and a report of false takes it out, so "a" ends up absent.
// Reporting false for "c", which was never added, changes nothing.
TEST_F(ChecklistTest, FitReportAndCutRule) {
    VKChecklistFit::report("a", true);
    VKChecklistFit::report("b", true);
    VKChecklistFit::report("a", false);
    VKChecklistFit::report("c", false);
    EXPECT_EQ(VKChecklistFit::cutRows, (std::set<std::string>{"b"}));

    // A row counts as cut only when its content is taller than 62 plus the extra it was granted.
    // Exactly 62, or 76 with an extra of 14, still fits.
    EXPECT_FALSE(VKChecklistFit::isCut(62, 0));
    EXPECT_TRUE(VKChecklistFit::isCut(62.5, 0));
    EXPECT_FALSE(VKChecklistFit::isCut(76, 14));
    EXPECT_TRUE(VKChecklistFit::isCut(77, 14));
}

// Merging works key by key: the later frame for "a" replaces the earlier one, "b" stays, and an
// empty report erases nothing.
TEST_F(ChecklistTest, RowFramesMergeWithTheNewerFrameWinning) {
    VKChecklistRowFrames::Value frames;
    VKChecklistRowFrames::reduce(frames, {{"a", VKRect{0, 10, 500, 70}}});
    VKChecklistRowFrames::reduce(frames, {{"b", VKRect{0, 94, 500, 70}}});
    VKChecklistRowFrames::reduce(frames, {{"a", VKRect{0, 12, 500, 84}}});
    VKChecklistRowFrames::reduce(frames, {});
    const VKChecklistRowFrames::Value want = {{"a", VKRect{0, 12, 500, 84}},
                                              {"b", VKRect{0, 94, 500, 70}}};
    EXPECT_EQ(frames, want);
}

// Breathing is a sine around 0.775 with a swing of 0.225 and a period of 5.5 seconds. A quarter
// period, 1.375, gives the peak of 1.0, and three quarters, 4.125, the low of 0.55.
TEST_F(ChecklistTest, BreathingDashAndClock) {
    const std::tuple<double, double, double> breaths[] = {
        {0, 0, 0.775},
        {1.375, 0, 1.0},
        {4.125, 0, 0.55},
        {5.5, 0, 0.775},
        // A quarter period later in phase is a quarter period earlier in time.
        {1.375 + 0.25 * 5.5, -0.25, 1.0}};
    for (const auto &[t, phase, want] : breaths)
        EXPECT_NEAR(VKFlowClock::breathing(t, phase), want, 1e-12) << t << " " << phase;

    EXPECT_EQ(VKFlowClock::dashPhase(0), 0);
    // The dash moves 13 units a second backwards. At 100 seconds that would be -1300, which wraps
    // to -300, so the offset does not grow without limit.
    EXPECT_NEAR(VKFlowClock::dashPhase(2), -26, 1e-9);
    EXPECT_NEAR(VKFlowClock::dashPhase(100), -300, 1e-9);

    // A first argument of true freezes time at 0. A pinned value overrides both cases, and the
    // reset further down is needed before now() is checked against the real clock.
    EXPECT_EQ(VKFlowClock::time(false, 800), 800);
    EXPECT_EQ(VKFlowClock::time(true, 800), 0);
    VKFlowClock::pinned = 12.5;
    EXPECT_EQ(VKFlowClock::time(true, 800), 12.5);
    EXPECT_EQ(VKFlowClock::time(false, 800), 12.5);
    VKFlowClock::pinned.reset();

    // Seconds since 2001: this test runs well after 2020 and before 2200.
    EXPECT_GT(VKFlowClock::now(), 20.0 * 365 * 86400);
    EXPECT_LT(VKFlowClock::now(), 200.0 * 365 * 86400);
}
