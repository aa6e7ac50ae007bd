/*
 * Lays out the wizard's summary, done and checklist screens as scenes and reads them back, so
 * texts, colours, frames and button actions are checked without a window. A test fills a screen
 * value with a fixed brand and product, asks it for a scene of a given size, then looks up drawn
 * items by tag and controls by id. The balanced text wrap is driven by a small paragraph model
 * that counts its measurements, and the checklist's self-test is run for its report line. Text
 * measuring, row growth and the list of cut rows are process-wide, so the fixture puts them back
 * after a test.
 */
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/screens/ChecklistRow.h"
#include "app/permissions/screens/ChecklistScreen.h"
#include "app/permissions/screens/DoneScreen.h"
#include "app/permissions/screens/SummaryScreen.h"
#include "app/permissions/screens/VKBalancedWrap.h"
#include "app/permissions/screens/VKChecklist.h"
#include "app/permissions/screens/VKChecklistSelftest.h"
#include "app/permissions/screens/VKPermissionWizardView.h"
#include "app/permissions/screens/VKTextMeasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace ProbePane = VKPermissionProbes::Pane;

// The colours are all different, so a comparison with one of them shows which brand role an item
// was painted with; a new role needs a value of its own.
constexpr VKColor kAccent = VKColor::rgba(10, 100, 200, 1);
constexpr VKColor kInk = VKColor::rgba(20, 20, 20, 1);
constexpr VKColor kMuted = VKColor::rgba(90, 90, 90, 1);
constexpr VKColor kOnAccent = VKColor::rgba(255, 255, 255, 1);
constexpr VKColor kAccentText = VKColor::rgba(0, 80, 180, 1);
constexpr VKColor kCard = VKColor::rgba(240, 240, 240, 1);
constexpr VKColor kLine = VKColor::rgba(200, 200, 200, 1);
constexpr VKColor kTag = VKColor::rgba(220, 220, 230, 1);
constexpr VKColor kFaint = VKColor::rgba(150, 150, 150, 1);

// The returned function ignores its flag, so the colour is the same whichever variant of the brand
// is asked for.
VKColorFn fixed(VKColor color) {
    return [color](bool) { return color; };
}

// A light brand; `withLine` adds the card border colour.
VKResolvedBrand testBrand(bool withLine = true) {
    // The colours are passed by position, and several arguments share one type, so swapping two of
    // them would still compile and only show up as wrong colours in the tests below.
    VKWizardBrand brand = VKWizardBrand::make(
        fixed(kAccent), fixed(kInk), fixed(kMuted), std::nullopt, fixed(kOnAccent),
        fixed(kAccentText), [](bool) { return std::filesystem::path("/brand/mark.png"); },
        fixed(kCard), fixed(kTag), fixed(kFaint),
        withLine ? std::optional<VKColorFn>(fixed(kLine)) : std::nullopt);
    return VKResolvedBrand(brand, false);
}

// Only the id, title and optional flag matter to most tests. The settings pane is the camera's for
// each permission made here, whatever its title says, so tests must not tell permissions apart by
// it.
VKPermission permission(std::string id, std::string title, bool optional = false,
                        std::optional<std::string> cost = std::nullopt,
                        std::string benefit = "Lets it do its work.") {
    VKPermission p;
    p.id = std::move(id);
    p.title = std::move(title);
    p.benefit = std::move(benefit);
    p.settingsURL = ProbePane::camera();
    p.isOptional = optional;
    p.costOfSkipping = std::move(cost);
    return p;
}

const VKWizardProduct kProduct = VKWizardProduct::make("Quillmar", "quillmar");

// Throws on a missing tag, so the test fails with the tag's name in the message instead of reading
// through a null pointer. Tests that expect an item to be absent call scene.item directly.
const VKSceneItem &found(const VKScene &scene, const std::string &tag) {
    const VKSceneItem *item = scene.item(tag);
    if (!item)
        throw std::runtime_error("no item tagged " + tag);
    return *item;
}

// The counterpart of found for clickable controls. Items and controls are looked up separately: a
// button such as "start" has a control with its label and action, and a drawn item with its fill.
const VKSceneControl &foundControl(const VKScene &scene, const std::string &id) {
    const VKSceneControl *control = scene.control(id);
    if (!control)
        throw std::runtime_error("no control " + id);
    return *control;
}

class WizardScreensTest : public ::testing::Test {
protected:
    // Some tests install another text measure or switch off growing rows, and laying out rows can
    // add ids to cutRows. Left in place, any of these would change the row heights or results of
    // the tests that run next.
    void TearDown() override {
        VKTextMeasures::install(nullptr);
        VKChecklistFit::growRows = true;
        VKChecklistFit::cutRows.clear();
    }
};

// ---- summary ------------------------------------------------------------

