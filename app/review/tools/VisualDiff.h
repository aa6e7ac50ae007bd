#pragma once
// The cell walk of the visual page comparison: two pictures of one size are
// cut into square cells (the last row and column cut at the edge), and a cell
// whose mean absolute colour difference (red, green and blue; alpha is not
// compared) exceeds the threshold counts as changed and is tinted red in the
// second picture. Pure functions on pixels; any thread.
#include "platform/image/Bitmap.h"

namespace VisualDiff {

struct CellCount {
    long long changed = 0;
    long long cells = 0;
    // Changed cells over all cells (over 1 when there are fewer than 2).
    double frac() const { return cells < 2 ? static_cast<double>(changed) : double(changed) / double(cells); }
};

// `a` and `b` must have the same size; `cell` at least 1. Tints every changed
// cell of `b` in place.
CellCount markChangedCells(const platform::image::Bitmap& a, platform::image::Bitmap& b, int cell, int thresh);

// The change tint of one pixel: red lifted towards 217, green and blue
// darkened, alpha kept.
void tintPixel(std::uint8_t* rgba);

} // namespace VisualDiff
