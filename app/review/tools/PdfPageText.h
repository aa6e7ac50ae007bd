#pragma once
// A PDF page's text as the document search reads it: the words of our PDF
// layer in reading order, words of a line joined by a space where the page
// has one, lines by a line feed; with each character's box, so that a match
// becomes highlight rectangles, one per line it covers.
#include "platform/pdfdoc/PdfDocument.h"

#include <optional>
#include <string>
#include <vector>

struct PdfPageText {
    std::string text; // UTF-8
    // Per code point of `text`: where it starts (bytes), and its box in the
    // displayed page (none for the joins this reader put in).
    std::vector<size_t> starts;
    std::vector<std::optional<platform::pdf::Rect>> boxes;

    // Empty for a page without text or out of range. Any thread.
    static PdfPageText read(const platform::pdf::PdfDocument& doc, int page);

    // The rectangles of the bytes [begin, end): one per line, each the union of
    // its characters' boxes, in the page's own space (points, origin bottom
    // left, the page's rotation undone). Lines of at most half a point either
    // way are left out.
    std::vector<platform::pdf::Rect> lineRects(size_t begin, size_t end, const platform::pdf::Rect& cropBox,
                                               int rotation) const;
};
