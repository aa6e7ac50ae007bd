// The drag helper's pure rules: placement, display choice, frame churn,
// panes, titles, styles, skins, the relaunch rule, Settings' main window and
// the yield decision.
#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/screens/VKDragHelperHost.h"
#include "app/permissions/screens/VKPermissionDragHelper.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Helper = VKPermissionDragHelper;
using Pane = Helper::Pane;
using Window = Helper::WindowInfo;

// Placement rectangles have their origin at the bottom left: minY is the lower edge and y grows
// upward, so docking under a window means smaller y values.
const VKRect kScreen{0, 0, 1728, 1080};
const VKRect kSecondScreen{1728, 0, 1920, 1080};

// Shared edges count as inside, because the comparisons are inclusive.
bool inside(const VKRect &outer, const VKRect &inner) {
    return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() &&
           inner.minY() >= outer.minY() && inner.maxY() <= outer.maxY();
}

// Settings' sidebar takes the left part of the window, so the list column's middle lies right of
// the window's own. For x 400 and width 715 that is 400 + 222 + 493 / 2 = 868.5.
double listColumnMid(const VKRect &w) {
    return w.minX() + Helper::sidebarWidth + (w.width - Helper::sidebarWidth) / 2;
}

// ---- Placement -------------------------------------------------------------

TEST(DragHelperPlacement, CardDocksUnderTheListColumnTuckedIntoTheWindow) {
    const VKRect w{400, 300, 715, 640};
    // The window's lower edge is at 300, so the panel's top lands at 318 and most of the panel
    // hangs below the window.
    const VKRect p = Helper::place(Helper::panelHeight, w, kScreen);
    // The top edge reaches exactly 18 pt into the window: enough to look
    // attached, not enough to cover a switch row.
    EXPECT_DOUBLE_EQ(p.maxY(), w.minY() + Helper::tuck);
    EXPECT_DOUBLE_EQ(p.height, Helper::panelHeight);
    EXPECT_NEAR(p.midX(), 868.5, 1.0) << "centred under the list column, not the sidebar";
    EXPECT_TRUE(inside(kScreen, p));
    // The card's width follows the column: 715 - 222 - 32.
    EXPECT_DOUBLE_EQ(p.width, 461);
}

TEST(DragHelperPlacement, FallsBackInsideTheWindowWhenThereIsNoRoomBelow) {
    // The window's lower edge is only 20 above the screen's. Docking would put the panel's top at
    // 38 and a 132 pt card's bottom at -94, off the screen, so the panel moves inside the window,
    // 14 pt above its lower edge.
    const VKRect w{400, 20, 715, 1000};
    const VKRect p = Helper::place(Helper::panelHeight, w, kScreen);
    EXPECT_DOUBLE_EQ(p.minY(), 34);
    EXPECT_GE(p.minY(), w.minY());
    EXPECT_LE(p.maxY(), w.maxY());
    EXPECT_TRUE(inside(kScreen, p));
}

