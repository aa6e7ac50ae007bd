#pragma once
// The signature fields of a PDF that already hold a signature, as rectangles
// the reader page marks as signed. Pure reading; any thread.
#include <nlohmann/json.hpp>

#include <string>

namespace SignedFields {

// One {"page", "x0", "y0", "x1", "y1"} per annotation whose field type
// (inherited through /Parent) is "Sig" and whose first /V on that chain is a
// dictionary, with a /Rect of four numbers: pages from 1, each page in its
// /Annots order, coordinates as stored (the smaller of each pair first). An
// empty list for a file that does not open, needs a password or has no pages.
nlohmann::json rects(const std::string &path);

} // namespace SignedFields
