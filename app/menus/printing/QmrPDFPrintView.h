#pragma once
// Where each page of a printed PDF goes on its sheet: one page per sheet,
// turned a quarter turn when its orientation disagrees with the paper's,
// reduced to fit the printable area (never enlarged) and centred on the
// paper, or on the printable area when centring on the paper would cross it.
//
// Coordinates are points with the origin at the paper's bottom-left corner,
// y growing upwards. Pure functions; any thread.
#include "platform/pdfdoc/PdfDocument.h"

#include <optional>

namespace QmrPDFPrintView {

struct Size {
    double width = 0, height = 0;
};

struct Box {
    double x = 0, y = 0, width = 0, height = 0;
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width * 0.5; }
    double midY() const { return y + height * 0.5; }
};

struct Placement {
    double scale = 1;
    bool turn = false; // a quarter turn clockwise
    Box rect;          // the area the page covers once turned and scaled
};

// The page's size as displayed: its crop box with the sides swapped when its
// rotation is a quarter turn.
Size displayedSize(const platform::pdf::Rect &cropBox, int rotation);

// A page within 1 point of square is never turned; the page is compared with
// the paper's orientation. A printable area without width or height counts
// as the whole paper. Positions may leave the paper-centred spot only by
// more than 0.5 point before the printable area's centre is used instead.
Placement placement(const platform::pdf::Rect &cropBox, int rotation, Size paper, Box printable);

struct Margins {
    double left = 0, bottom = 0, right = 0, top = 0;
};

// The margins that leave exactly the imageable area: the paper outside it on
// each side (never negative). None when either has no width or height, in
// which case the margins are left as they are.
std::optional<Margins> matchMargins(Size paper, Box imageable);

// The size one sheet is laid out at: the printable size, or US Letter
// (612 x 792) when a side is not above 0.
Size sheetSize(Size printable);

} // namespace QmrPDFPrintView
