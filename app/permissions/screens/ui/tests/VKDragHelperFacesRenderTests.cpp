// Renders of the drag helper's card and glass faces; painters need no display.
// With QM_TEST_SHOTS set, every face is also written there as a PNG to look at.
#include "app/permissions/screens/VKDragHelperContrast.h"
#include "app/permissions/screens/VKDragHelperModel.h"
#include "app/permissions/screens/ui/VKDragHelperFaces.h"
#include "platform/gtk/Painter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using Helper = VKPermissionDragHelper;
using Style = Helper::Style;
using platform::gtk::RenderedImage;

const VKColor kBrandBlue{0.04, 0.37, 0.75, 1};

enum class Look { add, notInList, granted };

std::shared_ptr<VKDragHelperModel>
faceModel(Look look, Helper::Skin skin = Helper::Skin::standard(), VKColor accent = kBrandBlue) {
    auto model = std::make_shared<VKDragHelperModel>(
        "Quillmar", "Accessibility",
        look == Look::notInList ? Helper::Mode::notInList : Helper::Mode::add,
        "/opt/quillmar/bin/quillmar", skin, [accent](bool) { return accent; });
    model->setGranted(look == Look::granted);
    return model;
}

RenderedImage faceImage(const std::shared_ptr<VKDragHelperModel> &model, Style style,
                        FaceState state = {}) {
    const VKSize size = VKDragHelperFaces::defaultSize(style);
    return RenderedImage(dragHelperFacePainter(model, style, state), size.width, size.height);
}

struct FaceRgb {
    int r, g, b;
};

FaceRgb faceRgb(const VKColor &c) {
    return {int(std::lround(c.red * 255)), int(std::lround(c.green * 255)),
            int(std::lround(c.blue * 255))};
}

::testing::AssertionResult facePixelNear(const RenderedImage &image, double x, double y,
                                         FaceRgb want, int tolerance = 4) {
    const auto p = image.at(x, y);
    if (std::abs(p.red - want.r) <= tolerance && std::abs(p.green - want.g) <= tolerance &&
        std::abs(p.blue - want.b) <= tolerance && p.alpha > 240)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "at (" << x << ", " << y << ") pixel (" << p.red << "," << p.green << "," << p.blue
           << " a" << p.alpha << ") want (" << want.r << "," << want.g << "," << want.b << ")";
}

bool faceSameImage(const RenderedImage &a, const RenderedImage &b) {
    if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight())
        return false;
    for (double y = 0; y < a.pixelHeight() / a.scale(); y += 0.5)
        for (double x = 0; x < a.pixelWidth() / a.scale(); x += 0.5) {
            const auto p = a.at(x, y), q = b.at(x, y);
            if (p.red != q.red || p.green != q.green || p.blue != q.blue || p.alpha != q.alpha)
                return false;
        }
    return true;
}

// The first point along the glass's top-left diagonal (from the glass's
// corner) that is drawn: a larger radius leaves more of the corner empty.
double glassCornerReach(const RenderedImage &image) {
    for (double d = 0; d < 20; d += 0.5)
        if (image.at(d, VKDragHelperFaces::glassTopStrip + d).alpha > 128)
            return d;
    return 20;
}

} // namespace

TEST(DragHelperFaceRenders, EveryFaceLightAndDark) {
    const char *dir = std::getenv("QM_TEST_SHOTS");
    for (Style style : {Style::card, Style::glass})
        for (Look look : {Look::add, Look::notInList, Look::granted})
            for (bool dark : {false, true}) {
                const std::string name = Helper::rawValue(style) + "-" +
                                         (look == Look::add         ? "add"
                                          : look == Look::notInList ? "notInList"
                                                                    : "granted") +
                                         (dark ? "-dark" : "-light");
                SCOPED_TRACE(name);
                FaceState state;
                state.dark = dark;
                const auto model = faceModel(look);
                const RenderedImage image = faceImage(model, style, state);
                // The face's ground is drawn in the middle of the face, opaque
                // on the card and nearly so on the glass.
                EXPECT_GT(image.at(image.pixelWidth() / image.scale() / 2, 80 * 0.9).alpha, 200);
                if (dir) {
                    std::filesystem::create_directories(dir);
                    EXPECT_EQ(image.writePng(std::filesystem::path(dir) /
                                             ("draghelper-" + name + ".png")),
                              "");
                }
            }
}

