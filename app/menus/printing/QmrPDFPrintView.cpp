/*
 * Works out how a PDF page sits on a sheet: whether it turns, how far it shrinks and which
 * rectangle it fills. placement starts from displayedSize; the margin and sheet size helpers stand
 * alone. Nothing here keeps state.
 */
#include "app/menus/printing/QmrPDFPrintView.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace QmrPDFPrintView {

Size displayedSize(const platform::pdf::Rect &cropBox, int rotation) {
    Size s{std::abs(cropBox.width()), std::abs(cropBox.height())};
    // 90 and 270 swap the sides, and so does -90, as -1 % 2 is -1.
    if ((rotation / 90) % 2 != 0)
        std::swap(s.width, s.height);
    return s;
}

Placement placement(const platform::pdf::Rect &cropBox, int rotation, Size paper, Box printable) {
    Size page = displayedSize(cropBox, rotation);
    double w = page.width, h = page.height;
    Placement out;
    // Pages within 1 unit of square are never turned.
    if (std::abs(w - h) > 1) {
        const bool pageLandscape = h < w;
        const bool paperLandscape = paper.height < paper.width;
        out.turn = pageLandscape != paperLandscape;
        if (out.turn)
            std::swap(w, h);
    }
    Box r = printable;
    if (!(r.width > 0) || !(r.height > 0))
        r = {0, 0, paper.width, paper.height};
    // The 1.0 caps the scale, so small pages aren't enlarged.
    out.scale = std::min({r.width / w, r.height / h, 1.0});
    const double dw = w * out.scale, dh = h * out.scale;
    double x = (paper.width - dw) * 0.5;
    double y = (paper.height - dh) * 0.5;
    constexpr double tolerance = 0.5;
    // With paper 600 wide and a printable area from 50 to 590, a 540 wide page centres at 30,
    // outside the area, so it moves to 50.
    if (x < r.minX() - tolerance || x + dw > r.maxX() + tolerance)
        x = r.midX() - dw * 0.5;
    if (y < r.minY() - tolerance || y + dh > r.maxY() + tolerance)
        y = r.midY() - dh * 0.5;
    out.rect = {x, y, dw, dh};
    return out;
}

std::optional<Margins> matchMargins(Size paper, Box b) {
    if (!(b.width > 0) || !(b.height > 0) || !(paper.width > 0) || !(paper.height > 0))
        return std::nullopt;
    return Margins{std::max(b.minX(), 0.0), std::max(b.minY(), 0.0),
                   std::max(paper.width - b.maxX(), 0.0), std::max(paper.height - b.maxY(), 0.0)};
}

Size sheetSize(Size printable) {
    if (!(printable.width > 0) || !(printable.height > 0))
        return {612, 792};
    return printable;
}

} // namespace QmrPDFPrintView
