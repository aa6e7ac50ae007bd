/*
 * Exercises the permission, brand and product values through their factory functions and reads
 * back what each one stores or derives. Several tests walk a table of inputs with the expected
 * answers beside them. Answers that depend on the machine are steered through two process-wide
 * hooks, the privacy system and the bundle's resources directory. A test that sets a hook clears
 * it on its last line, because the next test in the same process would otherwise see the fake or
 * the scratch folder.
 */
#include "app/permissions/model/VKPermission.h"

#include "app/permissions/model/VKPermissionProbes.h"
#include "platform/Bundle.h"
#include "platform/privacy/PrivacySystem.h"
#include "platform/testing/FakePrivacySystem.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace fs = std::filesystem;
namespace Pane = VKPermissionProbes::Pane;

namespace {

const std::string kNewPaneName = "Device Control and Data Access";

// Passes just the seven leading arguments, so the later fields keep the defaults that the factory
// test reads. The probe answers true regardless of the fake privacy system, which lets the routing
// test show that routing does not follow the probe.
VKPermission accessibilityPermission() {
    return VKPermission::make(
        "accessibility", "Accessibility", "Lets it read the window you point at.",
        {"Reads the focused window", "Follows the pointer", "Skips other apps"},
        "Only reads the window you choose, never its contents.", Pane::accessibility(),
        [] { return true; });
}

// Makes the parent folders first, since an ofstream does not create them and would fail to open.
// The content is no real picture; the lookups are judged by the path they return.
void touchFile(const fs::path &file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "png";
}

// Marks where a colour came from: the first component tells which argument it was, the second is 1
// for dark and 0 for light. fixedColor(0.3)(true) is {0.3, 1, 0, 1}, so swapped arguments or a
// lost appearance flag fail the comparison.
VKColorFn fixedColor(double red) {
    return [red](bool dark) { return VKColor{red, dark ? 1.0 : 0.0, 0, 1}; };
}

} // namespace

