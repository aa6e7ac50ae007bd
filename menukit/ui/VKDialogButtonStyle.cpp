/*
 * Measures and paints a dialog button from the resolved theme. Measuring and painting use the same
 * title style, so a frame of the measured size holds the title with its padding. Painting goes
 * from the fill to the border, the title and last the focus ring, which lies outside the frame.
 */
#include "menukit/ui/VKDialogButtonStyle.h"

#include "menukit/ui/VKDrawing.h"

#include <algorithm>

namespace {
VKDrawing::TextStyle titleStyle(double size) {
    return VKDrawing::TextStyle{size, VKDrawing::Weight::semibold, 0, 0};
}
} // namespace

VKColor VKDialogButtonStyle::titleColor() const {
    switch (kind) {
    case Kind::plain: return r.t.ink;
    case Kind::primary: return r.t.onAccent;
    case Kind::danger: return r.t.onDanger;
    }
    return r.t.ink;
}

VKColor VKDialogButtonStyle::fillColor(bool pressed) const {
    VKColor base = kind == Kind::plain ? r.t.panel : kind == Kind::primary ? r.t.accent : r.t.danger;
    return pressed ? base.brightness(-0.06) : base;
}

// A title 18 high needs 36 with padding and is raised to a minimum of 40; one 26 high gives 44.
VKSize VKDialogButtonStyle::measure(const std::string& title) const {
    PangoLayout* layout = VKDrawing::measuringLayout(title, titleStyle(size), -1);
    VKSize text = VKDrawing::layoutSize(layout);
    g_object_unref(layout);
    return VKSize{text.width + 2 * kPadH, std::max(minHeight, text.height + 2 * kPadV)};
}

void VKDialogButtonStyle::paint(cairo_t* cr, const VKRect& frame, const std::string& title,
                                bool pressed) const {
    const double radius = r.t.radius;
    auto shape = [&](cairo_t* c) { VKDrawing::roundedRect(c, frame, radius); };
    shape(cr);
    VKDrawing::setSource(cr, fillColor(pressed));
    cairo_fill(cr);
    // The border follows the contrast setting: 1 point wide normally, 1.5 with increased contrast.
    if (kind == Kind::plain) VKDrawing::strokeInside(cr, shape, r.line(), r.lineWidth());

    PangoLayout* layout = VKDrawing::textLayout(cr, title, titleStyle(size), -1);
    VKSize text = VKDrawing::layoutSize(layout);
    cairo_move_to(cr, frame.midX() - text.width / 2, frame.midY() - text.height / 2);
    VKDrawing::setSource(cr, titleColor());
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);

    if (focused) {
        // The radius grows with the gap to keep the corners concentric: 10 becomes 13. The 2 point
        // line is centred on this path, so it covers 2 to 4 points outside the frame, and the
        // caller must leave that room.
        VKRect ring{frame.x - kRingGap, frame.y - kRingGap, frame.width + 2 * kRingGap,
                    frame.height + 2 * kRingGap};
        VKDrawing::roundedRect(cr, ring, radius + kRingGap);
        VKDrawing::setSource(cr, r.t.accent);
        cairo_set_line_width(cr, kRingWidth);
        cairo_stroke(cr);
    }
}
