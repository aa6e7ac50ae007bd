// Page-one render and a 200-page merge through the PDF layer.
//
//   bench_pdfdoc --write-corpus DIR   writes DIR/a.pdf and DIR/b.pdf (100 pages each)
//   QM_BENCH_CORPUS=DIR bench_pdfdoc  runs the benchmarks on them
//
// run.sh does both and times the reference tools on the same files.
#include "app/pagecommands/PageTools.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/PdfFixture.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;
using platform::pdf::PdfDocument;

namespace {

// The variable wins whenever it is set, even to an empty string, which makes the files relative to
// the current folder. Unset, a fixed folder under the system's temporary one is used, so later
// runs find the same files.
fs::path corpus() {
    const char* dir = std::getenv("QM_BENCH_CORPUS");
    return dir ? fs::path(dir) : fs::temp_directory_path() / "qm-bench-pdfdoc";
}

void writeCorpus(const fs::path& dir) {
    fs::create_directories(dir);
    for (const char* name : {"a.pdf", "b.pdf"}) {
        auto f = qmtest::PdfFixture::pages(100);
        for (int i = 0; i < 100; ++i) {
            // Pages 0, 3, 6 up to 99 get a picture, 34 in all. Page 0 is among them, so both
            // page-one cases draw a picture.
            f.pageList()[i].picture = i % 3 == 0;
            f.pageList()[i].bar = true;
        }
        // Each page links to the next one. The loop stops at 99 because the last page, index 99,
        // has no successor.
        for (int i = 0; i < 99; ++i) f.link({i, 72, 72, 200, 100, qmtest::toPage(i + 1)});
        for (int i = 0; i < 100; i += 10) f.outline({"Section " + std::to_string(i), qmtest::toPage(i), true, {}});
        f.write(dir / name);
    }
}

void PageOneRender(benchmark::State& state) {
    const std::string path = (corpus() / "a.pdf").string();
    for (auto _ : state) {
        // Opened afresh in each iteration, so the time covers opening and reading the file as well
        // as the render, not the render alone.
        auto doc = PdfDocument::open(path).document;
        auto bitmap = doc->render(0, {1.0}); // 72 dpi
        benchmark::DoNotOptimize(bitmap);
        if (!bitmap) state.SkipWithError("render failed");
    }
}
BENCHMARK(PageOneRender)->Unit(benchmark::kMillisecond);

void PageOneCoverJpeg(benchmark::State& state) {
    const std::string path = (corpus() / "a.pdf").string();
    for (auto _ : state) {
        auto doc = PdfDocument::open(path).document;
        // Scale 1.0 is 72 dpi, one pixel a point, so this scale makes a page 612 points wide come
        // out 240 pixels wide.
        auto bitmap = doc->render(0, {240.0 / 612.0});
        auto jpeg = platform::image::encodeJPEG(*bitmap, 72);
        benchmark::DoNotOptimize(jpeg);
    }
}
BENCHMARK(PageOneCoverJpeg)->Unit(benchmark::kMillisecond);

void Merge200Pages(benchmark::State& state) {
    const std::string a = (corpus() / "a.pdf").string();
    const std::string b = (corpus() / "b.pdf").string();
    for (auto _ : state) {
        auto da = PdfDocument::open(a).document;
        auto db = PdfDocument::open(b).document;
        // merge gets bare pointers while da and db keep ownership, so both must stay alive until
        // the merge is done with them.
        auto merged = PageTools::merge({da.get(), db.get()});
        auto bytes = merged ? merged->bytes() : std::nullopt;
        benchmark::DoNotOptimize(bytes);
        // bytes is empty when merged is null, so the left test shields the pageCount call. 200 is
        // the 100 pages of each input.
        if (!bytes || merged->pageCount() != 200) state.SkipWithError("merge failed");
    }
}
BENCHMARK(Merge200Pages)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-corpus") == 0) {
        writeCorpus(argv[2]);
        return 0;
    }
    // An existing a.pdf means the corpus is reused as it stands, so a change to writeCorpus shows
    // in the figures only once the files are written again.
    if (!fs::exists(corpus() / "a.pdf")) writeCorpus(corpus());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
