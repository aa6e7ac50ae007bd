/*
 * Checks the parts of the drag helper that can be decided without a window: its sentences, its
 * model, when its panel may take keyboard focus, accent contrast and the start of a file drag. The
 * model turns app name, pane title, mode and granted state into text, and tells its observers when
 * the granted state changes. The drag source is a small state machine fed with press, move and
 * release points. Most tests run tables of cases through these, and only the last one touches the
 * file system and the working directory.
 */
#include "app/permissions/screens/VKDragHelperContrast.h"
#include "app/permissions/screens/VKDragHelperModel.h"
#include "app/permissions/screens/VKDragHelperPanel.h"
#include "app/permissions/screens/VKFileDragSource.h"
#include "app/permissions/screens/VKPermissionDragHelper.h"

#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using Helper = VKPermissionDragHelper;

// Kept as a string rather than a char because the dash takes several bytes in UTF-8, so it has to
// be searched for as a substring.
const std::string emDash = "\u2014";

// The empty accent makes the model fall back to the system accent. The granted state is set before
// anyone can observe the model, so tests start counting changes from a settled state.
std::shared_ptr<VKDragHelperModel> makeModel(const std::string &appName,
                                             const std::string &paneTitle, Helper::Mode mode,
                                             bool granted = false) {
    auto model =
        std::make_shared<VKDragHelperModel>(appName, paneTitle, mode, "/opt/example/bin/example",
                                            Helper::Skin::standard(), Helper::Accent{});
    model->setGranted(granted);
    return model;
}

// Labels a failing combination, for the nested loops would otherwise not show which pane, version,
// mode and state broke.
std::string caseName(Helper::Pane pane, int osMajor, Helper::Mode mode, bool granted) {
    return Helper::rawValue(pane) + "/" + std::to_string(osMajor) + "/" + Helper::rawValue(mode) +
           "/" + (granted ? "granted" : "waiting");
}

} // namespace

// ---- Wording -------------------------------------------------------------

TEST(DragHelperWording, EveryPaneModeAndStateNamesAppAndPaneWithoutEmDash) {
    for (Helper::Pane pane : Helper::allPanes) {
        // title() takes the major version as well as the pane, so the wording is checked with the
        // names of both versions.
        for (int osMajor : {26, 27}) {
            const std::string paneTitle = Helper::title(pane, osMajor);
            for (Helper::Mode mode : {Helper::Mode::add, Helper::Mode::notInList}) {
                for (bool granted : {false, true}) {
                    SCOPED_TRACE(caseName(pane, osMajor, mode, granted));
                    auto model = makeModel("Example", paneTitle, mode, granted);
                    const std::string headline = model->headline();
                    const std::string glass = model->glassLine();
                    const std::string spoken = model->accessibilityHeadline();
                    EXPECT_NE(headline.find("Example"), std::string::npos) << headline;
                    EXPECT_NE(headline.find(paneTitle), std::string::npos) << headline;
                    EXPECT_NE(glass.find(paneTitle), std::string::npos) << glass;
                    EXPECT_NE(spoken.find(paneTitle), std::string::npos) << spoken;
                    for (const std::string &text : {headline, glass, spoken})
                        EXPECT_EQ(text.find(emDash), std::string::npos) << text;
                    // While waiting, the spoken text must also mention the plus button, the way in
                    // that needs no dragging. Once granted there is nothing left to do, so it is
                    // simply the headline.
                    if (granted) {
                        EXPECT_EQ(spoken, headline);
                    } else {
                        EXPECT_NE(spoken.find("plus button"), std::string::npos) << spoken;
                        EXPECT_NE(spoken, headline);
                    }
                    // rfind with position 0 tries only the very start of the text, which makes
                    // this a "starts with" check. The granted state outranks the mode: a granted
                    // model never leads with "Not listed?".
                    const bool leadsWithNotListed = headline.rfind("Not listed?", 0) == 0;
                    EXPECT_EQ(leadsWithNotListed, !granted && mode == Helper::Mode::notInList)
                        << headline;
                }
            }
        }
    }
}

