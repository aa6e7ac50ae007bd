// The drag helper's own checks: placement, pane links, the drag payload and
// target names, style and skins, glass sizing, wording, the contrast guard,
// the yield rules, frame churn and the panel's refusal of the focus. No
// Settings, no visible panel, no person needed.
#include "app/permissions/screens/VKPermissionDragHelperSelftest.h"

#include "app/permissions/model/VKPermissionProbes.h"
#include "app/permissions/screens/VKDragHelperContrast.h"
#include "app/permissions/screens/VKDragHelperHost.h"
#include "app/permissions/screens/VKDragHelperModel.h"
#include "app/permissions/screens/VKFileDragSource.h"
#include "platform/url/UrlComponents.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <sys/stat.h>

namespace {

using Helper = VKPermissionDragHelper;

// Edges count as inside, so a panel flush with the screen border still passes.
bool selftestContains(const VKRect &outer, const VKRect &inner) {
    return inner.minX() >= outer.minX() && inner.minY() >= outer.minY() &&
           inner.maxX() <= outer.maxX() && inner.maxY() <= outer.maxY();
}

// A bare executable with a blank in its name, inside a hidden folder of a
// fresh temporary folder; removed when the check is done.
class SelftestExecutableFixture {
public:
    // When no temporary folder can be made, both paths stay empty and nothing is thrown. The
    // checks that use the file test for an empty path first, so such a run reports failed labels
    // instead of passing by accident.
    SelftestExecutableFixture() {
        std::error_code ec;
        auto base = std::filesystem::temp_directory_path(ec);
        if (ec)
            base = "/tmp";
        std::string pattern = (base / "vk-drag-selftest-XXXXXX").string();
        // mkdtemp overwrites the X characters in the buffer itself, so after this call pattern
        // holds the real folder name. That is why the string must be mutable and is read again
        // below.
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        folder_ = pattern;
        const auto hidden = folder_ / ".tools";
        std::filesystem::create_directories(hidden, ec);
        executable_ = hidden / "Example Tool";
        std::ofstream(executable_) << "#!/bin/sh\nexit 0\n";
        ::chmod(executable_.c_str(), 0755);
    }
    // The empty test keeps a fixture that never got its folder from asking to remove anything. The
    // error-code overload reports trouble without throwing, which a destructor must not do.
    ~SelftestExecutableFixture() {
        std::error_code ec;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ec);
    }
    // A copy would own the same folder, and the first of the two to be destroyed would delete it
    // under the other.
    SelftestExecutableFixture(const SelftestExecutableFixture &) = delete;
    SelftestExecutableFixture &operator=(const SelftestExecutableFixture &) = delete;

    const std::filesystem::path &executable() const { return executable_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path executable_;
};

// Channels are compared with a tiny tolerance, so rounding in a colour conversion does not count
// as a change while a visible shift does.
bool selftestSameColor(const VKColor &a, const VKColor &b) {
    return std::fabs(a.red - b.red) < 1e-9 && std::fabs(a.green - b.green) < 1e-9 &&
           std::fabs(a.blue - b.blue) < 1e-9 && std::fabs(a.opacity - b.opacity) < 1e-9;
}

} // namespace

