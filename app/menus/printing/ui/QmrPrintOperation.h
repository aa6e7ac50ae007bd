#pragma once
// The print operation every PDF printing path shares: GTK's print operation
// drawing one PDF page per sheet, as vectors (poppler's rendering for
// printing), where QmrPDFPrintView places it. Main thread.
#include "platform/pdfdoc/PdfDocument.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace print_ui {

// A new operation for the document (its own reference), or null for a
// document without pages or one poppler cannot read. The operation works on
// copies of `settings` and `setup` (the application's when null) and never
// changes them: full-page drawing in points, and margins matched to the
// paper's printable area.
GtkPrintOperation *qmrPrintOperation(const platform::pdf::PdfDocumentRef &doc,
                                     GtkPrintSettings *settings = nullptr,
                                     GtkPageSetup *setup = nullptr);

// Shows GTK's print dialog, modal on `parent`, and returns; the reader log
// gets a line when it opens and one when it closes.
void runPrintDialog(const platform::pdf::PdfDocumentRef &doc, GtkWindow *parent,
                    const std::optional<std::string> &title);

// Prints the document into a PDF file without a dialog (tests and the
// benchmark), on `setup`'s paper (A4 portrait when null). True when written.
bool exportToPdf(const platform::pdf::PdfDocumentRef &doc, const std::string &path,
                 GtkPageSetup *setup = nullptr);

// Installs the print runner of the review windows over runPrintDialog.
void installPrinting();

} // namespace print_ui
