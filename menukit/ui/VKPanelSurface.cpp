/*
 * Paints the panel behind a popup or sheet: shadows first, then the fill and the caller's content
 * clipped to the outline, and the border line last, over both. The same path closure serves every
 * step, so they all follow one shape.
 */
#include "menukit/ui/VKPanelSurface.h"

#include "menukit/ui/VKDrawing.h"

namespace {
// Stands in for the system's ultra-thin material under the frosted fill.
const VKColor kUltraThin = VKColor::rgba(246, 246, 246, 0.55);
const VKColor kUltraThinDark = VKColor::rgba(40, 40, 40, 0.55);
} // namespace

VKPanelSurface::Fill VKPanelSurface::fill() const {
    return r.material == VKMenuMaterial::solid ? Fill::solid : Fill::frosted;
}

void VKPanelSurface::outline(cairo_t* cr, const VKRect& shape) const {
    if (sheet)
        VKDrawing::topRoundedRect(cr, shape, kSheetRadius);
    else
        VKDrawing::roundedRect(cr, shape, kFloatingRadius);
}

void VKPanelSurface::paint(cairo_t* cr, const VKRect& shape,
                           const std::function<void(cairo_t*)>& content) const {
    auto path = [&](cairo_t* c) { outline(c, shape); };
    // Shadows: the outer, tight one first, then the wide one.
    VKDrawing::dropShadow(cr, path, shape, sheet ? 0 : 0.06, 3, 0, 1);
    if (sheet)
        VKDrawing::dropShadow(cr, path, shape, 0.28, 20, 0, -4);
    else
        VKDrawing::dropShadow(cr, path, shape, 0.16, 16, 0, 6);

    cairo_save(cr);
    path(cr);
    cairo_clip(cr);
    if (fill() == Fill::solid) {
        VKDrawing::setSource(cr, r.t.panel);
        cairo_paint(cr);
    } else {
        // A plain sum of the channels picks the underlay: 0.5 + 0.5 + 0.5 is 1.5, not above it, so
        // it takes the dark one.
        double lum = r.t.panel.red + r.t.panel.green + r.t.panel.blue;
        VKDrawing::setSource(cr, lum > 1.5 ? kUltraThin : kUltraThinDark);
        cairo_paint(cr);
        // With an opaque panel colour, 0.45 * 0.22, or about 10%, of what lies beneath still
        // shows.
        VKDrawing::setSource(cr, r.t.panel.withOpacity(0.78));
        cairo_paint(cr);
    }
    if (content) content(cr);
    cairo_restore(cr);
    VKDrawing::strokeInside(cr, path, r.line(), r.lineWidth());
}
