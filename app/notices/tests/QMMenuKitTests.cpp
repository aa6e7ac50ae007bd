/*
 * Checks the menu kit from its colour arithmetic up to the dialogs built on it: contrast and
 * blending, the themes derived from palettes, the self-test report, the still pictures and the
 * questions put to the user. Nothing is drawn: the tests put lambdas into the kit's renderer and
 * modal hooks and record what they are given. Those hooks, like the updater's presenters, outlive
 * a single test, and the lambdas often capture locals by reference. Each test that sets one
 * therefore has to clear it before it ends.
 */
#include "app/notices/QMMenuKit.h"
#include "app/update/VKUpdate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

// Channels are given as 0 to 255, opacity is fully on.
VKColor rgb8(int r, int g, int b) { return VKColor::rgba(r, g, b, 1); }
const VKColor white{1, 1, 1, 1}, black{0, 0, 0, 1};

} // namespace

TEST(QMMenuKitContrast, TheWcagMeasure) {
    // The measure is (lighter + 0.05) / (darker + 0.05) on relative luminance, so white and black
    // give 1.05 / 0.05 = 21, in either order.
    EXPECT_DOUBLE_EQ(QMMenuKit::contrast(black, white), 21);
    EXPECT_DOUBLE_EQ(QMMenuKit::contrast(white, black), 21);
    EXPECT_DOUBLE_EQ(QMMenuKit::contrast(rgb8(184, 134, 11), rgb8(184, 134, 11)), 1);
    EXPECT_DOUBLE_EQ(QMMenuKit::contrast(VKColor{0, 0, 0, 0}, rgb8(12, 200, 90)), 1) << "alpha 0 is the background";
    EXPECT_DOUBLE_EQ(QMMenuKit::contrast(black, VKColor{1, 1, 1, 0}), 21) << "the background's alpha is ignored";
    // The figures the palettes are chosen by.
    struct Case {
        const char* what;
        VKColor fg, bg;
        double ratio;
    } cases[] = {
        {"dark ink on the light accent", QMMenuKit::darkInk, rgb8(184, 134, 11), 5.75},
        {"light accent on white", rgb8(184, 134, 11), white, 3.25},
        {"dark ink on the dark accent", QMMenuKit::darkInk, rgb8(206, 176, 107), 8.96},
        {"dark accent on the dark panel", rgb8(206, 176, 107), rgb8(35, 35, 37), 7.5},
        {"light faint ink", rgb8(107, 100, 82), white, 5.88},
        {"dark faint ink", rgb8(170, 165, 156), rgb8(35, 35, 37), 6.40},
        {"light alarm", rgb8(179, 38, 30), white, 6.54},
        {"dark alarm", rgb8(229, 104, 94), rgb8(35, 35, 37), 4.84},
    };
    // The expected figures are rounded to two decimals, hence the tolerance of 0.01.
    for (const Case& c : cases) EXPECT_NEAR(QMMenuKit::contrast(c.fg, c.bg), c.ratio, 0.01) << c.what;
    // Half red over blue leaves 0.5 of each. The background's 0.2 opacity plays no part and the
    // result is opaque.
    EXPECT_EQ(QMMenuKit::over(VKColor{1, 0, 0, 0.5}, VKColor{0, 0, 1, 0.2}), (VKColor{0.5, 0, 0.5, 1}));
}

TEST(QMMenuKitContrast, BetterInk) {
    // The ink with more contrast wins: dark on a white ground, white on a black one.
    EXPECT_EQ(QMMenuKit::betterInk(white), QMMenuKit::darkInk);
    EXPECT_EQ(QMMenuKit::betterInk(black), white);
}

