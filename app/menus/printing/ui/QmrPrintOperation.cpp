/*
 * Turns one PDF into a GTK print operation that draws a page on each sheet through poppler, and
 * runs it either from the print dialog or as an export to a PDF file. qmrPrintOperation opens the
 * document, attaches it to the operation and connects drawPage, which GTK calls back for each
 * sheet; the signal handlers find the document again through dataOf. sheetOf gives the drawing and
 * the log the same view of the paper. The settings of the last applied dialog are kept for the
 * next one, and installPrinting connects the dialog to PrintRunner.
 */
#include "app/menus/printing/ui/QmrPrintOperation.h"

#include "app/menus/printing/PrintRunner.h"
#include "app/menus/printing/QmrPDFPrintView.h"
#include "app/menus/printing/QmrPrintLog.h"
#include "app/review/core/ReviewWC.h"

#include <poppler.h>

#include <cmath>

namespace print_ui {
namespace {

using QmrPDFPrintView::Box;
using QmrPDFPrintView::Size;

// What one operation keeps alive until it is finalized.
struct OperationData {
    platform::pdf::PdfDocumentRef doc;
    // Owned reference. It is null when poppler could not open the bytes, so the destructor tests
    // it before releasing.
    PopplerDocument *poppler = nullptr;
    ~OperationData() {
        if (poppler)
            g_object_unref(poppler);
    }
};

const char *const kDataKey = "qmr-print-data";

// Gives null when nothing is attached under the key, and the callers check for that. The operation
// keeps ownership, so the pointer must not be deleted or kept beyond it.
OperationData *dataOf(GtkPrintOperation *op) {
    return static_cast<OperationData *>(g_object_get_data(G_OBJECT(op), kDataKey));
}

// The paper in the setup's orientation and its printable area, bottom-left origin.
std::pair<Size, Box> sheetOf(GtkPageSetup *setup) {
    Size paper{gtk_page_setup_get_paper_width(setup, GTK_UNIT_POINTS),
               gtk_page_setup_get_paper_height(setup, GTK_UNIT_POINTS)};
    const double left = gtk_page_setup_get_left_margin(setup, GTK_UNIT_POINTS);
    const double right = gtk_page_setup_get_right_margin(setup, GTK_UNIT_POINTS);
    const double top = gtk_page_setup_get_top_margin(setup, GTK_UNIT_POINTS);
    const double bottom = gtk_page_setup_get_bottom_margin(setup, GTK_UNIT_POINTS);
    // The box starts at the left and bottom margins and loses both margins in each direction. A
    // 595 by 842 sheet with margins of 18, and 36 at the bottom, gives x 18, y 36, width 559 and
    // height 788.
    Box printable{left, bottom, paper.width - left - right, paper.height - top - bottom};
    // Written as a negated comparison so that NaN is caught as well as zero and negative sizes.
    // The default sheet then counts as printable up to its edges.
    if (!(paper.width > 0) || !(paper.height > 0)) {
        Size fallback = QmrPDFPrintView::sheetSize({});
        return {fallback, Box{0, 0, fallback.width, fallback.height}};
    }
    return {paper, printable};
}

// The paper's own printable area (its default margins) becomes the setup's margins.
void matchMargins(GtkPageSetup *setup) {
    // The paper size belongs to the setup and is not freed here. Its width and height are those of
    // the paper itself and do not follow the setup's orientation.
    GtkPaperSize *size = gtk_page_setup_get_paper_size(setup);
    Size paper{gtk_paper_size_get_width(size, GTK_UNIT_POINTS),
               gtk_paper_size_get_height(size, GTK_UNIT_POINTS)};
    const double left = gtk_paper_size_get_default_left_margin(size, GTK_UNIT_POINTS);
    const double right = gtk_paper_size_get_default_right_margin(size, GTK_UNIT_POINTS);
    const double top = gtk_paper_size_get_default_top_margin(size, GTK_UNIT_POINTS);
    const double bottom = gtk_paper_size_get_default_bottom_margin(size, GTK_UNIT_POINTS);
    Box imageable{left, bottom, paper.width - left - right, paper.height - top - bottom};
    // Without a result the setup keeps the margins it already had.
    if (auto m = QmrPDFPrintView::matchMargins(paper, imageable)) {
        gtk_page_setup_set_left_margin(setup, m->left, GTK_UNIT_POINTS);
        gtk_page_setup_set_right_margin(setup, m->right, GTK_UNIT_POINTS);
        gtk_page_setup_set_top_margin(setup, m->top, GTK_UNIT_POINTS);
        gtk_page_setup_set_bottom_margin(setup, m->bottom, GTK_UNIT_POINTS);
    }
}

// Handles "draw-page" for one sheet; pageNumber counts from zero and is used directly as the PDF's
// page index. An early return leaves that sheet without drawing.
void drawPage(GtkPrintOperation *op, GtkPrintContext *context, int pageNumber, gpointer) {
    OperationData *data = dataOf(op);
    if (!data || !data->poppler)
        return;
    PopplerPage *page = poppler_document_get_page(data->poppler, pageNumber);
    if (!page)
        return;
    // The context's setup is the one in force for this sheet, so paper chosen in the dialog counts
    // here, not only the default given to the operation.
    GtkPageSetup *setup = gtk_print_context_get_page_setup(context);
    auto [paper, printable] = sheetOf(setup);
    platform::pdf::Rect crop{0, 0, 0, 0};
    if (auto box = data->doc->box(pageNumber))
        crop = *box;
    const int rotation = data->doc->rotation(pageNumber);
    const auto place = QmrPDFPrintView::placement(crop, rotation, paper, printable);
    const Size shown = QmrPDFPrintView::displayedSize(crop, rotation);

    // The context is the whole paper in points with y growing downwards.
    cairo_t *cr = gtk_print_context_get_cairo_context(context);
    cairo_save(cr);
    // Cairo applies these steps to the drawing in reverse order: the page's centre moves to the
    // origin, is scaled, turned, and then moved to the centre of its place on the sheet.
    // Subtracting from the paper height converts the bottom-left origin. For an 842 by 595 page
    // turned at scale 1 and centred on 595 by 842 paper, the page's top left corner goes to (-421,
    // -297.5), turns to (297.5, -421) and lands at (595, 0), the sheet's top right.
    cairo_translate(cr, place.rect.midX(), paper.height - place.rect.midY());
    if (place.turn)
        cairo_rotate(cr, M_PI / 2); // a quarter turn clockwise on the sheet
    cairo_scale(cr, place.scale, place.scale);
    cairo_translate(cr, -shown.width / 2, -shown.height / 2);
    // The clip is set after the transforms, so it is in page units and cuts off whatever lies
    // outside the displayed page. The restore below removes it again.
    cairo_rectangle(cr, 0, 0, shown.width, shown.height);
    cairo_clip(cr);
    poppler_page_render_for_printing(page, cr); // the page applies its own rotation
    cairo_restore(cr);
    g_object_unref(page);
}

// Reads what the operation holds at the moment of the call. runPrintDialog calls it once before
// the dialog and once when the run is done, so the two log entries can differ.
QmrPrintLog::PrintInfo infoOf(GtkPrintOperation *op) {
    QmrPrintLog::PrintInfo info;
    GtkPrintSettings *settings = gtk_print_operation_get_print_settings(op);
    GtkPageSetup *setup = gtk_print_operation_get_default_page_setup(op);
    if (settings) {
        const char *printer = gtk_print_settings_get_printer(settings);
        // GTK gives null when no printer is set, and a std::string must not be built from null.
        info.printer = printer ? printer : "";
        // The lambda captures nothing so that it can become a C function pointer; info travels
        // through the user data argument instead.
        gtk_print_settings_foreach(
            settings,
            +[](const char *key, const char *value, gpointer out) {
                static_cast<QmrPrintLog::PrintInfo *>(out)->settings.emplace_back(key, value ? value
                                                                                             : "");
            },
            &info);
    }
    if (setup) {
        auto [paper, printable] = sheetOf(setup);
        info.paper = paper;
        info.imageable = printable;
        const char *name = gtk_paper_size_get_name(gtk_page_setup_get_paper_size(setup));
        if (name && *name)
            info.paperName = name;
        GtkPageOrientation o = gtk_page_setup_get_orientation(setup);
        info.landscape =
            o == GTK_PAGE_ORIENTATION_LANDSCAPE || o == GTK_PAGE_ORIENTATION_REVERSE_LANDSCAPE;
    }
    return info;
}

} // namespace

// The caller owns the returned reference. The document must open in poppler before an operation is
// made, so a failure has no half-built operation to release.
GtkPrintOperation *qmrPrintOperation(const platform::pdf::PdfDocumentRef &doc,
                                     GtkPrintSettings *settings, GtkPageSetup *setup) {
    if (!doc || doc->pageCount() < 1)
        return nullptr;
    auto bytes = doc->bytes();
    if (!bytes)
        return nullptr;
    auto *data = new OperationData{doc, nullptr};
    // g_bytes_new copies the buffer, so poppler does not depend on the lifetime of `bytes`.
    // Poppler holds its own reference to the copy, which is why ours can go right after.
    GBytes *gbytes = g_bytes_new(bytes->data(), bytes->size());
    // No password is passed, so a file that needs one to open ends in the null return below.
    data->poppler = poppler_document_new_from_bytes(gbytes, nullptr, nullptr);
    g_bytes_unref(gbytes);
    if (!data->poppler) {
        delete data;
        return nullptr;
    }
    GtkPrintOperation *op = gtk_print_operation_new();
    // From here the operation owns the data and deletes it when it is finalized. Before this point
    // a failing path has to delete it itself.
    g_object_set_data_full(
        G_OBJECT(op), kDataKey, data, +[](gpointer p) { delete static_cast<OperationData *>(p); });
    GtkPrintSettings *ownSettings =
        settings ? gtk_print_settings_copy(settings) : gtk_print_settings_new();
    gtk_print_operation_set_print_settings(op, ownSettings);
    // The operation took its own reference when the settings were set, so this drops only ours;
    // the same holds for the setup below.
    g_object_unref(ownSettings);
    GtkPageSetup *ownSetup = setup ? gtk_page_setup_copy(setup) : gtk_page_setup_new();
    matchMargins(ownSetup);
    gtk_print_operation_set_default_page_setup(op, ownSetup);
    g_object_unref(ownSetup);
    // drawPage depends on this line and the next: full page puts the origin at the paper's corner
    // instead of the margins' corner, and the unit makes one step a point.
    gtk_print_operation_set_use_full_page(op, TRUE);
    gtk_print_operation_set_unit(op, GTK_UNIT_POINTS);
    // With the count fixed here no pagination step is needed; GTK asks for pages 0 to n - 1.
    gtk_print_operation_set_n_pages(op, doc->pageCount());
    g_signal_connect(op, "draw-page", G_CALLBACK(drawPage), nullptr);
    return op;
}

void runPrintDialog(const platform::pdf::PdfDocumentRef &doc, GtkWindow *parent,
                    const std::optional<std::string> &title) {
    // Null until a first print is applied. Being static, it can be used in the "done" handler
    // without a capture.
    static GtkPrintSettings *lastSettings = nullptr; // the dialog's choices, for the next print
    GtkPrintOperation *op = qmrPrintOperation(doc, lastSettings);
    if (!op)
        return;
    if (title)
        gtk_print_operation_set_job_name(op, title->c_str());
    // The run may return while printing still goes on, so the operation is released in the "done"
    // handler and not at the end of this function.
    gtk_print_operation_set_allow_async(op, TRUE);
    QmrPrintLog::opened(infoOf(op), *doc);
    g_signal_connect(
        op, "done",
        G_CALLBACK(+[](GtkPrintOperation *op, GtkPrintOperationResult result, gpointer) {
            // A cancelled or failed run leaves the remembered settings as they were. The operation
            // works on its own copy, so the old ones can be released before the new ones are
            // copied.
            if (result == GTK_PRINT_OPERATION_RESULT_APPLY) {
                if (lastSettings)
                    g_object_unref(lastSettings);
                lastSettings = gtk_print_settings_copy(gtk_print_operation_get_print_settings(op));
            }
            OperationData *data = dataOf(op);
            QmrPrintLog::printOperationDidRun(infoOf(op), data ? data->doc.get() : nullptr,
                                              result == GTK_PRINT_OPERATION_RESULT_APPLY);
            // Drops the reference qmrPrintOperation returned. It comes last because finalizing the
            // operation deletes the data that the log call above still reads.
            g_object_unref(op);
        }),
        nullptr);
    GtkPrintOperationResult result =
        gtk_print_operation_run(op, GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, parent, nullptr);
    (void)result; // "done" reports every outcome, the immediate ones too
}

bool exportToPdf(const platform::pdf::PdfDocumentRef &doc, const std::string &path,
                 GtkPageSetup *setup) {
    // Set only when the setup is made here, so that a caller's setup is never released below.
    GtkPageSetup *a4 = nullptr;
    if (!setup) {
        a4 = gtk_page_setup_new();
        GtkPaperSize *paper = gtk_paper_size_new(GTK_PAPER_NAME_A4);
        gtk_page_setup_set_paper_size_and_default_margins(a4, paper);
        gtk_paper_size_free(paper);
        setup = a4;
    }
    GtkPrintOperation *op = qmrPrintOperation(doc, nullptr, setup);
    // The operation has its own copy of the setup, so this one goes whether or not an operation
    // was made.
    if (a4)
        g_object_unref(a4);
    if (!op)
        return false;
    gtk_print_operation_set_export_filename(op, path.c_str());
    GError *error = nullptr;
    // Async running is not allowed on this operation, so the call returns when the export has
    // ended, and the result and the release below can follow directly.
    GtkPrintOperationResult result =
        gtk_print_operation_run(op, GTK_PRINT_OPERATION_ACTION_EXPORT, nullptr, &error);
    if (error)
        g_error_free(error);
    g_object_unref(op);
    return result == GTK_PRINT_OPERATION_RESULT_APPLY;
}

void installPrinting() {
    PrintRunner::Hooks hooks;
    hooks.run = [](ReviewWC &window, platform::pdf::PdfDocumentRef doc,
                   const std::optional<std::string> &title) {
        // A review window without a platform window gives the dialog no parent.
        GtkWindow *parent = window.window()
                                ? reinterpret_cast<GtkWindow *>(window.window()->hostWindow())
                                : nullptr;
        runPrintDialog(doc, parent, title);
    };
    hooks.beep = [] {
        if (GdkDisplay *display = gdk_display_get_default())
            gdk_display_beep(display);
    };
    PrintRunner::set(std::move(hooks));
}

} // namespace print_ui
