// bench_bates [pages]
//   Generates a document of `pages` pages (default 1000) and times, best of
//   three, a Bates run over it (the stamped copy, manifest and load file)
//   beside the overlay pipeline: a label document of the same page count
//   written by our stamper over blank pages, then
//   `qpdf in.pdf --overlay labels.pdf -- out.pdf`. Prints seconds and pages
//   per second of each.
//
// bench_bates --stamp OUTDIR FILE...
//   Stamps the files into OUTDIR with the default settings and prints the
//   run's report object.
#include "app/library/bates/BatesStamper.h"
#include "platform/Process.h"
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/pdfdoc/PdfStamp.h"
#include "platform/testing/PdfFixture.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

nlohmann::json report(const BatesRunResult& r) {
    if (r.stampedCount == 0) return {{"error", r.error.value_or("Nothing could be stamped.")}};
    int skipped = 0, failed = 0;
    for (const auto& d : r.documents) {
        skipped += d.skipped ? 1 : 0;
        failed += d.error ? 1 : 0;
    }
    nlohmann::json out = {{"stamped", r.stampedCount}, {"pages", r.pageCount},       {"skipped", skipped},
                          {"failed", failed},          {"beginLabel", r.beginLabel}, {"endLabel", r.endLabel},
                          {"outputDir", r.outputDir},  {"manifest", r.manifestPath}, {"csv", r.csvPath}};
    if (r.recordError) out["recordError"] = *r.recordError;
    return out;
}

int stampCommand(int argc, char** argv) {
    std::vector<std::string> files(argv + 3, argv + argc);
    auto result = BatesStamper::stamp(files, argv[2], BatesConfig{});
    std::printf("%s\n", report(result).dump(2).c_str());
    return result.stampedCount > 0 ? 0 : 1;
}

// A production-like document: text, a drawn bar and a picture on every third page.
void writeDocument(const fs::path& path, int pages) {
    auto f = qmtest::PdfFixture::pages(pages);
    for (int i = 0; i < pages; ++i) {
        f.pageList()[i].bar = true;
        f.pageList()[i].picture = i % 3 == 0;
    }
    f.write(path);
}

// The peer pipeline's label document: blank pages carrying only the labels,
// written by our stamper.
void writeLabels(const fs::path& blank, const fs::path& labels, int pages) {
    auto doc = platform::pdf::PdfDocument::createEmpty();
    for (int i = 0; i < pages; ++i) doc->insertBlankPage(i, {0, 0, 612, 792});
    doc->write(blank, platform::pdf::PdfDocument::WriteMode::Replace);
    BatesConfig config;
    int fd = ::open(labels.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto outcome = platform::pdf::stampPdf(
        blank, fd, [&](int i) { return config.label(i + 1); }, {});
    ::close(fd);
    if (!outcome.ok()) {
        std::fprintf(stderr, "label document failed: %s\n", outcome.reason.c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--stamp") == 0) {
        if (argc < 4) {
            std::fprintf(stderr, "usage: bench_bates --stamp OUTDIR FILE...\n");
            return 2;
        }
        return stampCommand(argc, argv);
    }
    int pages = argc >= 2 ? std::atoi(argv[1]) : 1000;
    if (pages < 1) pages = 1000;
    auto work = fs::temp_directory_path() / ("qm-bench-bates-" + std::to_string(::getpid()));
    fs::create_directories(work);
    auto in = work / "in.pdf";
    writeDocument(in, pages);
    std::printf("document: %d pages, %.1f MB\n", pages, fs::file_size(in) / 1e6);

    double ours = 1e9, labels = 1e9, overlay = 1e9, pipeline = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto out = work / ("run" + std::to_string(round));
        auto t0 = std::chrono::steady_clock::now();
        auto result = BatesStamper::stamp({in.string()}, out.string(), BatesConfig{});
        double t = since(t0);
        if (result.pageCount != pages) {
            std::fprintf(stderr, "stamp failed: %s\n", result.error.value_or("?").c_str());
            return 1;
        }
        ours = std::min(ours, t);

        auto t1 = std::chrono::steady_clock::now();
        writeLabels(work / "blank.pdf", work / "labels.pdf", pages);
        double l = since(t1);
        auto t2 = std::chrono::steady_clock::now();
        auto run = platform::Process::run({{"qpdf", in.string(), "--overlay", (work / "labels.pdf").string(), "--",
                                            (work / "overlaid.pdf").string()}});
        double o = since(t2);
        if (!run.succeeded()) {
            std::fprintf(stderr, "qpdf --overlay failed: %s\n", run.err.c_str());
            return 1;
        }
        labels = std::min(labels, l);
        overlay = std::min(overlay, o);
        pipeline = std::min(pipeline, l + o);
    }
    std::printf("ours (stamped copy, manifest, load file): %.3f s, %.0f pages/s\n", ours, pages / ours);
    std::printf("label document (our writer):              %.3f s, %.0f pages/s\n", labels, pages / labels);
    std::printf("qpdf --overlay:                           %.3f s, %.0f pages/s\n", overlay, pages / overlay);
    std::printf("overlay pipeline (labels + overlay):      %.3f s, %.0f pages/s\n", pipeline, pages / pipeline);
    std::printf("ratio ours / overlay: %.2f; ours / pipeline: %.2f\n", ours / overlay, ours / pipeline);
    fs::remove_all(work);
    return 0;
}