TEST(QMMenuKitTheme, TheBuiltInPalettesPassUnchanged) {
    for (bool dark : {false, true}) {
        const QMMenuKit::Palette& p = dark ? QMMenuKit::dark() : QMMenuKit::light();
        VKMenuTheme t = QMMenuKit::theme(p, dark);
        SCOPED_TRACE(dark ? "dark" : "light");
        // The accents reach 3.25:1 on white and 7.5:1 on the dark panel, both over the bar of 3,
        // so the walk takes no step.
        EXPECT_EQ(t.accent, p.accent) << "the built-in accent already passes";
        // On the light accent white would reach only 3.25:1, where the dark ink has 5.75:1.
        EXPECT_EQ(t.onAccent, QMMenuKit::darkInk);
        EXPECT_EQ(t.muted, p.inkFaint);
        EXPECT_EQ(t.dangerInk, p.alarm);
        EXPECT_EQ(t.accentSoft, p.accent.withOpacity(dark ? 0.22 : 0.14));
        EXPECT_EQ(t.hover, dark ? (VKColor{1, 1, 1, 0.08}) : (VKColor{0, 0, 0, 0.05}));
        EXPECT_EQ(t.bg, p.ground);
        EXPECT_EQ(t.line, p.hairline);
        EXPECT_EQ(t.radius, 10);
    }
    EXPECT_EQ(QMMenuKit::light().accent, rgb8(184, 134, 11));
    EXPECT_EQ(QMMenuKit::dark().accent, rgb8(206, 176, 107));
}

TEST(QMMenuKitTheme, InksThatDoNotReadFallBack) {
    QMMenuKit::Palette p = QMMenuKit::light();
    p.inkFaint = rgb8(230, 230, 230); // too faint on white
    // First step of the fallback: the faint ink fails, the muted one still reads and is taken.
    EXPECT_EQ(QMMenuKit::theme(p, false).muted, p.inkMuted);
    // Now faint, muted and main ink are all too pale. The main ink is returned all the same, as
    // the last resort, while the alarm has a fixed red to fall back on.
    p.inkMuted = p.inkFaint;
    p.ink = rgb8(240, 240, 240);
    p.alarm = rgb8(255, 200, 200);
    VKMenuTheme t = QMMenuKit::theme(p, false);
    EXPECT_EQ(t.muted, p.ink) << "none reaches the bar: the main ink";
    EXPECT_EQ(t.dangerInk, (VKColor{0.737, 0.165, 0.133, 1})) << "the fixed red reads where the alarm does not";
}

TEST(QMMenuKitTheme, TheAccentWalk) {
    // A pale yellow is darkened until it reads on white.
    VKColor pale = rgb8(255, 240, 150);
    // The last argument gives the direction: false darkens, true lightens.
    VKColor walked = QMMenuKit::legibleAccent(pale, white, false);
    EXPECT_NE(walked, pale);
    EXPECT_GE(QMMenuKit::contrast(walked, white), 3);
    // Steps are 3 % of brightness: it stops at the first colour that passes.
    EXPECT_LT(QMMenuKit::contrast(walked, white), 3.3);
    // All channels shrink by the same factor, so the ratio between two of them has to stay as it
    // was.
    EXPECT_NEAR(walked.red / walked.blue, pale.red / pale.blue, 1e-9) << "hue and saturation kept";

    // Darkening a dark grey on black never reads: 60 steps, then the last colour untested.
    VKColor stuck = QMMenuKit::legibleAccent(VKColor{0.1, 0.1, 0.1, 1}, black, false);
    // Grey 0.1 on black starts at about 1.2:1 and each step lowers that, so only the step limit
    // ends the walk, at about 0.016.
    EXPECT_NEAR(stuck.red, 0.1 * std::pow(0.97, 60), 1e-12);
    EXPECT_EQ(stuck.red, stuck.green);
    // Lightening on the dark panel.
    VKColor dim = rgb8(60, 50, 20);
    VKColor lifted = QMMenuKit::legibleAccent(dim, rgb8(35, 35, 37), true);
    EXPECT_GE(QMMenuKit::contrast(lifted, rgb8(35, 35, 37)), 3);
    EXPECT_GT(QMMenuKit::luminance(lifted), QMMenuKit::luminance(dim));
}