namespace VKDragHelperSelftest {

// Nothing stops at the first failure: each check adds its label to result.failed and the run goes
// on, so one broken rule shows all the checks that catch it. Only calls made through rules can be
// swapped by a caller; those written as Helper:: or VKDragHelperContrast:: use the real code.
// okLine is fixed text with the number of checks per group, so adding or removing a check means
// editing those numbers by hand.
Result run(const Rules &rules) {
    Result result;
    auto check = [&result](bool passed, const std::string &label) {
        if (!passed)
            result.failed.push_back(label);
    };

    // ---- Placement (card) ----
    const VKRect screen{0, 0, 1728, 1080};
    // This display starts where the first one ends, at x 1728, and reaches to 3648. A placement
    // that assumed an origin of zero would land on the wrong display.
    const VKRect secondScreen{1728, 0, 1920, 1080};
    // Passing no width leaves the choice to the rule; the glass checks further down pass a fixed
    // one.
    auto card = [&rules](const VKRect &window, const VKRect &visible) {
        return rules.place(Helper::panelHeight, window, visible, std::nullopt);
    };
    {
        // Here y grows upward, so the window's bottom edge is at 300 with 300 points free below
        // it. The panel's top edge must lie above 300 and at most at 318.5: it tucks slightly
        // under the window but still touches it.
        const VKRect w{400, 300, 715, 640};
        const VKRect p = card(w, screen);
        check(p.maxY() <= w.minY() + 18.5 && p.maxY() > w.minY() && selftestContains(screen, p),
              "room below -> docked under the window (control)");
        // The centre of the area right of the sidebar, which lies half a sidebar width to the
        // right of the window's own centre. A panel centred on the whole window would miss it.
        const double listCentre =
            w.minX() + Helper::sidebarWidth + (w.width - Helper::sidebarWidth) / 2;
        check(std::fabs(p.midX() - listCentre) < 1,
              "docked panel sits under the list column, not the sidebar");
        check(p.maxY() - w.minY() <= 18.5, "docked panel covers no switch row (tucks at most " +
                                               std::to_string(int(Helper::tuck)) + "pt)");
    }
    {
        // This window spans 20 to 1020, which leaves 20 points below it, too few for the panel.
        // The rule must then move the panel inside the window rather than off the screen.
        const VKRect w{400, 20, 715, 1000};
        const VKRect p = card(w, screen);
        check(p.minY() >= w.minY() && p.maxY() <= w.maxY() && selftestContains(screen, p),
              "no room below -> inside the bottom of the window, on screen");
    }
    // The window is 1500 points wide, so the cap has to apply; the extra half point is slack for
    // rounding.
    check(card({100, 300, 1500, 640}, screen).width <= 600.5,
          "wide window -> width capped at maxWidth");
    check(card({400, 300, 520, 640}, screen).width <= 520,
          "narrow window -> never wider than the window");
    check(selftestContains(screen, card({-600, 300, 715, 640}, screen)),
          "window partly off the LEFT edge -> panel on screen");
    check(selftestContains(screen, card({1500, 300, 715, 640}, screen)),
          "window partly off the RIGHT edge -> panel on screen");
    // The window spans x 2000 to 2715, wholly on the second display, and that display's frame is
    // the one handed in.
    check(selftestContains(secondScreen, card({2000, 300, 715, 640}, secondScreen)),
          "second display -> placed on THAT display");

    // ---- Pane links ----
    for (auto pane : Helper::allPanes)
        check(rules.paneFromSettingsURL(Helper::settingsURL(pane)) == pane,
              Helper::rawValue(pane) + " round-trips its URL");
    // These links have the same form as the supported ones but lead to panes the helper does not
    // serve, so the parser must return nothing rather than a nearest match. The pairs hold
    // references, so the strings must outlive the array.
    const std::pair<const char *, const std::string &> decoys[] = {
        {"Privacy_Microphone", VKPermissionProbes::Pane::microphone()},
        {"Privacy_Camera", VKPermissionProbes::Pane::camera()},
        {"Privacy_Automation", VKPermissionProbes::Pane::automation()},
    };
    for (const auto &[name, link] : decoys)
        check(!rules.paneFromSettingsURL(link).has_value(),
              std::string(name) + " is refused (decoy)");

    // ---- Relaunch rule ----
    using P = Helper::Pane;
    // The arguments are whether Settings is running, the pane this process opened last, and the
    // pane wanted now. A relaunch is expected only when Settings runs and the last pane differs
    // from the wanted one; having opened none yet counts as different.
    check(!Helper::shouldRelaunch(false, P::accessibility, P::accessibility),
          "relaunch control: Settings not running -> the pane opens directly");
    check(Helper::shouldRelaunch(true, std::nullopt, P::accessibility),
          "relaunch: Settings already running, first pane of this process -> relaunch");
    check(!Helper::shouldRelaunch(true, P::accessibility, P::accessibility),
          "relaunch control: the same pane again -> the pane opens directly");
    check(Helper::shouldRelaunch(true, P::screenRecording, P::accessibility),
          "relaunch: another pane last opened -> relaunch");

    // ---- Drag payload and target names ----
    {
        const std::filesystem::path bundle = "/Applications/Example.app";
        const auto payload = Helper::dragProvider(bundle);
        // A drop target picks from the offered types, so a correct URL is of no use unless the
        // list type is among them.
        const bool offersUris = std::find(payload.types.begin(), payload.types.end(),
                                          "text/uri-list") != payload.types.end();
        check(offersUris && payload.uri.rfind("file://", 0) == 0 &&
                  platform::pathOfFileURL(payload.uri) == bundle.string(),
              "drag payload is a file URL");

        // Kept alive to the end of this block, because the checks below need the file on disk. The
        // blank in its name means the path survives the trip through a URL only if escaping and
        // unescaping agree.
        const SelftestExecutableFixture fixture;
        const auto &exe = fixture.executable();
        const std::string written =
            exe.empty() ? std::string() : VKFileDragSource::pasteboardItem(exe);
        // The empty test comes first so that a failed fixture cannot pass by comparing one empty
        // path with another.
        check(!exe.empty() && platform::pathOfFileURL(written) == exe.string(),
              "drag writes the REAL path (no drag-cache copy)");
        // A copy handed out by the desktop's document portal lives under
        // /run/user/<uid>/doc/; a toolkit's drag cache under a .cache folder.
        check(!written.empty() && written.find("/doc/") == std::string::npos &&
                  written.find("/.cache/") == std::string::npos,
              "drag decoy: the cache copy path is not what is written");
        // The payload keeps the extension because it names the file itself, while the display name
        // checked below drops it: Example.app against Example.
        check(payload.suggestedName == "Example.app", "drag payload is named after the bundle");
        check(!exe.empty() && Helper::dragProvider(exe).suggestedName == exe.filename().string(),
              "target payload is the binary itself");
        check(!exe.empty() && Helper::displayName(exe) == exe.filename().string(),
              "target name: a bare binary keeps its name");
        check(Helper::displayName(bundle) == "Example",
              "target name: an app without a readable bundle drops .app");

        // Built the way a presentation without a target builds it.
        const VKDragHelperModel model("Example", "Accessibility", Helper::Mode::add, {},
                                      Helper::Skin::standard(), {});
        // An empty target path must make the model fall back to the running app's own item.
        check(model.item() == Helper::bundleItem(), "no target: the item is this app, as before");
    }

    // ---- Style and skins ----
    using S = Helper::Style;
    // The first argument is a style asked for by the caller, the second the stored setting as
    // text.
    check(rules.resolvedStyle(std::nullopt, std::string("card")) == S::card,
          "style: global setting card -> card");
    // The expected value is written as glass, not as drovixStyle, so this check must be looked at
    // again if the fallback style changes.
    check(rules.resolvedStyle(std::nullopt, std::string("neon")) == S::glass,
          "style decoy: an unknown value falls back to the drovix style");
    check(rules.resolvedStyle(std::nullopt, std::nullopt) == Helper::drovixStyle,
          "style: no setting -> the drovix style");
    // The two inputs disagree on purpose; with equal values this would not show which one wins.
    check(rules.resolvedStyle(S::glass, std::string("card")) == S::glass,
          "style: an explicit style wins over the setting");
    // The corner scale is compared exactly, which works while the skin stores the same literal. A
    // scale worked out by arithmetic could miss 0.7 by a rounding error.
    auto isBrismo = [](const Helper::Skin &skin) {
        return skin.cornerScale == 0.7 && skin.alwaysDark && skin.groundHex == 0x15171Fu;
    };
    check(isBrismo(Helper::forBundle(std::string("com.lumevaro.brismodesktop"))),
          "skin: Brismo Desktop");
    check(isBrismo(Helper::forBundle(std::string("com.tavenhold.brismoassist"))),
          "skin: Brismo Assist");
    {
        // An unknown identifier must give full corners, no forced dark look and no ground colour
        // at all, which is why groundHex is tested for being absent.
        const auto skin = Helper::forBundle(std::string("com.example.x"));
        check(skin.cornerScale == 1.0 && !skin.alwaysDark && !skin.groundHex,
              "skin decoy: an unknown app is standard");
    }

    // ---- Glass sizing ----
    {
        const VKRect w{400, 300, 715, 640};
        const VKRect p = rules.place(Helper::glassHeight, w, screen, Helper::glassWidth);
        const double listCentre =
            w.minX() + Helper::sidebarWidth + (w.width - Helper::sidebarWidth) / 2;
        check(std::fabs(p.width - 380) < 0.5 && std::fabs(p.midX() - listCentre) < 1,
              "glass: 380pt and centered on the list column");
        // The window is 360 points wide and the glass panel asks for 380, so the requested width
        // has to give way.
        check(rules.place(Helper::glassHeight, {100, 300, 360, 500}, screen, Helper::glassWidth)
                      .width <= 360,
              "glass: narrow window -> never wider than the window");
    }

    // ---- Wording ----
    const std::string emDash = "\xE2\x80\x94";
    const Helper::Accent blue = [](bool) { return VKColor{0, 0.48, 1, 1}; };
    // With four panes this builds 4 x 2 x 2 = 16 models and makes four checks on each, 64 in all.
    // The two worst-case checks after the loop bring the group to the 66 named in okLine.
    for (auto pane : Helper::allPanes) {
        for (auto mode : {Helper::Mode::add, Helper::Mode::notInList}) {
            for (bool granted : {false, true}) {
                const std::string paneTitle = Helper::title(pane);
                VKDragHelperModel model("Example", paneTitle, mode, Helper::bundleItem(),
                                        Helper::Skin::standard(), blue);
                // Set before the texts are read, so the wording for both the granted and the
                // waiting state goes through the same checks.
                model.setGranted(granted);
                // The label leaves out the granted state, so wording that is wrong in both states
                // is listed twice with the same text.
                const std::string which =
                    "(" + Helper::rawValue(pane) + ", " + Helper::rawValue(mode) + ")";
                const std::string headline = model.headline();
                const std::string glass = model.glassLine();
                check(headline.find("Example") != std::string::npos, "copy names the app " + which);
                check(headline.find(paneTitle) != std::string::npos,
                      "copy names the pane " + which);
                check(headline.find(emDash) == std::string::npos, "copy has no em dash " + which);
                check(glass.find(paneTitle) != std::string::npos &&
                          glass.find(emDash) == std::string::npos,
                      "glass line names the pane " + which);
            }
        }
    }
    {
        const VKDragHelperModel worst("Brismo My Mac Desktop", "Device Control and Data Access",
                                      Helper::Mode::notInList, Helper::bundleItem(),
                                      Helper::Skin::standard(), blue);
        // size() counts bytes, so a character outside ASCII would use up more than one of the 92.
        check(worst.headline().size() <= 92,
              "worst-case 'not listed' headline fits two lines (<= 92 characters)");
        check(worst.accessibilityHeadline().find("plus button") != std::string::npos,
              "screen-reader headline names the plus button path");
    }

    // ---- Contrast guard ----
    struct ContrastCase {
        const char *appearance;
        bool dark;
        // Here pale means too close to the ground: a light yellow on the light ground, but a dark
        // blue on the dark one. The strong colour stands out well enough already.
        VKColor ground, pale, strong;
    };
    const ContrastCase contrastCases[] = {
        {"light", false, VKColor{0.973, 0.973, 0.976, 1}, VKColor{1.0, 0.96, 0.62, 1},
         VKColor{0.04, 0.37, 0.75, 1}},
        {"dark", true, VKColor{0.118, 0.118, 0.125, 1}, VKColor{0.1, 0.1, 0.3, 1},
         VKColor{0.49, 0.77, 1.0, 1}},
    };
    for (const auto &c : contrastCases) {
        const std::string which = std::string("(") + c.appearance + ")";
        // This proves that the decoy starts out too weak. Without it, a guard that did nothing
        // could pass the next check.
        check(VKDragHelperContrast::ratio(c.pale, c.ground) < 3,
              "pale accent decoy is below 3:1 before the guard " + which);
        // legible() is told only whether the look is dark, not the ground colour, so its result
        // has to be measured against the real ground here.
        check(VKDragHelperContrast::ratio(VKDragHelperContrast::legible(c.pale, c.dark, 3),
                                          c.ground) >= 3,
              "pale accent clears 3:1 after the guard " + which);
        // A guard that altered every accent would pass the check above; this one requires that a
        // colour which is already clear comes back as it was.
        check(selftestSameColor(VKDragHelperContrast::legible(c.strong, c.dark, 3), c.strong),
              "strong accent control is untouched " + which);
    }

    // ---- Yield rules ----
    {
        using W = Helper::WindowInfo;
        // The process numbers are made up; what matters is which windows share one. A window entry
        // holds the process, a name, the window level and the frame.
        const std::int32_t own = 900;
        const std::int32_t settings = 500;
        const W panel{900, "Example", 3, {600, 900, 380, 84}};
        const W main{500, "System Settings", 0, {400, 100, 754, 888}};
        const W unnamed{777, "", 0, {650, 380, 300, 200}};
        // Reduces the rule's answer to whether there is a reason at all, so the reason texts can
        // change freely. The list runs from the front window to the back one, which makes the
        // order of the entries part of each case.
        auto reason = [&](const std::vector<W> &windows,
                          std::optional<std::int32_t> secure = std::nullopt) {
            return rules.yieldReason(windows, settings, own, secure).has_value();
        };
        // The helper's own panel is in front of Settings and overlaps it, so the rule must leave
        // out windows of its own process or the panel would hide itself.
        check(!reason({panel, main}), "yield control: Settings alone -> panel may show");
        check(reason({panel, W{501, "Privacy & Security", 0, {650, 380, 260, 337}}, main}),
              "yield decoy: the Privacy & Security unlock dialog over Settings -> yield");
        // The dialog has the same process and name as the main window. It starts at x 1141 and the
        // main window ends at 400 + 754 = 1154, so they share a strip just 13 points wide. A rule
        // that skips windows of Settings, or asks for a large overlap, would miss it.
        check(reason({panel, W{500, "System Settings", 0, {1141, 367, 260, 337}}, main}),
              "yield decoy: Settings' OWN unlock window above its main window (27.2, measured) -> "
              "yield");
        check(reason({unnamed, main}),
              "yield decoy: an unnamed normal-level window ABOVE Settings and over it -> yield");
        // The windows are the same as in the check before and only their order is swapped, so the
        // result must come from the stacking.
        check(!reason({main, unnamed}),
              "yield control: the same window BELOW Settings -> no yield");
        // This window ends at x 400, exactly where the Settings window begins, so they do not
        // overlap. The yield must come from whose window it is, not from where it lies.
        check(reason({W{88, "SecurityAgent", 1000, {0, 0, 400, 300}}, main}),
              "yield decoy: a SecurityAgent password window anywhere -> yield");
        // The last argument is the process that holds secure input: 501 is not this app, while 900
        // in the next check is.
        check(reason({main}, 501), "yield decoy: secure input held by another process -> yield");
        check(!reason({main}, 900), "yield control: secure input held by this app -> no yield");
        // The bar lies in front of Settings and fully over it, but at level 3 instead of the
        // normal 0. Such bars stay up all the time, so yielding to them would never end.
        check(!reason({W{333, "Wispr Flow", 3, {600, 120, 500, 120}}, main}),
              "yield control: another app's floating bar over Settings -> no yield (would hide the "
              "panel for good)");
    }

    // ---- Frame churn ----
    check(rules.sameFrame({10, 10, 380, 84}, {10.5, 10, 380, 84}),
          "frame churn: a sub-point difference is the same frame");
    check(!rules.sameFrame({10, 10, 380, 84}, {40, 10, 380, 84}),
          "frame churn decoy: a real move is a new frame");

    // ---- Focus refusal ----
    using VKDragHelperPanel::EventPair;
    // The first argument pairs the current event's type with whether it was aimed at the panel;
    // the second says whether a screen reader runs. Without a screen reader, the cases here let
    // just a mouse press on the panel through.
    check(!rules.allowsKey(std::nullopt, false),
          "key decoy: no event (a timer, an order-front) -> cannot become key");
    check(!rules.allowsKey(EventPair{VKDragHelperPanel::keyDown, false}, false),
          "key decoy: a key press aimed at another window -> cannot become key");
    check(!rules.allowsKey(EventPair{VKDragHelperPanel::mouseMoved, true}, false),
          "key decoy: mouse moved over the panel -> cannot become key");
    check(rules.allowsKey(EventPair{VKDragHelperPanel::leftMouseDown, true}, false),
          "key control: a click on the panel -> may become key");
    // The screen reader case is given no event on purpose, to show that it overrides the event
    // test altogether.
    check(rules.allowsKey(std::nullopt, true),
          "key control: a screen reader can always reach the panel");
    {
        // The live panel needs a display; without one (or while a screen
        // reader runs, when the panel may take the focus) this passes.
        auto &host = Helper::host();
        // This asks the live host rather than rules, so a replaced allowsKey does not affect it.
        // The answer may be absent, which is why it is tested before it is read.
        const auto takesKey = host.freshPanelTakesKey();
        check(!takesKey || !*takesKey || host.screenReaderRunning(),
              "key: a real panel with no event refuses key");
    }

    result.passed = result.failed.empty();
    if (result.passed) {
        result.line = okLine;
    } else {
        result.line = "drag-helper selftest FAILED: ";
        // The separator goes between labels only: two failures A and B give "FAILED: A; B" and a
        // line feed.
        for (size_t i = 0; i < result.failed.size(); ++i) {
            if (i)
                result.line += "; ";
            result.line += result.failed[i];
        }
        result.line += "\n";
    }
    return result;
}

} // namespace VKDragHelperSelftest

bool VKPermissionDragHelper::selftest() {
    const auto result = VKDragHelperSelftest::run();
    // A failing write changes nothing about the verdict.
    (void)std::fwrite(result.line.data(), 1, result.line.size(), stdout);
    // Flushed at once, so the line is out even if the process then ends without the normal cleanup
    // of its streams.
    std::fflush(stdout);
    return result.passed;
}