TEST(DragHelperFaceRenders, LongNamesStayOnTheirLinesAndBrandSkinsKeepTheirGround) {
    // A long name is cut in the middle on its one line; the headline keeps to
    // two lines. Written out to look at, and checked to stay inside the face.
    auto longName = std::make_shared<VKDragHelperModel>(
        "Brismo My Mac Desktop Companion Extra Long Edition", "Device Control and Data Access",
        Helper::Mode::notInList, "/opt/quillmar/bin/quillmar", Helper::Skin::standard(),
        [](bool) { return kBrandBlue; });
    Helper::Skin brand = Helper::Skin::brismo();
    brand.alwaysDark = true;
    brand.groundHex = 0x0A6E5A;
    const auto branded = faceModel(Look::notInList, brand);
    const char *dir = std::getenv("QM_TEST_SHOTS");
    struct Shot {
        std::string name;
        std::shared_ptr<VKDragHelperModel> model;
        Style style;
    };
    for (const Shot &shot : {Shot{"card-long-name", longName, Style::card},
                             Shot{"glass-long-name", longName, Style::glass},
                             Shot{"glass-brand", branded, Style::glass}}) {
        SCOPED_TRACE(shot.name);
        const RenderedImage image = faceImage(shot.model, shot.style);
        const VKSize size = VKDragHelperFaces::defaultSize(shot.style);
        // Nothing of the text runs into the face's right margin: a column 9
        // points in from the edge shows only the ground (below the corners).
        const auto ground = image.at(size.width - 9, 30);
        for (double y = 30; y < size.height - 30; y += 0.5) {
            const auto p = image.at(size.width - 9, y);
            EXPECT_NEAR(p.red, ground.red, 12) << "y " << y;
        }
        if (dir) {
            EXPECT_EQ(
                image.writePng(std::filesystem::path(dir) / ("draghelper-" + shot.name + ".png")),
                "");
        }
    }
}

TEST(DragHelperFaceRenders, CardArrowIsTheGuardedAccentThenTheGrantedGreen) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        FaceState state;
        state.dark = dark;
        const auto layout =
            VKDragHelperFaces::layout(Style::card, VKDragHelperFaces::defaultSize(Style::card));
        // A pale accent is drawn as its guarded colour, not as given.
        const VKColor pale = dark ? VKColor{0.1, 0.1, 0.3, 1} : VKColor{1.0, 0.96, 0.62, 1};
        const VKColor guarded = VKDragHelperContrast::legible(pale, dark);
        const auto waiting =
            faceImage(faceModel(Look::add, Helper::Skin::standard(), pale), Style::card, state);
        const double shaftX = layout.arrow.midX();
        const double shaftY = layout.arrow.y + 4 + 24 * 0.6; // on the shaft below the head
        EXPECT_TRUE(facePixelNear(waiting, shaftX, shaftY, faceRgb(guarded)));

        const auto granted = faceImage(faceModel(Look::granted), Style::card, state);
        // Left of the check, inside the green disc.
        EXPECT_TRUE(facePixelNear(granted, layout.arrow.midX() - 9, layout.arrow.midY(),
                                  faceRgb(VKDragHelperFaces::grantedGreen(dark))));
        // The grip (secondary ink) leaves with the grant: the tile's fill shows.
        const double gripX = layout.dragArea.maxX() - VKDragHelperFaces::tileInset - 7;
        const double gripY = layout.dragArea.midY();
        const double secondary = dark ? 0.68 : 0.36;
        EXPECT_TRUE(facePixelNear(waiting, gripX, gripY,
                                  faceRgb({secondary, secondary, secondary, 1}), 30));
        EXPECT_TRUE(
            facePixelNear(granted, gripX, gripY, faceRgb(VKDragHelperContrast::ground(dark)), 24));
    }
}

