// The editor's window-free rules: the night ink, the reasons in words, the
// notice, the saved status and the name a copy is offered under.
#include "app/review/editing/EditorLook.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace EditorLook;

// Brightness is the largest component and saturation the spread divided by it, as in HSV, so the
// ink rules can be checked as plain numbers.
double brightness(const QmrRGBA& c) { return std::max({c.red, c.green, c.blue}); }
double saturation(const QmrRGBA& c) {
    double mx = brightness(c), mn = std::min({c.red, c.green, c.blue});
    // Black has no largest component to divide by, so it counts as unsaturated instead of giving a
    // division by zero.
    return mx > 0 ? (mx - mn) / mx : 0;
}

TEST(EditorLook, LuminanceAndContrastFollowTheWcagDefinition) {
    EXPECT_DOUBLE_EQ(qmrRelLuminance({0, 0, 0, 1}), 0);
    EXPECT_NEAR(qmrRelLuminance({1, 1, 1, 1}), 1, 1e-12);
    EXPECT_NEAR(qmrRelLuminance({1, 0, 0, 1}), 0.2126, 1e-12);
    // Below the 0.03928 knee the component is divided, not raised.
    EXPECT_NEAR(qmrRelLuminance({0.03, 0.03, 0.03, 1}), 0.03 / 12.92, 1e-12);
    // Contrast is (lighter + 0.05) / (darker + 0.05), here 1.05 / 0.05 = 21. The swapped pair
    // below gives the same, so callers need not know which colour is lighter.
    EXPECT_NEAR(qmrContrast({0, 0, 0, 1}, {1, 1, 1, 1}), 21, 1e-9);
    EXPECT_NEAR(qmrContrast({1, 1, 1, 1}, {0, 0, 0, 1}), 21, 1e-9);
    // A colour outside sRGB has no luminance.
    EXPECT_EQ(qmrRelLuminance({1.5, 0, 0, 1}), 0);
}

// Whether a colour is inked depends on its luminance, not on its hue: light grey at 0.8 comes to
// about 0.60 and stays, as the yellow does. A colour outside sRGB gets no ink at all.
TEST(EditorLook, NightInkLightensDarkTextAndLeavesLightTextAlone) {
    struct Case {
        const char* what;
        QmrRGBA colour;
        bool inked;
    } cases[] = {
        {"black", {0, 0, 0, 1}, true},
        {"dark grey", {0.2, 0.2, 0.21, 1}, true},
        {"dark blue", {0.05, 0.1, 0.55, 1}, true},
        {"dark red", {0.5, 0.05, 0.05, 0.8}, true},
        {"white", {1, 1, 1, 1}, false},
        {"light grey", {0.8, 0.8, 0.8, 1}, false},
        {"yellow, luminance above 0.45", {1, 0.9, 0.1, 1}, false},
        {"not in sRGB", {-0.2, 0, 0, 1}, false},
    };
    for (const auto& c : cases) {
        auto ink = edNightInk(c.colour);
        EXPECT_EQ(ink.has_value(), c.inked) << c.what;
    }
    // Near-greys take the warm light ink.
    EXPECT_EQ(edNightInk({0, 0, 0, 1}), kEdNightInk);
    // Its saturation is 0.01 / 0.21, about 0.05, which still counts as grey; the muted colour
    // further down, at about 0.17, does not.
    EXPECT_EQ(edNightInk({0.2, 0.2, 0.21, 1}), kEdNightInk);
    // Saturated colours keep their hue and alpha, brightness 0.92, saturation
    // max(0.55 s, 0.22).
    auto blue = *edNightInk({0.05, 0.1, 0.55, 1});
    EXPECT_NEAR(brightness(blue), 0.92, 1e-9);
    // The source saturation is 0.50 / 0.55, about 0.91, so the ink ends near 0.50, well over the
    // floor.
    EXPECT_NEAR(saturation(blue), 0.55 * saturation({0.05, 0.1, 0.55, 1}), 1e-9);
    // The components keep their order, blue over green over red, which shows that the hue did not
    // turn.
    EXPECT_GT(blue.blue, blue.green);
    EXPECT_GT(blue.green, blue.red);
    auto red = *edNightInk({0.5, 0.05, 0.05, 0.8});
    EXPECT_NEAR(brightness(red), 0.92, 1e-9);
    // Green and blue start equal and must end equal, or the red would drift towards orange or
    // purple.
    EXPECT_NEAR(red.green, red.blue, 1e-9);
    EXPECT_GT(red.red, red.green);
    EXPECT_DOUBLE_EQ(red.alpha, 0.8);
    // A weakly saturated colour still gets the floor of 0.22.
    auto muted = *edNightInk({0.3, 0.25, 0.25, 1});
    // Its own saturation is 0.05 / 0.30, about 0.17; times 0.55 that is 0.09, so the floor
    // decides.
    EXPECT_NEAR(saturation(muted), 0.22, 1e-9);
}

