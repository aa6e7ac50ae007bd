// The move picture: from one computer to the other.
#include "app/reconnect/ui/VKMoveIllustration.h"

#include "app/reconnect/ui/VKReconnectSymbols.h"

namespace {

// Lays out and draws the row of symbols from the constants below. paint() works from left to
// right, deriving each x from the one before, and its total agrees with size(): 2 * 64 + 26 + 2 *
// 18 = 190 wide, 64 high. The sparkle is drawn last, over the second laptop.
constexpr double kMoveLaptopSide = 64;
constexpr double kMoveArrowSide = 26;
constexpr double kMoveSparkleSide = 16;
constexpr double kMoveIllustrationGap = 18;
constexpr VKColor kMoveSparkleGold{0.96, 0.74, 0.2, 1};

} // namespace

namespace VKMoveIllustration {

VKSize size() {
    return {2 * kMoveLaptopSide + kMoveArrowSide + 2 * kMoveIllustrationGap, kMoveLaptopSide};
}

void paint(cairo_t *cr, double x, double y, const VKColor &accent, const VKColor &secondary) {
    const double mid = y + kMoveLaptopSide / 2;
    VKReconnectSymbols::paint(cr, "laptopcomputer", {x, y, kMoveLaptopSide, kMoveLaptopSide},
                              secondary);

    const double arrowX = x + kMoveLaptopSide + kMoveIllustrationGap;
    VKReconnectSymbols::paint(cr, "arrow.right",
                              {arrowX, mid - kMoveArrowSide / 2, kMoveArrowSide, kMoveArrowSide},
                              accent);

    const double newX = arrowX + kMoveArrowSide + kMoveIllustrationGap;
    cairo_save(cr);
    // The gradient spans the laptop's own top and bottom in the caller's coordinates, so it has to
    // move with y. paintWithSource() is used because paint() would replace it with a flat colour.
    cairo_pattern_t *gradient = cairo_pattern_create_linear(0, y, 0, y + kMoveLaptopSide);
    cairo_pattern_add_color_stop_rgba(gradient, 0, accent.red, accent.green, accent.blue,
                                      accent.opacity);
    cairo_pattern_add_color_stop_rgba(gradient, 1, accent.red, accent.green, accent.blue,
                                      accent.opacity * 0.65);
    cairo_set_source(cr, gradient);
    VKReconnectSymbols::paintWithSource(cr, "laptopcomputer",
                                        {newX, y, kMoveLaptopSide, kMoveLaptopSide});
    // The context holds its own reference to the pattern, so only the local one is dropped here.
    cairo_pattern_destroy(gradient);
    cairo_restore(cr);

    // Top-trailing over the new computer, moved 10 right and 8 up.
    const VKRect sparkle{newX + kMoveLaptopSide - kMoveSparkleSide + 10, y - 8, kMoveSparkleSide,
                         kMoveSparkleSide};
    // The sparkle sticks out of size(): with x and y at 0, newX is 126 and the sparkle covers 184
    // to 200 across and -8 to 8 down, so the caller needs 10 spare on the right and 8 above.
    VKReconnectSymbols::paint(cr, "sparkle", sparkle, kMoveSparkleGold);
}

} // namespace VKMoveIllustration