TEST_F(WizardScreensTest, SummaryHeadingLeadAndNote) {
    struct Case {
        const char *name;
        VKWizardProduct product;
        std::vector<VKPermission> permissions;
        std::string heading, lead, note;
    };
    // The note for products made without a reopen hint. The case that passes "the status menu"
    // expects those words in place of "Quillmar Settings".
    const std::string note =
        "You can change any of these later in Settings, or from Quillmar Settings.";
    // Twelve is written in digits, while the other cases expect zero, one and two as words.
    std::vector<VKPermission> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.push_back(permission("p" + std::to_string(i), "P"));
    // After the two names, make takes the reopen hint, the lead and the headline. A custom
    // headline replaces the heading, and "Set up Quillmar." then moves to the front of the lead. A
    // custom lead comes first and the count continues with "It needs". With two required and one
    // optional permission the count reads "two permissions from the desktop, and one more is
    // optional".
    const Case cases[] = {
        {"bare product, one required",
         kProduct,
         {permission("cam", "Camera")},
         "Set up Quillmar",
         "Quillmar needs one permission from the desktop. Here is what it is for.",
         note},
        {"headline without lead",
         VKWizardProduct::make("Quillmar", "quillmar", std::nullopt, std::nullopt,
                               "Welcome aboard"),
         {permission("cam", "Camera")},
         "Welcome aboard",
         "Set up Quillmar. It needs one permission from the desktop. Here is what it is for.",
         note},
        {"blank lead counts as absent",
         VKWizardProduct::make("Quillmar", "quillmar", std::nullopt, "   \n"),
         {permission("cam", "Camera")},
         "Set up Quillmar",
         "Quillmar needs one permission from the desktop. Here is what it is for.",
         note},
        {"lead is trimmed, reopen hint ends the note",
         VKWizardProduct::make("Quillmar", "quillmar", "the status menu",
                               "  Keeps files in step. "),
         {permission("a", "A"), permission("b", "B"), permission("c", "C", true)},
         "Set up Quillmar",
         "Keeps files in step. It needs two permissions from the desktop, and one more is "
         "optional. "
         "Here is what each one is for.",
         "You can change any of these later in Settings, or from the status menu."},
        {"twelve required in digits", kProduct, twelve, "Set up Quillmar",
         "Quillmar needs 12 permissions from the desktop. Here is what each one is for.", note},
        {"only optional",
         kProduct,
         {permission("a", "A", true), permission("b", "B", true)},
         "Set up Quillmar",
         "Quillmar works better with two optional permissions from the desktop. Here is what each "
         "one adds.",
         note},
        {"no permissions",
         kProduct,
         {},
         "Set up Quillmar",
         "Quillmar needs zero permissions from the desktop. Here is what each one is for.",
         note},
    };
    for (const auto &c : cases) {
        // The empty braces are the readings and the two button closures, which the texts do not
        // depend on.
        SummaryScreen screen{testBrand(), c.product, c.permissions, {}, {}, {}};
        EXPECT_EQ(screen.lead(), c.lead) << c.name;
        EXPECT_EQ(screen.note(), c.note) << c.name;
        // The texts are checked twice, from the methods and again in the scene, so a layout that
        // dropped or altered one would be noticed.
        const VKScene scene = screen.scene(660, 560);
        EXPECT_EQ(found(scene, "title").text.string(), c.heading) << c.name;
        EXPECT_EQ(found(scene, "lead").text.string(), c.lead) << c.name;
        EXPECT_EQ(found(scene, "note").text.string(), c.note) << c.name;
        for (const auto &p : c.permissions) {
            EXPECT_NE(scene.item("row:" + p.id), nullptr) << c.name << " " << p.id;
            // Compares presence with the flag in both directions: an optional row must carry the
            // tag, and a required one must not.
            EXPECT_EQ(scene.item("optional:" + p.id) != nullptr, p.isOptional)
                << c.name << " " << p.id;
        }
    }
}

TEST_F(WizardScreensTest, SummaryRowsFollowTheReadingsAndTheBrandsBorder) {
    // The extension gets no entry in the readings below, to show that a missing reading looks the
    // same as one that is off.
    const std::vector<VKPermission> permissions = {permission("cam", "Camera"),
                                                   permission("mic", "Microphone"),
                                                   permission("ext", "Extension", true)};
    SummaryScreen screen{testBrand(), kProduct, permissions, {{"cam", true}, {"mic", false}},
                         {},          {}};
    VKScene scene = screen.scene(660, 560);
    const VKSceneItem &on = found(scene, "state:cam");
    EXPECT_EQ(on.symbol, "checkmark.circle.fill");
    EXPECT_EQ(on.color, kAccentText);
    for (const char *id : {"mic", "ext"}) { // read off, and no reading at all
        const VKSceneItem &off = found(scene, std::string("state:") + id);
        EXPECT_EQ(off.symbol, "circle") << id;
        EXPECT_EQ(off.color, kFaint) << id;
    }
    // The next refresh after a grant turns the quiet circle into the check.
    screen.granted["mic"] = true;
    EXPECT_EQ(found(screen.scene(660, 560), "state:mic").symbol, "checkmark.circle.fill");

    // The fill comes from the brand's card colour and the border from its optional line colour,
    // which testBrand supplies by default.
    EXPECT_EQ(found(scene, "row:cam").fill, kCard);
    EXPECT_EQ(found(scene, "row:cam").stroke, kLine);
    screen.brand = testBrand(false);
    const VKSceneItem &bare = found(screen.scene(660, 560), "row:cam");
    EXPECT_EQ(bare.fill, kCard);
    EXPECT_FALSE(bare.stroke.has_value());
}

