// The visual page comparison over whole documents.
//
//   bench_compare A.pdf B.pdf          one JSON line per page: the answer the
//                                      compare page gets, without its pictures
//   bench_compare --write-corpus DIR   writes DIR/a.pdf and DIR/b.pdf: 50 pages
//                                      each, 10 of them changed in b.pdf
//
// run.sh does both and times the reference tools page by page on the same
// files.
#include "app/review/core/ReviewWC.h"
#include "platform/testing/PdfFixture.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace {

constexpr int kPages = 50;

void writeCorpus(const fs::path& dir) {
    fs::create_directories(dir);
    for (const bool changed : {false, true}) {
        auto f = qmtest::PdfFixture::pages(kPages);
        for (int i = 0; i < kPages; ++i) {
            auto& page = f.pageList()[i];
            page.bar = true;
            page.picture = i % 4 == 0;
            page.marker = "Clause " + std::to_string(i + 1) + ": the parties agree to the terms below";
            // Every fifth page reads differently in the newer version.
            if (changed && i % 5 == 2) page.marker = "Clause " + std::to_string(i + 1) + ": the parties AMEND the terms below";
        }
        f.write(dir / (changed ? "b.pdf" : "a.pdf"));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-corpus") == 0) {
        writeCorpus(argv[2]);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_compare A.pdf B.pdf | bench_compare --write-corpus DIR\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    long long pages = 0;
    for (long long index = 0;; ++index) {
        auto answer = ReviewWC::visualDiffPage(argv[1], argv[2], index);
        if (!answer) break;
        for (const char* key : {"a", "b", "overlay"}) answer->erase(key);
        std::cout << answer->dump() << '\n';
        ++pages;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "bench_compare: %lld pages in %.2f s, %.2f pages/s\n", pages, seconds,
                 seconds > 0 ? pages / seconds : 0.0);
    return pages > 0 ? 0 : 1;
}
