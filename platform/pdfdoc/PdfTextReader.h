#pragma once
// Page text of a PDF straight from poppler, for readers that want the text and
// nothing else (the search index): no qpdf open, no repair pass, no page tree
// of our own. The text of a page is the very text PdfDocument::text gives for
// a document opened from the same bytes.
//
// One reader is used by one thread at a time. Several readers over the same
// bytes may run on different threads at once (each parses the file for
// itself), which is how a long document is read by many threads.
#include <memory>
#include <string>

namespace poppler {
class document;
}

namespace platform::pdf {

class PdfTextReader {
public:
    // Reads `bytes` (kept alive by the reader). Nothing when poppler cannot
    // read them, or when they need a password: a document with only an owner
    // password opens.
    static std::unique_ptr<PdfTextReader> open(std::shared_ptr<const std::string> bytes);
    ~PdfTextReader();
    PdfTextReader(const PdfTextReader &) = delete;
    PdfTextReader &operator=(const PdfTextReader &) = delete;

    int pageCount() const;
    // Text in reading order, UTF-8 ("" for a page without text or out of range).
    std::string text(int page) const;

private:
    PdfTextReader(std::shared_ptr<const std::string> bytes,
                  std::unique_ptr<poppler::document> document);
    std::shared_ptr<const std::string> bytes_;
    std::unique_ptr<poppler::document> document_;
};

} // namespace platform::pdf
