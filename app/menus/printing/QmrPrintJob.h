#pragma once
// Files of several kinds printed as one job: the pages of the PDFs, the
// images and the office documents (through their converted PDFs), in the
// order given, gathered into one document. Any thread.
#include "platform/pdfdoc/PdfDocument.h"

#include <string>
#include <vector>

struct QmrPrintJob {
    platform::pdf::PdfDocumentRef doc;
    std::vector<std::string> printed;      // names (last path components) of the files in doc
    std::vector<std::string> other;        // names of the files that could not be included
    std::vector<std::string> notConverted; // names of the office documents that gave no PDF
};

// One file of a job: what is read and the name the person chose it by. An
// office document is read from the PDF its conversion made (`converted`);
// one whose conversion made nothing has an empty `file`.
struct QmrPrintSource {
    std::string file;
    std::string name;
    bool converted = false;
};

// A PDF is included when it opens without a password and has pages; any
// other file when it decodes as an image (one page, a point per pixel).
// Word-processing, text and other files go to `other`; a converted source
// that gives no pages goes to `notConverted`.
QmrPrintJob qmrPrintJob(const std::vector<QmrPrintSource> &sources);
// Each path read as it is, under its own name.
QmrPrintJob qmrPrintJob(const std::vector<std::string> &paths);