TEST(DragHelperPlacement, WidthsAndClampsOnOneScreen) {
    struct Case {
        const char *name;
        VKRect window;
        double height;
        // Greatest width handed to place; empty leaves the card's own limits in force.
        std::optional<double> cap;
        std::optional<double> width; // expected exactly when given
        // Upper bound checked in each row, including the two off-screen rows that name no exact
        // width.
        double maxWidth;
    };
    // The column less 32 is held between 460 and 600, then to the window's width less 24. A 1500
    // wide window gives 1246, cut to 600; 520 gives 266, raised to 460; 400 would also be raised
    // to 460, but 400 - 24 = 376 wins. With a cap of 380, a 360 wide window still gives only 336.
    const Case cases[] = {
        {"wide window stops at the card's greatest width",
         {100, 300, 1500, 640},
         132,
         {},
         600,
         600},
        {"narrow window keeps the card's least width", {400, 300, 520, 640}, 132, {}, 460, 520},
        {"a window narrower than the least width still wins",
         {400, 300, 400, 640},
         132,
         {},
         376,
         400},
        {"off the left edge", {-600, 300, 715, 640}, 132, {}, {}, 600},
        {"off the right edge", {1500, 300, 715, 640}, 132, {}, {}, 600},
        {"glass under a normal window", {400, 300, 715, 640}, 84, 380, 380, 380},
        {"glass under a narrow window", {100, 300, 360, 500}, 84, 380, 336, 360},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const VKRect p = Helper::place(c.height, c.window, kScreen, c.cap);
        if (c.width) {
            EXPECT_DOUBLE_EQ(p.width, *c.width);
        }
        EXPECT_LE(p.width, c.maxWidth);
        EXPECT_TRUE(inside(kScreen, p)) << p.x << "," << p.y << " " << p.width << "x" << p.height;
    }
    // Glass is centred on the column as the card is.
    const VKRect w{400, 300, 715, 640};
    // The cap narrows the panel around the same centre; it doesn't pin it to the column's left
    // edge.
    EXPECT_NEAR(Helper::place(Helper::glassHeight, w, kScreen, Helper::glassWidth).midX(),
                listColumnMid(w), 1.0);
    // Hanging off an edge, the panel stops at the screen's 8 pt margin.
    EXPECT_DOUBLE_EQ(Helper::place(132, {-600, 300, 715, 640}, kScreen).minX(), 8);
    // Centring on this window's column would put the middle at 1968.5, beyond the screen's right
    // edge at 1728. The clamp moves the whole panel back until its right edge is at 1728 - 8 =
    // 1720.
    EXPECT_DOUBLE_EQ(Helper::place(132, {1500, 300, 715, 640}, kScreen).maxX(), 1720);
}

TEST(DragHelperPlacement, PlacesOnTheSecondDisplayItIsGiven) {
    // The column's middle is at 2468.5. Clamping against the first screen's edges would pull the
    // panel left of 1728, so both checks fail if the given screen is ignored.
    const VKRect w{2000, 300, 715, 640};
    const VKRect p = Helper::place(Helper::panelHeight, w, kSecondScreen);
    EXPECT_TRUE(inside(kSecondScreen, p));
    EXPECT_NEAR(p.midX(), listColumnMid(w), 1.0);
}

TEST(DragHelperPlacement, SameFrameAllowsOnlySubPointJitter) {
    const VKRect base{10, 10, 380, 84};
    EXPECT_TRUE(Helper::sameFrame(base, {10.5, 10, 380, 84}));
    // Each of the four values is off by 0.7, 2.8 in all, and the frames still match: the limit
    // applies to each value separately, not to their sum.
    EXPECT_TRUE(Helper::sameFrame(base, {10.7, 9.3, 380.7, 83.3}));
    EXPECT_FALSE(Helper::sameFrame(base, {40, 10, 380, 84}));
    // 0.75 has an exact binary form, so rounding can't blur this boundary case.
    EXPECT_FALSE(Helper::sameFrame(base, {10, 10.75, 380, 84})) << "0.75 is already a move";
    EXPECT_FALSE(Helper::sameFrame(base, {10, 10, 380, 85}));
}

TEST(DragHelperPlacement, ChoosesTheScreenHoldingMostOfTheWindow) {
    // The second rectangle is 30 pt shorter than the first. The test windows on these displays
    // span y 100 to 400, inside both rectangles, so the expected choice is the same whichever one
    // is measured.
    const Helper::Screen left{{0, 0, 1000, 800}, {0, 0, 1000, 770}};
    const Helper::Screen right{{1000, 0, 1000, 800}, {1000, 0, 1000, 800}};
    // It equals neither listed screen, so getting it back can only mean the fallback was used.
    const Helper::Screen main{{0, 0, 640, 480}, {0, 0, 640, 450}};
    // Mostly on the right display.
    EXPECT_EQ(Helper::chooseScreen({left, right}, {900, 100, 400, 300}, main), right);
    // Split evenly: the earlier display.
    EXPECT_EQ(Helper::chooseScreen({left, right}, {800, 100, 400, 300}, main), left);
    // The window spans x 800 to 1200, 200 pt on each display. Reversing the list reverses the
    // answer, so list order breaks the tie, not position.
    EXPECT_EQ(Helper::chooseScreen({right, left}, {800, 100, 400, 300}, main), right);
    // On neither: the first.
    EXPECT_EQ(Helper::chooseScreen({left, right}, {5000, 5000, 100, 100}, main), left);
    // No screen list: the main screen, or nothing.
    EXPECT_EQ(Helper::chooseScreen({}, {0, 0, 100, 100}, main), main);
    EXPECT_EQ(Helper::chooseScreen({}, {0, 0, 100, 100}, std::nullopt), std::nullopt);
}

