#pragma once
// Drawing pieces shared by the kit's painters: colours, rounded shapes,
// blurred drop shadows and text layouts. Sizes are in points (cairo user
// units); renders at scale 2 stay sharp.
#include "menukit/VKColor.h"
#include "menukit/VKGeometry.h"
#include "menukit/VKMenuStyle.h"
#include "menukit/VKMenuTheme.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <functional>
#include <string>

namespace VKDrawing {

void setSource(cairo_t* cr, const VKColor& c);

// A rounded rectangle with smoothed ("continuous") corners: each corner is a
// cubic curve that starts further along the edge than a circular arc would.
void roundedRect(cairo_t* cr, const VKRect& r, double radius);
// Rounded at the top two corners only; the bottom corners are square.
void topRoundedRect(cairo_t* cr, const VKRect& r, double radius);

using Shape = std::function<void(cairo_t*)>;

// Fills `shape` with black at `opacity`, blurred by `radius` (a Gaussian of
// deviation radius / 2), moved by (dx, dy). Drawn under what follows.
void dropShadow(cairo_t* cr, const Shape& shape, const VKRect& bounds, double opacity,
                double radius, double dx, double dy);

// Strokes the inside half of `shape`'s edge at `width`: the outline is
// stroked at twice the width and clipped to the shape.
void strokeInside(cairo_t* cr, const Shape& shape, const VKColor& color, double width);

// A text field's box: when lit, a 3-point accent halo outside it; then the
// background fill and the inside border (accent when lit, else the theme's line).
void textFieldBox(cairo_t* cr, const Shape& shape, bool lit, const VKResolved& r);

enum class Weight { regular, semibold, bold };

struct TextStyle {
    double size = 14;     // points
    Weight weight = Weight::regular;
    double tracking = 0;  // extra points between letters
    double lineSpacing = 0; // extra points between lines
    bool monospace = false; // the system's monospaced font instead of its sans
};

// A pango layout for the text in the kit's system font; `wrapWidth` < 0
// keeps it on one line. The caller unrefs it.
PangoLayout* textLayout(cairo_t* cr, const std::string& text, const TextStyle& style,
                        double wrapWidth);
// A layout for measuring, made on a private off-screen context, so that
// measurements agree between screen and still renders.
PangoLayout* measuringLayout(const std::string& text, const TextStyle& style, double wrapWidth);
VKSize layoutSize(PangoLayout* layout);
// The size of a text laid out by measuringLayout.
VKSize measure(const std::string& text, const TextStyle& style, double wrapWidth = -1);

// Upper case for headers and brand names (Unicode).
std::string upper(const std::string& text);
// A colour as CSS rgba().
std::string cssColor(const VKColor& c);
// CSS that makes the text entries inside widgets of class `cls` look like
// the kit's drawn fields: no frame of their own, theme colours, the kit font.
std::string textEntryCss(const std::string& cls, const VKMenuTheme& t, double fontSize);

} // namespace VKDrawing
