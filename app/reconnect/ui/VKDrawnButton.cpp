// The hand-drawn button of the reconnect page.
#include "app/reconnect/ui/VKDrawnButton.h"

#include "menukit/ui/VKDrawing.h"

#include <algorithm>

namespace {

// Measures and paints a text button whose width follows its title. size() and paint() share one
// text style, and paint() takes its frame from size(), so a hit test against size() matches what
// is drawn.
VKDrawing::TextStyle drawnButtonTextStyle() {
    VKDrawing::TextStyle style;
    style.size = VKDrawnButton::kFontSize;
    return style;
}

} // namespace

VKSize VKDrawnButton::size() const {
    const VKSize text = VKDrawing::measure(title, drawnButtonTextStyle());
    // The minimum applies to the text, before padding: a title 40 wide with minWidth 60 gives 60 +
    // 28 = 88.
    return {std::max(text.width, minWidth) + 2 * kPadding, kHeight};
}

void VKDrawnButton::paint(cairo_t *cr, double x, double y, bool focused, bool pressed,
                          const VKColor &ringColor) const {
    const VKSize s = size();
    const VKRect frame{x, y, s.width, s.height};
    cairo_save(cr);
    VKDrawing::roundedRect(cr, frame, kRadius);
    // Scales the fill's own opacity, so a fill at 0.5 is pressed at 0.4.
    VKDrawing::setSource(cr, pressed ? fill.withOpacity(fill.opacity * 0.8) : fill);
    cairo_fill(cr);

    PangoLayout *layout = VKDrawing::textLayout(cr, title, drawnButtonTextStyle(), -1);
    const VKSize text = VKDrawing::layoutSize(layout);
    cairo_move_to(cr, frame.midX() - text.width / 2, frame.midY() - text.height / 2);
    VKDrawing::setSource(cr, label);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);

    if (focused) {
        // The ring lies outside size(). Its path is 3 out and the 2-wide stroke straddles it, so
        // it reaches 4 beyond the frame on each side, which the page must leave free.
        const VKRect ring{frame.x - kRingGap, frame.y - kRingGap, frame.width + 2 * kRingGap,
                          frame.height + 2 * kRingGap};
        VKDrawing::roundedRect(cr, ring, kRadius + kRingGap);
        VKDrawing::setSource(cr, ringColor);
        cairo_set_line_width(cr, kRingWidth);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}
