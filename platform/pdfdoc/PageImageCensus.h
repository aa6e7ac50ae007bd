#pragma once
// How many image pixels a page declares, read from the document's objects
// before anything is drawn. The renderer walks every pixel of an image however
// small it is drawn, so a few bytes declaring a 100000 x 100000 image hold a
// render for minutes; the count lets the caller refuse such a page first.
//
// Counted: image XObjects of the page's resources (inherited ones too) and of
// the forms, tiling patterns, Type 3 fonts and soft masks they lead to, the
// images' own masks, inline images in the page's and forms' content, and the
// appearances of the page's annotations. Each object counts once. Internal to
// the PDF document layer.
#include <qpdf/QPDFObjectHandle.hh>

namespace platform::pdf {

// The declared pixels (width times height, summed), counting stopped early
// once past `limit`. Damaged objects count what could be read. Never throws.
double declaredImagePixels(QPDFObjectHandle page, double limit);

} // namespace platform::pdf
