#pragma once
// The media box of every page of a document, in page order, read through the
// page tree with the inheritance the tree allows (a MediaBox on an
// intermediate Pages node holds for the pages below it).
#include <optional>
#include <string>
#include <vector>

struct PDFPageBox {
    double width = 0;  // points, never negative
    double height = 0; // points, never negative
};

// One entry per page reached through the tree; an entry is absent when that
// page has no usable media box (none set or inherited, fewer than four
// numbers, a value that is not a finite number). Absent as a whole when the
// bytes do not open as a PDF (damaged, encrypted, not a PDF) or the catalog
// has no page tree. Kids seen twice are walked once, and trees deeper than
// 64 levels stop there, so a cyclic or hostile tree cannot loop. Never throws.
std::optional<std::vector<std::optional<PDFPageBox>>> pdfPageMediaBoxes(std::string bytes);
