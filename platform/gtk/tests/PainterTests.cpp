// Off-screen renders need no display: nothing here initialises GTK.
#include "platform/gtk/Painter.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <fstream>

using platform::gtk::Painter;
using platform::gtk::RenderedImage;

namespace {
// The left half is opaque and the right half translucent, so one picture serves both kinds of
// probe. The split follows the width: drawn 50 points wide it falls at x = 25, which puts the
// probe at 10 in the red and the one at 40 in the blue.
Painter halves() {
    return [](cairo_t* cr, double w, double h) {
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_rectangle(cr, 0, 0, w / 2, h);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, 0, 0, 1, 0.5);
        cairo_rectangle(cr, w / 2, 0, w / 2, h);
        cairo_fill(cr);
    };
}
} // namespace

TEST(RenderedImage, RendersAtScaleTwoAndProbesInPoints) {
    RenderedImage img(halves(), 50, 20);
    EXPECT_EQ(img.pixelWidth(), 100);
    EXPECT_EQ(img.pixelHeight(), 40);
    auto left = img.at(10, 10);
    EXPECT_EQ(left.red, 255);
    EXPECT_EQ(left.blue, 0);
    EXPECT_EQ(left.alpha, 255);
    auto right = img.at(40, 10);
    // Cairo holds half-transparent blue premultiplied, as about 128, so a reading of 255 needs the
    // division by alpha.
    EXPECT_EQ(right.blue, 255) << "probes report straight, not premultiplied, colour";
    // 0.5 of 255 is 127.5; the tolerance accepts rounding either way.
    EXPECT_NEAR(right.alpha, 128, 1);
}

TEST(RenderedImage, TextDrawsWithoutADisplay) {
    RenderedImage img(
        [](cairo_t* cr, double, double) {
            PangoLayout* layout = pango_cairo_create_layout(cr);
            PangoFontDescription* font = pango_font_description_from_string("Sans Bold 20");
            pango_layout_set_font_description(layout, font);
            pango_layout_set_text(layout, "WWWW", -1);
            cairo_set_source_rgb(cr, 0, 0, 0);
            pango_cairo_show_layout(cr, layout);
            pango_font_description_free(font);
            g_object_unref(layout);
        },
        120, 40);
    // Every second point is probed, 60 by 20 or 1200 in all. The threshold is low because the
    // glyph shapes depend on the installed fonts.
    int inked = 0;
    for (int x = 0; x < 120; x += 2)
        for (int y = 0; y < 40; y += 2)
            if (img.at(x, y).alpha > 0) ++inked;
    EXPECT_GT(inked, 20);
}

TEST(RenderedImage, WritesAPngAndReportsAFailedWrite) {
    auto dir = qmtest::makeScratchDir();
    auto file = dir / "halves.png";
    EXPECT_EQ(platform::gtk::renderPainterToPng(halves(), 30, 10, file), "");
    std::ifstream in(file, std::ios::binary);
    char sig[8] = {};
    in.read(sig, 8);
    // The signature's first byte is not a letter, so the comparison starts at the second. A failed
    // read leaves zeros and fails here.
    EXPECT_EQ(std::string(sig + 1, 3), "PNG");
    // Nothing creates the directory "no", so the file cannot be opened. Success is an empty
    // string, failure a message.
    std::string err = platform::gtk::renderPainterToPng(halves(), 30, 10, dir / "no" / "x.png");
    EXPECT_NE(err.find("Could not write"), std::string::npos) << err;
}