// Fixes the exact sentences, including that both modes read the same once access is granted. The
// glass line leaves out the app name in these cases.
TEST(DragHelperWording, SentencesReadExactly) {
    struct Case {
        Helper::Mode mode;
        bool granted;
        std::string headline;
        std::string glassLine;
    };
    const Case cases[] = {
        {Helper::Mode::add, false, "Drag Quillmar to the list above to allow Accessibility",
         "Drag up to allow Accessibility"},
        {Helper::Mode::notInList, false, "Not listed? Drag Quillmar up to allow Accessibility",
         "Not listed? Drag up to allow Accessibility"},
        {Helper::Mode::add, true, "Quillmar can now use Accessibility",
         "Can now use Accessibility"},
        {Helper::Mode::notInList, true, "Quillmar can now use Accessibility",
         "Can now use Accessibility"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headline);
        auto model = makeModel("Quillmar", "Accessibility", c.mode, c.granted);
        EXPECT_EQ(model->headline(), c.headline);
        EXPECT_EQ(model->glassLine(), c.glassLine);
    }
    auto waiting = makeModel("Quillmar", "Accessibility", Helper::Mode::add);
    EXPECT_EQ(waiting->accessibilityHeadline(), "Allow Accessibility for Quillmar. Drag the "
                                                "Quillmar tile up into the list, or press the plus "
                                                "button under the list and select Quillmar.");
    EXPECT_EQ(VKDragHelperPanel::title("Accessibility", "Quillmar"),
              "Allow Accessibility for Quillmar");
}

TEST(DragHelperWording, WorstCaseNotListedHeadlineFitsTwoCardLines) {
    const std::string longestTitle = "Device Control and Data Access";
    // The lengths below depend on this title of 30 characters, so the test stops here if it
    // changes.
    ASSERT_EQ(Helper::title(Helper::Pane::accessibility, 27), longestTitle);
    // A 20-character name gives 80 characters; the card's two lines hold 92.
    auto twenty = makeModel(std::string(20, 'N'), longestTitle, Helper::Mode::notInList);
    // "Not listed? Drag " is 17 characters, the name 20, " up to allow " 13 and the title 30,
    // which makes 80.
    EXPECT_EQ(twenty->headline().size(), 80u);
    auto worst = makeModel("Brismo My Mac Desktop", longestTitle, Helper::Mode::notInList);
    EXPECT_LE(worst->headline().size(), 92u) << worst->headline();
    EXPECT_NE(worst->accessibilityHeadline().find("plus button"), std::string::npos);
    // The ordinary sentence is the longer of the two: with this 21-character name it has 5 + 21 +
    // 28 + 30 = 84 characters, against 81 for the not-listed one.
    for (Helper::Mode mode : {Helper::Mode::add, Helper::Mode::notInList})
        EXPECT_LE(makeModel("Brismo My Mac Desktop", longestTitle, mode)->headline().size(), 92u);
}

// ---- The model -------------------------------------------------------------

