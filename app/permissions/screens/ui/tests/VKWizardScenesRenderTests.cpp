// The wizard's scenes painted without a display: the painter's own pieces on
// small hand-made scenes (gradient ground, dashed stroke, trimmed arc,
// recoloured symbols, clipped scrolls, texts inside their measured frames),
// then every screen and row state in both appearances, written as PNGs
// (QM_TEST_SHOTS, else a scratch folder) and checked at telling pixels.
#include "app/permissions/model/QmrPermissions.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/screens/ChecklistRow.h"
#include "app/permissions/screens/ChecklistScreen.h"
#include "app/permissions/screens/DoneScreen.h"
#include "app/permissions/screens/PermissionScreen.h"
#include "app/permissions/screens/SummaryScreen.h"
#include "app/permissions/screens/VKChecklist.h"
#include "app/permissions/screens/VKTextMeasure.h"
#include "app/permissions/screens/ui/GtkTextMeasure.h"
#include "app/permissions/screens/ui/VKScenePainter.h"
#include "platform/gtk/Painter.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using platform::gtk::RenderedImage;

namespace {

// Each of these colours is 0 or 1 in its channels, so showing one where another belongs moves at
// least one channel by the full 255, far beyond the tolerances used below.
const VKColor kSceneRed{1, 0, 0, 1};
const VKColor kSceneBlue{0, 0, 1, 1};
const VKColor kSceneWhite{1, 1, 1, 1};

// The folder is worked out on the first call and kept in a static, so the tests of one run write
// side by side instead of asking for a new scratch folder per picture. An empty QM_TEST_SHOTS
// counts as unset.
fs::path sceneShotDir() {
    static const fs::path dir = [] {
        const char *shots = std::getenv("QM_TEST_SHOTS");
        fs::path d = shots && *shots ? fs::path(shots) / "wizard-scenes"
                                     : qmtest::makeScratchDir("wizard-scenes");
        // Needed when the path comes from the environment, where the subfolder may not exist yet.
        // An existing folder is fine; a folder that cannot be made throws and fails the test that
        // asked first.
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

::testing::AssertionResult scenePixelNear(const RenderedImage &image, double x, double y,
                                          const VKColor &want, int tolerance = 12) {
    // The coordinates are scene points and may be fractional. The result converts to bool, so the
    // same helper serves in EXPECT_TRUE, where its message is printed, and in the loops that count
    // matching samples.
    const auto p = image.at(x, y);
    // Channels are rounded to the nearest byte, so 0.5 becomes 127.5 and then 128. The alpha of
    // the wanted colour plays no part in the comparison.
    const int r = int(std::lround(want.red * 255)), g = int(std::lround(want.green * 255)),
              b = int(std::lround(want.blue * 255));
    if (std::abs(p.red - r) <= tolerance && std::abs(p.green - g) <= tolerance &&
        std::abs(p.blue - b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "at (" << x << ", " << y << ") pixel (" << p.red << "," << p.green << "," << p.blue
           << ") want (" << r << "," << g << "," << b << ")";
}

bool sceneIsGround(const RenderedImage::Pixel &p, const VKColor &ground) {
    // A pixel is ground while its three channels stay within 7 of the ground's. On white, 248
    // still passes for ground and 247 in one channel is already ink, so faint edge smoothing is
    // counted too.
    return std::abs(p.red - int(ground.red * 255)) < 8 &&
           std::abs(p.green - int(ground.green * 255)) < 8 &&
           std::abs(p.blue - int(ground.blue * 255)) < 8;
}

// Texts lay out in a pinned family, so that sizes do not depend on the machine.
class WizardScenes : public ::testing::Test {
protected:
    void SetUp() override {
        // The measure is installed process-wide and has to be in place before a test builds a
        // text, because item frames are computed at that moment.
        VKTextMeasures::install(std::make_shared<GtkTextMeasure>("DejaVu Sans"));
        VKPermissionState::resetForTesting();
        // Set after the reset, so the path stands whatever the reset clears, and the permission
        // state is pointed at a scratch file rather than at the user's own.
        VKPermissionState::fileURLOverride =
            qmtest::makeScratchDir("wizard-scenes-home") / "p.json";
        // The list is static and outlives a test, so rows noted by an earlier layout would
        // otherwise show up in a later check.
        VKChecklistFit::cutRows.clear();
    }
    void TearDown() override {
        // The measure and the permission state are reached through static members, so they would
        // outlast this fixture object and carry over into whatever test runs next in the process.
        VKTextMeasures::install(nullptr);
        VKPermissionState::resetForTesting();
    }
};

// Leaves the top colour unset, which gives a flat ground unless the caller adds one. The scroll
// test also uses it to build the content of a scroll.
VKScene sceneOn(double w, double h, const VKColor &ground) {
    VKScene scene;
    scene.size = {w, h};
    scene.ground = ground;
    return scene;
}

// ---- the painter's pieces ---------------------------------------------------------

TEST_F(WizardScenes, GroundGradientShapesAndDashedStrokes) {
    VKScene scene = sceneOn(200, 100, kSceneWhite);
    scene.groundTop = kSceneBlue;
    auto card = VKScenes::shape(VKSceneItem::Shape::rounded, {20, 20, 80, 60}, kSceneRed, 10);
    scene.add(card);
    // There is no fill here, only a stroke added below, so the middle of this rectangle must keep
    // showing the ground.
    auto placeholder =
        VKScenes::shape(VKSceneItem::Shape::rectangle, {110, 20, 80, 60}, std::nullopt);
    placeholder.stroke = kSceneRed;
    placeholder.strokeWidth = 2;
    // Four points on and four off make a period of 8 along the outline.
    placeholder.dash = std::make_pair(4.0, 4.0);
    scene.add(placeholder);
    RenderedImage image(VKScenePainter::painter(scene), 200, 100, 2);
    image.writePng(sceneShotDir() / "pieces-shapes.png");

    // Blue at the top fading to white at the bottom.
    EXPECT_GT(image.at(5, 1).blue, image.at(5, 1).red + 200);
    // The sample sits half a point above the bottom edge, where the gradient has practically
    // reached its lower colour.
    EXPECT_TRUE(scenePixelNear(image, 5, 99.5, kSceneWhite, 8));
    // The fill inside; the rounded corner leaves the ground.
    EXPECT_TRUE(scenePixelNear(image, 60, 50, kSceneRed, 2));
    // The corner's arc has its centre at (30, 30) and a radius of 10. The sample lies 9.5 away on
    // both axes, about 13.4 in a straight line, so it is outside the fill although inside the
    // frame.
    EXPECT_FALSE(scenePixelNear(image, 20.5, 20.5, kSceneRed, 40));
    // A dashed top edge turns on and off; the inside stays empty.
    int changes = 0;
    // Starting from the first sample means that beginning on a dash does not count as a change.
    // Height 20.5 falls within the 2-point stroke whether it is centred on the edge at 20 or drawn
    // inside it.
    bool was = scenePixelNear(image, 112, 20.5, kSceneRed, 60);
    for (double x = 112; x < 188; x += 0.5) {
        const bool on = scenePixelNear(image, x, 20.5, kSceneRed, 60);
        changes += on != was;
        was = on;
    }
    // The walk covers 76 points, or 9.5 dash periods, which gives roughly 19 changes. A solid edge
    // would give none, so 8 separates the two with room for smoothing.
    EXPECT_GE(changes, 8);
    EXPECT_FALSE(scenePixelNear(image, 150, 50, kSceneRed, 60));
}

TEST_F(WizardScenes, ArcSymbolsOpacityAndScrollsClip) {
    VKScene scene = sceneOn(240, 120, kSceneWhite);
    VKSceneItem arc;
    arc.kind = VKSceneItem::Kind::arc;
    arc.frame = {10, 10, 40, 40};
    arc.color = kSceneBlue;
    arc.lineWidth = 4;
    scene.add(arc);
    scene.add(VKScenes::symbol("checkmark.circle.fill", {60, 10, 40, 40}, kSceneRed, 40));
    auto faded = VKScenes::shape(VKSceneItem::Shape::rectangle, {110, 10, 40, 40}, kSceneBlue);
    // Blue at half strength over white leaves blue at 255 and brings red and green to about 128,
    // which is the colour checked below.
    faded.opacity = 0.5;
    scene.add(faded);
    VKSceneScroll scroll;
    scroll.viewport = {160, 10, 60, 40};
    // The content is 200 points tall in a viewport of 40, so unclipped painting would run far
    // below the viewport.
    scroll.content = sceneOn(60, 200, kSceneRed);
    scene.scrolls.push_back(scroll);
    RenderedImage image(VKScenePainter::painter(scene), 240, 120, 2);
    image.writePng(sceneShotDir() / "pieces-arc-symbol.png");

    // The arc is trimmed from 0.12 to 0.82 of the turn from the top: the
    // right side (a quarter) is drawn, the top (the gap) is not.
    EXPECT_TRUE(scenePixelNear(image, 48, 30, kSceneBlue, 40));
    // This sample and the one before lie 18 points from the centre (30, 30), the middle of a
    // 4-point ring kept inside the 40-point frame. They stand at a quarter of the turn, inside
    // 0.12 to 0.82, and at 0, inside the gap.
    EXPECT_TRUE(scenePixelNear(image, 30, 12, kSceneWhite, 20));
    // The symbol takes the item's colour, whatever the icon's own.
    int red = 0;
    for (double x = 60; x < 100; x += 1)
        for (double y = 10; y < 50; y += 1)
            red += scenePixelNear(image, x, y, kSceneRed, 30);
    // The grid has 1600 samples and a disc filling the frame would cover about 1257. Asking for
    // 300 proves the colour without depending on how the icon theme draws the mark.
    EXPECT_GT(red, 300);
    // Half opacity over white.
    EXPECT_TRUE(scenePixelNear(image, 130, 30, VKColor{0.5, 0.5, 1, 1}, 4));
    // The scroll's content shows in its viewport only.
    EXPECT_TRUE(scenePixelNear(image, 190, 30, kSceneRed, 2));
    // The point is below the viewport, which ends at y 50, but within the 200 points of content
    // that would start at y 10, so red here would mean the clip is gone.
    EXPECT_TRUE(scenePixelNear(image, 190, 80, kSceneWhite, 2));
}

TEST_F(WizardScenes, EveryScreenSymbolHasAnIconOrAGlyph) {
    // The last key names no real symbol. It must leave ink as well, which holds the painter to
    // drawing something visible for a key it does not know.
    for (const char *key :
         {"checkmark.circle.fill", "circle", "hand.raised.fill", "arrow.triangle.2.circlepath",
          "gearshape.arrow.triangle.2.circlepath", "square.and.arrow.down.on.square",
          "exclamationmark.triangle.fill", "checkmark", "arrow.right", "no.such.symbol"}) {
        VKScene scene = sceneOn(20, 20, kSceneWhite);
        scene.add(VKScenes::symbol(key, {2, 2, 16, 16}, kSceneBlue, 16));
        RenderedImage image(VKScenePainter::painter(scene), 20, 20, 2);
        int inked = 0;
        for (double x = 2; x < 18; x += 0.5)
            for (double y = 2; y < 18; y += 0.5)
                inked += !sceneIsGround(image.at(x, y), kSceneWhite);
        // The sampling is 32 by 32, so 20 of 1024 points is a low bar: it catches a blank symbol
        // and says nothing about its shape.
        EXPECT_GT(inked, 20) << key;
    }
}

TEST_F(WizardScenes, TextsPaintWithinTheFramesTheMeasureGave) {
    struct Case {
        const char *name;
        VKSceneText text;
        // The width offered to the text for wrapping. The frame that the ink is checked against
        // comes from the item built with it, not from this number.
        double width;
    };
    VKSceneText linked =
        VKSceneText::plain("Turned on in Settings, but this copy still cannot use it. ",
                           {13, VKFontWeight::regular}, VKColor{0, 0, 0, 1});
    linked.runs.push_back(VKTextRun{"Quit and Reopen", kSceneBlue, VKFontWeight::medium, true,
                                    std::string("vk-wizard://x")});
    VKSceneText tracked = VKSceneText::plain("COMPLETE IN SETTINGS", {11, VKFontWeight::semibold},
                                             VKColor{0, 0, 0, 1});
    // Over the 20 characters this adds about 24 points. A measure that ignored the tracking while
    // the painter applied it would let the ink spill past the right of the frame.
    tracked.font.tracking = 1.2;
    tracked.wraps = false;
    const Case cases[] = {
        {"wrapped",
         VKSceneText::plain("Allow the file manager to hand documents over to this "
                            "application when you choose Open With.",
                            {15, VKFontWeight::regular}, VKColor{0, 0, 0, 1}),
         180},
        {"bold-title",
         VKSceneText::plain("File Manager Extension", {26, VKFontWeight::bold},
                            VKColor{0, 0, 0, 1}),
         260},
        {"link-runs", linked, 220},
        {"tracked-one-line", tracked, 300},
    };
    for (const auto &c : cases) {
        VKScene scene = sceneOn(320, 240, kSceneWhite);
        // The frame is measured here, before painting, so the loop below compares two separate
        // steps: what the measure promised and where the painter put the glyphs.
        const VKSceneItem item = VKScenes::text(c.text, 10, 10, c.width);
        scene.add(item);
        RenderedImage image(VKScenePainter::painter(scene), 320, 240, 2);
        image.writePng(sceneShotDir() / (std::string("text-") + c.name + ".png"));
        int inside = 0, below = 0, right = 0;
        for (double x = 0; x < 320; x += 0.5)
            for (double y = 0; y < 240; y += 0.5) {
                if (sceneIsGround(image.at(x, y), kSceneWhite))
                    continue;
                // One point of slack allows for smoothing at the edge. Ink that is both under and
                // to the right counts as below, and ink above or left of the frame falls into the
                // inside count.
                if (y >= item.frame.maxY() + 1)
                    ++below;
                else if (x >= item.frame.maxX() + 1)
                    ++right;
                else
                    ++inside;
            }
        // Without this, a scene that painted no text would pass the two zero checks that follow.
        EXPECT_GT(inside, 50) << c.name;
        EXPECT_EQ(below, 0) << c.name << ": ink under the measured frame";
        EXPECT_EQ(right, 0) << c.name << ": ink right of the measured frame";
    }
    // The estimate is not what the screens measure with once the toolkit is up.
    const VKSceneText long_ = VKSceneText::plain(std::string(60, 'i'), {13}, VKColor{});
    // Sixty narrow letters without a space, limited to 200 points. Equal heights would suggest
    // that the estimate is still the measure in use, in which case the frame checks above would
    // prove little.
    EXPECT_NE(VKTextMeasures::current().size(long_, 200).height,
              VKTextMeasures::estimate().size(long_, 200).height);
}

TEST_F(WizardScenes, LinkRunsGetTheirOwnAreas) {
    VKSceneText text = VKSceneText::plain("Restart the file manager, or ", {13}, VKColor{});
    text.runs.push_back(VKTextRun{"Quit and Reopen", std::nullopt, std::nullopt, true,
                                  std::string("vk-wizard://quit-and-reopen")});
    const VKSceneItem item = VKScenes::text(text, 20, 30, 400);
    // The areas come from the text and its frame alone, with no painting, so the frame passed must
    // be the one the text was laid out in.
    const auto areas = VKSceneTextLayout::linkAreas(item.text, item.frame);
    // Stops the test here if the count is wrong, since the lines below index the first area.
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0].target, "vk-wizard://quit-and-reopen");
    // The link is the tail of one line: right of the plain words, inside the frame.
    const double plainWidth =
        VKTextMeasures::current()
            .size(VKSceneText::plain("Restart the file manager, or ", {13}, VKColor{}), -1)
            .width;
    // The link should start where the plain words end, counted from the item's left edge at 20.
    // The trailing space belongs to the measured words; without it the expected edge would fall
    // one space short.
    EXPECT_NEAR(areas[0].rect.x, 20 + plainWidth, 2);
    EXPECT_GT(areas[0].rect.width, 40);
    EXPECT_LE(areas[0].rect.maxX(), item.frame.maxX() + 0.5);
    EXPECT_GE(areas[0].rect.y, item.frame.y - 0.5);
    // Wrapped onto two lines, the link has an area on each.
    const VKSceneItem narrow = VKScenes::text(text, 0, 0, 215);
    // The width of 215 is fitted to this wording in the pinned family, so that the break falls
    // among the link's own words. Changing the font, size or text can move the break and alter the
    // count.
    EXPECT_EQ(VKSceneTextLayout::linkAreas(narrow.text, narrow.frame).size(), 2u);
}

// ---- the screens ------------------------------------------------------------------------

// The application's colours, its mark.
VKWizardBrand sceneBrand() {
    return QmrPermissions::brand();
}

const VKSceneItem *sceneShape(const VKScene &scene, const std::string &tag) {
    for (const auto &item : scene.items)
        if (item.tag == tag && item.kind == VKSceneItem::Kind::shape)
            return &item;
    for (const auto &scroll : scene.scrolls)
        if (const auto *found = sceneShape(scroll.content, tag))
            return found;
    return nullptr;
}

// The screen on the window's ground, as the root view lays it.
std::unique_ptr<RenderedImage> sceneShot(VKScene scene, const std::string &name,
                                         const VKResolvedBrand &brand, bool dark) {
    // The scene is taken by value, so filling in a ground does not alter the caller's copy. A
    // scene that brings its own ground keeps it, along with its own top colour.
    if (!scene.ground) {
        scene.ground = brand.ground.value_or(dark ? VKColor{0.12, 0.12, 0.13, 1} : kSceneWhite);
        scene.groundTop = brand.groundTop;
    }
    auto image = std::make_unique<RenderedImage>(VKScenePainter::painter(scene), scene.size.width,
                                                 scene.size.height, 2);
    const std::string error = image->writePng(sceneShotDir() / (name + ".png"));
    // An empty string means the file was written. The check is a non-fatal one because gtest's
    // ASSERT macros need a function returning void, and this one returns the image.
    EXPECT_EQ(error, "") << name;
    return image;
}

// The fill at the left of a control, clear of its label.
void expectAccentUnder(const RenderedImage &image, const VKSceneControl &control,
                       const VKColor &accent, const std::string &name) {
    // At mid height the left edge is clear of the corners whatever their radius, so 6 points in
    // lands on the fill.
    EXPECT_TRUE(scenePixelNear(image, control.frame.x + 6, control.frame.midY(), accent, 16))
        << name << " " << control.id;
}

TEST_F(WizardScenes, SummaryAndDoneInBothAppearances) {
    const auto permissions = QmrPermissions::permissions();
    for (bool dark : {false, true}) {
        const VKResolvedBrand brand(sceneBrand(), dark);
        const std::string scheme = dark ? "-dark" : "-light";

        // The callbacks are empty because the test lays the screen out and paints it without
        // pressing a control.
        SummaryScreen summary{brand, QmrPermissions::product(), permissions, {}, [] {}, [] {}};
        const VKScene s = summary.scene(660, 760);
        const auto image = sceneShot(s, "summary" + scheme, brand, dark);
        // Guards the dereference on the next line: a lookup that finds no such control gives a
        // null pointer.
        ASSERT_NE(s.control("start"), nullptr);
        expectAccentUnder(*image, *s.control("start"), brand.accent, "summary" + scheme);

        for (bool allSet : {true, false}) {
            // Filled afresh on each pass with one answer for the whole list, so the screen is
            // painted once with everything granted and once with nothing granted.
            std::map<std::string, bool> granted;
            for (const auto &p : permissions)
                granted[p.id] = allSet;
            DoneScreen done{brand, QmrPermissions::product(), granted, permissions, [] {}};
            const VKScene d = done.scene(660, 760);
            const auto shot = sceneShot(
                d, std::string("done-") + (allSet ? "all-set" : "ready") + scheme, brand, dark);
            ASSERT_NE(d.control("done"), nullptr);
            expectAccentUnder(*shot, *d.control("done"), brand.accent, "done" + scheme);
        }
    }
}

TEST_F(WizardScenes, TheStepScreenInEveryState) {
    const auto permissions = QmrPermissions::permissions();
    ASSERT_FALSE(permissions.empty());
    struct State {
        const char *name;
        bool granted, asked, tickedDead, relaunched, legacy;
    };
    // The flags follow the order of the struct. The last row, for example, is not granted, but
    // asked, ticked yet dead, and relaunched.
    const State states[] = {
        {"not-asked", false, false, false, false, false},
        {"waiting", false, true, false, false, false},
        {"granted", true, true, false, false, false},
        {"stale-old-copy", false, true, false, false, true},
        {"stale-ticked-dead", false, false, true, false, false},
        {"stale-ticked-dead-relaunched", false, true, true, true, false},
    };
    for (bool dark : {false, true}) {
        const VKResolvedBrand brand(sceneBrand(), dark);
        for (const auto &st : states) {
            // A new screen for each state, with its flags set by hand, so a state can be shown
            // without a click, a relaunch or a real grant.
            PermissionScreen screen{brand};
            screen.isDark = dark;
            screen.product = QmrPermissions::product();
            screen.permission = permissions.front();
            screen.isGranted = st.granted;
            screen.forcedDidAsk = st.asked;
            screen.isTickedDead = st.tickedDead;
            screen.forcedRelaunched = st.relaunched;
            screen.forcedLegacyNotice = st.legacy;
            // Fresh shared state for each picture, so that nothing kept from one state can show in
            // the next.
            screen.state = std::make_shared<PermissionScreenState>();
            const VKScene scene = screen.scene(660, 760);
            const std::string name = std::string("step-") + st.name + (dark ? "-dark" : "-light");
            const auto image = sceneShot(scene, name, brand, dark);
            const VKSceneControl *primary = scene.control("primary");
            ASSERT_NE(primary, nullptr) << name;
            // This holds for two rows, "not-asked" and "stale-ticked-dead". In the others the
            // button only has to exist, and its fill is left open.
            if (!st.granted && !st.asked)
                expectAccentUnder(*image, *primary, brand.accent, name);
            // A waiting step turns its arc; a still paints it standing.
            const VKSceneItem *arc = scene.item("waiting-arc");
            // Compared with the screen's own answer, so the check works both ways: a missing arc
            // fails while waiting, and a leftover arc fails in the other states.
            EXPECT_EQ(arc != nullptr, screen.isWaiting()) << name;
        }
    }
}

TEST_F(WizardScenes, ChecklistRowsAndFootersFitAndShowTheirState) {
    const auto qmr = QmrPermissions::permissions();
    ASSERT_FALSE(qmr.empty());
    // Four more rows beside the application's own, one in each state.
    std::vector<VKPermission> permissions = qmr;
    const char *extra[][3] = {{"accessibility", "Accessibility", "vk-settings:accessibility"},
                              {"listen", "Input Monitoring", "vk-settings:listen"},
                              {"screen", "Screen Recording", "vk-settings:screen"},
                              {"files", "Files and Folders", "vk-settings:files"}};
    for (const auto &e : extra) {
        // Starts from a copy of a real permission, so the fields not replaced below keep valid
        // values. The id must be replaced, because the maps of granted and dead rows are keyed by
        // it.
        VKPermission p = qmr.front();
        p.id = e[0];
        p.title = e[1];
        p.settingsURL = e[2];
        p.benefit = "Lets the tools read what they need to work with your documents.";
        p.isOptional = false;
        permissions.push_back(p);
    }
    struct Form {
        const char *name;
        std::map<std::string, bool> granted;
        std::map<std::string, bool> dead;
        std::optional<std::string> inSettings;
        ChecklistScreen::Footer footer;
    };
    std::map<std::string, bool> all, mixed;
    for (const auto &p : permissions) {
        all[p.id] = true;
        mixed[p.id] = false;
    }
    // Leaves one row granted. With "files" dead and "listen" open in Settings, and the other added
    // rows merely not granted, the mixed form brings different row states together in one list.
    mixed[qmr.front().id] = true;
    const Form forms[] = {
        {"mixed", mixed, {{"files", true}}, std::string("listen"), ChecklistScreen::Footer::skip},
        {"all-done", all, {}, std::nullopt, ChecklistScreen::Footer::strongDone},
    };
    for (bool dark : {false, true}) {
        const VKResolvedBrand brand(sceneBrand(), dark);
        for (const auto &form : forms) {
            // Cleared before each layout, so the check below speaks for this form and appearance
            // alone.
            VKChecklistFit::cutRows.clear();
            ChecklistScreen screen{brand};
            screen.product = QmrPermissions::product();
            screen.permissions = permissions;
            screen.granted = form.granted;
            screen.tickedDead = form.dead;
            screen.inSettingsID = form.inSettings;
            screen.act = [](const std::string &) {};
            screen.skip = [] {};
            screen.finish = [] {};
            // The footer is worked out by the screen from the values set above, not passed in, so
            // this checks the choice before the picture is made.
            EXPECT_EQ(screen.footer(), form.footer) << form.name;
            // The height comes from the view's own rule for this number of rows, so the cut-text
            // check tests that rule together with the rows. A fixed height here would hide a
            // mismatch between them.
            const double height =
                VKPermissionWizardView::checklistHeight(int(permissions.size()), std::nullopt, {});
            const VKScene scene = screen.scene(VKPermissionWizardView::checklistWidth, height);
            const std::string name =
                std::string("checklist-") + form.name + (dark ? "-dark" : "-light");
            const auto image = sceneShot(scene, name, brand, dark);
            EXPECT_TRUE(VKChecklistFit::cutRows.empty()) << name << ": a row's text was cut";
            if (form.footer == ChecklistScreen::Footer::strongDone) {
                ASSERT_NE(scene.control("finish"), nullptr);
                expectAccentUnder(*image, *scene.control("finish"), brand.accent, name);
            } else {
                ASSERT_NE(scene.control("skip"), nullptr) << name;
            }
        }
    }
    // Each row state on its own, with the in-Settings placeholder dashed.
    for (bool dark : {false, true}) {
        const VKResolvedBrand brand(sceneBrand(), dark);
        using S = ChecklistRow::State;
        for (auto [state, label] :
             {std::pair{S::done, "done"}, std::pair{S::next, "next"},
              std::pair{S::waiting, "waiting"}, std::pair{S::inSettings, "in-settings"},
              std::pair{S::repair, "repair"}}) {
            VKChecklistFit::cutRows.clear();
            ChecklistRow row{brand, VKChecklistItem(qmr.front()), state, [] {}};
            VKScene scene = row.scene(508);
            // The picture takes its size from the scene, so the height is set to the one the row
            // reports. Text that needs more than that would be noted as cut.
            scene.size = {508, row.rowHeight()};
            const std::string name = std::string("row-") + label + (dark ? "-dark" : "-light");
            const auto image = sceneShot(scene, name, brand, dark);
            EXPECT_TRUE(VKChecklistFit::cutRows.empty()) << name;
            if (state == S::inSettings) {
                const VKSceneItem *placeholder = nullptr;
                for (const auto &item : scene.items)
                    if (item.kind == VKSceneItem::Kind::shape && item.dash)
                        placeholder = &item;
                // Without a dashed shape there is no frame to walk. If a row had several, the last
                // one would be taken.
                ASSERT_NE(placeholder, nullptr) << name;
                int changes = 0;
                const double y = placeholder->frame.y + 0.5;
                const VKColor ink = *placeholder->stroke;
                bool was = false;
                // Starting and ending 14 points in keeps the walk off the corners, where a rounded
                // edge curves away from this height.
                for (double x = placeholder->frame.x + 14; x < placeholder->frame.maxX() - 14;
                     x += 0.5) {
                    const bool on = scenePixelNear(*image, x, y, ink, 70);
                    changes += on != was;
                    was = on;
                }
                // The walk starts from "off", so a solid edge gives a single change. Four changes
                // take at least two separate dashes: on, off, on, off.
                EXPECT_GE(changes, 4) << name << ": the placeholder's edge is not dashed";
            }
        }
    }
}

} // namespace
