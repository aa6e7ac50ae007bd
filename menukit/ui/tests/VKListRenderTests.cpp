// Still renders of the glyphs, the option list, the field face and an open
// picker; no display needed. Pixel probes check the looks that can break.
#include "menukit/ui/VKDrawing.h"
#include "menukit/ui/VKFieldFace.h"
#include "menukit/ui/VKGlyphView.h"
#include "menukit/ui/VKMenuList.h"
#include "menukit/ui/VKPanelSurface.h"
#include "platform/gtk/Painter.h"
#include "platform/testing/TestHome.h"

#include "RenderTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace kitrender;

namespace {

// The tests below that paint with an environment get it here, so vkStaticRender is on for each of
// them. The search field probes in RowsInBothThemes rely on that still look.
VKEnvironment listEnv(VKColorScheme scheme, VKContrast contrast = VKContrast::standard) {
    VKEnvironment e;
    e.colorScheme = scheme;
    e.contrast = contrast;
    e.vkStaticRender = true;
    return e;
}

using TextOpt = VKMenuOption<std::string>;
// The order matters, since tests address rows by index: 1 is A5, 3 is Letter, 4 is Legal. The
// group changes from Metric to US at index 3, so headers belong on rows 0 and 3. A3 is disabled,
// and Tabloid has no second text, which covers that kind of row too.
std::vector<TextOpt> paperSizes() {
    return {TextOpt("A4", "a4", std::string("210 × 297 mm"), std::string("Metric")),
            TextOpt("A5", "a5", std::string("148 × 210 mm"), std::string("Metric")),
            TextOpt("A3", "a3", std::string("297 × 420 mm"), std::string("Metric"), true),
            TextOpt("Letter", "letter", std::string("8.5 × 11 in"), std::string("US")),
            TextOpt("Legal", "legal", std::string("8.5 × 14 in"), std::string("US")),
            TextOpt("Tabloid", "tabloid", std::nullopt, std::string("US"))};
}

// Letter is the selection in each list built here. The preview stands in for typed search text: an
// empty string keeps all six rows, while "zzz" filters them all out. The two null callbacks are
// enough because nothing is picked or cancelled in a still render.
VKMenuListModel<std::string> paperList(int threshold, std::optional<std::string> preview,
                                       std::optional<std::string> highlight) {
    return VKMenuListModel<std::string>(paperSizes(), std::string("letter"), "Paper size", false,
                                        threshold, nullptr, nullptr, preview, highlight);
}

// Layout and painting must use the same width, or the measured row frames would not match the
// pixels.
constexpr double kListWidth = 280;

} // namespace