TEST(DragHelperModel, WithoutItemOrAccentUsesThisApplicationAndTheSystemAccent) {
    // An empty path and an empty accent function both mean "use the default", so the model must
    // replace them and never call the empty function.
    VKDragHelperModel model("Quillmar", "Accessibility", Helper::Mode::add, {},
                            Helper::Skin::standard(), {});
    EXPECT_EQ(model.item(), Helper::bundleItem());
    EXPECT_EQ(model.item().filename(), "quillmar");
    EXPECT_EQ(model.accent(false), VKDragHelperModel::systemAccent);
    EXPECT_EQ(model.accent(true), VKDragHelperModel::systemAccent);
    EXPECT_FALSE(model.granted());

    // Records the flag of every accent call. The final comparison shows that the function is asked
    // on each use with the current appearance, with no extra call at construction. Declared before
    // the model because the callback refers to it.
    std::vector<bool> asked;
    VKDragHelperModel branded("Quillmar", "Accessibility", Helper::Mode::add, "/opt/tool",
                              Helper::Skin::brismo(), [&](bool dark) {
                                  asked.push_back(dark);
                                  return dark ? VKColor{1, 0, 0, 1} : VKColor{0, 0, 1, 1};
                              });
    EXPECT_EQ(branded.item(), std::filesystem::path("/opt/tool"));
    EXPECT_EQ(branded.skin(), Helper::Skin::brismo());
    EXPECT_EQ(branded.accent(true), (VKColor{1, 0, 0, 1}));
    EXPECT_EQ(branded.accent(false), (VKColor{0, 0, 1, 1}));
    EXPECT_EQ(asked, (std::vector<bool>{true, false}));
}

// Only a real change notifies. The first observer hears false to true and true to false, making 2,
// and misses the last change because it has left by then.
TEST(DragHelperModel, ObserversHearEachChangeOfGrantedOnce) {
    auto model = makeModel("Quillmar", "Accessibility", Helper::Mode::add);
    int first = 0;
    int second = 0;
    int firstId = model->observe([&] { ++first; });
    // Declared ahead of the callback, which captures it by reference: the id is known only after
    // observe() returns, yet the callback needs it to remove itself.
    int secondId = 0;
    secondId = model->observe([&] {
        ++second;
        // Removing an observer in the middle of a notification must not upset the walk over the
        // others or skip the first one.
        model->unobserve(secondId); // leaves while being told
    });
    model->setGranted(false); // no change
    EXPECT_EQ(first + second, 0);
    model->setGranted(true);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    model->setGranted(true); // same value again
    EXPECT_EQ(first, 1);
    model->setGranted(false);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
    model->unobserve(firstId);
    model->setGranted(true);
    EXPECT_EQ(first, 2);
}

// ---- The key rule -----------------------------------------------------------

TEST(DragHelperPanelKeyRule, OnlyPressesAndKeysAimedAtThePanelOrAScreenReader) {
    using namespace VKDragHelperPanel;
    struct Case {
        // Empty means that there is no current event; in that case only a screen reader may give
        // the panel the keyboard.
        std::optional<EventPair> event;
        bool screenReader;
        bool allowed;
    };
    // Without a screen reader two things must hold together: the event is a mouse press or key
    // down, and it is aimed at the panel. An aimed mouse move fails the first, an unaimed key the
    // second. A screen reader passes regardless, even with no event.
    const Case cases[] = {
        {std::nullopt, false, false},
        {std::nullopt, true, true},
        {EventPair{leftMouseDown, true}, false, true},
        {EventPair{rightMouseDown, true}, false, true},
        {EventPair{keyDown, true}, false, true},
        {EventPair{otherMouseDown, true}, false, true},
        {EventPair{mouseMoved, true}, false, false},
        {EventPair{keyDown, false}, false, false},
        {EventPair{leftMouseDown, false}, false, false},
        {EventPair{2 /* left mouse up */, true}, false, false},
        {EventPair{mouseMoved, false}, true, true},
    };
    for (const Case &c : cases) {
        // The trace prints -1 when there is no event, and the && keeps the empty optional from
        // being read.
        SCOPED_TRACE(testing::Message()
                     << "type " << (c.event ? c.event->type : -1) << " aimed "
                     << (c.event && c.event->aimedAtPanel) << " reader " << c.screenReader);
        EXPECT_EQ(allowsKey(c.event, c.screenReader), c.allowed);
    }
}

// ---- The contrast guard ---------------------------------------------------

