#pragma once
// Scanned pages for OCR tests: a copy of a document in which chosen pages are
// pictures of themselves, with no text left to extract.
#include <set>
#include <string>

namespace qmtest {

// The document's bytes with each listed page (0-based) rendered at `dpi`
// and replaced by a page of the same media box holding only that picture;
// a page's rotation is kept, its picture drawn in unrotated space. Other
// pages are copied as they are. Empty when the input does not open.
std::string scannedCopy(const std::string& pdfBytes, const std::set<int>& pages, double dpi = 200);

} // namespace qmtest
