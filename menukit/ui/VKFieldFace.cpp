/*
 * Paints a field from the back to the front: panel, glyphs, text, border, halo. The glyphs take
 * their room from the two ends of the content line and the text is cut to what remains between
 * them. It is drawn into a group, so overlapping parts fade as one picture. Colours, corner radius
 * and line width come from the resolved environment.
 */
#include "menukit/ui/VKFieldFace.h"

#include "menukit/ui/VKDrawing.h"
#include "menukit/ui/VKGlyphView.h"

#include <algorithm>
#include <cmath>

namespace {
// Measures one line at the face's font size; the sample letters do not affect the logical height.
double lineHeight() {
    PangoLayout* l = VKDrawing::measuringLayout("Ag", VKDrawing::TextStyle{VKFieldFace::kFont}, -1);
    double h = VKDrawing::layoutSize(l).height;
    g_object_unref(l);
    return h;
}
} // namespace

double VKFieldFace::height(const VKEnvironment&) {
    // A line height of 20 gives 8 + 20 + 8 = 36, which is raised to 38; a line height of 25 gives
    // 41.
    return std::max(kMinHeight, kPadTop + lineHeight() + kPadBottom);
}

void VKFieldFace::paint(cairo_t* cr, const VKRect& box, const VKEnvironment& env) const {
    const VKResolved r = env.resolved();
    const VKMenuTheme& t = r.t;
    cairo_save(cr);
    // The whole face, halo included, fades when disabled.
    cairo_push_group(cr);
    auto shape = [&](cairo_t* c) { VKDrawing::roundedRect(c, box, t.radius); };

    shape(cr);
    VKDrawing::setSource(cr, t.panel);
    cairo_fill(cr);

    // Content: glyphs and the text, vertically centred, inside the paddings.
    double x = box.x + kPadLeading;
    double right = box.maxX() - kPadTrailing;
    const double innerTop = box.y + kPadTop, innerBottom = box.maxY() - kPadBottom;
    const double midY = (innerTop + innerBottom) / 2;
    if (leading) {
        VKGlyphView{*leading, kGlyph, 2, t.muted}.paint(cr, VKRect{x, midY - kGlyph / 2, kGlyph, kGlyph});
        x += kGlyph + kSpacing;
    }
    if (trailing) {
        VKRect g{right - kGlyph, midY - kGlyph / 2, kGlyph, kGlyph};
        cairo_save(cr);
        if (open && *trailing == VKGlyph::chevronDown) { // half a turn about its centre
            cairo_translate(cr, g.midX(), g.midY());
            cairo_rotate(cr, G_PI);
            cairo_translate(cr, -g.midX(), -g.midY());
        }
        VKGlyphView{*trailing, kGlyph, 2, t.muted}.paint(cr, g);
        cairo_restore(cr);
        right -= kGlyph + kSpacing;
    }
    // In a box 200 wide at x = 0 with both glyphs, x is 35 and right is 166, which leaves 131 for
    // the text. A box too narrow gives 0 rather than a negative width, which Pango would take as
    // no limit.
    const double textWidth = std::max(0.0, right - x);
    PangoLayout* layout = VKDrawing::textLayout(cr, text, VKDrawing::TextStyle{kFont}, -1);
    pango_layout_set_width(layout, int(textWidth * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    const double th = VKDrawing::layoutSize(layout).height;
    cairo_move_to(cr, x, midY - th / 2);
    VKDrawing::setSource(cr, placeholder ? t.muted : t.ink);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);

    VKDrawing::strokeInside(cr, shape, active() ? t.accent : r.line(), r.lineWidth());
    if (active()) { // centred on the edge: 3 points outside, 3 inside
        shape(cr);
        VKDrawing::setSource(cr, t.accentSoft);
        cairo_set_line_width(cr, 6);
        cairo_stroke(cr);
    }
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, disabled ? 0.55 : 1);
    cairo_restore(cr);
}
