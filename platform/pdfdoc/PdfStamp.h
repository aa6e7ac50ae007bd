#pragma once
// Stamping a one-line text label onto every page of a document: the page
// content is kept as it is (vector stays vector) inside a saved graphics
// state, and a content stream appended after it draws the label as real text
// in the standard font Helvetica-Bold, so the label can be searched and
// copied. Each page comes out upright, as it was displayed: its /Rotate
// becomes a transformation, and its media box becomes the page, with its
// origin at 0,0.
//
// The copy holds the pages and nothing else of the source: no outline, form,
// annotations (their appearances are drawn into the page first), names or
// document information dictionary.
//
// Nothing here throws; all functions may run on any thread.
#include "platform/image/Bitmap.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::pdf {

struct StampStyle {
    enum class Horizontal { Left, Center, Right };
    enum class Vertical { Bottom, Top };
    Horizontal horizontal = Horizontal::Right;
    Vertical vertical = Vertical::Bottom;
    double fontSize = 10; // points
    double margin = 24;   // points from the page edges
    // A white outline under the label (0.9 opaque, about a tenth of the font
    // size wide) so it stays legible over dark content. It is stroked text at
    // the label's own spot, which text extraction folds into the label.
    bool halo = true;
};

// Why a stamp failed.
enum class StampFailure {
    None,
    Unreadable, // missing, not a PDF or image, damaged beyond repair, image that does not decode
    Locked,     // needs a password
    NoPages,    // no page with a positive area
    WriteFailed,
};

struct StampOutcome {
    StampFailure failure = StampFailure::None;
    std::string reason; // for logs; empty on success
    int pages = 0;      // pages written
    bool ok() const { return failure == StampFailure::None; }
};

// The label font's own encoding of UTF-8 text (Windows-1252), or nothing when
// a character has no code there or is a control character. Labels outside it
// cannot be shown by the standard font.
std::optional<std::string> toWinAnsi(std::string_view utf8);

// The width in points of WinAnsi text set in Helvetica-Bold at `size`.
double helveticaBoldWidth(std::string_view winAnsi, double size);
// Helvetica-Bold's ascent and descent (positive, below the baseline) at `size`.
double helveticaBoldAscent(double size);
double helveticaBoldDescent(double size);

// Where the label's baseline starts on a page of width x height points as
// displayed: margin from the chosen edges, then kept at least 2 points inside
// the page (a label wider than the page starts at x = 2).
struct StampOrigin {
    double x = 0, y = 0;
};
StampOrigin stampOrigin(double labelWidth, double width, double height, const StampStyle& style);

// Pages of the PDF at `path` with a positive area, the pages stampPdf writes;
// nothing when the file does not open (locked included).
std::optional<int> stampablePageCount(const std::string& path);

// Writes a stamped copy of the PDF at `source` to the open file `fd` (from its
// current position; `fd` stays open). The page written i-th (from 0) carries
// `label(i)`; a page whose media box has no area is left out and takes no
// label. `label` must give WinAnsi-encodable text (see toWinAnsi). On failure
// part of the copy may have been written to `fd`: write to a temporary file.
StampOutcome stampPdf(const std::string& source, int fd,
                      const std::function<std::string(int)>& label, const StampStyle& style);

// Writes a one-page copy of the picture at `source` (JPEG, PNG, TIFF, GIF,
// BMP, HEIC; the first frame or page) to `fd`: a page of width x height points
// for a picture of width x height pixels, the picture filling it, the label on
// top. A JPEG goes in as it is, undecoded.
StampOutcome stampImage(const std::string& source, int fd, const std::string& label,
                        const StampStyle& style);

} // namespace platform::pdf