// ---- Panes, titles, styles, skins -------------------------------------------

TEST(DragHelperPanes, EachPaneRoundTripsItsLinkAndOtherListsAreRefused) {
    // The loop runs over allPanes, so a pane added to that list is checked here without a change
    // to the test.
    for (Pane pane : Helper::allPanes) {
        SCOPED_TRACE(Helper::rawValue(pane));
        EXPECT_EQ(Helper::paneFromSettingsURL(Helper::settingsURL(pane)), pane);
    }
    EXPECT_EQ(Helper::settingsURL(Pane::inputMonitoring),
              VKPermissionProbes::Pane::inputMonitoring());
    EXPECT_EQ(Helper::settingsURL(Pane::fullDiskAccess), VKPermissionProbes::Pane::fullDisk());
    // The first four are links to lists the helper doesn't handle. The accessibility link with a
    // suffix shows that the whole link must match, not just its beginning.
    const std::string decoys[] = {
        VKPermissionProbes::Pane::microphone(),           VKPermissionProbes::Pane::camera(),
        VKPermissionProbes::Pane::automation(),           VKPermissionProbes::Pane::loginItems(),
        VKPermissionProbes::Pane::accessibility() + "?x", ""};
    for (const auto &decoy : decoys)
        EXPECT_EQ(Helper::paneFromSettingsURL(decoy), std::nullopt) << decoy;
    EXPECT_EQ(Helper::rawValue(Pane::screenRecording), "screenRecording");
    EXPECT_EQ(Helper::rawValue(Helper::Mode::notInList), "notInList");
}

TEST(DragHelperPanes, OnlyTheAccessibilityTitleDependsOnTheVersion) {
    EXPECT_EQ(Helper::title(Pane::accessibility, 26), "Accessibility");
    EXPECT_EQ(Helper::title(Pane::accessibility, 27), "Device Control and Data Access");
    // 26 and 27 lie on either side of the accessibility title's change, so a title that wrongly
    // followed the version would differ between the two rounds.
    for (int version : {26, 27}) {
        EXPECT_EQ(Helper::title(Pane::screenRecording, version), "Screen Recording");
        EXPECT_EQ(Helper::title(Pane::inputMonitoring, version), "Input Monitoring");
        EXPECT_EQ(Helper::title(Pane::fullDiskAccess, version), "Full Disk Access");
    }
    // This system counts as below the renaming.
    EXPECT_EQ(Helper::title(Pane::accessibility), "Accessibility");
}

TEST(DragHelperPanes, StyleResolution) {
    using S = Helper::Style;
    struct Case {
        std::optional<S> explicitStyle;
        std::optional<std::string> setting;
        S expected;
    };
    // An explicit style beats the setting, and the setting beats the default, glass. The setting
    // must match exactly: a capital letter or a trailing space makes it unknown, and an unknown
    // value gives glass, not an error.
    const Case cases[] = {
        {{}, "card", S::card},        {{}, "glass", S::glass},     {{}, "neon", S::glass},
        {{}, std::nullopt, S::glass}, {{}, "Card", S::glass},      {{}, "card ", S::glass},
        {S::glass, "card", S::glass}, {S::card, "glass", S::card}, {S::card, std::nullopt, S::card},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Helper::resolvedStyle(c.explicitStyle, c.setting), c.expected)
            << c.setting.value_or("(none)");
    EXPECT_EQ(Helper::rawValue(S::card), "card");
    EXPECT_EQ(Helper::rawValue(S::glass), "glass");
}

TEST(DragHelperPanes, SkinsFollowTheHostApplication) {
    const Helper::Skin brismo{0.7, true, 0x15171Fu};
    EXPECT_EQ(Helper::forBundle("com.lumevaro.brismodesktop"), brismo);
    EXPECT_EQ(Helper::forBundle("com.tavenhold.brismoassist"), brismo);
    const Helper::Skin standard{1.0, false, std::nullopt};
    // The whole identifier must match. One that merely extends a known identifier, or shares its
    // first parts, gets the standard skin, and so does a host without an identifier.
    for (const auto &id :
         {std::optional<std::string>("com.example.x"), std::optional<std::string>(),
          std::optional<std::string>("com.lumevaro.brismodesktop.helper"),
          std::optional<std::string>("com.lumevaro.quillmar")})
        EXPECT_EQ(Helper::forBundle(id), standard) << id.value_or("(none)");
}

