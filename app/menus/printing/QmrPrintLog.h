#pragma once
// The reader-log lines of a print operation: one when the print dialog
// opens, one when it closes, each describing printer, paper, printable area,
// orientation, where page 1 goes and the layout settings chosen in the
// dialog. Main thread.
#include "app/menus/printing/QmrPDFPrintView.h"
#include "platform/pdfdoc/PdfDocument.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace QmrPrintLog {

// What the log reads of an operation's settings, as the toolkit holds them.
struct PrintInfo {
    std::string printer;
    std::optional<std::string> paperName;
    QmrPDFPrintView::Size paper;
    QmrPDFPrintView::Box imageable; // in paper coordinates, origin bottom left
    bool landscape = false;
    // The print settings as key and text, in any order.
    std::vector<std::pair<std::string, std::string>> settings;
};

// The parts joined with "; ": printer, paper, printable area, orientation,
// page 1's placement (only when `doc` has a first page) and the qualifying
// settings ("panel ..."; only when some qualify).
std::string layout(const PrintInfo &info, const platform::pdf::PdfDocument *doc);

std::string openedLine(const PrintInfo &info, const platform::pdf::PdfDocument &doc);
std::string closedLine(const PrintInfo &info, const platform::pdf::PdfDocument *doc, bool success);

// Write those lines to the reader log.
void opened(const PrintInfo &info, const platform::pdf::PdfDocument &doc);
void printOperationDidRun(const PrintInfo &info, const platform::pdf::PdfDocument *doc,
                          bool success);

} // namespace QmrPrintLog