TEST(DragHelperContrast, LuminanceAndRatioFollowWcag) {
    using namespace VKDragHelperContrast;
    EXPECT_DOUBLE_EQ(luminance({1, 1, 1, 1}), 1.0);
    EXPECT_DOUBLE_EQ(luminance({0, 0, 0, 1}), 0.0);
    // 0.5 goes through the power curve: ((0.5 + 0.055) / 1.055)^2.4 is about 0.21404. The 0.04
    // checked next lies just under the sRGB knee of 0.04045, so it is divided by 12.92 instead.
    EXPECT_NEAR(luminance({0.5, 0.5, 0.5, 1}), 0.21404, 1e-5);
    // Below the knee the channel is linear.
    EXPECT_NEAR(luminance({0.04, 0, 0, 1}), 0.2126 * 0.04 / 12.92, 1e-12);
    // The ratio is (lighter + 0.05) / (darker + 0.05), so white on black gives 1.05 / 0.05 = 21.
    // The next check shows that the argument order does not matter.
    EXPECT_NEAR(ratio({1, 1, 1, 1}, {0, 0, 0, 1}), 21.0, 1e-9);
    EXPECT_DOUBLE_EQ(ratio({0, 0, 0, 1}, {1, 1, 1, 1}), ratio({1, 1, 1, 1}, {0, 0, 0, 1}));
    EXPECT_EQ(ground(false), (VKColor{0.973, 0.973, 0.976, 1}));
    EXPECT_EQ(ground(true), (VKColor{0.118, 0.118, 0.125, 1}));
}

