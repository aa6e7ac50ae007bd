#pragma once
// Burning pictures (signatures, initials, stamps) into the pages of a copy of
// a PDF, and flattening its form. Each picture becomes an image of the page
// (its alpha channel as a soft mask), drawn by a content stream appended
// after the page's own, which is kept as it was inside a saved graphics
// state. Pictures stand upright on the page as it is displayed, whatever its
// /Rotate.
//
// The form's fields become page content when every field can be drawn:
// appearances are generated first for text and choice fields that lack them
// (or when the form asks for fresh ones), then each widget's appearance is
// drawn into its page, and the widgets and the form are removed. When a
// widget shows a value but has no appearance to draw it with, or generating
// appearances fails, no field is flattened and the form stays as it was, so
// nothing is lost silently. Other annotations (notes, highlights, links)
// stay annotations.
//
// Nothing here throws; any thread.
#include "platform/image/Bitmap.h"
#include "platform/pdfdoc/PdfDocument.h"

#include <string>
#include <vector>

namespace platform::pdf {

struct PictureMark {
    int page = 0; // from 0
    // Where the picture goes, in the page's default user space (the page's
    // own coordinates, before its /Rotate), x0 < x1 and y0 < y1.
    Rect rect;
    image::Bitmap picture; // straight RGBA, top row first
};

enum class FormFlattening {
    NoForm, // the document has no form fields
    Flat,   // every field is page content now; the form is gone
    Failed, // the fields are kept as they were, still editable
};

struct MarkOutcome {
    bool ok = false;
    std::string reason; // why it failed (for logs); empty on success
    FormFlattening form = FormFlattening::NoForm;
    int marks = 0; // pictures drawn
    std::string pdf; // the copy; empty on failure
};

// A copy of the PDF at `source` with the pictures drawn in and the form
// flattened, as bytes. Fails for a source that does not open (or needs a
// password), a mark on a page that is not there, a rectangle without area or
// not finite, and an empty picture.
MarkOutcome burnMarks(const std::string& source, const std::vector<PictureMark>& marks);

} // namespace platform::pdf
