// print_bench <in.pdf> <out.pdf>
//   Prints the document to a PDF file through the application's print
//   operation (GTK's printing, poppler's rendering for print, one page per A4
//   sheet) and prints the seconds that took, tab-separated: opening the
//   document, and the whole print. Needs a display (GTK starts).
#include "app/menus/printing/ui/QmrPrintOperation.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>

namespace {
double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: print_bench <in.pdf> <out.pdf>\n");
        return 2;
    }
    if (!gtk_init_check()) {
        std::fprintf(stderr, "print_bench: no display\n");
        return 2;
    }
    auto t0 = std::chrono::steady_clock::now();
    auto opened = platform::pdf::PdfDocument::open(argv[1]);
    if (opened.status != platform::pdf::OpenStatus::Ok) {
        std::fprintf(stderr, "print_bench: cannot open %s: %s\n", argv[1], opened.reason.c_str());
        return 1;
    }
    const double open = since(t0);
    if (!print_ui::exportToPdf(opened.document, argv[2])) {
        std::fprintf(stderr, "print_bench: the print failed\n");
        return 1;
    }
    std::printf("pages\t%d\topen\t%.3f\ttotal\t%.3f\n", opened.document->pageCount(), open,
                since(t0));
    return 0;
}