TEST(DragHelperFaceRenders, TheArrowAndBadgeBobOnlyWithoutReduceMotionAndBeforeTheGrant) {
    for (Style style : {Style::card, Style::glass}) {
        SCOPED_TRACE(Helper::rawValue(style));
        FaceState rest;
        FaceState up;
        up.bob = 1;
        FaceState upStill = up;
        upStill.reduceMotion = true;
        const auto waiting = faceModel(Look::add);
        EXPECT_FALSE(faceSameImage(faceImage(waiting, style, rest), faceImage(waiting, style, up)));
        EXPECT_TRUE(
            faceSameImage(faceImage(waiting, style, rest), faceImage(waiting, style, upStill)));
        const auto granted = faceModel(Look::granted);
        EXPECT_TRUE(faceSameImage(faceImage(granted, style, rest), faceImage(granted, style, up)));
    }
    // Under reduce motion the hovered tile keeps its size: only its edge changes.
    FaceState hovered;
    hovered.hovering = true;
    FaceState hoveredStill = hovered;
    hoveredStill.reduceMotion = true;
    const auto waiting = faceModel(Look::add);
    const auto layout =
        VKDragHelperFaces::layout(Style::card, VKDragHelperFaces::defaultSize(Style::card));
    // Just outside the tile's left edge: reached only by the grown tile.
    const double outsideX = layout.dragArea.x - 0.25;
    const double midY = layout.dragArea.midY();
    const auto grown = faceImage(waiting, Style::card, hovered);
    const auto still = faceImage(waiting, Style::card, hoveredStill);
    const FaceRgb ground = faceRgb(VKDragHelperContrast::ground(false));
    EXPECT_FALSE(facePixelNear(grown, outsideX, midY, ground, 2));
    EXPECT_TRUE(facePixelNear(still, outsideX, midY, ground, 2));
    // The hovered edge is the accent.
    EXPECT_TRUE(facePixelNear(still, layout.dragArea.x + 0.5, midY,
                              faceRgb(VKDragHelperContrast::legible(kBrandBlue, false)), 70));
    EXPECT_FALSE(facePixelNear(faceImage(waiting, Style::card, {}), layout.dragArea.x + 0.5, midY,
                               faceRgb(VKDragHelperContrast::legible(kBrandBlue, false)), 70));
}

TEST(DragHelperFaceRenders, GlassCornerFollowsTheSkinTheCardIgnoresIt) {
    EXPECT_DOUBLE_EQ(VKDragHelperFaces::glassRadius(Helper::Skin::standard()), 20);
    EXPECT_DOUBLE_EQ(VKDragHelperFaces::glassRadius(Helper::Skin::brismo()), 14);

    Helper::Skin tight = Helper::Skin::standard();
    tight.cornerScale = 0.7;
    const double standardReach = glassCornerReach(faceImage(faceModel(Look::add), Style::glass));
    const double tightReach =
        glassCornerReach(faceImage(faceModel(Look::add, tight), Style::glass));
    EXPECT_LT(tightReach, standardReach);
    // The top strip above the glass stays clear.
    EXPECT_EQ(faceImage(faceModel(Look::add), Style::glass).at(190, 3).alpha, 0);

    // The card's radii and ground do not depend on the skin (unless it forces dark).
    Helper::Skin branded = tight;
    branded.groundHex = 0x0A6E5A;
    EXPECT_TRUE(faceSameImage(faceImage(faceModel(Look::add), Style::card),
                              faceImage(faceModel(Look::add, branded), Style::card)));
}

TEST(DragHelperFaceRenders, AnAlwaysDarkSkinDrawsDarkWithItsBrandGround) {
    Helper::Skin darkOnly = Helper::Skin::standard();
    darkOnly.alwaysDark = true;
    Helper::Skin branded = darkOnly;
    branded.groundHex = 0x0A6E5A;
    FaceState light;              // the desktop is light
    const double x = 300, y = 78; // an empty stretch of the glass, near its bottom edge

    const auto plain = faceImage(faceModel(Look::add), Style::glass, light);
    const auto forced = faceImage(faceModel(Look::add, darkOnly), Style::glass, light);
    const auto brand = faceImage(faceModel(Look::add, branded), Style::glass, light);
    EXPECT_GT(plain.at(x, y).red, 200) << "a light glass on a light desktop";
    EXPECT_LT(forced.at(x, y).red, 70) << "forced dark whatever the desktop";
    // The brand ground at 0.86 over the dark material.
    EXPECT_TRUE(facePixelNear(brand, x, y, {10, 110, 90}, 18));
    EXPECT_FALSE(facePixelNear(forced, x, y, {10, 110, 90}, 18));
    EXPECT_EQ(VKDragHelperFaces::brandGround(branded),
              (VKColor{10 / 255.0, 110 / 255.0, 90 / 255.0, 1}));
    Helper::Skin groundOnly = Helper::Skin::standard();
    groundOnly.groundHex = 0x0A6E5A;
    EXPECT_FALSE(VKDragHelperFaces::brandGround(groundOnly)) << "a ground only with always dark";

    // The glass's name is drawn in the dark ink (light grey) on the forced face.
    const auto layout =
        VKDragHelperFaces::layout(Style::glass, VKDragHelperFaces::defaultSize(Style::glass));
    int lightInk = 0;
    for (double px = layout.headline.x; px < layout.headline.x + 60; px += 0.5)
        for (double py = layout.headline.y; py < layout.headline.midY(); py += 0.5)
            if (forced.at(px, py).red > 200)
                ++lightInk;
    EXPECT_GT(lightInk, 20);
}
