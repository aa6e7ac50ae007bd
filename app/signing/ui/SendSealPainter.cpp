/*
 * Builds the badge in an offscreen group and lays it down in one paint, so cutting the check out
 * erases the gold and not what was already drawn beneath.
 */
#include "app/signing/ui/SendSealPainter.h"

#include <algorithm>
#include <cmath>

namespace SendSealPainter {

void paint(cairo_t *cr, int width, int height) {
    const double side = std::min(width, height);
    if (side <= 0)
        return;
    const double cx = width / 2.0, cy = height / 2.0;
    const double radius = side / 2.0;
    constexpr int kScallops = 12;
    // Ring plus bump equals the radius, so scallops reach the square's edge without crossing it: a
    // side of 100 gives radius 50, ring 40 and bump 10.
    const double ring = radius * 0.8; // where the scallops' centres sit
    const double bump = radius * 0.2; // each scallop's radius

    cairo_save(cr);
    cairo_push_group(cr);
    cairo_set_source_rgb(cr, kGold[0], kGold[1], kGold[2]);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, ring, 0, 2 * M_PI);
    cairo_fill(cr);
    for (int i = 0; i < kScallops; ++i) {
        const double angle = 2 * M_PI * i / kScallops;
        cairo_arc(cr, cx + ring * std::cos(angle), cy + ring * std::sin(angle), bump, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    // The check is cut out, so whatever lies behind shows through it.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_set_line_width(cr, radius * 0.17);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, cx - radius * 0.36, cy + radius * 0.02);
    cairo_line_to(cr, cx - radius * 0.1, cy + radius * 0.28);
    cairo_line_to(cr, cx + radius * 0.38, cy - radius * 0.26);
    cairo_stroke(cr);
    // Popping also restores the state saved by the push, so the paint below uses the caller's
    // operator again, not CLEAR.
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    cairo_restore(cr);
}

} // namespace SendSealPainter
