// Renders of the capability drawings and the checklist's measured heights;
// painters and pango need no display.
#include "app/permissions/screens/VKPermissionWizardView.h"
#include "app/permissions/screens/ChecklistRow.h"
#include "app/permissions/screens/VKChecklist.h"
#include "app/permissions/screens/VKFlowClock.h"
#include "app/permissions/screens/ui/FlowCanvas.h"
#include "app/permissions/screens/ui/GtkTextMeasure.h"
#include "app/permissions/screens/ui/VKCapabilityArt.h"
#include "menukit/ui/VKDrawing.h"
#include "platform/gtk/Painter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using platform::gtk::RenderedImage;
using VKCapabilityArt::Diagram;

// Pure colours, so that a pixel tells which shape it belongs to.
const VKColor kWhite{1, 1, 1, 1};
// The second colour's 0.6 reads back as 0.6 * 255 = 153, which is what the pointer check looks
// for; the red is what the edges of page and menu are drawn in.
const VKCapabilityArt::Colors kPure{VKColor{0, 0, 1, 1}, VKColor{0, 0.6, 0, 1}, VKColor{1, 0, 0, 1},
                                    false};

// Fills the whole surface with an opaque ground before the drawing, so a translucent shape gives a
// colour that artOver can work out. The painter is moved into the closure, which may outlive the
// caller's copy.
platform::gtk::Painter artOnGround(platform::gtk::Painter painter, VKColor ground) {
    return [painter = std::move(painter), ground](cairo_t *cr, double w, double h) {
        VKDrawing::setSource(cr, ground);
        cairo_paint(cr);
        painter(cr, w, h);
    };
}

struct ArtRgb {
    int r, g, b;
};

// `top` over the opaque `under`, as 0..255 components.
ArtRgb artOver(const VKColor &top, const VKColor &under) {
    // Blue at opacity 0.06 over white gives red (0 * 0.06 + 1 * 0.94) * 255 = 239.7, so 240, while
    // blue stays 255.
    auto mix = [&](double a, double b) {
        return int(std::lround((a * top.opacity + b * (1 - top.opacity)) * 255));
    };
    return {mix(top.red, under.red), mix(top.green, under.green), mix(top.blue, under.blue)};
}