TEST(VKGlyphView, StrokeWidthFollowsSizeAndWeight) {
    // A vertical stroke through a 24-point box: the calendar's right post at
    // x = 16 units. Count covered pixels across the box at y = 3.5 units, above
    // the frame.
    struct Case {
        // The wanted width is weight * size / 24, in points: 2 * 12 / 24 = 1 for the second case
        // and 2 * 48 / 24 = 4 for the third.
        double size, weight, want;
    } cases[] = {{24, 2, 2}, {12, 2, 1}, {48, 2, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        VKGlyphView g{VKGlyph::calendar, c.size, c.weight, VKColor::rgba(0, 0, 0, 1)};
        // The last argument renders 8 pixels per point, so even the 1-point stroke is about 8
        // pixels wide and can be measured by counting.
        RenderedImage img([&](cairo_t* cr, double w, double h) { g.paint(cr, {0, 0, w, h}); },
                          c.size, c.size, 8);
        // One glyph unit in points. At size 12 it is 0.5, so the scan line at 3.5 units lies at y
        // = 1.75.
        const double u = c.size / 24;
        // A pixel counts when it is more than half opaque. At size 24 the two 2-point posts cover
        // about 32 pixels, and 32 / 8 gives the expected 4 points. The tolerance of 0.26 points
        // allows an error of about two pixels.
        int covered = 0;
        for (int px = 0; px < img.pixelWidth(); ++px)
            if (img.at(px / 8.0, 3.5 * u).alpha > 127) ++covered;
        // The left post at 8 units is crossed too: two posts of the given width.
        EXPECT_NEAR(covered / 8.0, 2 * c.want, 0.26);
    }
    // This loop has no pixel checks; it paints each listed glyph and keeps the image for viewing.
    // The file name carries the enum's number, so reordering VKGlyph changes which picture has
    // which name.
    for (VKGlyph glyph : {VKGlyph::check, VKGlyph::chevronDown, VKGlyph::chevronLeft,
                          VKGlyph::chevronRight, VKGlyph::calendar, VKGlyph::clock, VKGlyph::search}) {
        RenderedImage img(
            [&](cairo_t* cr, double w, double h) {
                VKGlyphView{glyph, 24, 2, VKColor::rgba(31, 30, 28, 1)}.paint(cr, {0, 0, w, h});
            },
            24, 24, 4);
        keep(img, "glyph-" + std::to_string(int(glyph)) + ".png");
    }
}

TEST(VKMenuListRender, RowsInBothThemes) {
    for (auto scheme : {VKColorScheme::light, VKColorScheme::dark}) {
        const bool dark = scheme == VKColorScheme::dark;
        SCOPED_TRACE(dark ? "dark" : "light");
        const VKEnvironment e = listEnv(scheme);
        // Expected colours come from the same resolved theme the painter is given, so the probes
        // check which colour is used where and not fixed values.
        const VKMenuTheme& t = e.resolved().t;
        // A threshold of 4 is below the six options, so the search box appears. The highlight is
        // on A5 and the selection on Letter, two different rows, so each fill can be probed on its
        // own.
        auto model = paperList(4, std::string(""), std::string("a5"));
        model.appear();
        // The layout is made before the image because it supplies the image height, and its frames
        // later tell the probes where to look.
        const auto layout = VKMenuListLayout::make(model, model.rows(), kListWidth);
        const double h = layout.height();
        RenderedImage img(
            [&](cairo_t* cr, double w, double hh) {
                // The panel colour goes down first. The expected colours are computed over
                // t.panel, and a row that is neither highlighted nor selected must let it show
                // through.
                VKDrawing::setSource(cr, t.panel);
                cairo_paint(cr);
                VKMenuList::paintStill(cr, model, e, w);
                (void)hh;
            },
            kListWidth, h);
        keep(img, dark ? "menu-list-dark.png" : "menu-list-light.png");

        // These are fatal checks because the code below dereferences searchBox and indexes rows up
        // to 4.
        ASSERT_TRUE(layout.searchBox);
        ASSERT_EQ(layout.rows.size(), 6u);
        const double top = layout.searchHeight;
        // Row frames start at zero below the search area, while searchBox is already in image
        // coordinates. Adding searchHeight brings a row into image coordinates; without it the
        // probes would land too high.
        auto rowAt = [&](size_t i) {
            VKRect r = layout.rows[i].row;
            r.y += top;
            return r;
        };
        // The search field of a still render: the bg fill and the accent border.
        EXPECT_TRUE(near(img.at(layout.searchBox->maxX() - 4, layout.searchBox->midY()), over(t.bg, t.panel)));
        // Half a point inside the right edge hits the border, whereas the probe 4 points inside
        // hits the fill. This check is given a wider tolerance of 40.
        EXPECT_TRUE(near(img.at(layout.searchBox->maxX() - 0.5, layout.searchBox->midY()),
                         over(t.accent, t.panel), 40));
        // Highlighted (A5): the hover wash; the selected (Letter): accentSoft.
        EXPECT_TRUE(near(img.at(rowAt(1).maxX() - 30, rowAt(1).minY() + 3), over(t.hover, t.panel)));
        // Index 3 is Letter, the selection passed by paperList().
        EXPECT_TRUE(near(img.at(rowAt(3).minX() + 90, rowAt(3).minY() + 3), over(t.accentSoft, t.panel)));
        // Neither: the panel shows through.
        EXPECT_TRUE(near(img.at(rowAt(4).maxX() - 30, rowAt(4).minY() + 3), over(t.panel, t.panel)));
        // Group headers before the first row of each group only.
        EXPECT_TRUE(layout.rows[0].header && layout.rows[3].header);
        EXPECT_FALSE(layout.rows[1].header || layout.rows[4].header);
        // Rows are at least 40 high without sheet metrics.
        for (const auto& r : layout.rows) EXPECT_GE(r.row.height, 40);
    }
}

TEST(VKMenuListRender, SheetMetricsAndNoMatches) {
    // The fourth argument, false in the other lists, asks for sheet metrics, which raise the
    // minimum row height from 40 to 50. One option against a threshold of 100 leaves out the
    // search field.
    VKMenuListModel<int> sheet({VKMenuOption<int>("One", 1)}, std::nullopt, "L", true, 100,
                               nullptr, nullptr);
    EXPECT_GE(VKMenuListLayout::make(sheet, sheet.rows(), 200).rows[0].row.height, 50);

    // The search field must remain although no row is left, so its presence has to depend on the
    // six options and not on the number of matches. Otherwise a user could not correct the text.
    auto none = paperList(4, std::string("zzz"), std::nullopt);
    const auto layout = VKMenuListLayout::make(none, none.rows(), kListWidth);
    EXPECT_TRUE(layout.searchBox) << "the search field stays";
    EXPECT_TRUE(layout.noMatches);
    EXPECT_TRUE(layout.rows.empty());
    const VKEnvironment e = listEnv(VKColorScheme::light);
    // The image is kept without probes; the painting itself exercises the path with no rows and no
    // highlight.
    RenderedImage img([&](cairo_t* cr, double w, double) { VKMenuList::paintStill(cr, none, e, w); },
                      kListWidth, layout.height());
    keep(img, "menu-list-no-matches.png");
}

TEST(VKFieldFaceRender, ActiveBorderHaloAndDisabledFade) {
    const VKEnvironment e = listEnv(VKColorScheme::light);
    const VKMenuTheme& t = e.resolved().t;
    const double fh = VKFieldFace::height(e);
    EXPECT_EQ(fh, 38) << "an empty text still gives 38";
    // The 3-point offset leaves room for the halo around the face. The image is therefore 3 + 240
    // + 3 = 246 wide and 38 + 6 = 44 high.
    const VKRect box{3, 3, 240, fh};
    // The face is taken by value and copied into the paint lambda, so changing the caller's face
    // afterwards affects later renders and not earlier images.
    auto render = [&](VKFieldFace face) {
        return std::make_unique<RenderedImage>(
            [&, face](cairo_t* cr, double, double) {
                VKDrawing::setSource(cr, t.bg);
                cairo_paint(cr);
                face.paint(cr, box, e);
            },
            246, fh + 6);
    };
    // One face is changed step by step: at rest, then open, then open and disabled. Each render
    // builds on the flags set before it.
    VKFieldFace face{"Letter", false, std::nullopt, VKGlyph::chevronDown};
    auto rest = render(face);
    // At rest: the theme's line as the 1-point border, no halo outside.
    EXPECT_TRUE(near(rest->at(box.midX(), box.minY() + 0.5), over(t.line, t.panel)));
    EXPECT_TRUE(near(rest->at(box.midX(), box.minY() - 1.5), over(t.bg, t.bg)));
    face.open = true;
    auto open = render(face);
    keep(*open, "field-face-open.png");
    // Open: the accent border inside, and the halo 3 points outside.
    EXPECT_TRUE(near(open->at(box.midX(), box.minY() + 0.5), over(t.accentSoft, t.accent), 4));
    // The probe at 1.5 points above the box is the middle of the halo, the same point that showed
    // plain background at rest.
    EXPECT_TRUE(near(open->at(box.midX(), box.minY() - 1.5), over(t.accentSoft, t.bg)));
    // The face stays open here, since a closed one would have no halo whose fading could be
    // checked.
    face.disabled = true;
    auto off = render(face);
    // Disabled: the whole face, halo included, at 0.55.
    EXPECT_TRUE(near(off->at(box.midX(), box.minY() - 1.5),
                     over(t.accentSoft.withOpacity(t.accentSoft.opacity * 0.55), t.bg), 2));
    // The box runs from y = 3 to 41, so midY is 22 and this probe is at 10. That is 7 points
    // inside the top edge, on the panel fill and clear of the border.
    EXPECT_TRUE(near(off->at(box.midX(), box.midY() - 12),
                     over(t.panel.withOpacity(0.55), t.bg), 2));
}

TEST(VKMenuPickerRender, OpenPickerInBothThemes) {
    for (auto scheme : {VKColorScheme::light, VKColorScheme::dark}) {
        const bool dark = scheme == VKColorScheme::dark;
        const VKEnvironment e = listEnv(scheme);
        const VKMenuTheme& t = e.resolved().t;
        // Six options stay under the threshold of 12, so this list has no search field. A4 is
        // selected, matching the text on the face, and Letter is highlighted.
        VKMenuListModel<std::string> list(paperSizes(), std::string("a4"), "Paper size", false, 12,
                                          nullptr, nullptr, std::nullopt, std::string("letter"));
        list.appear();
        const double faceH = VKFieldFace::height(e);
        // The surface pads the list by 6 points on each side, so it is measured at 268, the same
        // width it is painted with below.
        const double listH = VKMenuList::stillHeight(list, kListWidth - 12);
        // From the top: a margin of 20, the face, a gap of 6, the list with 12 of padding, and 30
        // below the surface. With a 38-point face that makes listH + 106.
        const double width = kListWidth + 40, height = 20 + faceH + 6 + listH + 12 + 30;
        RenderedImage img(
            [&](cairo_t* cr, double, double) {
                VKDrawing::setSource(cr, t.bg);
                cairo_paint(cr);
                VKFieldFace{"A4", false, std::nullopt, VKGlyph::chevronDown, true, true, false}.paint(
                    cr, VKRect{20, 20, kListWidth, faceH}, e);
                const VKRect surface{20, 20 + faceH + 6, kListWidth, listH + 12};
                // The content callback draws in image coordinates, so it moves the origin to the
                // padded corner itself. Save and restore keep that shift from reaching whatever
                // the surface draws afterwards.
                VKPanelSurface{e.resolved(), false, true}.paint(cr, surface, [&](cairo_t* c) {
                    cairo_save(c);
                    cairo_translate(c, surface.x + 6, surface.y + 6);
                    VKMenuList::paintStill(c, list, e, kListWidth - 12);
                    cairo_restore(c);
                });
            },
            width, height);
        // The last probe is 3 points inside the surface's right edge, in the 6-point padding the
        // list does not cover.
        keep(img, dark ? "menu-picker-dark.png" : "menu-picker-light.png");
        // The panel surface under the list is the theme's panel colour.
        EXPECT_TRUE(near(img.at(20 + kListWidth - 3, 20 + faceH + 6 + listH), over(t.panel, t.panel)));
    }
}