// A match is a whole word when no letter, digit or underscore touches it on either side; brackets,
// punctuation, spaces and the ends of the text are boundaries. In "AccessibilityAccessibility
// Accessibility" the first two copies touch each other and stay, and the third is replaced.
TEST(VKPermission, PaneWordReplacesOnlyTheWholeWordOnTheAccessibilityPane) {
    struct Case {
        std::string text;
        std::string pane;
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {"Allow Accessibility", Pane::accessibility(), kNewPaneName, "Allow " + kNewPaneName},
        {"Accessibility, then Accessibility.", Pane::accessibility(), kNewPaneName,
         kNewPaneName + ", then " + kNewPaneName + "."},
        {"(Accessibility)", Pane::accessibility(), kNewPaneName, "(" + kNewPaneName + ")"},
        // the letters inside a longer word stay
        {"AccessibilityKit", Pane::accessibility(), kNewPaneName, "AccessibilityKit"},
        {"myAccessibility", Pane::accessibility(), kNewPaneName, "myAccessibility"},
        {"Accessibility_2 and 2Accessibility", Pane::accessibility(), kNewPaneName,
         "Accessibility_2 and 2Accessibility"},
        {"AccessibilityAccessibility Accessibility", Pane::accessibility(), kNewPaneName,
         "AccessibilityAccessibility " + kNewPaneName},
        // the match is case-sensitive
        {"accessibility", Pane::accessibility(), kNewPaneName, "accessibility"},
        // other panes are never changed
        {"Accessibility", Pane::screenRecording(), kNewPaneName, "Accessibility"},
        {"Accessibility", Pane::inputMonitoring(), kNewPaneName, "Accessibility"},
        {"Accessibility", "vk-settings:accessibility-extra", kNewPaneName, "Accessibility"},
        // the old name itself changes nothing
        {"Allow Accessibility", Pane::accessibility(), "Accessibility", "Allow Accessibility"},
        {"", Pane::accessibility(), kNewPaneName, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VKPermission::paneWord(c.text, c.pane, c.name), c.expected)
            << c.text << " on " << c.pane;

    // This system names the pane "Accessibility", so the texts stay as written.
    EXPECT_EQ(VKPermission::paneWord("Allow Accessibility", Pane::accessibility()),
              "Allow Accessibility");
}

// The arguments go by position, so neighbours of one type could trade places and still compile.
// The values expose that: the two probes answer differently, the strings all differ, and each flag
// is the opposite of the default checked further down.
TEST(VKPermission, MakeStoresEveryFieldInItsPlaceAndReplacingProbeKeepsThem) {
    // Both permissions add to this one total. It reaches 1 through p and 2 through the swapped
    // copy, which shows that the copy kept the same request function.
    int requests = 0;
    VKPictureFn hero = [](bool dark) { return fs::path(dark ? "hero-dark.png" : "hero.png"); };
    const VKPermission p = VKPermission::make(
        "screen", "Screen Recording", "benefit", {"one", "two", "three"}, "Never records.",
        Pane::screenRecording(), [] { return false; }, [] { return true; }, [&] { ++requests; },
        true, std::string("cost"), {"Quillmar"}, std::string("note"), false, std::string("dialog"),
        hero, true, false);
    EXPECT_EQ(p.id, "screen");
    EXPECT_EQ(p.title, "Screen Recording");
    EXPECT_EQ(p.benefit, "benefit");
    EXPECT_EQ(p.bullets, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(p.boundary, "Never records.");
    EXPECT_EQ(p.settingsURL, Pane::screenRecording());
    EXPECT_FALSE(p.probe());
    EXPECT_TRUE(p.checkboxProbe());
    p.request();
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(p.isOptional);
    EXPECT_EQ(p.costOfSkipping, "cost");
    EXPECT_EQ(p.rowsToTick, std::vector<std::string>{"Quillmar"});
    EXPECT_EQ(p.rowNote, "note");
    EXPECT_FALSE(p.rowsAreAllRequired);
    EXPECT_EQ(p.dialogImageName, "dialog");
    EXPECT_EQ(p.hero(true), fs::path("hero-dark.png"));
    EXPECT_TRUE(p.requiresManualDrag);
    EXPECT_FALSE(p.restartsOnStaleGrant);

    const VKPermission defaults = accessibilityPermission();
    EXPECT_FALSE(defaults.isOptional);
    EXPECT_TRUE(defaults.rowsAreAllRequired);
    EXPECT_TRUE(defaults.restartsOnStaleGrant);
    EXPECT_FALSE(defaults.requiresManualDrag);
    EXPECT_FALSE(defaults.checkboxProbe);
    EXPECT_FALSE(defaults.costOfSkipping.has_value());

    // Gives a new permission and leaves p, which is const, as it was. The probe flips from false
    // to true while the optional texts and the flags compared below keep their non-default values,
    // so a forgotten field would show.
    const VKPermission swapped = p.replacingProbe([] { return true; });
    EXPECT_TRUE(swapped.probe());
    EXPECT_EQ(swapped.title, p.title);
    EXPECT_EQ(swapped.bullets, p.bullets);
    EXPECT_EQ(swapped.costOfSkipping, p.costOfSkipping);
    EXPECT_EQ(swapped.rowNote, p.rowNote);
    EXPECT_EQ(swapped.dialogImageName, p.dialogImageName);
    EXPECT_EQ(swapped.rowsAreAllRequired, p.rowsAreAllRequired);
    EXPECT_EQ(swapped.restartsOnStaleGrant, p.restartsOnStaleGrant);
    swapped.request();
    EXPECT_EQ(requests, 2);
}

TEST(VKPermission, AccessibilityRoutesToInputMonitoringOnlyWhenInputIsDeniedAndAccessibilityIsOn) {
    using platform::privacy::InputAccess;
    struct Case {
        bool accessibilityOn;
        InputAccess input;
        bool routes;
    };
    // Of the three input states only denied routes, and undetermined does not count as denied. In
    // the last row input is denied but accessibility is off, so the permission keeps its own pane.
    const Case cases[] = {
        {true, InputAccess::denied, true},
        {true, InputAccess::granted, false},
        {true, InputAccess::undetermined, false},
        {false, InputAccess::denied, false},
    };
    auto fake = std::make_shared<qmtest::FakePrivacySystem>();
    platform::privacy::setSystemForTesting(fake);
    // Both permissions are built once, before the loop changes the fake, so the rows pass only if
    // the answers are worked out at each call and not stored by make.
    const VKPermission accessibility = accessibilityPermission();
    const VKPermission screen = VKPermission::make("screen", "Screen Recording", "b", {}, "Never.",
                                                   Pane::screenRecording(), [] { return true; });
    for (const auto &c : cases) {
        fake->accessibility = c.accessibilityOn;
        fake->input = c.input;
        SCOPED_TRACE(testing::Message() << "accessibility " << c.accessibilityOn << ", input "
                                        << static_cast<int>(c.input));
        EXPECT_EQ(accessibility.routesToInputMonitoring(), c.routes);
        EXPECT_EQ(accessibility.openURL(),
                  c.routes ? Pane::inputMonitoring() : Pane::accessibility());
        EXPECT_EQ(accessibility.paneTitle(), c.routes ? "Input Monitoring" : "Accessibility");
        // another pane never routes, and is titled by its own title
        EXPECT_FALSE(screen.routesToInputMonitoring());
        EXPECT_EQ(screen.openURL(), Pane::screenRecording());
        EXPECT_EQ(screen.paneTitle(), "Screen Recording");
    }
    platform::privacy::setSystemForTesting(nullptr);
}

// The lookup tries the name with -dark or -light for the asked appearance, then the bare name, and
// does not fall back to the other appearance. For "lightonly" in dark mode it finds neither
// lightonly-dark.png nor lightonly.png and answers nullopt.
TEST(VKPermission, ResolveDialogImagePrefersTheAppearanceThenTheBareName) {
    const fs::path resources = qmtest::makeScratchDir("resources");
    touchFile(resources / "permissions/both-dark.png");
    touchFile(resources / "permissions/both.png");
    touchFile(resources / "permissions/lightonly-light.png");
    touchFile(resources / "permissions/plain.png");
    fs::create_directories(resources / "permissions/folder-dark.png"); // a folder is no picture
    platform::Bundle::setResourcesDirForTesting(resources);

    const fs::path dir = resources / "permissions";
    struct Case {
        std::string name;
        bool dark;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"both", true, dir / "both-dark.png"},
        {"both", false, dir / "both.png"},
        {"lightonly", false, dir / "lightonly-light.png"},
        {"lightonly", true, std::nullopt},
        {"plain", true, dir / "plain.png"},
        {"plain", false, dir / "plain.png"},
        {"folder", true, std::nullopt},
        {"missing", false, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VKPermission::resolveDialogImage(c.name, c.dark), c.expected)
            << c.name << " dark " << c.dark;
    platform::Bundle::setResourcesDirForTesting({});
}

TEST(VKWizardBrand, ResolvesDerivedColoursFromInkMutedWhenTheBrandLeavesThemOut) {
    // The nullopts are the ground and the accent text, and the empty braces are the mark. Card,
    // tag and quiet are then the muted ink at 0.06, 0.14 and 0.5 opacity, while ground, groundTop
    // and cardLine stay unset because nothing stands in for them.
    const VKWizardBrand bare =
        VKWizardBrand::make(fixedColor(0.1), fixedColor(0.2), fixedColor(0.3), std::nullopt,
                            fixedColor(0.4), std::nullopt, {});
    for (bool dark : {false, true}) {
        const VKResolvedBrand r(bare, dark);
        const VKColor muted = fixedColor(0.3)(dark);
        EXPECT_EQ(r.accent, fixedColor(0.1)(dark));
        EXPECT_EQ(r.ink, fixedColor(0.2)(dark));
        EXPECT_EQ(r.inkMuted, muted);
        EXPECT_EQ(r.onAccent, fixedColor(0.4)(dark));
        EXPECT_EQ(r.accentText, fixedColor(0.1)(dark)); // no accentText: the accent
        EXPECT_EQ(r.card, muted.withOpacity(0.06));
        EXPECT_EQ(r.tag, muted.withOpacity(0.14));
        EXPECT_EQ(r.tagInk, muted);
        EXPECT_EQ(r.quiet, muted.withOpacity(0.5));
        EXPECT_FALSE(r.ground.has_value());
        EXPECT_FALSE(r.groundTop.has_value());
        EXPECT_FALSE(r.cardLine.has_value());
        EXPECT_TRUE(r.mark.empty());
    }

    const VKWizardBrand full = VKWizardBrand::make(
        fixedColor(0.1), fixedColor(0.2), fixedColor(0.3), fixedColor(0.5), fixedColor(0.4),
        fixedColor(0.6), [](bool dark) { return fs::path(dark ? "mark-dark.png" : "mark.png"); },
        fixedColor(0.7), fixedColor(0.8), fixedColor(0.9), fixedColor(0.11), fixedColor(0.12));
    const VKResolvedBrand r(full, true);
    EXPECT_EQ(r.accentText, fixedColor(0.6)(true));
    EXPECT_EQ(r.ground, fixedColor(0.5)(true));
    EXPECT_EQ(r.card, fixedColor(0.7)(true));
    EXPECT_EQ(r.tag, fixedColor(0.8)(true));
    EXPECT_EQ(r.tagInk, fixedColor(0.9)(true));
    // A given tag ink also becomes the quiet colour, at full strength. The 0.5 opacity applies
    // when quiet has to come from the muted ink.
    EXPECT_EQ(r.quiet, fixedColor(0.9)(true));
    EXPECT_EQ(r.cardLine, fixedColor(0.11)(true));
    EXPECT_EQ(r.groundTop, fixedColor(0.12)(true));
    EXPECT_EQ(r.mark, fs::path("mark-dark.png"));
    EXPECT_EQ(VKResolvedBrand(full, false).mark, fs::path("mark.png"));
}

TEST(VKWizardBrand, AppIconMarkShowsTheApplicationIconWhateverTheAppearance) {
    const fs::path resources = qmtest::makeScratchDir("icon-resources");
    const fs::path icon = resources / "appicons/stack_slate_light.png";
    touchFile(icon);
    platform::Bundle::setResourcesDirForTesting(resources);
    // The mark is called with an appearance like any other picture function but gives the same
    // file for both, even though that file's name ends in light.
    const VKPictureFn mark = VKWizardBrand::appIconMark();
    EXPECT_EQ(mark(false), icon);
    EXPECT_EQ(mark(true), icon);
    platform::Bundle::setResourcesDirForTesting({});
}

TEST(VKWizardProduct, HeadingLeadAndReopenPlace) {
    // The columns run headline, summaryLead, reopenHint, while make takes reopenHint, summaryLead,
    // headline. All three are optional strings, so a mix-up would compile; the call in the loop
    // does the reordering.
    struct Case {
        std::optional<std::string> headline;
        std::optional<std::string> summaryLead;
        std::optional<std::string> reopenHint;
        std::optional<std::string> storedHeadline;
        std::string heading;
        std::optional<std::string> lead;
        std::string reopen;
    };
    // A blank headline is stored as none, but a real one keeps its outer spaces; the lead is
    // trimmed instead. When a headline replaces the standard heading and the lead is missing or
    // blank, the lead line becomes "Set up Quillmar." With neither, there is no lead line, since
    // the heading already says it.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Set up Quillmar", std::nullopt,
         "Quillmar Settings"},
        {std::string("   \n "), std::nullopt, std::nullopt, std::nullopt, "Set up Quillmar",
         std::nullopt, "Quillmar Settings"},
        {std::string(""), std::nullopt, std::nullopt, std::nullopt, "Set up Quillmar", std::nullopt,
         "Quillmar Settings"},
        {std::string(" Ready to go "), std::nullopt, std::string("the menu"),
         std::string(" Ready to go "), " Ready to go ", std::string("Set up Quillmar."),
         "the menu"},
        {std::nullopt, std::string("  Two quick steps.\n"), std::nullopt, std::nullopt,
         "Set up Quillmar", std::string("Two quick steps."), "Quillmar Settings"},
        {std::string("Hello"), std::string(" \n"), std::nullopt, std::string("Hello"), "Hello",
         std::string("Set up Quillmar."), "Quillmar Settings"},
    };
    for (const auto &c : cases) {
        const VKWizardProduct p =
            VKWizardProduct::make("Quillmar", "quillmar", c.reopenHint, c.summaryLead, c.headline);
        SCOPED_TRACE(c.headline.value_or("<none>") + " / " + c.summaryLead.value_or("<none>"));
        EXPECT_EQ(p.headline, c.storedHeadline);
        EXPECT_EQ(p.setupHeading(), c.heading);
        EXPECT_EQ(p.leadLine(), c.lead);
        EXPECT_EQ(p.reopenPlace(), c.reopen);
        EXPECT_EQ(p.bundleDisplayName(), "Quillmar");
    }

    const VKWizardProduct initial;
    EXPECT_EQ(initial.name, "App");
    EXPECT_EQ(initial.slug, "app");
}