TEST_F(WizardScreensTest, SummaryButtonsAndSpacersShareTheHeightLeft) {
    int started = 0, declined = 0;
    SummaryScreen screen{testBrand(), kProduct,           {permission("cam", "Camera")},
                         {},          [&] { ++started; }, [&] { ++declined; }};
    // The same content at two heights, so the difference in position shows only how the spare
    // height is shared out.
    const VKScene shortScene = screen.scene(660, 400);
    const VKScene tallScene = screen.scene(660, 600);

    const VKSceneControl &start = foundControl(tallScene, "start");
    EXPECT_EQ(start.label, "Get Started");
    // Unlike the finish control of the checklist, this button is not marked as the default.
    EXPECT_FALSE(start.isDefault);
    EXPECT_NEAR(start.frame.midX(), 330, 1e-9);
    EXPECT_EQ(found(tallScene, "start").fill, kAccent);
    start.action();
    const VKSceneControl &notNow = foundControl(tallScene, "not-now");
    EXPECT_EQ(notNow.label, "Not now");
    EXPECT_NEAR(notNow.frame.midX(), 330, 1e-9);
    notNow.action();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(declined, 1);

    // The two spacers take half each of the 200 extra points; the note stays
    // 16 points above the bottom.
    EXPECT_NEAR(found(tallScene, "title").frame.y - found(shortScene, "title").frame.y, 100, 1e-9);
    const VKSceneItem &note = found(tallScene, "note");
    // At a height of 600 the note ends at 584. Its width is held to 604, which leaves at least 28
    // points on each side because it is centred.
    EXPECT_NEAR(note.frame.maxY(), 600 - 16, 1e-9);
    EXPECT_NEAR(note.frame.midX(), 330, 1e-9);
    EXPECT_LE(note.frame.width, 660 - 56);
}

// ---- done ---------------------------------------------------------------

TEST_F(WizardScreensTest, EnglishList) {
    // Two names are joined by "and" alone; from three on there is a comma before it as well. An
    // empty list gives an empty string, not a stray "and".
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, ""},
        {{"Camera"}, "Camera"},
        {{"Camera", "Microphone"}, "Camera and Microphone"},
        {{"Camera", "Microphone", "Files"}, "Camera, Microphone, and Files"},
        {{"A", "B", "C", "D"}, "A, B, C, and D"},
    };
    for (const auto &[names, want] : cases)
        EXPECT_EQ(DoneScreen::englishList(names), want) << want;
}

TEST_F(WizardScreensTest, DoneTitleAndBody) {
    // Two required and two optional permissions without a cost, then two optional ones with a
    // cost: one wrapped in whitespace that has to be trimmed, and one of whitespace only that
    // counts as no cost.
    const VKPermission camera = permission("cam", "Camera");
    const VKPermission files = permission("files", "Files");
    const VKPermission ext = permission("ext", "Extension", true);
    const VKPermission mic = permission("mic", "Microphone", true);
    const VKPermission share =
        permission("share", "Sharing", true, std::string("  Shares stay manual until then.\n"));
    const VKPermission blankCost = permission("blank", "Blank", true, std::string(" \n\t"));
    struct Case {
        const char *name;
        std::vector<VKPermission> permissions;
        std::map<std::string, bool> granted;
        std::string title, body;
    };
    // A required permission that is off decides the body, and optional ones are then not
    // mentioned. If only optional ones are off, the body says the product works now. The cost of
    // skipping is quoted for a single one; with Sharing and Extension both off the cost is dropped
    // for the general "turn them on any time". Pronouns follow the number named: "it" for one,
    // "them" for two.
    const Case cases[] = {
        {"everything on",
         {camera, ext},
         {{"cam", true}, {"ext", true}},
         "All set.",
         "Quillmar has everything it needs."},
        {"one required off, no reading",
         {camera, ext},
         {{"ext", true}},
         "Ready when you are.",
         "Quillmar needs Camera to work. Go back to turn it on, or turn it on any time later."},
        {"two required off",
         {camera, files},
         {{"cam", false}},
         "Ready when you are.",
         "Quillmar needs Camera and Files to work. Go back to turn them on, or turn them on any "
         "time later."},
        {"required and optional off name only the required",
         {ext, camera},
         {},
         "Ready when you are.",
         "Quillmar needs Camera to work. Go back to turn it on, or turn it on any time later."},
        {"two optional off",
         {camera, ext, mic},
         {{"cam", true}},
         "Ready when you are.",
         "Quillmar works now. Extension and Microphone are still off. You can turn them on any "
         "time."},
        {"one optional with its cost",
         {camera, share},
         {{"cam", true}},
         "Ready when you are.",
         "Quillmar works now. Sharing is still off. Shares stay manual until then."},
        {"one optional with a blank cost",
         {blankCost},
         {},
         "Ready when you are.",
         "Quillmar works now. Blank is still off. You can turn it on any time."},
        {"two optional, one with a cost",
         {share, ext},
         {},
         "Ready when you are.",
         "Quillmar works now. Sharing and Extension are still off. You can turn them on any time."},
    };
    for (const auto &c : cases) {
        // The readings come before the permissions here, the reverse of SummaryScreen's order.
        DoneScreen screen{testBrand(), kProduct, c.granted, c.permissions, {}};
        EXPECT_EQ(screen.title(), c.title) << c.name;
        EXPECT_EQ(screen.body(), c.body) << c.name;
        const VKScene scene = screen.scene(660, 560);
        EXPECT_EQ(found(scene, "title").text.string(), c.title) << c.name;
        EXPECT_EQ(found(scene, "body").text.string(), c.body) << c.name;
    }
}

TEST_F(WizardScreensTest, DoneNoteKeepsThePathTogether) {
    DoneScreen plain{testBrand(), kProduct, {}, {}, {}};
    // The no-break spaces on both sides of the arrow keep a line from breaking inside the path.
    // They look like ordinary spaces when printed, so the expected text spells them as escapes.
    EXPECT_EQ(plain.note(), "Change these any time from Quillmar Settings, or in "
                            "Settings\u00A0\u203A\u00A0Privacy.");
    DoneScreen hinted{
        testBrand(), VKWizardProduct::make("Quillmar", "quillmar", "the status menu"), {}, {}, {}};
    EXPECT_EQ(hinted.note(), "Change these any time from the status menu, or in "
                             "Settings\u00A0\u203A\u00A0Privacy.");
}