::testing::AssertionResult artPixelIs(const RenderedImage &image, double x, double y, ArtRgb want,
                                      int tolerance = 3) {
    const auto p = image.at(x, y);
    // Alpha is not compared, which suits images drawn on an opaque ground. The tolerance allows
    // for rounding and blending in the rendering.
    if (std::abs(p.red - want.r) <= tolerance && std::abs(p.green - want.g) <= tolerance &&
        std::abs(p.blue - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "at (" << x << ", " << y << ") pixel (" << p.red << "," << p.green << "," << p.blue
           << ") want (" << want.r << "," << want.g << "," << want.b << ")";
}

// Exact, with alpha included, because the images compared here have no ground under them and a
// shape may differ in opacity alone. Half-point steps also catch changes between whole points.
bool artSameImage(const RenderedImage &a, const RenderedImage &b, double w, double h) {
    for (double y = 0; y < h; y += 0.5)
        for (double x = 0; x < w; x += 0.5) {
            const auto p = a.at(x, y), q = b.at(x, y);
            if (p.red != q.red || p.green != q.green || p.blue != q.blue || p.alpha != q.alpha)
                return false;
        }
    return true;
}

// The label width decides how wide the menu gets, and with it where the centred drawing starts on
// the 400-point canvas.
RenderedImage heroImage(double rowLabelWidth, bool dark = false, double t = 0) {
    auto colors = kPure;
    colors.dark = dark;
    return RenderedImage(
        artOnGround(VKCapabilityArt::painter(Diagram::contextMenuRow, colors, t, rowLabelWidth),
                    kWhite),
        400, 132);
}

const ArtRgb kRed{255, 0, 0};
const ArtRgb kBlank{255, 255, 255};

class CapabilityArtTest : public ::testing::Test {
protected:
    // The pinned time is static; left set, it would hold the clock still for the tests that
    // follow.
    void TearDown() override { VKFlowClock::pinned.reset(); }
};

} // namespace

TEST_F(CapabilityArtTest, HeroIsCentredWithItsMenuWideEnoughForTheLabel) {
    // Default label width 96: a 142-point menu; the drawing (244 wide) starts
    // at 78 and the menu at 180 on a 400-point canvas.
    const auto wide = heroImage(96);
    EXPECT_TRUE(artPixelIs(wide, 78, 66, kRed)); // the page's left edge
    // Each edge is paired with a blank point 3 further out, so a drawing that is shifted or too
    // wide fails as well.
    EXPECT_TRUE(artPixelIs(wide, 75, 66, kBlank));
    EXPECT_TRUE(artPixelIs(wide, 180, 66, kRed)); // the menu's left edge
    EXPECT_TRUE(artPixelIs(wide, 177, 66, kBlank));
    EXPECT_TRUE(artPixelIs(wide, 322, 66, kRed)); // its right edge, 142 further
    EXPECT_TRUE(artPixelIs(wide, 325, 66, kBlank));

    // Label width 50: the menu keeps its least width, 120.
    const auto narrow = heroImage(50);
    // The drawing is 22 narrower than before, 244 - 22 = 222, and starts at (400 - 222) / 2 = 89.
    // The menu still begins 102 further on, at 191, and ends at 191 + 120 = 311.
    EXPECT_TRUE(artPixelIs(narrow, 89, 66, kRed));
    EXPECT_TRUE(artPixelIs(narrow, 191, 66, kRed));
    EXPECT_TRUE(artPixelIs(narrow, 311, 66, kRed));
    // This was the right edge with the wide label; nothing may be left there.
    EXPECT_TRUE(artPixelIs(narrow, 322, 66, kBlank));
}

TEST_F(CapabilityArtTest, HeroPageFillFollowsTheAppearance) {
    // Inside the page, clear of its text lines, pointer and fold.
    EXPECT_TRUE(artPixelIs(heroImage(96, false), 98, 46,
                           artOver(kPure.accent.withOpacity(0.06), kWhite), 1));
    // Red and green come out near 230 here against 240 in light, so a tolerance of 1 tells the two
    // fills apart.
    EXPECT_TRUE(artPixelIs(heroImage(96, true), 98, 46,
                           artOver(kPure.accent.withOpacity(0.10), kWhite), 1));
}

TEST_F(CapabilityArtTest, StillDiagramsDrawTheSameAtEveryTimeTheOthersMove) {
    for (Diagram diagram : VKCapabilityArt::allDiagrams) {
        // Checked both ways: one of these three that moves fails, and so does another that looks
        // the same at 0 and 1.3. A new diagram that stands still has to be added here.
        const bool still = diagram == Diagram::files || diagram == Diagram::menuBar ||
                           diagram == Diagram::location;
        const RenderedImage early(VKCapabilityArt::painter(diagram, kPure, 0), 480, 132);
        const RenderedImage later(VKCapabilityArt::painter(diagram, kPure, 1.3), 480, 132);
        EXPECT_EQ(artSameImage(early, later, 480, 132), still) << VKCapabilityArt::name(diagram);
    }
}

TEST_F(CapabilityArtTest, CrossingPointerOnlyWhenAsked) {
    const auto draw = [](bool pointer) {
        return RenderedImage(
            artOnGround(VKCapabilityArt::painter(Diagram::crossing, kPure, 0, 96, pointer), kWhite),
            480, 132);
    };
    // The pointer's tip sits just right of the left screen, above the dash.
    const double s = std::min(0.31 * 480, 170.0);
    // `s` cancels out: 240 - 46 + 16 gives g = 210, and p = 63, so the point looked at is (212.5,
    // 61). The left screen ends at 194, 16 to the left of g.
    const double g = 240 - s - 46 + s + 16, p = 66 - 3;
    const auto with = draw(true), without = draw(false);
    EXPECT_TRUE(artPixelIs(with, g + 2.5, p - 2, {0, 153, 0}));
    EXPECT_TRUE(artPixelIs(without, g + 2.5, p - 2, kBlank));
}

TEST_F(CapabilityArtTest, EveryDiagramRendersLightAndDark) {
    const VKCapabilityArt::Colors light{VKColor{0.05, 0.44, 0.86, 1}, VKColor{0.11, 0.11, 0.12, 1},
                                        VKColor{0.45, 0.45, 0.49, 1}, false};
    const VKCapabilityArt::Colors dark{VKColor{0.33, 0.63, 1.0, 1}, VKColor{0.93, 0.93, 0.95, 1},
                                       VKColor{0.60, 0.60, 0.65, 1}, true};
    const VKColor lightGround{0.98, 0.98, 0.97, 1}, darkGround{0.12, 0.12, 0.13, 1};
    // When set, it names the directory that gets two pictures of each diagram, one ending in
    // -light.png and one in -dark.png.
    const char *shots = std::getenv("QM_TEST_SHOTS");
    for (Diagram diagram : VKCapabilityArt::allDiagrams)
        for (bool isDark : {false, true}) {
            const auto &colors = isDark ? dark : light;
            const VKColor ground = isDark ? darkGround : lightGround;
            const RenderedImage image(
                artOnGround(VKCapabilityArt::painter(diagram, colors, 0.8), ground), 520, 132);
            // Something in the accent colour is drawn on the ground.
            bool accentSeen = false;
            // The accent is opaque in both sets, so this is the accent itself, for light (13, 112,
            // 219). A diagram that used it only in translucent fills would not pass.
            const ArtRgb want = artOver(colors.accent, ground);
            for (double y = 0; y < 132 && !accentSeen; y += 0.5)
                for (double x = 0; x < 520 && !accentSeen; x += 0.5) {
                    const auto p = image.at(x, y);
                    accentSeen = std::abs(p.red - want.r) <= 2 && std::abs(p.green - want.g) <= 2 &&
                                 std::abs(p.blue - want.b) <= 2;
                }
            EXPECT_TRUE(accentSeen) << VKCapabilityArt::name(diagram) << (isDark ? " dark" : "");
            if (shots) {
                const auto file =
                    std::filesystem::path(shots) /
                    (VKCapabilityArt::name(diagram) + (isDark ? "-dark" : "-light") + ".png");
                EXPECT_EQ(image.writePng(file), "");
            }
        }
}

// A canvas frame at the current time and a painter given 12.5 directly have to draw the same
// picture, which shows that the pinned value reaches the drawing.
TEST_F(CapabilityArtTest, PinnedTimeWinsForEveryCanvas) {
    VKFlowClock::pinned = 12.5;
    EXPECT_EQ(FlowCanvas::currentTime(), 12.5);
    const RenderedImage atClock(
        FlowCanvas::frame(VKCapabilityArt::drawing(Diagram::contextMenuRow, kPure),
                          FlowCanvas::currentTime()),
        400, 132);
    const RenderedImage at125(VKCapabilityArt::painter(Diagram::contextMenuRow, kPure, 12.5), 400,
                              132);
    // Guards the comparison: if the drawing ignored its time, the check above would pass for
    // nothing.
    const RenderedImage atZero(VKCapabilityArt::painter(Diagram::contextMenuRow, kPure, 0), 400,
                               132);
    EXPECT_TRUE(artSameImage(atClock, at125, 400, 132));
    EXPECT_FALSE(artSameImage(atClock, atZero, 400, 132));
}

namespace {

class MeasuredChecklistTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto measure = std::make_shared<GtkTextMeasure>();
        // A fixed family keeps the measured heights from following the font of the desktop the
        // tests run on.
        measure->setFontFamily("DejaVu Sans");
        measure_ = measure;
        VKTextMeasures::install(measure);
    }
    void TearDown() override {
        // The installed measure and growRows are global. Resetting them here covers a test that
        // fails after switching growRows off.
        VKTextMeasures::install(nullptr);
        VKChecklistFit::growRows = true;
    }
    std::shared_ptr<GtkTextMeasure> measure_;
};

