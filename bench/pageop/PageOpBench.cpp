// pageop_bench rotate <file.pdf> [page]
//   Rotates one page (1-based, default 1) a quarter turn in place the way the
//   review window does: open the file, the page edit, the atomic replace.
//   Prints the seconds each step took, tab-separated, to standard output, and
//   then, apart from the timed path, how long one serialisation of the
//   document into memory takes (the timed path makes none: the edit works on
//   the fresh read itself and the replace writes straight into its file).
#include "app/review/core/ReviewWC.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || std::strcmp(argv[1], "rotate") != 0) {
        std::fprintf(stderr, "usage: pageop_bench rotate <file.pdf> [page]\n");
        return 2;
    }
    const std::string path = argv[2];
    const int page = argc >= 4 ? std::atoi(argv[3]) : 1;
    auto t0 = std::chrono::steady_clock::now();
    auto opened = platform::pdf::PdfDocument::open(path);
    if (opened.status != platform::pdf::OpenStatus::Ok) {
        std::fprintf(stderr, "pageop_bench: cannot open %s: %s\n", path.c_str(),
                     opened.reason.c_str());
        return 1;
    }
    const double open = since(t0);
    auto t1 = std::chrono::steady_clock::now();
    auto rotated = ReviewWC::pgRotate(std::move(opened.document), {page - 1}, 90);
    const double edit = since(t1);
    if (rotated->pageCount() < 1) {
        std::fprintf(stderr, "pageop_bench: the rotation was refused\n");
        return 1;
    }
    auto t2 = std::chrono::steady_clock::now();
    const bool written = ReviewWC::atomicWrite(*rotated, path);
    const double write = since(t2);
    if (!written) {
        std::fprintf(stderr, "pageop_bench: the file could not be replaced\n");
        return 1;
    }
    const double total = since(t0);
    auto t3 = std::chrono::steady_clock::now();
    const bool serialised = rotated->bytes().has_value();
    const double serialise = since(t3);
    std::printf("open\t%.3f\tedit\t%.3f\twrite\t%.3f\ttotal\t%.3f\tserialise\t%.3f\n", open, edit,
                write, total, serialised ? serialise : -1.0);
    return 0;
}