TEST_F(WizardScreensTest, DoneLayoutCentresTheStackAndTheDoneButtonCloses) {
    int closed = 0;
    DoneScreen screen{testBrand(), kProduct, {}, {permission("cam", "Camera")}, [&] { ++closed; }};
    const VKScene scene = screen.scene(660, 560);
    const VKSceneControl &done = foundControl(scene, "done");
    EXPECT_EQ(done.label, "Done");
    EXPECT_NEAR(done.frame.midX(), 330, 1e-9);
    // Calling the action directly stands for a click; the screen only has to pass the closure on.
    done.action();
    EXPECT_EQ(closed, 1);
    // The stack stands in the middle of the height: as much room above the
    // mark as below the note.
    const VKSceneItem &mark = found(scene, "mark");
    const VKSceneItem &note = found(scene, "note");
    // An equation between two gaps, not fixed positions, so it still holds when the text heights
    // change.
    EXPECT_NEAR(mark.frame.y, 560 - note.frame.maxY(), 1e-9);
    // The body is set in its balanced width inside the 40-point insets.
    const VKSceneItem &body = found(scene, "body");
    EXPECT_NEAR(body.frame.midX(), 330, 1e-9);
    EXPECT_LE(body.frame.width, 660 - 80);
    EXPECT_GE(body.frame.x, 40);
}

// ---- balanced wrap --------------------------------------------------------

// A paragraph of words set greedily at a fixed width per character, lines 10
// points high; counts its measurements.
struct FakeParagraph {
    // Lengths must be above zero, because lines() takes a used length of 0 to mean that the line
    // is still empty.
    std::vector<int> words; // lengths in characters
    double perChar = 5;
    int measured = 0;

    std::vector<int> lines(double width) const {
        // At least one character fits, however narrow the width, so the count per line cannot
        // reach zero.
        const int perLine = std::max(1, int(std::floor(width / perChar)));
        std::vector<int> out;
        int used = 0;
        for (int word : words) {
            // A word after the first also costs one space. Four words of nine therefore need
            // 9+10+10+10 = 39 characters, or 195 points at 5 points each.
            const int needed = used == 0 ? word : used + 1 + word;
            // A word longer than the line is still accepted when the line is empty; otherwise an
            // empty line would be pushed ahead of it.
            if (needed <= perLine || used == 0) {
                used = needed;
                continue;
            }
            out.push_back(used);
            used = word;
        }
        // The last line is still open when the loop ends. Pushing it here also means the result
        // has at least one entry, which the search for the longest line in measure() relies on.
        out.push_back(used);
        return out;
    }
    // The function holds a pointer to this paragraph and counts into it, so the paragraph must
    // outlive the function, and one paragraph should serve one check of the count.
    VKBalancedWrap::Measure measure() {
        return [this](std::optional<double> width) {
            ++measured;
            // No width means unlimited: 1e9 is wide enough to keep these paragraphs on one line.
            const auto set = lines(width.value_or(1e9));
            // Reports the longest line actually set, not the width offered, so a paragraph offered
            // 500 points may answer 195.
            return VKSize{*std::max_element(set.begin(), set.end()) * perChar, set.size() * 10.0};
        };
    }
};

TEST_F(WizardScreensTest, BalancedWrapWithoutAWidthOrChildAsksTheChild) {
    // An empty measure stands for having no child, and gives a zero size.
    EXPECT_EQ(VKBalancedWrap::sizeThatFits(300, {}), (VKSize{0, 0}));
    // None of these is a finite width above one point, so there is nothing to narrow: the child is
    // asked once and its answer is passed on unchanged.
    const std::optional<double> proposals[] = {std::nullopt,
                                               std::numeric_limits<double>::infinity(),
                                               std::numeric_limits<double>::quiet_NaN(), 1, 0.5};
    for (const auto &proposal : proposals) {
        int calls = 0;
        // Starts with a value so that the unset proposal is seen to overwrite it with no width.
        std::optional<double> asked = 42;
        const VKSize size =
            VKBalancedWrap::sizeThatFits(proposal, [&](std::optional<double> width) {
                ++calls;
                asked = width;
                return VKSize{123, 45};
            });
        EXPECT_EQ(size, (VKSize{123, 45}));
        EXPECT_EQ(calls, 1);
        // Only the presence of a width is compared, since one proposal is not a number and would
        // not equal itself.
        EXPECT_EQ(asked.has_value(), proposal.has_value());
    }
}

TEST_F(WizardScreensTest, BalancedWrapNarrowsOneLineAndEvensThreeLines) {
    // One line of 39 characters (195 points) offered 500: the narrowest
    // width that keeps it on one line, plus one point.
    FakeParagraph oneLine{{9, 9, 9, 9}};
    // The text needs 195 points, so the answer is expected between 195 and 196. The small
    // tolerance covers rounding in the search.
    const VKSize one = VKBalancedWrap::sizeThatFits(500, oneLine.measure());
    EXPECT_EQ(one.height, 10);
    EXPECT_GE(one.width, 195);
    EXPECT_LE(one.width, 196 + 1e-9);
    EXPECT_LE(oneLine.measured, 16);

    // Twenty-four words of five wrap to three lines at 300 points (the last one
    // short); the wrap comes back narrower with three lines of near-even
    // length.
    FakeParagraph para{std::vector<int>(24, 5)};
    const auto natural = para.lines(300);
    ASSERT_EQ(natural.size(), 3u);
    ASSERT_GT(natural[0] - natural[2], 20);
    const VKSize balanced = VKBalancedWrap::sizeThatFits(300, para.measure());
    EXPECT_LT(balanced.width, 300);
    EXPECT_EQ(balanced.height, 30);
    const auto even = para.lines(balanced.width);
    ASSERT_EQ(even.size(), 3u);
    // Six characters are one word and its space, so the lines may differ by at most a single word.
    EXPECT_LE(*std::max_element(even.begin(), even.end()) -
                  *std::min_element(even.begin(), even.end()),
              6);
    EXPECT_LE(para.measured, 16);
}

