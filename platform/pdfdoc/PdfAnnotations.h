#pragma once
// The annotations of a document's pages as the note export reads them, and
// the page text that lies under a rectangle.
//
// Both read the document's current bytes; like every call on a PdfDocument
// they may run on any thread. Nothing here throws: a page whose annotations
// cannot be read has none.
#include "platform/pdfdoc/PdfDocument.h"

#include <string>
#include <vector>

namespace platform::pdf {

struct Annotation {
    // The /Subtype name without its "/", or the text when a writer stored it
    // as a string; empty when it is neither.
    std::string subtype;
    std::string contents; // /Contents, UTF-8; empty when absent
    std::string author;   // /T, UTF-8; empty when absent
    Rect rect;            // /Rect in default user space, normalized
    // /QuadPoints as stored (x1 y1 ... x4 y4 per quadrilateral, user space);
    // empty when absent or not an array of numbers.
    std::vector<double> quadPoints;
};

// Every page's annotations in the order of its /Annots array, one list per
// page. Pop-ups, links and widgets are included: the caller decides.
std::vector<std::vector<Annotation>> annotationsByPage(const PdfDocument &doc);

// A page's text with the geometry needed to ask what lies under a rectangle
// given in default user space (the space of annotation rectangles).
class PageText {
public:
    static PageText read(const PdfDocument &doc, int page);

    // The characters whose box centre lies inside `userRect`, in text order;
    // the characters of one word stay together and words are joined by one
    // space. Empty when nothing lies there.
    std::string inRect(const Rect &userRect) const;

private:
    std::vector<TextBox> boxes_;
    Rect crop_;
    int rotation_ = 0;
};

} // namespace platform::pdf