TEST(DragHelperPanes, RelaunchOnlyWhenSettingsRunsOnAnotherPane) {
    struct Case {
        bool running;
        // Pane that Settings was last sent to; empty when unknown.
        std::optional<Pane> last;
        Pane target;
        bool expected;
    };
    // When Settings isn't running the answer is no, whatever pane is remembered. When it runs, an
    // unknown pane counts as a different one, so only a remembered match avoids the relaunch.
    const Case cases[] = {
        {false, std::nullopt, Pane::accessibility, false},
        {false, Pane::screenRecording, Pane::accessibility, false},
        {false, Pane::accessibility, Pane::accessibility, false},
        {true, std::nullopt, Pane::accessibility, true},
        {true, Pane::accessibility, Pane::accessibility, false},
        {true, Pane::screenRecording, Pane::accessibility, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Helper::shouldRelaunch(c.running, c.last, c.target), c.expected)
            << c.running << " " << (c.last ? Helper::rawValue(*c.last) : "(none)") << " "
            << Helper::rawValue(c.target);
}

// ---- Settings' main window and the yield decision ---------------------------

constexpr std::int32_t kOwn = 900;
constexpr std::int32_t kSettings = 500;
// Window lists run front to back with y growing downward. The panel overlaps Settings' main
// window, which spans x 400 to 1154 and y 100 to 988, so the yield rule has to pass over the
// helper's own panel.
const Window kPanel{kOwn, "Example", 3, {600, 900, 380, 84}};
const Window kMain{kSettings, "System Settings", 0, {400, 100, 754, 888}};

TEST(DragHelperWindows, SettingsMainWindowIsTheLargestNormalWindowOfItsProcess) {
    // At 260 wide it is below the width a main window needs, which is what keeps the unlock window
    // from being taken for Settings.
    const Window unlock{kSettings, "System Settings", 0, {1141, 367, 260, 337}};
    const Window smaller{kSettings, "System Settings", 0, {0, 0, 400, 400}};
    const Window floating{kSettings, "System Settings", 3, {0, 0, 2000, 2000}};
    const Window other{777, "Files", 0, {0, 0, 1600, 1000}};
    using Frame = std::optional<VKRect>;
    // kMain comes last and still wins: 754 x 888 is 669,552 against 160,000 for the smaller
    // window. The larger window of process 777 doesn't compete, because only the given process
    // counts.
    EXPECT_EQ(Helper::settingsWindowFrame({unlock, other, smaller, kMain}, kSettings),
              Frame(kMain.frame));
    EXPECT_EQ(Helper::settingsWindowFrame({floating, unlock}, kSettings), std::nullopt)
        << "the unlock window and a floating window are no main window";
    // Without a known Settings process no window qualifies, even one that has the right name and
    // size.
    EXPECT_EQ(Helper::settingsWindowFrame({kMain}, std::nullopt), std::nullopt);
    EXPECT_EQ(Helper::settingsWindowFrame({}, kSettings), std::nullopt);
    // Two of the same size: the one in front.
    const Window twin{kSettings, "System Settings", 0, {50, 60, 754, 888}};
    EXPECT_EQ(Helper::settingsWindowFrame({twin, kMain}, kSettings), Frame(twin.frame));
    EXPECT_EQ(Helper::settingsWindowFrame({kMain, twin}, kSettings), Frame(kMain.frame));
    // Exactly 300 wide is not more than 300.
    const Window edge{kSettings, "System Settings", 0, {0, 0, 300, 900}};
    EXPECT_EQ(Helper::settingsWindowFrame({edge}, kSettings), std::nullopt);
}

TEST(DragHelperWindows, AppKitRectFlipsAgainstThePrimaryDisplay) {
    // Window-server y counts down from the top of the primary display, AppKit y counts up from its
    // bottom. The new y is 1080 - (100 + 888) = 92; x and the size stay as they are.
    const VKRect r = Helper::appKitRect({400, 100, 754, 888}, 1080);
    EXPECT_EQ(r, (VKRect{400, 92, 754, 888}));
    // Its bottom edge is the display's height minus the window's bottom edge.
    EXPECT_DOUBLE_EQ(r.minY(), 1080 - 988);
    // A height of 0 gets no special case: 0 - (20 + 40) = -60.
    EXPECT_EQ(Helper::appKitRect({10, 20, 30, 40}, 0), (VKRect{10, -60, 30, 40}));
}

TEST(DragHelperWindows, YieldFixtures) {
    const Window privacyDialog{501, "Privacy & Security", 0, {650, 380, 260, 337}};
    // It starts at x 1141 and the main window ends at 1154, so they overlap by only 13 pt. That is
    // enough to count as a dialog over Settings.
    const Window ownUnlock{kSettings, "System Settings", 0, {1141, 367, 260, 337}};
    const Window unnamed{777, "", 0, {650, 380, 300, 200}};
    // Its right edge only touches the main window's left edge at x 400, so the owner's name has to
    // give the match, not an overlap.
    const Window agent{88, "SecurityAgent", 1000, {0, 0, 400, 300}};
    // It lies over Settings, but on layer 3. Covering counts only on the normal layer, 0;
    // otherwise a permanent floating bar would keep the panel hidden.
    const Window floatingBar{333, "Wispr Flow", 3, {600, 120, 500, 120}};
    const Window keyringPrompt{4242, "Gcr-prompter", 0, {2000, 2000, 400, 180}};
    const Window polkitPrompt{4243, "Polkit-gnome-authentication-agent-1", 3, {0, 0, 480, 300}};
    // It sits in front of Settings on the normal layer, so at 119 wide it must fail both the
    // prompt rule and the covering rule.
    const Window tinyPrompt{4244, "Gcr-prompter", 0, {650, 380, 119, 300}};
    // It meets the prompt rule by name and the covering rule by place, so only its process can
    // exclude it. Without that exclusion the helper would yield to its own application.
    const Window ownPrompt{kOwn, "Gcr-prompter", 0, {650, 380, 400, 300}};
    // It starts at x 1200, past the main window's right edge at 1154, so being in front isn't
    // enough.
    const Window besideSettings{777, "Files", 0, {1200, 100, 300, 300}};
    const Window smallOver{777, "Files", 0, {650, 380, 200, 79}};
    struct Case {
        const char *name;
        std::vector<Window> windows;
        std::optional<std::int32_t> secureInput;
        // The whole text is compared; empty means the panel may stay.
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"Settings alone", {kPanel, kMain}, {}, std::nullopt},
        {"privacy dialog over Settings",
         {kPanel, privacyDialog, kMain},
         {},
         "authorization window (Privacy & Security)"},
        {"Settings' own unlock window",
         {kPanel, ownUnlock, kMain},
         {},
         "dialog over Settings (its own)"},
        {"unnamed window above Settings",
         {unnamed, kMain},
         {},
         "dialog over Settings (pid 777)"},
        {"the same window behind Settings", {kMain, unnamed}, {}, std::nullopt},
        {"a password prompt anywhere", {agent, kMain}, {}, "authorization window (SecurityAgent)"},
        {"secure input held by another process", {kMain}, 501, "secure input held by pid 501"},
        {"secure input held by this process", {kMain}, kOwn, std::nullopt},
        {"another application's floating bar", {floatingBar, kMain}, {}, std::nullopt},
        // This desktop's prompts by window class, whatever their layer or place.
        {"the keyring's prompt far away",
         {kMain, keyringPrompt},
         {},
         "authorization window (Gcr-prompter)"},
        {"a polkit agent",
         {polkitPrompt, kPanel, kMain},
         {},
         "authorization window (Polkit-gnome-authentication-agent-1)"},
        {"a prompt too small to matter", {tinyPrompt, kMain}, {}, std::nullopt},
        {"our own window named like a prompt", {ownPrompt, kMain}, {}, std::nullopt},
        {"a window in front but beside Settings", {besideSettings, kMain}, {}, std::nullopt},
        {"a window over Settings but too low", {smallOver, kMain}, {}, std::nullopt},
        {"Settings' main window in front", {kMain, ownUnlock}, {}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Helper::yieldReason(c.windows, kSettings, kOwn, c.secureInput), c.reason)
            << c.name;
    // Without Settings only secure input and prompts count.
    EXPECT_EQ(Helper::yieldReason({unnamed, kMain}, std::nullopt, kOwn, std::nullopt),
              std::nullopt);
    // Prompts are matched without reference to Settings, so they still count when its process is
    // unknown, whereas the unnamed window above no longer does.
    EXPECT_EQ(Helper::yieldReason({kMain, keyringPrompt}, std::nullopt, kOwn, std::nullopt),
              "authorization window (Gcr-prompter)");
}

// A desktop of fixed windows, processes and screens.
class FixedDesktopHost final : public VKDragHelperHost {
public:
    std::unique_ptr<VKDragHelperPanelWindow> makePanel(const std::shared_ptr<VKDragHelperModel> &,
                                                       VKPermissionDragHelper::Style,
                                                       const std::string &,
                                                       std::function<void()>) override {
        // The one test using this host only reads the desktop and presents nothing, so no panel is
        // needed.
        return nullptr;
    }
    std::vector<Window> onScreenWindows() override { return windows; }
    std::vector<std::int32_t> settingsPIDs() override { return settings; }
    std::optional<std::int32_t> frontmostPID() override { return std::nullopt; }
    std::int32_t ownPID() override { return kOwn; }
    std::optional<std::int32_t> secureInputPID() override { return std::nullopt; }
    std::vector<Helper::Screen> screens() override { return screenList; }
    // With no main screen either, clearing screenList leaves the coordinate flip without any
    // display height.
    std::optional<Helper::Screen> mainScreen() override { return std::nullopt; }
    void returnToApp() override {}
    std::optional<std::int32_t> startSettings(const std::string &) override { return std::nullopt; }

    std::vector<Window> windows;
    std::vector<std::int32_t> settings;
    std::vector<Helper::Screen> screenList;
};

TEST(DragHelperWindows, ReadsTheDesktopThroughTheInstalledHost) {
    auto host = std::make_shared<FixedDesktopHost>();
    Helper::setHost(host);
    // At 1000 x 900 it is larger than kMain and stands in front of it. Choosing kMain therefore
    // proves that the process is settled first and size compared only within it.
    const Window otherSettings{501, "gnome-control-center", 0, {0, 0, 1000, 900}};
    host->windows = {kPanel, otherSettings, kMain};
    host->settings = {kSettings, 501};
    // The heights differ so that the flip shows which screen was used: 1000 - 988 = 12, while the
    // second screen would give 1024 - 988 = 36.
    host->screenList = {{{0, 0, 1600, 1000}, {0, 0, 1600, 970}},
                        {{1600, 0, 1280, 1024}, {1600, 0, 1280, 1024}}};

    EXPECT_EQ(Helper::onScreenWindows(), host->windows);
    // The oldest settings process is Settings.
    EXPECT_EQ(Helper::settingsPID(), kSettings);
    EXPECT_EQ(Helper::settingsWindowFrame(), std::optional<VKRect>(kMain.frame));
    // A list passed in replaces the host's windows, while the process still comes from the host.
    EXPECT_EQ(Helper::settingsWindowFrame(std::vector<Window>{kPanel}), std::nullopt);
    // Flipped against the first screen, not the taller second one.
    EXPECT_EQ(Helper::appKitRect({400, 100, 754, 888}), (VKRect{400, 12, 754, 888}));

    // The windows stay in the list, so the missing process alone must make the frame empty.
    host->settings.clear();
    EXPECT_EQ(Helper::settingsPID(), std::nullopt);
    EXPECT_EQ(Helper::settingsWindowFrame(), std::nullopt);
    host->screenList.clear();
    // With no screen the height falls back to 0, giving 0 - 988 = -988.
    EXPECT_EQ(Helper::appKitRect({400, 100, 754, 888}), (VKRect{400, -988, 754, 888}));
    // The host is shared by the whole process, so it has to be taken out again or later tests
    // would read this desktop. The test uses no ASSERT, so a failed check doesn't skip this line.
    Helper::setHost(nullptr);
}

} // namespace