TEST_F(WizardScreensTest, BalancedWrapNeverWiderThanOfferedAndFallsBackWhenTaller) {
    // A line that fills the offer exactly: the extra point is capped at the
    // offer.
    FakeParagraph full{{9, 9, 9, 9, 9, 9}};
    // Six words of nine with five spaces are 59 characters, exactly 295 points. Adding the extra
    // point would give 296, more than was offered.
    EXPECT_EQ(VKBalancedWrap::sizeThatFits(295, full.measure()), (VKSize{295, 10}));

    // A child that is only short at the offered width: every narrower width,
    // the candidate too, is taller, so the natural size comes back.
    int calls = 0;
    // The width is read without a check, so the test also relies on each question carrying a width
    // once a finite one was offered.
    const VKSize size = VKBalancedWrap::sizeThatFits(300, [&](std::optional<double> width) {
        ++calls;
        return *width == 300 ? VKSize{250, 10} : VKSize{*width, 20};
    });
    EXPECT_EQ(size, (VKSize{250, 10}));
    // The fallback spends exactly the 16 measurements that the tests above allow at most, so
    // another measurement in the search would break this count.
    EXPECT_EQ(calls, 16);
}

TEST_F(WizardScreensTest, BalancedWrapPlacesTheChildAtTheBounds) {
    const VKRect bounds{10, 20, 300, 40};
    // The child gets the bounds as they are, with no second balancing; without a child there is no
    // frame at all.
    EXPECT_EQ(VKBalancedWrap::placeSubview(bounds, true), bounds);
    EXPECT_FALSE(VKBalancedWrap::placeSubview(bounds, false).has_value());
}

// ---- checklist ------------------------------------------------------------

using RowState = ChecklistRow::State;
using Footer = ChecklistScreen::Footer;

// Leaves the extra steps and the closures empty. Tests that need them assign steps, act, finish or
// skip on the returned screen, which lays out its current values each time scene is called.
ChecklistScreen checklist(std::vector<VKPermission> permissions,
                          std::map<std::string, bool> granted,
                          std::optional<std::string> inSettings = std::nullopt,
                          std::map<std::string, bool> tickedDead = {}) {
    return ChecklistScreen{testBrand(),
                           kProduct,
                           std::move(permissions),
                           {},
                           std::move(granted),
                           std::move(tickedDead),
                           std::move(inSettings),
                           {},
                           {},
                           {}};
}

TEST_F(WizardScreensTest, ChecklistRowStatesAndFooter) {
    const VKPermission opt = permission("opt", "Extension", true);
    const VKPermission req1 = permission("req1", "Camera");
    const VKPermission req2 = permission("req2", "Microphone");
    const VKPermission opt2 = permission("opt2", "Location", true);
    struct Case {
        const char *name;
        ChecklistScreen screen;
        std::map<std::string, RowState> states;
        Footer footer;
    };
    // A granted row is done even if it is also marked in Settings. One row gets the focus: the
    // first required one still off, or the first optional one when no required row is left, so
    // with an optional row listed before two required ones the second row is next. A row in
    // Settings is passed over, while a repair row keeps the focus. The footer is skip while a
    // required row is off, and done turns strong only with everything granted and nothing in
    // Settings.
    const Case cases[] = {
        {"all granted",
         checklist({req1, opt}, {{"req1", true}, {"opt", true}}),
         {{"req1", RowState::done}, {"opt", RowState::done}},
         Footer::strongDone},
        {"optional outstanding",
         checklist({req1, opt}, {{"req1", true}}),
         {{"req1", RowState::done}, {"opt", RowState::next}},
         Footer::quietDone},
        {"required before an earlier optional",
         checklist({opt, req1, req2}, {}),
         {{"opt", RowState::waiting}, {"req1", RowState::next}, {"req2", RowState::waiting}},
         Footer::skip},
        {"only optional outstanding",
         checklist({req1, opt, opt2}, {{"req1", true}, {"opt", false}}),
         {{"opt", RowState::next}, {"opt2", RowState::waiting}},
         Footer::quietDone},
        {"row in Settings is left out",
         checklist({req1, req2}, {}, "req1"),
         {{"req1", RowState::inSettings}, {"req2", RowState::next}},
         Footer::skip},
        {"ticked dead is repair and keeps the focus",
         checklist({req1, req2}, {}, std::nullopt, {{"req1", true}}),
         {{"req1", RowState::repair}, {"req2", RowState::waiting}},
         Footer::skip},
        {"granted wins over in Settings",
         checklist({req1, opt}, {{"req1", true}}, "req1"),
         {{"req1", RowState::done}, {"opt", RowState::next}},
         Footer::quietDone},
        {"all granted with a row in Settings",
         checklist({req1, opt}, {{"req1", true}, {"opt", true}}, "opt"),
         {{"opt", RowState::done}},
         Footer::quietDone},
        {"ticked dead false is no repair",
         checklist({req1}, {{"req1", false}}, std::nullopt, {{"req1", false}}),
         {{"req1", RowState::next}},
         Footer::skip},
    };
    for (const auto &c : cases) {
        // Only the rows listed in a case are checked; some cases leave out a granted row whose
        // state is not the point.
        for (const auto &[id, want] : c.states)
            EXPECT_EQ(c.screen.rowState(id), want) << c.name << " " << id;
        EXPECT_EQ(c.screen.footer(), c.footer) << c.name;
    }
}