// Both texts end in a space, so copies can be joined into one longer text that still wraps between
// words.
const std::string kMeasuredSubtitle =
    "Quillmar watches the folders you choose and keeps every signed copy exactly in step. ";
const std::string kMeasuredBenefit =
    "Lets the file manager offer Open and Share for the documents you pick in any folder now. ";

} // namespace

TEST_F(MeasuredChecklistTest, PangoHeightsKeepTheRules) {
    EXPECT_EQ(measure_->fontFamily(), "DejaVu Sans");
    // One line is one line high whatever the width; a line feed adds one.
    const double line = measure_->height("Xg", 13, 508);
    EXPECT_GT(line, 13);
    EXPECT_LT(line, 13 * 1.6);
    // Half a point of slack, as two lines set together need not round like twice one line.
    EXPECT_NEAR(measure_->height("Xg\nXg", 13, 508), 2 * line, 0.5);

    // The figures fit 346 plus 84 for each row after the first: 2 rows give 346 + 84 = 430, 7 give
    // 346 + 6 * 84 = 850. With no rows the height is still 346.
    const std::pair<int, double> heights[] = {{0, 346}, {2, 430}, {7, 850}};
    for (const auto &[rows, want] : heights)
        EXPECT_EQ(VKPermissionWizardView::checklistHeight(rows, std::nullopt, {}), want);
    // A text that fits on one line costs no height, the same 850 as with none; only wrapped lines
    // add to it, as the next check shows.
    EXPECT_EQ(VKPermissionWizardView::checklistHeight(7, "One short line.", {}), 850);
    EXPECT_GE(VKPermissionWizardView::checklistHeight(
                  7, kMeasuredSubtitle + kMeasuredSubtitle + kMeasuredSubtitle, {}),
              850 + 25);

    // A benefit that fits the room its row already has asks for nothing extra.
    EXPECT_EQ(ChecklistRow::benefitExtra("Open and share documents right from the file manager."),
              0);
    EXPECT_GE(ChecklistRow::benefitExtra(kMeasuredBenefit + kMeasuredBenefit), 20);
    // With growing switched off, the very text that needed at least 20 more must ask for 0.
    VKChecklistFit::growRows = false;
    EXPECT_EQ(ChecklistRow::benefitExtra(kMeasuredBenefit + kMeasuredBenefit), 0);
}

TEST_F(MeasuredChecklistTest, TheDesktopFontFamilyWithoutADisplay) {
    // A fresh measure rather than the fixture's, whose family was set by hand; this one has to
    // find the desktop's family by itself.
    GtkTextMeasure desktop;
    EXPECT_FALSE(desktop.fontFamily().empty());
    EXPECT_EQ(desktop.fontFamily(), GtkTextMeasure::desktopFontFamily());
}