TEST(DragHelperContrast, PaleAccentsAreLiftedToThreeToOneStrongOnesUntouched) {
    using namespace VKDragHelperContrast;
    struct Case {
        bool dark;
        VKColor pale;
        VKColor strong;
    };
    const Case cases[] = {
        {false, {1.0, 0.96, 0.62, 1}, {0.04, 0.37, 0.75, 1}},
        {true, {0.1, 0.1, 0.3, 1}, {0.49, 0.77, 1.0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dark ? "dark" : "light");
        const VKColor base = ground(c.dark);
        // Confirms that the sample really is too faint; otherwise the lift below would prove
        // nothing.
        EXPECT_LT(ratio(c.pale, base), 3.0);
        const VKColor lifted = legible(c.pale, c.dark);
        EXPECT_GE(ratio(lifted, base), 3.0);
        EXPECT_NE(lifted, c.pale);
        // Lifted toward the ink of that appearance: lighter on dark, darker on light.
        if (c.dark)
            EXPECT_GT(luminance(lifted), luminance(c.pale));
        else
            EXPECT_LT(luminance(lifted), luminance(c.pale));
        EXPECT_GE(ratio(c.strong, base), 3.0);
        // A colour that already meets the minimum must come back exactly equal, so a good brand
        // accent is not shifted.
        EXPECT_EQ(legible(c.strong, c.dark), c.strong);
        // A higher minimum lifts further.
        EXPECT_GE(ratio(legible(c.pale, c.dark, 4.5), base), 4.5);
    }
    // The ground itself cannot reach 21:1 within the thirteen blends; the guard
    // stops rather than loop, and it has moved toward the ink.
    const VKColor stuck = legible(ground(false), false, 21);
    // Even pure black on this light ground reaches only about (0.94 + 0.05) / 0.05 = 19.8, so
    // callers cannot count on an arbitrary minimum being met.
    EXPECT_LT(ratio(stuck, ground(false)), 21.0);
    EXPECT_LT(luminance(stuck), luminance(ground(false)));
}

// ---- The file drag -----------------------------------------------------------

TEST(FileDragSource, APressStartsOneDragOnlyPastThreePoints) {
    // The drag starts when the straight-line distance from the press exceeds 3. Exactly 3 does not
    // start it, while 2.2 on both axes does, although neither axis alone passes 3.
    struct Case {
        VKFileDragSource::Point move;
        bool starts;
    };
    const Case cases[] = {
        {{3, 0}, false},   {{0, -3}, false}, {{2.1, 2.1}, false}, // 2.97 points
        {{3.1, 0}, true},  {{0, 3.1}, true}, {{2.2, 2.2}, true},  // 3.11 points
        {{-40, 12}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.move.x << "," << c.move.y);
        VKFileDragSource source;
        source.setItem(std::filesystem::path("/opt/example/bin/example"));
        // Pressing away from the origin makes sure that the distance is taken from the press point
        // and not from 0, 0.
        source.pressed({100, 50});
        EXPECT_EQ(source.dragged({100 + c.move.x, 50 + c.move.y}), c.starts);
        // The press point is forgotten as soon as a drag starts, and kept while the pointer is
        // still within the limit.
        EXPECT_EQ(source.downAt().has_value(), !c.starts);
    }
}

TEST(FileDragSource, LaterMovesReleasesAndMissingItemStartNothing) {
    VKFileDragSource source;
    source.setItem(std::filesystem::path("/opt/example/bin/example"));
    source.pressed({0, 0});
    // A move that is too small does not use up the press, so the next, longer move can still start
    // the drag.
    EXPECT_FALSE(source.dragged({1, 1}));
    EXPECT_TRUE(source.dragged({10, 0}));
    EXPECT_FALSE(source.dragged({20, 0})) << "one press, one drag";
    EXPECT_FALSE(source.dragged({0, 0}));

    source.pressed({0, 0});
    source.released();
    EXPECT_FALSE(source.downAt());
    EXPECT_FALSE(source.dragged({50, 50})) << "stray drag after the release";

    source.pressed({0, 0});
    EXPECT_TRUE(source.dragged({0, 50})) << "a new press drags again";

    // No item was set, so there is nothing to drag and even a long move starts nothing.
    VKFileDragSource empty;
    empty.pressed({0, 0});
    EXPECT_FALSE(empty.dragged({50, 50}));
}

TEST(FileDragSource, TheUriGivesBackTheExactPathAndOnlyOutsideOperations) {
    const auto folder = qmtest::makeScratchDir("drag") / ".hidden tools";
    std::filesystem::create_directories(folder);
    // The name is chosen to break careless encoding: a bare # would begin a fragment, and %1 would
    // read as a broken escape, so both must be escaped for the path to survive the round trip.
    const auto tool = folder / "my tool+#%1";
    // The temporary stream closes at the end of this statement, so the file exists on disk before
    // its permissions change and before equivalent() looks it up.
    std::ofstream(tool) << "#!/bin/sh\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);

    const std::string uri = VKFileDragSource::pasteboardItem(tool);
    EXPECT_EQ(uri.rfind("file:///", 0), 0u) << uri;
    EXPECT_EQ(uri.find(' '), std::string::npos) << uri;
    EXPECT_NE(uri.find("/.hidden%20tools/my%20tool"), std::string::npos) << uri;
    auto parsed = platform::pathOfFileURL(uri);
    ASSERT_TRUE(parsed) << uri;
    EXPECT_EQ(*parsed, tool.string());
    EXPECT_TRUE(std::filesystem::equivalent(*parsed, tool));

    // A relative path is dragged as the file it names, not as a fragment.
    const auto cwd = std::filesystem::current_path();
    // The working directory belongs to the whole process. It is put back before the next ASSERT,
    // which would return from the test early and leave later tests in the scratch folder.
    std::filesystem::current_path(folder);
    auto relative = platform::pathOfFileURL(VKFileDragSource::pasteboardItem("my tool+#%1"));
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(relative);
    EXPECT_TRUE(std::filesystem::equivalent(*relative, tool));

    // True offers the three lowest operation bits, and false offers none, which leaves a drop with
    // nothing to do.
    EXPECT_EQ(VKFileDragSource::operationMask(true), 7u);
    EXPECT_EQ(VKFileDragSource::operationMask(false), 0u);
}