TEST_F(WizardScreensTest, ChecklistStepsTakePartInStatesAndFooter) {
    ChecklistScreen screen = checklist({permission("cam", "Camera")}, {{"cam", true}});
    // The added step is not granted, and it holds the footer at skip although the only permission
    // is on: an open step weighs like a required row.
    screen.steps = {VKChecklistStep::make("clean", "Clean up", "Removes old entries.", "trash",
                                          "Clean up", std::nullopt, false, {}, {})};
    EXPECT_EQ(screen.rowState("clean"), RowState::next);
    EXPECT_EQ(screen.footer(), Footer::skip);
    const VKScene scene = screen.scene(580, 700);
    EXPECT_EQ(found(scene, "subtitle").text.string(),
              "Take each step below in order; each one turns Done by itself.");
    screen.inSettingsID = "clean";
    // A step says "FINISH" where a permission row says "COMPLETE", as the row test below expects.
    EXPECT_EQ(found(screen.scene(580, 700), "outline:clean").text.string(), "FINISH IN SETTINGS");
    // Steps share the granted map with permissions, keyed by id, so a step and a permission must
    // not use the same id.
    screen.granted["clean"] = true;
    EXPECT_EQ(screen.footer(), Footer::quietDone); // still marked in Settings
    screen.inSettingsID.reset();
    EXPECT_EQ(screen.footer(), Footer::strongDone);
}

TEST_F(WizardScreensTest, ChecklistRowTrailingControlByState) {
    std::vector<std::string> acted;
    // One row for each state. The repair row stands behind the row in focus and still shows as
    // repair, so that state does not depend on having the focus.
    ChecklistScreen screen = checklist(
        {permission("done", "Files"), permission("next", "Camera"), permission("fix", "Screen"),
         permission("wait", "Microphone"), permission("set", "Input")},
        {{"done", true}}, "set", {{"fix", true}});
    // "next" is the focus; "wait" waits behind it.
    screen.act = [&](const std::string &id) { acted.push_back(id); };
    ASSERT_EQ(screen.rowState("next"), RowState::next);
    ASSERT_EQ(screen.rowState("wait"), RowState::waiting);
    const VKScene scene = screen.scene(580, 900);

    // A finished row offers nothing to press, only the word Done.
    EXPECT_EQ(scene.control("row:done"), nullptr);
    EXPECT_EQ(found(scene, "done:done").text.string(), "Done");
    EXPECT_EQ(ChecklistRow::doneAccessibleName(VKChecklistItem(screen.permissions[0])),
              "Files is done");

    struct Button {
        const char *id;
        std::string label;
        std::optional<VKColor> fill;
        std::optional<VKColor> stroke;
    };
    // The repair button is as prominent as the one in focus: accent fill, no border. Only the
    // waiting row gets the quiet tag fill with a faint outline, and it can still be pressed.
    const Button buttons[] = {
        {"next", "Allow", kAccent, std::nullopt},
        {"fix", "Fix", kAccent, std::nullopt},
        {"wait", "Allow", kTag, kMuted.withOpacity(0.3)},
    };
    for (const auto &b : buttons) {
        const VKSceneControl &control = foundControl(scene, std::string("row:") + b.id);
        EXPECT_EQ(control.label, b.label) << b.id;
        // A short label such as "Fix" is not allowed to shrink the button below 64 points.
        EXPECT_GE(control.frame.width, 64) << b.id;
        // The capsule under the label is the shape drawn at the control's frame.
        const auto face =
            std::find_if(scene.items.begin(), scene.items.end(), [&](const VKSceneItem &i) {
                return i.kind == VKSceneItem::Kind::shape && i.frame == control.frame;
            });
        ASSERT_NE(face, scene.items.end()) << b.id;
        EXPECT_EQ(face->shape, VKSceneItem::Shape::capsule) << b.id;
        EXPECT_EQ(face->fill, b.fill) << b.id;
        EXPECT_EQ(face->stroke, b.stroke) << b.id;
        // Each press is recorded by row id. The list is compared after the placeholder's press, so
        // it covers the order and the ids of all four.
        control.action();
    }

    // The placeholder: dashed, the caption spaced out, a name and hint of its own.
    const VKSceneItem &dashed = found(scene, "row:set");
    EXPECT_EQ(dashed.dash, std::make_pair(5.0, 4.0));
    EXPECT_EQ(dashed.stroke, kMuted);
    EXPECT_FALSE(dashed.fill.has_value());
    const VKSceneItem &caption = found(scene, "outline:set");
    EXPECT_EQ(caption.text.string(), "COMPLETE IN SETTINGS");
    EXPECT_EQ(caption.text.font.tracking, 1.4);
    const VKSceneControl &again = foundControl(scene, "row:set");
    // The whole dashed area is the control, not just the caption.
    EXPECT_EQ(again.frame, dashed.frame);
    EXPECT_EQ(again.accessibleName, "Finish Input in Settings");
    EXPECT_EQ(again.accessibleHint, "Starts this step again");
    again.action();
    EXPECT_EQ(acted, (std::vector<std::string>{"next", "fix", "wait", "set"}));

    // The card of a proper row and its icon.
    const VKSceneItem &card = found(scene, "row:next");
    EXPECT_EQ(card.fill, kCard);
    EXPECT_EQ(card.stroke, kLine);
    EXPECT_EQ(card.cornerRadius, 14);
    EXPECT_EQ(found(scene, "icon:next").frame.width, 38);
}