TEST(EditorLook, HexColoursReadAndWrite) {
    // Reading takes either letter case and does without the leading #; writing gives lower case
    // with the #, so both forms end up as one spelling.
    EXPECT_EQ(hexColour(*parseHexColour("#1F3A93")), "#1f3a93");
    EXPECT_EQ(hexColour(*parseHexColour("00ff80")), "#00ff80");
    for (const char* bad : {"", "#12345", "#1234567", "#12345g", "red"})
        EXPECT_FALSE(parseHexColour(bad)) << bad;
}

TEST(EditorLook, ReasonsInPlainWordsAndTheNotice) {
    struct Case {
        std::vector<std::string> reasons;
        std::string why;
    } cases[] = {
        {{}, ""},
        {{"format", "unreadable"}, ""},
        {{"tables"}, "tables"},
        {{"tables", "comments"}, "tables and comments"},
        {{"fonts", "format", "tables", "images"}, "fonts, tables and images"},
    };
    // "format" and "unreadable" have no plain word and drop out before the list is joined, so four
    // reasons with "format" among them read as a list of three.
    for (const auto& c : cases) EXPECT_EQ(plainWhy(c.reasons), c.why);

    EXPECT_FALSE(noticeText({}));
    // Reasons without a plain word still bring a notice, in the general wording; only an empty
    // list brings none.
    EXPECT_EQ(*noticeText({"format", "unreadable"}),
              "Quillmar could not fully inspect this document. Saving a copy keeps the original intact.");
    EXPECT_EQ(*noticeText({"tables", "comments", "images"}),
              "This document's tables, comments and images can't be kept by the editor. Save a Copy to keep the "
              "original whole.");
    // The first list keeps its order, and the second adds only what is new: "images" appears once.
    EXPECT_EQ(unionOfReasons({"tables", "images"}, {"images", "text effects"}),
              (std::vector<std::string>{"tables", "images", "text effects"}));
}

TEST(EditorLook, SavedStatusReadsA12HourClock) {
    struct Case {
        int h, m;
        const char* text;
    } cases[] = {
        {15, 7, "Saved 3:07 PM"}, {0, 0, "Saved 12:00 AM"}, {12, 30, "Saved 12:30 PM"},
        {9, 5, "Saved 9:05 AM"},  {23, 59, "Saved 11:59 PM"},
    };
    // Hours 0 and 12 both show as 12, with AM and PM telling them apart, and minutes keep two
    // digits: 9:05, not 9:5.
    for (const auto& c : cases) EXPECT_EQ(savedStatus(c.h, c.m), c.text);
}

TEST(EditorLook, CopyNamesKeepTheExtension) {
    struct Case {
        const char* name;
        const char* copy;
    } cases[] = {
        {"Report.docx", "Report (edited).docx"},
        {"notes.RTF", "notes (edited).RTF"},
        {"a.b.txt", "a.b (edited).txt"},
        {"README", "README (edited)"},
    };
    // Only the last dot starts the extension, so "a.b.txt" splits after "a.b"; its letter case is
    // kept, and a name without a dot gets the suffix at its end.
    for (const auto& c : cases) EXPECT_EQ(editedCopyName(c.name), c.copy);
}

} // namespace
