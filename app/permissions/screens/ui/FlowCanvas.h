#pragma once
// The stage of the capability drawings: a drawing area 132 points high and as
// wide as it is given, redrawn at most 30 times a second while its window can
// be seen, and still while it cannot (unmapped, minimised or, on X11, fully
// covered) or while the person turned animations off. The drawing conventions
// every diagram shares live here too: the arrowhead and the marching dash.
#include "menukit/VKColor.h"
#include "platform/gtk/Painter.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <functional>

namespace FlowCanvas {

// Draws one frame: the context, the canvas size in points and the time in
// seconds (VKFlowClock's rule).
using Draw = std::function<void(cairo_t *cr, double width, double height, double t)>;

inline constexpr int canvasHeight = 132;
inline constexpr int framesPerSecond = 30;

// A new canvas drawing `draw`. Its tick starts once the canvas is mapped in a
// window that is seen, and stops when that ends.
GtkWidget *create(Draw draw);

// Whether the canvas's frame tick runs now.
bool isTicking(GtkWidget *canvas);
// Whether the canvas counts its window as seen: mapped, not minimised, not
// fully covered.
bool isOnScreen(GtkWidget *canvas);

// The time a canvas draws at now: the pinned time, else 0 with animations
// off, else seconds since 1 January 2001 UTC.
double currentTime();

// One frame at time `t` as a painter, for renders that need no display.
platform::gtk::Painter frame(Draw draw, double t);

} // namespace FlowCanvas

// A right-pointing open arrowhead with its tip at (tipX, y): 13 back and 6 to
// each side, width 2, round caps and joins.
void drawArrowHead(cairo_t *cr, double tipX, double y, const VKColor &color);

// Sets the marching dash for time `t` on the context: width 2, round caps,
// 5 on 5 off, moving 13 points a second along the path.
void setMarchingDash(cairo_t *cr, double t);