TEST_F(WizardScreensTest, ChecklistHeaderFooterAndNote) {
    int finished = 0;
    ChecklistScreen screen =
        checklist({permission("cam", "Camera"), permission("ext", "Extension", true)},
                  {{"cam", true}, {"ext", true}});
    screen.product = VKWizardProduct::make("Quillmar", "quillmar", "the status menu");
    screen.finish = [&] { ++finished; };
    const VKScene scene = screen.scene(580, 700);
    EXPECT_EQ(found(scene, "title").text.string(), "Set up Quillmar");
    const VKSceneItem &subtitle = found(scene, "subtitle");
    // The counts are all rows and then the optional ones among them: two and one here, seven and
    // one in the window height test below.
    EXPECT_EQ(subtitle.text.string(), ChecklistScreen::subtitleText(screen.product, 2, 1, false));
    EXPECT_NEAR(subtitle.frame.midX(), 290, 1e-9);
    // The centred subtitle keeps at least 36 points free on each side.
    EXPECT_LE(subtitle.frame.width, 580 - 72);
    EXPECT_EQ(found(scene, "note").text.string(),
              "You can change any of these later in Settings, or from the status menu.");
    EXPECT_NE(scene.item("optional:ext"), nullptr);
    EXPECT_EQ(scene.item("optional:cam"), nullptr);

    const VKSceneControl &done = foundControl(scene, "finish");
    EXPECT_TRUE(done.isDefault);
    EXPECT_EQ(done.label, "Done");
    // The button ends 44 points from the right edge, at 536 for this width.
    EXPECT_NEAR(done.frame.maxX(), 580 - 44, 1e-9);
    EXPECT_EQ(found(scene, "finish").fill, kAccent);
    done.action();
    EXPECT_EQ(finished, 1);
    // The footer shows either finish or skip, not both; the reverse is checked once the readings
    // are cleared.
    EXPECT_EQ(scene.control("skip"), nullptr);

    screen.granted["ext"] = false;
    const VKSceneItem &quiet = found(screen.scene(580, 700), "finish");
    EXPECT_EQ(quiet.fill, kTag);
    EXPECT_EQ(quiet.stroke, kMuted.withOpacity(0.3));

    int skipped = 0;
    // Clearing the readings also turns the required camera row off, which is what brings skip
    // back.
    screen.granted.clear(); // no entry counts as not granted
    screen.skip = [&] { ++skipped; };
    const VKScene skipping = screen.scene(580, 700);
    EXPECT_EQ(skipping.control("finish"), nullptr);
    const VKSceneControl &skip = foundControl(skipping, "skip");
    EXPECT_EQ(skip.label, "Skip for now");
    EXPECT_TRUE(found(skipping, "skip").text.runs.front().underline);
    skip.action();
    EXPECT_EQ(skipped, 1);
}

// Seven permissions whose benefits run from one line to several.
std::vector<VKPermission> sevenRows() {
    const std::string longBenefit =
        "Lets the file manager offer Open and Share for the documents you pick in any folder now. "
        "Lets the file manager offer Open and Share for the documents you pick in any folder now.";
    std::vector<VKPermission> rows;
    // Rows 1, 3 and 5 get the long benefit and row 6 is the optional one, so tall and short rows
    // alternate in one list.
    for (int i = 0; i < 7; ++i)
        rows.push_back(permission("p" + std::to_string(i), "Permission " + std::to_string(i),
                                  i == 6, std::nullopt,
                                  i % 2 ? longBenefit : "Lets it do its work."));
    return rows;
}

TEST_F(WizardScreensTest, ChecklistFitsTheWindowItsSizeRuleGivesAndScrollsWhenShorter) {
    ChecklistScreen screen = checklist(sevenRows(), {{"p0", true}});
    std::vector<std::string> benefits;
    for (const auto &p : screen.permissions)
        benefits.push_back(p.benefit);
    const std::string subtitle = ChecklistScreen::subtitleText(kProduct, 7, 1, false);
    // The window's size rule works from the row count and texts alone, without laying out the
    // screen. It has to agree with the layout, or the rows would scroll in a window sized to fit
    // them.
    const double needed = VKPermissionWizardView::checklistHeight(7, subtitle, benefits);

    // Layout writes into the caller's map: an entry of a row on this screen is replaced, and one
    // that belongs to something else is left alone.
    VKChecklistRowFrames::Value frames{{"elsewhere", VKRect{1, 2, 3, 4}},
                                       {"p1", VKRect{0, 0, 1, 1}}};
    const VKScene fitted = screen.scene(580, needed, &frames);
    EXPECT_TRUE(fitted.scrolls.empty());
    EXPECT_EQ(frames.at("elsewhere"), (VKRect{1, 2, 3, 4}));
    for (const auto &p : screen.permissions) {
        // Each published frame is where the row's card is drawn.
        EXPECT_EQ(frames.at(p.id), found(fitted, "row:" + p.id).frame) << p.id;
    }
    EXPECT_GT(frames.at("p1").height, 70); // grew by its benefit
    // Rows stand exactly 14 points apart, even where one of them has grown.
    EXPECT_EQ(frames.at("p1").y - frames.at("p0").maxY(), 14);
    EXPECT_NEAR(found(fitted, "note").frame.maxY(), needed - 16, 1e-9);

    // Shorter than the rows need: they scroll in the room left, the footer
    // and note stay in view, and the frames count the scroll's padding.
    const double shortHeight = needed - 200;
    // Emptied so that the checks below cannot pass on frames from the layout before.
    frames.clear();
    const VKScene scrolled = screen.scene(580, shortHeight, &frames);
    ASSERT_EQ(scrolled.scrolls.size(), 1u);
    const VKSceneScroll &scroll = scrolled.scrolls.front();
    const VKSceneItem &firstCard = found(scroll.content, "row:p0");
    // The scroll content has its own coordinates, starting at 0, with 4 points of padding above
    // the first card and 4 below the last.
    EXPECT_EQ(firstCard.frame.y, 4);
    const VKSceneItem &lastCard = found(scroll.content, "row:p6");
    EXPECT_EQ(scroll.content.size.height, lastCard.frame.maxY() + 4);
    EXPECT_GT(scroll.content.size.height, scroll.viewport.height);
    // Published frames are in the screen's coordinates. A card at 4 in the content is reported at
    // the viewport's top plus 4, and the last row is shifted by the same amount.
    EXPECT_EQ(frames.at("p0").y, scroll.viewport.y + 4);
    EXPECT_EQ(frames.at("p6").y, scroll.viewport.y + lastCard.frame.y);
    // The footer begins at least 14 points below the viewport, so the scrolled rows cannot run
    // under it.
    EXPECT_GE(foundControl(scrolled, "skip").frame.y, scroll.viewport.maxY() + 14);
    EXPECT_NEAR(found(scrolled, "note").frame.maxY(), shortHeight - 16, 1e-9);
    EXPECT_EQ(scrolled.item("row:p0"), &firstCard); // found through the scroll
}

