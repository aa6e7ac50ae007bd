// The capability drawings. Coordinates: W and H the canvas size, (cx, cy) its
// centre, y growing downwards; fills are the accent at a dark/light opacity
// pair; strokes are 2 points wide unless a shape says otherwise.
#include "app/permissions/screens/ui/VKCapabilityArt.h"

#include "app/permissions/screens/VKFlowClock.h"
#include "menukit/ui/VKDrawing.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace {

using VKCapabilityArt::Colors;

constexpr double artPi = std::numbers::pi;

// Angles in the drawings below are written in degrees or in multiples of pi, while cairo takes
// radians. As y grows downwards, positive angles turn clockwise on the canvas: 0 points right, 90
// down and 270 up.
double artDegrees(double degrees) {
    return degrees * artPi / 180;
}

// The dark or the light value of a pair.
double artPick(const Colors &c, double dark, double light) {
    // The dark value comes first at each call. Swapping the two still compiles and merely gives
    // each theme the other's opacity.
    return c.dark ? dark : light;
}

// The opacity multiplies the colour's own instead of replacing it, so a translucent theme colour
// stays translucent: a line colour of opacity 0.5 drawn at 0.65 ends up at 0.325.
void artSource(cairo_t *cr, const VKColor &color, double opacity = 1) {
    VKDrawing::setSource(cr, color.withOpacity(color.opacity * opacity));
}

// Drops whatever path was pending before adding the rectangle, so an earlier shape has to be
// filled or stroked before this is called. The new path is left current for the caller to paint.
void artRound(cairo_t *cr, double x, double y, double w, double h, double radius) {
    cairo_new_path(cr);
    VKDrawing::roundedRect(cr, VKRect{x, y, w, h}, radius);
}

