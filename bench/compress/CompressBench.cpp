// Output size and time of every compression preset on three generated
// documents, with the same files run through the external tools beside them:
// a PDF rewriter ("qpdf", Flate recompression and object streams) and a
// PostScript interpreter's PDF writer ("gs", its ebook and screen settings).
// Counters: in_bytes, out_bytes and ratio (out / in) per document.
#include "app/pdf/PDFCompress.h"
#include "app/pdf/tests/CompressFixtures.h"
#include "platform/Process.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

// Pages each drawing one picture full size, plus text content streams.
std::string corpus(const std::string& kind) {
    PdfBytes d("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    const int pages = kind == "text" ? 40 : 4;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(10 + 3 * i) + " 0 R ";
    d.add(1, "<</Type /Catalog /Pages 2 0 R>>");
    d.add(2, "<</Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + ">>");
    d.add(3, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>");
    d.add(4, "<</Title (Generated corpus) /Producer (bench)>>");
    for (int i = 0; i < pages; ++i) {
        int64_t page = 10 + 3 * i, content = page + 1, image = page + 2;
        std::string drawing;
        if (kind == "text") {
            drawing = "BT /F1 10 Tf 50 740 Td 12 TL\n";
            for (int line = 0; line < 55; ++line)
                drawing += "(Line " + std::to_string(line) + " of page " + std::to_string(i) +
                           ": the quick brown fox jumps over the lazy dog, again and again.) '\n";
            drawing += "ET";
        } else {
            drawing = "q 612 0 0 792 0 0 cm /Im0 Do Q";
        }
        d.add(page, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                        std::to_string(content) + " 0 R /Resources <</Font <</F1 3 0 R>> /XObject <</Im0 " +
                        std::to_string(image) + " 0 R>>>>>>");
        d.addStream(content, "", drawing);
        if (kind == "photos") {
            // 300 dpi colour photographs.
            std::string px = cfix::photo(2550, 3300, 3, uint32_t(i + 1));
            d.addStream(image, "/Type /XObject /Subtype /Image /Width 2550 /Height 3300 /ColorSpace /DeviceRGB "
                               "/BitsPerComponent 8 /Filter /FlateDecode",
                        *Flate::deflate(px));
        } else if (kind == "scans") {
            // 300 dpi gray scans.
            std::string px = cfix::photo(2550, 3300, 1, uint32_t(i + 1));
            d.addStream(image, "/Type /XObject /Subtype /Image /Width 2550 /Height 3300 /ColorSpace /DeviceGray "
                               "/BitsPerComponent 8 /Filter /FlateDecode",
                        *Flate::deflate(px));
        } else {
            d.add(image, "null");
        }
    }
    return d.finish(d.table("/Size " + std::to_string(10 + 3 * pages) + " /Root 1 0 R /Info 4 0 R"));
}

const std::map<std::string, std::string>& documents() {
    static const auto docs = [] {
        std::map<std::string, std::string> m;
        for (const char* k : {"photos", "scans", "text"}) m[k] = corpus(k);
        return m;
    }();
    return docs;
}

// The corpus written once to a private folder for the external tools.
std::filesystem::path onDisk(const std::string& kind) {
    static const std::filesystem::path dir = [] {
        auto p = std::filesystem::temp_directory_path() / ("qm-bench-compress-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    auto path = dir / (kind + ".pdf");
    if (!std::filesystem::exists(path)) std::ofstream(path, std::ios::binary) << documents().at(kind);
    return path;
}

void counters(benchmark::State& state, size_t in, size_t out) {
    state.counters["in_bytes"] = double(in);
    state.counters["out_bytes"] = double(out);
    state.counters["ratio"] = double(out) / double(in);
}

const char* kinds[] = {"photos", "scans", "text"};
const std::pair<const char*, const PDFCompressOptions*> presets[] = {
    {"lossless", &PDFCompressOptions::lossless}, {"highQuality", &PDFCompressOptions::highQuality},
    {"balanced", &PDFCompressOptions::balanced}, {"small", &PDFCompressOptions::small},
    {"smallest", &PDFCompressOptions::smallest}};

void BM_Preset(benchmark::State& state, std::string kind, const PDFCompressOptions* options) {
    const std::string& in = documents().at(kind);
    size_t out = 0;
    for (auto _ : state) out = PDFCompress::compress(in, *options).data.size();
    counters(state, in.size(), out);
}

void BM_Tool(benchmark::State& state, std::string kind, std::string label, std::vector<std::string> argv) {
    if (platform::Process::which(argv[0]).empty()) {
        state.SkipWithError((argv[0] + " is not installed").c_str());
        for (auto _ : state) {}
        return;
    }
    auto in = onDisk(kind);
    auto out = in.parent_path() / (kind + "-" + label + ".pdf");
    std::filesystem::remove(out);
    for (auto& a : argv) {
        if (a == "IN") a = in.string();
        else if (a == "OUT") a = out.string();
        else if (a == "-oOUT") a = "-o" + out.string();
    }
    for (auto _ : state) {
        auto r = platform::Process::run({argv});
        if (!r.exitedNormally() || !std::filesystem::exists(out)) {
            state.SkipWithError(("tool failed: " + r.err).c_str());
            break;
        }
    }
    if (std::filesystem::exists(out)) counters(state, documents().at(kind).size(), std::filesystem::file_size(out));
}

[[maybe_unused]] const bool registered = [] {
    for (const char* kind : kinds) {
        for (auto [name, options] : presets)
            benchmark::RegisterBenchmark(("compress/" + std::string(kind) + "/" + name).c_str(), BM_Preset,
                                         std::string(kind), options)
                ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
        benchmark::RegisterBenchmark(("qpdf/" + std::string(kind)).c_str(), BM_Tool, std::string(kind), std::string("qpdf"),
                                     std::vector<std::string>{"qpdf", "--recompress-flate",
                                                              "--object-streams=generate", "IN", "OUT"})
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        for (const char* setting : {"/ebook", "/screen"})
            benchmark::RegisterBenchmark(("gs" + std::string(setting) + "/" + kind).c_str(), BM_Tool,
                                         std::string(kind), std::string("gs-") + (setting + 1),
                                         std::vector<std::string>{"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER",
                                                                  "-sDEVICE=pdfwrite",
                                                                  std::string("-dPDFSETTINGS=") + setting,
                                                                  "-oOUT", "IN"})
                ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