TEST_F(WizardScreensTest, RowsReportWhetherTheirTextFits) {
    const std::string longBenefit =
        "So it can hear the meeting audio your computer plays, which stays behind this switch. "
        "So it can hear the meeting audio your computer plays, which stays behind this switch.";
    ChecklistRow row{
        testBrand(),
        VKChecklistItem(permission("mic", "Microphone", false, std::nullopt, longBenefit)),
        RowState::next,
        {}};
    ChecklistRow shortRow{
        testBrand(), VKChecklistItem(permission("cam", "Camera")), RowState::waiting, {}};

    // Growing rows: the long benefit makes its row taller and nothing is cut.
    EXPECT_GT(row.rowHeight(), 70);
    // The height a row announces and the height it is drawn at have to match, because the first is
    // known before any layout.
    EXPECT_EQ(row.scene(524).size.height, row.rowHeight());
    // Called for its side effect: laying out a row is what reports whether its text was cut.
    shortRow.scene(524);
    EXPECT_TRUE(VKChecklistFit::cutRows.empty());

    // Fixed rows: the long benefit no longer fits its 70 points.
    VKChecklistFit::growRows = false;
    EXPECT_EQ(row.rowHeight(), 70);
    row.scene(524);
    shortRow.scene(524);
    EXPECT_EQ(VKChecklistFit::cutRows, (std::set<std::string>{"mic"}));

    // Laid out again with room, the row takes itself off the list.
    VKChecklistFit::growRows = true;
    row.scene(524);
    EXPECT_TRUE(VKChecklistFit::cutRows.empty());
}

// ---- the self-test ----------------------------------------------------------

TEST_F(WizardScreensTest, ChecklistSelftestPrintsItsOKLine) {
    // The output is collected before any expectation runs, so a failure message cannot end up in
    // the captured text.
    testing::internal::CaptureStdout();
    const bool passed = VKPermissionWizard::checklistSelftest();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(passed);
    // The line is compared whole, numbers and line break included, so a change to the self-test's
    // report has to be made here too.
    EXPECT_EQ(out, "checklist selftest OK (placement 4, style 1, height 3, steps 1, names 5, rows "
                   "3, ask 4)\n");
}

TEST_F(WizardScreensTest, ChecklistSelftestNamesWhatFails) {
    // A gap of 17 fails the left and right placements, while the run with 16 in the last test
    // names no placement. Failures are listed by name and joined with a semicolon.
    const auto wideGap = VKChecklistSelftest::run(17);
    EXPECT_FALSE(wideGap.passed);
    EXPECT_EQ(wideGap.line, "checklist selftest FAILED: left placement; right placement");

    // With fixed rows a long purpose no longer makes its row taller, which is the one check that
    // fails here. The fixture turns growth back on.
    VKChecklistFit::growRows = false;
    testing::internal::CaptureStdout();
    const bool passed = VKPermissionWizard::checklistSelftest();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "checklist selftest FAILED: row purpose height\n");
    EXPECT_FALSE(passed);
}

TEST_F(WizardScreensTest, ChecklistSelftestReportsTheSubtitlesExtraWhenTooSmall) {
    // A measure that never wraps: the long subtitle adds nothing.
    class OneLine final : public VKTextMeasure {
    public:
        // The height is a single line's, whatever the text and the width, so a long text measures
        // no taller than a short one.
        double height(const std::string &, double size, double) const override {
            return size * 1.2;
        }
    };
    // Replaces the measure for the whole process until the fixture removes it.
    VKTextMeasures::install(std::make_shared<OneLine>());
    const auto result = VKChecklistSelftest::run(16);
    EXPECT_FALSE(result.passed);
    // Both failures come from the same cause: neither the subtitle nor the purpose can add a line.
    // The subtitle's entry also gives the extra height found, 0 points, so the report tells how
    // far off it was.
    EXPECT_EQ(result.line, "checklist selftest FAILED: summary height (0pt); row purpose height");
}

} // namespace