// Strokes and consumes the current path. The colour and line width stay set on the context
// afterwards, while cap, join and dash are taken as the caller left them; callers that change
// those wrap the change in a save and restore.
void artStroke(cairo_t *cr, const VKColor &color, double opacity = 1, double width = 2) {
    artSource(cr, color, opacity);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

// Consumes the path, so a shape that also needs an outline has to go through artFillPreserve first
// and artStroke second.
void artFill(cairo_t *cr, const VKColor &color, double opacity = 1) {
    artSource(cr, color, opacity);
    cairo_fill(cr);
}

// Keeps the path so that the artStroke that follows can outline the same shape. The fill comes
// first because the inner half of the stroke would otherwise be covered by it.
void artFillPreserve(cairo_t *cr, const VKColor &color, double opacity) {
    artSource(cr, color, opacity);
    cairo_fill_preserve(cr);
}

// Starts a path of its own and consumes it, so it must not be called between building a shape and
// painting it. The round caps reach half the line width past each end point: a 2-point line is 1
// point longer at either end.
void artSegment(cairo_t *cr, double x1, double y1, double x2, double y2, const VKColor &color,
                double opacity = 1, double width = 2) {
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    artStroke(cr, color, opacity, width);
    cairo_restore(cr);
}

// The dash stays on the context until a restore, so each caller puts this between cairo_save and
// cairo_restore; without that, later outlines would come out dashed too. The array may be local
// because cairo copies it.
void artDashed(cairo_t *cr, double on, double off) {
    const double dashes[] = {on, off};
    cairo_set_dash(cr, dashes, 2, 0);
}

// A screen of radius 7 stroked in `color`, optionally filled, with its stand
// (9 points below its middle) and base (34 % to 66 % of its width) at 0.65.
void artMonitor(cairo_t *cr, double x, double y, double w, double h, const VKColor &color,
                double fillOpacity = 0) {
    artRound(cr, x, y, w, h, 7);
    // At the default opacity of 0 the fill is skipped and whatever lies behind the screen shows
    // through.
    if (fillOpacity > 0)
        artFillPreserve(cr, color, fillOpacity);
    artStroke(cr, color);
    // The stand and base lie outside the given height, so the whole figure takes up h + 9 points
    // and half a line width. Callers that centre the screen itself on the canvas have this hanging
    // below.
    artSegment(cr, x + w / 2, y + h, x + w / 2, y + h + 9, color, 0.65);
    artSegment(cr, x + 0.34 * w, y + h + 9, x + 0.66 * w, y + h + 9, color, 0.65);
}

// The marching dash along the current path.
void artMarch(cairo_t *cr, double t, const VKColor &color) {
    // The current path is not part of what cairo_save stores, so the path the caller built is
    // still there to stroke. The restore then takes the dash off again for the shapes that follow.
    cairo_save(cr);
    setMarchingDash(cr, t);
    artSource(cr, color);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// The order of the end points matters: the dash pattern is laid from the first point to the
// second, so callers pass the start of the movement first and its target second.
void artMarchLine(cairo_t *cr, double t, double x1, double y1, double x2, double y2,
                  const VKColor &color) {
    cairo_new_path(cr);
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    artMarch(cr, t, color);
}

// The pointer with its tip at (g, p − 8).
void artPointer(cairo_t *cr, const Colors &c, double g, double p) {
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, g, p - 8);
    cairo_line_to(cr, g + 10, p + 6);
    cairo_line_to(cr, g + 4, p + 6);
    cairo_line_to(cr, g + 2, p + 12);
    cairo_close_path(cr);
    // The body is filled before the rim is stroked, and the rim contrasts with the ink (dark rim
    // in the dark theme, light in the light one) so that the pointer stands out from lines it
    // overlaps.
    artFillPreserve(cr, c.ink, 1);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    const VKColor rim = c.dark ? VKColor{0, 0, 0, 0.5} : VKColor{1, 1, 1, 0.9};
    artStroke(cr, rim, 1, 1.5);
    cairo_restore(cr);
}

// Three arcs around (x, y) from `from` to `to` degrees, breathing outwards.
void artWave(cairo_t *cr, double t, double x, double y, const double (&radii)[3], double from,
             double to, const double (&scale)[3], const VKColor &color) {
    // With y growing downwards, a range around 0 such as -52 to 52 bulges to the right, and one
    // around 180 such as 128 to 232 bulges to the left. Each arc has its own phase, so the three
    // do not brighten together, and its own scale, which callers lower from the inner arc to the
    // outer.
    cairo_save(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i < 3; ++i) {
        // Without a fresh path cairo_arc would draw a straight line from the current point to the
        // start of the arc.
        cairo_new_path(cr);
        cairo_arc(cr, x, y, radii[i], artDegrees(from), artDegrees(to));
        artStroke(cr, color, VKFlowClock::breathing(t, VKFlowClock::wavePhases[i]) * scale[i]);
    }
    cairo_restore(cr);
}

void drawContextMenuRow(cairo_t *cr, const Colors &c, double w, double h, double t,
                        double rowLabelWidth) {
    const double cx = w / 2, cy = h / 2;
    // The menu grows with the label but keeps a width of at least 120: the default label of 96
    // gives 142, and a label of 74 or less gives 120.
    const double m = std::max(120.0, rowLabelWidth + 46);
    // The group is the 46-point document, a 56-point gap for the curve and the menu, m + 102 in
    // all, centred on the canvas. With m = 142 it starts 122 left of the centre.
    const double x0 = cx - (m + 102) / 2;
    cairo_save(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

    // The document with its folded corner.
    cairo_new_path(cr);
    cairo_move_to(cr, x0, cy - 29);
    cairo_line_to(cr, x0 + 33, cy - 29);
    cairo_line_to(cr, x0 + 46, cy - 16);
    cairo_line_to(cr, x0 + 46, cy + 29);
    cairo_line_to(cr, x0, cy + 29);
    cairo_close_path(cr);
    artFillPreserve(cr, c.accent, artPick(c, 0.10, 0.06));
    artStroke(cr, c.line);
    cairo_new_path(cr);
    cairo_move_to(cr, x0 + 33, cy - 29);
    cairo_line_to(cr, x0 + 33, cy - 16);
    cairo_line_to(cr, x0 + 46, cy - 16);
    artStroke(cr, c.line, 1, 1.5);
    for (double y : {cy - 3, cy + 7, cy + 17})
        artSegment(cr, x0 + 9, y, x0 + 37, y, c.ink, 0.28);

    artPointer(cr, c, x0 + 32, cy + 6);

    // The menu.
    const double k = x0 + 102, top = cy - 49.5;
    artRound(cr, k, top, m, 99, 8);
    artFillPreserve(cr, c.dark ? VKColor{1, 1, 1, 1} : VKColor{0, 0, 0, 1}, artPick(c, 0.05, 0.03));
    artStroke(cr, c.line);

    // The curve from the document to the product's item.
    cairo_new_path(cr);
    cairo_move_to(cr, x0 + 54, cy - 6);
    // A quadratic curve written as the cubic that cairo needs: each cubic control point lies two
    // thirds of the way from an end point to the single control point (x0 + 72, cy - 6). The first
    // is thus at x0 + 66, and the second at (x0 + 79.33, cy - 15) for an end at (x0 + 94, cy -
    // 33).
    cairo_curve_to(cr, x0 + 54 + 2.0 / 3 * 18, cy - 6, (k - 8) + 2.0 / 3 * ((x0 + 72) - (k - 8)),
                   (top + 16.5) + 2.0 / 3 * ((cy - 6) - (top + 16.5)), k - 8, top + 16.5);
    artMarch(cr, t, c.accent);
    drawArrowHead(cr, k - 6, top + 16.5, c.accent);

    // Row 0: the product's item, highlighted and breathing.
    const double y0 = top + 16.5;
    // The highlight is 17 high and starts 8 below the menu's top, which puts its middle at top +
    // 16.5, the y0 that the mark, the text line and the arrow share.
    artRound(cr, k + 5, top + 8, m - 10, 17, 4);
    artFillPreserve(cr, c.accent, artPick(c, 0.24, 0.18));
    artStroke(cr, c.accent, VKFlowClock::breathing(t, 0), 1.5);
    artRound(cr, k + 12, y0 - 4.5, 9, 9, 2);
    artFill(cr, c.accent);
    artSegment(cr, k + 27, y0, k + m - 14, y0, c.accent, 1, 2.5);
    // Rows 1 to 3: the other items.
    const double fractions[] = {0.74, 0.52, 0.63};
    for (int i = 1; i <= 3; ++i) {
        const double y = top + 16.5 + 22 * i;
        // The fractions are of the width m - 26, so a full one would end at k + m - 14, where the
        // first row's text line ends. At m = 142 the three lines are about 86, 60 and 73 points
        // long.
        artSegment(cr, k + 12, y, k + 12 + (m - 26) * fractions[i - 1], y, c.ink, 0.3, 2.5);
    }
    cairo_restore(cr);
}

void drawCrossing(cairo_t *cr, const Colors &c, double w, double h, double t, bool showsPointer) {
    const double cx = w / 2, cy = h / 2;
    // The screens scale with the canvas up to a width of about 548, where 0.31 * w reaches 170,
    // and stay at that size on wider ones. At w = 500 each is 155 by 96.1.
    const double s = std::min(0.31 * w, 170.0), sh = 0.62 * s;
    // The inner edges sit 46 points either side of the centre, so the gap stays 92 whatever the
    // screens' size.
    const double left = cx - s - 46, right = cx + 46, y = cy - sh / 2;
    artMonitor(cr, left, y, s, sh, c.line);
    artMonitor(cr, right, y, s, sh, c.accent, artPick(c, 0.13, 0.09));
    // Drawn after both screens so that the line passes over their facing edges, from 12 points
    // inside the left one to 16 inside the right one.
    artMarchLine(cr, t, left + s - 12, cy, right + 16, cy, c.accent);
    drawArrowHead(cr, right + 17, cy, c.accent);
    if (showsPointer)
        artPointer(cr, c, left + s + 16, cy - 3);
}

void drawCapture(cairo_t *cr, const Colors &c, double w, double h, double t) {
    const double cx = w / 2, cy = h / 2;
    const double s = std::min(0.34 * w, 190.0), sh = 0.62 * s;
    // The screen is shifted 34 left of the centre to make room for the arrow and the result tile,
    // which end 104 points past its right edge.
    const double x = cx - s / 2 - 34, y = cy - sh / 2;
    artMonitor(cr, x, y, s, sh, c.line);
    // The selection is placed in fractions of the screen, so it scales along: it runs from 16 % to
    // 68 % of the width, and from 22 % of the height above the middle to 24 % below it.
    const double sx = x + 0.16 * s, sy = cy - 0.22 * sh, sw = 0.52 * s, shh = 0.46 * sh;
    artRound(cr, sx, sy, sw, shh, 4);
    artFillPreserve(cr, c.accent, artPick(c, 0.20, 0.14));
    // The rectangle left by the fill survives this save, as the path is not part of the saved
    // state. The restore ends the dash before the handles and the arrow are drawn.
    cairo_save(cr);
    artDashed(cr, 4, 3);
    artStroke(cr, c.accent);
    cairo_restore(cr);
    // One handle on each of the four corners; they come after the dashed outline so that they
    // cover its corners.
    for (double px : {sx, sx + sw})
        for (double py : {sy, sy + shh}) {
            cairo_new_path(cr);
            cairo_arc(cr, px, py, 3, 0, 2 * artPi);
            artFill(cr, c.accent);
        }
    artMarchLine(cr, t, x + s + 10, cy, x + s + 52, cy, c.accent);
    drawArrowHead(cr, x + s + 54, cy, c.accent);
    artRound(cr, x + s + 62, cy - 20, 42, 40, 5);
    artFillPreserve(cr, c.accent, artPick(c, 0.16, 0.11));
    artStroke(cr, c.accent, VKFlowClock::breathing(t, 0));
}

void drawFiles(cairo_t *cr, const Colors &c, double w, double h) {
    const double cx = w / 2, cy = h / 2;
    // The positions are fixed offsets from x and do not shrink with the canvas: the row runs from
    // cx - 150 to the right edge of the last screen at cx + 194.
    const double x = cx - 150, right = x + 76;
    cairo_save(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_new_path(cr);
    cairo_move_to(cr, x, cy + 29);
    cairo_line_to(cr, x, cy - 29);
    // The tab ends at 42 % of the folder's 76-point width and its slope at 52 %, which gives 31.92
    // and 39.52. Closing the path draws the bottom edge.
    cairo_line_to(cr, x + 31.92, cy - 29);
    cairo_line_to(cr, x + 39.52, cy - 21);
    cairo_line_to(cr, right, cy - 21);
    cairo_line_to(cr, right, cy + 29);
    cairo_close_path(cr);
    artStroke(cr, c.line);
    cairo_restore(cr);
    const double opacities[] = {1, 0.78, 0.56};
    for (int i = 0; i < 3; ++i) {
        // The pages are 20 wide at a pitch of 26, leaving 6 between them; their outlines fade
        // towards the screen while the fill stays the same.
        artRound(cr, right + 26 + 26 * i, cy - 16, 20, 28, 3);
        artFillPreserve(cr, c.accent, artPick(c, 0.16, 0.11));
        artStroke(cr, c.accent, opacities[i]);
    }
    drawArrowHead(cr, right + 132, cy, c.accent);
    artMonitor(cr, x + 226, cy - 36.5, 118, 73, c.accent, artPick(c, 0.13, 0.09));
}

void drawArranging(cairo_t *cr, const Colors &c, double w, double h, double t) {
    const double cx = w / 2, cy = h / 2;
    const double s = std::min(0.42 * w, 230.0), sh = 0.6 * s;
    const double x = cx - s / 2 + 40, top = cy - sh / 2;
    artMonitor(cr, x, top, s, sh, c.line);
    // Two equal slots and three margins of 7 fill the screen's width: for s = 230 each slot is
    // 104.5, and 7 + 104.5 + 7 + 104.5 + 7 = 230.
    const double slot = (s - 21) / 2;
    artRound(cr, x + 7, top + 7, slot, sh - 14, 4);
    cairo_save(cr);
    artDashed(cr, 3, 3);
    artStroke(cr, c.line, 0.7, 1.5);
    cairo_restore(cr);
    const double rightSlot = x + 14 + slot;
    artRound(cr, rightSlot, top + 7, slot, sh - 14, 4);
    artFillPreserve(cr, c.accent, artPick(c, 0.22, 0.16));
    artStroke(cr, c.accent);
    const double wx = x - 120, wy = cy - 25;
    artRound(cr, wx, wy, 74, 50, 5);
    artFillPreserve(cr, c.accent, artPick(c, 0.14, 0.10));
    artStroke(cr, c.accent);
    artSegment(cr, wx, wy + 11, wx + 74, wy + 11, c.accent, 0.6, 1.5);
    // The line starts 8 points off the window and ends 40 % into the right slot, so it is drawn
    // last to stay visible over the screen's edge and the left slot.
    artMarchLine(cr, t, wx + 74 + 8, cy, rightSlot + 0.40 * slot, cy, c.accent);
    drawArrowHead(cr, rightSlot + 0.42 * slot, cy, c.accent);
}

void drawMenuBar(cairo_t *cr, const Colors &c, double w, double h) {
    const double bw = std::min(0.74 * w, 400.0);
    // The figure is 56 high, 30 for the lifted icon above the bar and 26 for the bar itself, and
    // is centred as a whole. On a canvas 132 high it spans 38 to 94, with the bar's top at 68.
    const double bx = (w - bw) / 2, top = (h - 56) / 2 + 30;
    artRound(cr, bx, top, bw, 26, 6);
    artFillPreserve(cr, c.line, artPick(c, 0.18, 0.12));
    artStroke(cr, c.line, 1, 1.5);
    for (int i = 0; i < 6; ++i) {
        // Icons are counted from the right end: the first leaves 14 points to the bar's edge, and
        // the following ones are 26 apart. The third, i = 2, is the lifted one. The 5.5 offset
        // centres a 15-point icon in the 26-point bar.
        const double ix = bx + bw - 29 - 26 * i;
        if (i == 2) {
            // The product's icon, lifted out of the bar; its place stays
            // outlined and a dashed line joins the two.
            artRound(cr, ix, top + 5.5, 15, 15, 3.5);
            // One dash setting covers both the outline left in the bar and the connecting line; it
            // is dropped before the lifted icon, which gets a solid outline.
            cairo_save(cr);
            artDashed(cr, 3, 3);
            artStroke(cr, c.accent, 0.55, 1.5);
            cairo_new_path(cr);
            cairo_move_to(cr, ix + 7.5, top - 15);
            cairo_line_to(cr, ix + 7.5, top + 5.5);
            artStroke(cr, c.accent, 0.55, 1.5);
            cairo_restore(cr);
            artRound(cr, ix, top - 30, 15, 15, 3.5);
            artFillPreserve(cr, c.accent, artPick(c, 0.28, 0.18));
            artStroke(cr, c.accent, 1, 1.5);
            continue;
        }
        artRound(cr, ix, top + 5.5, 15, 15, 3.5);
        artFill(cr, c.ink, artPick(c, 0.55, 0.45));
    }
}

void drawListening(cairo_t *cr, const Colors &c, double w, double h, double t) {
    const double cx = w / 2, cy = h / 2;
    // A radius of half the 24-point width turns the rectangle into a capsule with fully round
    // ends.
    artRound(cr, cx - 108, cy - 30, 24, 44, 12);
    artFillPreserve(cr, c.accent, artPick(c, 0.16, 0.11));
    artStroke(cr, c.accent);
    cairo_save(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_new_path(cr);
    // From 0 to pi the arc runs through the bottom, as y grows downwards, so it cradles the
    // capsule from below. Its lowest point, cy - 2 + 20 = cy + 18, is where the stem starts.
    cairo_arc(cr, cx - 96, cy - 2, 20, 0, artPi);
    artStroke(cr, c.accent);
    cairo_restore(cr);
    artSegment(cr, cx - 96, cy + 18, cx - 96, cy + 34, c.accent);
    artSegment(cr, cx - 106, cy + 34, cx - 86, cy + 34, c.accent);
    artWave(cr, t, cx - 50, cy, {26, 44, 62}, -52, 52, {0.85, 0.63, 0.41}, c.accent);
}

void drawLocation(cairo_t *cr, const Colors &c, double w, double h) {
    const double mx = w / 2, my = 0.52 * h;
    const double x = mx - 96, y = my - 46;
    // The grid lines stand at 22 %, 50 % and 78 % of the height and, below, of the width. They
    // come before the frame so that its outline covers their ends.
    for (double dy : {20.24, 46.0, 71.76})
        artSegment(cr, x, y + dy, x + 192, y + dy, c.line, 0.45, 1.5);
    for (double dx : {42.24, 96.0, 149.76})
        artSegment(cr, x + dx, y, x + dx, y + 92, c.line, 0.45, 1.5);
    artRound(cr, x, y, 192, 92, 8);
    artStroke(cr, c.line);

    cairo_save(cr);
    cairo_new_path(cr);
    // The unit circle becomes an ellipse 84 wide and 60 high while the scaling is on. The inner
    // restore has to come before the stroke: the finished path keeps its shape, but a line stroked
    // under the scaling would be far too thick and of uneven width.
    cairo_save(cr);
    cairo_translate(cr, mx, my);
    cairo_scale(cr, 42, 30);
    cairo_arc(cr, 0, 0, 1, 0, 2 * artPi);
    cairo_restore(cr);
    artFillPreserve(cr, c.accent, artPick(c, 0.16, 0.11));
    artDashed(cr, 4, 4);
    artStroke(cr, c.accent, 0.7);
    cairo_restore(cr);

    // The pin: a head of radius 13 and the two tangents to its tip.
    const double hx = mx, hy = my - 14, tipY = my + 12;
    cairo_new_path(cr);
    cairo_move_to(cr, mx, tipY);
    // The tip lies 26 below the head's centre, twice the radius, so the tangents touch the circle
    // 60 degrees either side of straight down, at 30 and 150 degrees. The negative direction takes
    // the long way over the top; cairo_arc would take the short arc at the bottom. Cairo adds the
    // first tangent itself and closing the path adds the second. Changing the radius or tip
    // distance changes these angles.
    cairo_arc_negative(cr, hx, hy, 13, artPi / 6, 5 * artPi / 6);
    cairo_close_path(cr);
    artFill(cr, c.accent);
    cairo_new_path(cr);
    cairo_arc(cr, hx, hy, 4.5, 0, 2 * artPi);
    artFill(cr, c.dark ? VKColor{0, 0, 0, 0.55} : VKColor{1, 1, 1, 0.95});
}

void drawBluetooth(cairo_t *cr, const Colors &c, double w, double h, double t) {
    const double cx = w / 2, cy = h / 2;
    const double s = std::min(0.3 * w, 165.0), sh = 0.62 * s;
    // The screen's right edge stays at cx - 52 whatever its size, so the waves, starting 2 points
    // beyond it, keep their distance to the device on the right.
    const double x = cx - s - 52;
    artMonitor(cr, x, cy - sh / 2, s, sh, c.line);
    artRound(cr, cx + 62, cy - 30, 44, 60, 10);
    artFillPreserve(cr, c.accent, artPick(c, 0.13, 0.09));
    artStroke(cr, c.accent);
    cairo_save(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_new_path(cr);
    cairo_move_to(cr, cx + 84, cy - 15);
    cairo_line_to(cr, cx + 93.3, cy - 6.3);
    cairo_line_to(cr, cx + 74.7, cy + 6.3);
    cairo_line_to(cr, cx + 93.3, cy + 6.3);
    cairo_line_to(cr, cx + 74.7, cy - 6.3);
    cairo_move_to(cr, cx + 84, cy - 15);
    cairo_line_to(cr, cx + 84, cy + 15);
    artStroke(cr, c.accent);
    cairo_restore(cr);
    artWave(cr, t, x + s + 2, cy, {20, 34, 48}, -46, 46, {0.85, 0.63, 0.41}, c.accent);
}

void drawNotifications(cairo_t *cr, const Colors &c, double w, double h, double t) {
    const double cx = w / 2, cy = h / 2;
    const double s = std::min(0.42 * w, 226.0), sh = 0.52 * s;
    // Raising the screen by 5 roughly balances the 9-point stand below it, so that screen and
    // stand together are centred.
    const double x = cx - s / 2, top = cy - 5 - sh / 2, right = x + s;
    artMonitor(cr, x, top, s, sh, c.line);
    artSegment(cr, x + 1, top + 12, right - 1, top + 12, c.line, 0.55, 1.5);
    // The banner spans 42 % to 94 % of the screen's width and starts 8 points below the bar line.
    // All its parts, and the arrow, are aligned to its middle, mid.
    const double bx = x + 0.42 * s, by = top + 20, bw = 0.52 * s, mid = by + 16;
    artRound(cr, bx, by, bw, 32, 7);
    artFillPreserve(cr, c.accent, artPick(c, 0.20, 0.14));
    artStroke(cr, c.accent, VKFlowClock::breathing(t, 0));
    artRound(cr, bx + 8, mid - 8, 16, 16, 4);
    artFill(cr, c.accent);
    // The text bars start 8 points after the icon, and bw - 42 is the room left up to 10 points
    // from the banner's right edge. At s = 226 the banner is 117.5 wide and the bars about 47 and
    // 30.
    artRound(cr, bx + 32, mid - 7, 0.62 * (bw - 42), 4, 2);
    artFill(cr, c.ink, 0.55);
    artRound(cr, bx + 32, mid + 3, 0.40 * (bw - 42), 4, 2);
    artFill(cr, c.ink, 0.32);
    // The end points run from right to left, as the movement is towards the screen; the open arrow
    // head below has its tip at right + 8, just past the line's end.
    artMarchLine(cr, t, right + 44, mid, right + 10, mid, c.accent);
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, right + 8 + 13, mid - 6);
    cairo_line_to(cr, right + 8, mid);
    cairo_line_to(cr, right + 8 + 13, mid + 6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    artStroke(cr, c.accent);
    cairo_restore(cr);
}

void drawCalendar(cairo_t *cr, const Colors &c, double w, double h, double t) {
    const double cx = w / 2, cy = h / 2;
    const double x = cx - 156, top = cy - 50, right = x + 116;
    artRound(cr, x, top, 116, 100, 8);
    artStroke(cr, c.line);
    artSegment(cr, x, top + 24, right, top + 24, c.line);
    for (double rx : {34.8, 81.2})
        artSegment(cr, x + rx, top - 6, x + rx, top + 6, c.line, 1, 3);
    constexpr double cellW = 13.2, cellH = 15.33;
    // The space left over by the cells is shared out evenly, outer margins included: (116 - 66) /
    // 6 is about 8.33 across, and (76 - 45.99) / 4 is about 7.5 down. The 76 is the page's height
    // less the 24-point header.
    const double gapX = (116 - 5 * cellW) / 6, gapY = (76 - 3 * cellH) / 4;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 5; ++col) {
            const double px = x + gapX + col * (cellW + gapX);
            const double py = top + 24 + gapY + row * (cellH + gapY);
            // The middle cell of the 3 by 5 grid is the highlighted one, level with the grid's
            // centre.
            const bool today = row == 1 && col == 2;
            artRound(cr, px, py, cellW, cellH, today ? 4 : 3);
            if (today)
                artFill(cr, c.accent);
            else
                artFill(cr, c.ink, 0.18);
        }
    artMarchLine(cr, t, right + 12, cy, right + 54, cy, c.accent);
    drawArrowHead(cr, right + 56, cy, c.accent);
    artRound(cr, right + 66, cy - 26, 52, 52, 12);
    artFillPreserve(cr, c.accent, artPick(c, 0.16, 0.11));
    artStroke(cr, c.accent, VKFlowClock::breathing(t, 0));
}

void drawCamera(cairo_t *cr, const Colors &c, double w, double h, double t) {
    const double cx = w / 2, cy = h / 2;
    const double x = cx + 22 - 78, y = cy - 42;
    // The top bump, open where it meets the body.
    cairo_save(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_new_path(cr);
    cairo_move_to(cr, cx - 4, y);
    cairo_line_to(cr, cx - 4, cy - 49);
    // The two quarter arcs round the bump's upper corners; cairo joins the end of the first to the
    // start of the second with the straight top edge at cy - 54.
    cairo_arc(cr, cx + 1, cy - 49, 5, artPi, 1.5 * artPi);
    cairo_arc(cr, cx + 37, cy - 49, 5, 1.5 * artPi, 2 * artPi);
    cairo_line_to(cr, cx + 42, y);
    artStroke(cr, c.line);
    cairo_restore(cr);
    artRound(cr, x, y, 156, 84, 12);
    artFillPreserve(cr, c.accent, artPick(c, 0.10, 0.07));
    artStroke(cr, c.line);
    const double lx = cx + 22;
    cairo_new_path(cr);
    // The lens is drawn from back to front around one centre: a tinted disc, a ring and a solid
    // dot. Each starts a new path, as an arc added to an existing one would be joined to it by a
    // line.
    cairo_arc(cr, lx, cy, 19, 0, 2 * artPi);
    artFill(cr, c.accent, artPick(c, 0.28, 0.20));
    cairo_new_path(cr);
    cairo_arc(cr, lx, cy, 30, 0, 2 * artPi);
    artStroke(cr, c.accent);
    cairo_new_path(cr);
    cairo_arc(cr, lx, cy, 7, 0, 2 * artPi);
    artFill(cr, c.accent);
    cairo_new_path(cr);
    cairo_arc(cr, x + 156 - 18, y + 16, 4.5, 0, 2 * artPi);
    artFill(cr, c.accent);
    // The range of 128 to 232 degrees is centred on 180, so the waves leave the body on its left
    // side.
    artWave(cr, t, x - 4, cy, {16, 30, 44}, 128, 232, {0.8, 0.59, 0.38}, c.accent);
}

void drawTyping(cairo_t *cr, const Colors &c, double w, double h, double t) {
    const double cx = w / 2, cy = h / 2;
    const double x = cx - 125, top = cy - 34;
    artRound(cr, x, top, 150, 68, 10);
    artFillPreserve(cr, c.accent, artPick(c, 0.08, 0.05));
    artStroke(cr, c.line);
    for (int row = 0; row < 3; ++row)
        for (int k = 0; k < 6; ++k) {
            if (row == 2 && k > 0 && k < 5)
                continue; // the space bar's place
            // Six keys of 16 at a pitch of 22.8 fill the 150-point width with margins of 10: the
            // last starts at 124 and ends at 140. Down, three rows of 12 at a pitch of 20 leave 8
            // above and below.
            artRound(cr, x + 10 + 22.8 * k, top + 8 + 20 * row, 16, 12, 3);
            if (row == 0 && k == 5)
                artFillPreserve(cr, c.accent, 1);
            artStroke(cr, c.line, 1, 1.5);
        }
    // The space bar covers the four places skipped in the last row, from the second key's left
    // edge at 32.8 to the fifth key's right edge at 117.2, hence 84.4.
    artRound(cr, x + 32.8, top + 48, 84.4, 12, 3);
    artStroke(cr, c.line, 1, 1.5);

    cairo_new_path(cr);
    cairo_move_to(cr, x + 156, top + 14);
    // Again a quadratic curve as a cubic, with its control point at (x + 178, cy). It leaves level
    // with the middle of the filled key, 14 below the top, and arrives horizontally because the
    // control point and the end share cy.
    cairo_curve_to(cr, x + 156 + 2.0 / 3 * 22, top + 14 + 2.0 / 3 * (cy - top - 14),
                   x + 189 + 2.0 / 3 * (178 - 189), cy, x + 189, cy);
    artMarch(cr, t, c.accent);
    drawArrowHead(cr, x + 205, cy, c.accent);

    const double fx = x + 206, fr = fx + 44;
    // A sine moved into the range 0 to 1, starting at 0.5 for t = 0. It takes the field's fill
    // between 0.12 and 0.20 in the dark theme and between 0.08 and 0.14 in the light one.
    const double wave = (1 + std::sin(2 * artPi * t / VKFlowClock::breathingPeriod)) / 2;
    artRound(cr, fx, cy - 21, 44, 42, 6);
    artFillPreserve(cr, c.accent, artPick(c, 0.12, 0.08) + artPick(c, 0.08, 0.06) * wave);
    artStroke(cr, c.accent);
    artSegment(cr, fx + 10, cy + 4, fr - 16, cy + 4, c.accent);
    artSegment(cr, fr - 13, cy - 6, fr - 13, cy + 8, c.accent);
}

} // namespace

namespace VKCapabilityArt {

// The switch has no default, so compilers that check enum switches can report an enumerator left
// out; a value outside the enumeration falls through to "unknown". A new diagram needs a case here
// and in drawing(), and an entry in allDiagrams.
std::string name(Diagram diagram) {
    switch (diagram) {
    case Diagram::contextMenuRow:
        return "contextMenuRow";
    case Diagram::crossing:
        return "crossing";
    case Diagram::capture:
        return "capture";
    case Diagram::files:
        return "files";
    case Diagram::menuBar:
        return "menuBar";
    case Diagram::arranging:
        return "arranging";
    case Diagram::listening:
        return "listening";
    case Diagram::location:
        return "location";
    case Diagram::bluetooth:
        return "bluetooth";
    case Diagram::notifications:
        return "notifications";
    case Diagram::calendar:
        return "calendar";
    case Diagram::camera:
        return "camera";
    case Diagram::typing:
        return "typing";
    }
    return "unknown";
}

// Binds a diagram's parameters into one routine that takes just the context, size and time;
// painter() and the canvas factories both go through it, so images and live canvases show the same
// picture. Everything is captured by value, so the routine may outlive the caller's colours. The
// save and restore around the switch keep line widths, colours and dashes from reaching the
// caller's context. A value with no case draws nothing.
FlowCanvas::Draw drawing(Diagram diagram, const Colors &colors, double rowLabelWidth,
                         bool showsPointer) {
    return
        [diagram, colors, rowLabelWidth, showsPointer](cairo_t *cr, double w, double h, double t) {
            cairo_save(cr);
            switch (diagram) {
            case Diagram::contextMenuRow:
                drawContextMenuRow(cr, colors, w, h, t, rowLabelWidth);
                break;
            case Diagram::crossing:
                drawCrossing(cr, colors, w, h, t, showsPointer);
                break;
            case Diagram::capture:
                drawCapture(cr, colors, w, h, t);
                break;
            case Diagram::files:
                drawFiles(cr, colors, w, h);
                break;
            case Diagram::menuBar:
                drawMenuBar(cr, colors, w, h);
                break;
            case Diagram::arranging:
                drawArranging(cr, colors, w, h, t);
                break;
            case Diagram::listening:
                drawListening(cr, colors, w, h, t);
                break;
            case Diagram::location:
                drawLocation(cr, colors, w, h);
                break;
            case Diagram::bluetooth:
                drawBluetooth(cr, colors, w, h, t);
                break;
            case Diagram::notifications:
                drawNotifications(cr, colors, w, h, t);
                break;
            case Diagram::calendar:
                drawCalendar(cr, colors, w, h, t);
                break;
            case Diagram::camera:
                drawCamera(cr, colors, w, h, t);
                break;
            case Diagram::typing:
                drawTyping(cr, colors, w, h, t);
                break;
            }
            cairo_restore(cr);
        };
}

// The time is fixed here, so the same arguments describe the same frame. The files, menu bar and
// location drawings take no time and look alike at every t.
platform::gtk::Painter painter(Diagram diagram, const Colors &colors, double t,
                               double rowLabelWidth, bool showsPointer) {
    return FlowCanvas::frame(drawing(diagram, colors, rowLabelWidth, showsPointer), t);
}

namespace {

// Shared by the factories below. The two trailing defaults let most of them pass just their
// diagram and colours, as the label width matters to the context menu row alone and the pointer to
// the crossing.
GtkWidget *artCanvas(Diagram diagram, VKColor accent, VKColor ink, VKColor line, bool dark,
                     double rowLabelWidth = defaultRowLabelWidth, bool showsPointer = true) {
    return FlowCanvas::create(
        drawing(diagram, Colors{accent, ink, line, dark}, rowLabelWidth, showsPointer));
}

} // namespace

GtkWidget *contextMenuRow(VKColor accent, VKColor ink, VKColor line, bool dark,
                          double rowLabelWidth) {
    return artCanvas(Diagram::contextMenuRow, accent, ink, line, dark, rowLabelWidth);
}
GtkWidget *crossing(VKColor accent, VKColor ink, VKColor line, bool dark, bool showsPointer) {
    // The label width has no effect on this drawing; it is passed because showsPointer comes after
    // it in the argument list.
    return artCanvas(Diagram::crossing, accent, ink, line, dark, defaultRowLabelWidth,
                     showsPointer);
}
GtkWidget *capture(VKColor accent, VKColor ink, VKColor line, bool dark) {
    return artCanvas(Diagram::capture, accent, ink, line, dark);
}
GtkWidget *files(VKColor accent, VKColor ink, VKColor line, bool dark) {
    return artCanvas(Diagram::files, accent, ink, line, dark);
}
GtkWidget *menuBar(VKColor accent, VKColor ink, VKColor line, bool dark) {
    return artCanvas(Diagram::menuBar, accent, ink, line, dark);
}
GtkWidget *arranging(VKColor accent, VKColor ink, VKColor line, bool dark) {
    return artCanvas(Diagram::arranging, accent, ink, line, dark);
}
GtkWidget *listening(VKColor accent, VKColor ink, VKColor line, bool dark) {
    return artCanvas(Diagram::listening, accent, ink, line, dark);
}
GtkWidget *location(VKColor accent, VKColor ink, VKColor line, bool dark) {
    return artCanvas(Diagram::location, accent, ink, line, dark);
}
GtkWidget *bluetooth(VKColor accent, VKColor ink, VKColor line, bool dark) {
    return artCanvas(Diagram::bluetooth, accent, ink, line, dark);
}
GtkWidget *notifications(VKColor accent, VKColor ink, VKColor line, bool dark) {
    return artCanvas(Diagram::notifications, accent, ink, line, dark);
}
GtkWidget *calendar(VKColor accent, VKColor ink, VKColor line, bool dark) {
    return artCanvas(Diagram::calendar, accent, ink, line, dark);
}
GtkWidget *camera(VKColor accent, VKColor ink, VKColor line, bool dark) {
    return artCanvas(Diagram::camera, accent, ink, line, dark);
}
GtkWidget *typing(VKColor accent, VKColor ink, VKColor line, bool dark) {
    return artCanvas(Diagram::typing, accent, ink, line, dark);
}

} // namespace VKCapabilityArt
