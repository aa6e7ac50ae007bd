#pragma once
// Files of several kinds printed as one job: the pages of the PDFs and the
// images, in the order given, gathered into one document. Any thread.
#include "platform/pdfdoc/PdfDocument.h"

#include <string>
#include <vector>

struct QmrPrintJob {
    platform::pdf::PdfDocumentRef doc;
    std::vector<std::string> printed; // names (last path components) of the files in doc
    std::vector<std::string> other;   // names of the files that could not be included
};

// A PDF is included when it opens without a password and has pages; any
// other file when it decodes as an image (one page, a point per pixel).
// Word-processing, text and other files go to `other`.
QmrPrintJob qmrPrintJob(const std::vector<std::string> &paths);