// Accepts exactly six hex digits, with an optional # and blanks around them. "-366CC" and "0x66CC"
// have the right length but would slip through a number parser that allows a sign or prefix, so
// they prove that each character is checked.
TEST(QMMenuKitTheme, BrandAccentText) {
    const VKColor builtInLight = rgb8(184, 134, 11), builtInDark = rgb8(206, 176, 107);
    struct Case {
        std::optional<std::string> text;
        std::optional<VKColor> colour; // none: the built-in accents
    } cases[] = {
        {"3366CC", rgb8(0x33, 0x66, 0xCC)},
        {"#3366cc", rgb8(0x33, 0x66, 0xCC)},
        {"  #3366CC  ", rgb8(0x33, 0x66, 0xCC)},
        {"3366C", std::nullopt},
        {"3366CCFF", std::nullopt},
        {"33 66CC", std::nullopt},
        {"-366CC", std::nullopt},
        {"0x66CC", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        // A valid brand colour is the same in light and dark mode; only the fallback depends on
        // the flag.
        EXPECT_EQ(QMMenuKit::brandAccent(c.text, false), c.colour.value_or(builtInLight));
        EXPECT_EQ(QMMenuKit::brandAccent(c.text, true), c.colour.value_or(builtInDark));
    }
}

TEST(QMMenuKitSelftest, ReportLines) {
    // The status is 0 for a pass, 1 for failures and 2 when there was nothing to measure. The
    // control is a pairing known to fail, reported to show that the measure can tell the
    // difference.
    auto [report, status] = QMMenuKit::selftest(QMMenuKit::themes(), QMMenuKit::shotCases(), false);
    EXPECT_EQ(report, "selftest-menu-kit: 2 themes, 23 pairings and classes, 0 under the bar; control 2.85:1 "
                      "correctly fails");
    EXPECT_EQ(status, 0);

    // With the last argument true, muted text gets the panel's contrast of 1:1, which must cost
    // one failure in each theme.
    std::tie(report, status) = QMMenuKit::selftest(QMMenuKit::themes(), QMMenuKit::shotCases(), true);
    EXPECT_EQ(report, "selftest-menu-kit: 2 themes, 23 pairings and classes, 2 under the bar; control 2.85:1 "
                      "correctly fails\nFAIL light: muted text on panel 1.00:1 < 4.5\n"
                      "FAIL dark: muted text on panel 1.00:1 < 4.5");
    EXPECT_EQ(status, 1);

    // A copy, so the change to "trash" stays out of the kit's own list.
    auto cases = QMMenuKit::shotCases();
    for (auto& [name, content] : cases)
        if (name == "trash") content.destructive = false;
    // Without the destructive mark Return no longer goes to cancel, and the self-test must notice
    // that for the trash box.
    std::tie(report, status) = QMMenuKit::selftest(QMMenuKit::themes(), cases, false);
    EXPECT_NE(report.find("\nFAIL trash: Return does not cancel"), std::string::npos) << report;
    EXPECT_EQ(status, 1);

    std::tie(report, status) = QMMenuKit::selftest({}, {}, false);
    EXPECT_EQ(report, "selftest-menu-kit: NOT MEASURED (no themes)");
    EXPECT_EQ(status, 2);

    // A focus-ring failure names the 3.0 bar.
    auto palettes = QMMenuKit::themes();
    palettes[0].second.accent = VKColor{0.1, 0.1, 0.1, 1}; // darkened on black, it never reads
    palettes[0].second.panel = black;
    // Only this one theme and no dialog cases, so the report is about the palette just changed.
    std::tie(report, status) = QMMenuKit::selftest({palettes[0]}, {}, false);
    EXPECT_NE(report.find(":1 < 3.0"), std::string::npos) << report;
}

TEST(QMMenuKitSelftest, SabotageOnlyWhenTheVariableIsOne) {
    // "11" shows that the whole value is compared, not just its first character.
    for (const char* value : {"0", "yes", "11"}) {
        setenv("MENU_KIT_SABOTAGE", value, 1);
        EXPECT_EQ(QMMenuKit::selftest().second, 0) << value;
    }
    setenv("MENU_KIT_SABOTAGE", "1", 1);
    EXPECT_EQ(QMMenuKit::selftest().second, 1);
    // The environment belongs to the whole process; left set, it would make later self-tests fail.
    unsetenv("MENU_KIT_SABOTAGE");
}

TEST(QMMenuKitShots, TheCases) {
    const auto& cases = QMMenuKit::shotCases();
    // Fatal on a mismatch, because the lines below index into the list and read its last entry.
    ASSERT_EQ(cases.size(), 9u);
    std::vector<std::string> names;
    for (const auto& [n, c] : cases) names.push_back(n);
    // The order counts as well: the pictures are written in it, and the next test expects the
    // first and last names at fixed positions.
    EXPECT_EQ(names, (std::vector<std::string>{"overwrite-newer", "save-changes", "trash", "restore-version",
                                               "join-library", "vellrose-code", "archive", "rename",
                                               "could-not-save"}));
    EXPECT_FALSE(cases.back().second.cancelTitle()) << "a single-button box";
    EXPECT_EQ(cases[1].second.alternate, "Discard Changes");
}

TEST(QMMenuKitShots, WritesLightThenDarkAndLeavesOutWhatFails) {
    std::vector<std::string> asked;
    QMMenuKit::dialogRenderer = [&](const VKDialogContent&, const VKEnvironment& env, const VKColor& ground,
                                    const std::filesystem::path& file) {
        asked.push_back(file.filename().string());
        EXPECT_EQ(ground, env.colorScheme == VKColorScheme::dark ? QMMenuKit::dark().ground
                                                                 : QMMenuKit::light().ground);
        EXPECT_EQ(env.vkMenuStyle.light, QMMenuKit::theme(QMMenuKit::light(), false));
        // Simulates one failed picture; the rest report success.
        return file.filename() != "trash-dark.png";
    };
    auto written = QMMenuKit::writeShots("/tmp/unused-by-the-fake");
    // Nine cases in two modes make 18 requests. The failed one is left out of the result, which
    // leaves 17, and the later pictures are still asked for.
    EXPECT_EQ(asked.size(), 18u);
    EXPECT_EQ(asked[0], "overwrite-newer-light.png");
    EXPECT_EQ(asked[1], "overwrite-newer-dark.png");
    EXPECT_EQ(asked[17], "could-not-save-dark.png");
    EXPECT_EQ(written.size(), 17u);
    EXPECT_EQ(std::count(written.begin(), written.end(), "/tmp/unused-by-the-fake/trash-dark.png"), 0);
    QMMenuKit::dialogRenderer = nullptr;
    // With no renderer installed nothing counts as written.
    EXPECT_TRUE(QMMenuKit::writeShots("/tmp/unused-by-the-fake").empty());
}

TEST(QMMenuKitDialogs, WhatEachDialogAsksAndAnswers) {
    std::vector<VKDialogContent> shown;
    // Stands for the kit: the person presses Return.
    QMMenuKit::runModal = [&](const VKDialogContent& c, const VKMenuStyle& style, void*) {
        shown.push_back(c);
        EXPECT_EQ(style.dark, QMMenuKit::theme(QMMenuKit::dark(), true));
        return c.keys().returnKey == VKDialogKeys::Button::cancel ? VKDialogResult::canceled()
                                                                  : VKDialogResult::confirmed(std::nullopt);
    };
    EXPECT_FALSE(QMMenuKit::confirm("Delete?", "Gone for good.", "Delete", "Cancel", true))
        << "Return goes to cancel in a destructive box";
    EXPECT_TRUE(QMMenuKit::confirm("Go on?", "Plain.", "Go"));
    EXPECT_EQ(QMMenuKit::prompt("Rename", "New name.", "Rename", "File name"), std::optional<std::string>(""))
        << "confirmed with no text is the empty string";
    QMMenuKit::notice("Done", "All of it.");
    // Two confirms, a prompt and a notice, in that order; the indexes below depend on it.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[2].field->placeholder, "File name");
    EXPECT_EQ(shown[2].cancel, "Cancel");
    EXPECT_EQ(shown[3].confirm, "OK");
    EXPECT_FALSE(shown[3].cancelTitle()) << "a notice has one button";

    QMMenuKit::runModal = [](const VKDialogContent&, const VKMenuStyle&, void*) {
        return VKDialogResult::alternate(std::string("x"));
    };
    // The alternate button carries the text "x" here, yet prompt must return nothing: text counts
    // only when confirmed.
    EXPECT_FALSE(QMMenuKit::prompt("Rename", "New name.", "Rename", "File name"));
    EXPECT_FALSE(QMMenuKit::confirm("Go on?", "Plain.", "Go"));
    QMMenuKit::runModal = [](const VKDialogContent&, const VKMenuStyle&, void*) {
        return VKDialogResult::confirmed(std::string("Lease 2.pdf"));
    };
    // The text from the dialog is returned, not the "Lease.pdf" it was opened with.
    EXPECT_EQ(QMMenuKit::prompt("Rename", "New name.", "Rename", "File name", "Lease.pdf"), "Lease 2.pdf");
    QMMenuKit::runModal = nullptr;
    EXPECT_EQ(QMMenuKit::ask("t", "m", "Go").kind, VKDialogResult::Kind::canceled) << "no kit: nothing confirmed";
}

TEST(QMMenuKitDialogs, TheUpdaterAsksAndTellsThroughTheKit) {
    std::vector<VKDialogContent> shown;
    // Captured by reference, so assigning a new answer changes what the next dialog returns.
    VKDialogResult answer = VKDialogResult::confirmed(std::nullopt);
    QMMenuKit::runModal = [&](const VKDialogContent& c, const VKMenuStyle&, void* parent) {
        EXPECT_EQ(parent, nullptr) << "the updater's dialogs stand alone";
        shown.push_back(c);
        return answer;
    };
    // Cleared first, so the assertion below can only hold if installUpdaterDialogs sets both.
    VKUpdate::presentNotice = nullptr;
    VKUpdate::presentConfirm = nullptr;
    QMMenuKit::installUpdaterDialogs();
    ASSERT_TRUE(VKUpdate::presentNotice && VKUpdate::presentConfirm);

    EXPECT_TRUE(VKUpdate::presentConfirm("A new version is available", "v2.0 (7) is ready.",
                                         "Install and Relaunch", "Later"));
    answer = VKDialogResult::canceled();
    EXPECT_FALSE(VKUpdate::presentConfirm("t", "m", "Install and Relaunch", "Later"));
    answer = VKDialogResult::alternate(std::nullopt);
    EXPECT_FALSE(VKUpdate::presentConfirm("t", "m", "Install and Relaunch", "Later"))
        << "only the confirm button installs";
    VKUpdate::presentNotice("Up to date", "You have the newest version.");

    // Three questions and one notice; the notice comes last, so it is shown[3].
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].title, "A new version is available");
    EXPECT_EQ(shown[0].confirm, "Install and Relaunch");
    EXPECT_EQ(shown[0].cancelTitle(), std::optional<std::string>("Later"));
    EXPECT_EQ(shown[3].title, "Up to date");
    EXPECT_EQ(shown[3].confirm, "OK");
    EXPECT_FALSE(shown[3].cancelTitle());
    QMMenuKit::runModal = nullptr;
    VKUpdate::presentNotice = nullptr;
    VKUpdate::presentConfirm = nullptr;
}
