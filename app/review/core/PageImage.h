#pragma once
// One page of a document as a picture, for the page-image scheme, OCR, scan
// checks and visual comparison.
#include "platform/image/Bitmap.h"
#include "platform/pdfdoc/PdfDocument.h"

#include <optional>

// Renders a page's box at a scale (pixels per point) on opaque white; none
// when the picture would be empty, not finite, or 80 million pixels or more.
// Any thread (the document runs its calls one at a time).
std::optional<platform::image::Bitmap> renderPageImage(const platform::pdf::PdfDocument &doc,
                                                       int page, double scale,
                                                       platform::pdf::PageBox box);
