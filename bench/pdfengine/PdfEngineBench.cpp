// Benchmarks of the PDF engine, and three command modes for run.sh:
//   pdfengine_bench generate <out.pdf> [pages] [image bytes per page]
//                                                 writes the large test document
//   pdfengine_bench walk <file>...                opens each file and reads every object
//   pdfengine_bench [benchmark flags]             the Google Benchmark cases
#include "app/pdf/Flate.h"
#include "app/pdf/PDFRaw.h"
#include "app/pdf/PParser.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

namespace {

// A document of `pages` pages, each with a Flate content stream of text and
// a JPEG-sized image (opaque DCT data), fonts shared, a classic table. About
// 50 KB per page with the default image size.
std::string generate(int pages, size_t imageBytes = 46'000) {
    // The fixed seed gives the same words and image bytes for the same arguments, which keeps runs
    // comparable.
    std::mt19937 rng(42);
    // The comment line of bytes above 127 is the PDF convention that tells tools to treat the file
    // as binary.
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::map<int64_t, int64_t> offsets;
    auto add = [&](int64_t num, const std::string& body) {
        // The offset is taken before anything is appended, so it points at the object's number, as
        // the cross-reference table needs. Append objects only through add, or they will be
        // missing from the table.
        offsets[num] = int64_t(out.size());
        out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    // Length counts data alone; the line break before endstream is not part of it.
    auto addStream = [&](int64_t num, const std::string& dict, const std::string& data) {
        add(num, "<<" + dict + " /Length " + std::to_string(data.size()) + ">>\nstream\n" + data +
                     "\nendstream");
    };
    // Objects 1 to 4 are shared and 5 to 9 stay unused. From 10 on each page takes three numbers:
    // page, content, image. The third page (i = 2) has 16, 17 and 18. The Kids list uses the same
    // formula, so the two must change together.
    const int64_t firstPage = 10;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(firstPage + 3 * i) + " 0 R ";
    add(1, "<</Type /Catalog /Pages 2 0 R>>");
    add(2, "<</Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "]>>");
    add(3, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>");
    add(4, "<</Producer (pdfengine bench) /Title (Large document)>>");
    const char* words[] = {"review", "document", "page", "clause", "party", "agreement", "term",
                           "notice", "section", "schedule"};
    for (int i = 0; i < pages; ++i) {
        int64_t page = firstPage + 3 * i, content = page + 1, image = page + 2;
        add(page, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                      std::to_string(content) + " 0 R /Resources <</Font <</F1 3 0 R>> "
                      "/XObject <</Im0 " + std::to_string(image) + " 0 R>>>>>>");
        std::ostringstream text;
        text << "q 200 0 0 150 72 600 cm /Im0 Do Q\nBT /F1 10 Tf 72 560 Td 12 TL\n";
        for (int line = 0; line < 45; ++line) {
            text << "(";
            for (int w = 0; w < 10; ++w) text << words[rng() % 10] << ' ';
            text << "page " << i + 1 << " line " << line << ") Tj T*\n";
        }
        text << "ET\n";
        addStream(content, "/Filter /FlateDecode", *Flate::deflate(text.str()));
        std::string jpeg(imageBytes, '\0');
        // Keeps the low byte of each random number. The result is no real JPEG; it only gives the
        // stream its size, and random bytes hardly compress.
        for (char& c : jpeg) c = char(rng());
        addStream(image, "/Type /XObject /Subtype /Image /Width 400 /Height 300 /ColorSpace "
                         "/DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", jpeg);
    }
    // One more than the highest object number, since entry 0 counts too. For 1000 pages the last
    // image is 10 + 3 * 999 + 2 = 3009, so size is 3010.
    int64_t size = offsets.rbegin()->first + 1;
    // Taken before the keyword is appended, so startxref leads exactly to it.
    int64_t xref = int64_t(out.size());
    out += "xref\n0 " + std::to_string(size) + "\n";
    char line[32];
    for (int64_t n = 0; n < size; ++n) {
        auto it = offsets.find(n);
        // Each entry must be exactly 20 bytes, with the space before the line break included,
        // because readers find entry n by multiplication. Numbers without an object, here 0 and 5
        // to 9, are written as free, and entry 0 carries generation 65535.
        if (it == offsets.end()) std::snprintf(line, sizeof line, "%010d %05d f \n", 0, n ? 0 : 65535);
        else std::snprintf(line, sizeof line, "%010lld 00000 n \n", (long long)it->second);
        out += line;
    }
    out += "trailer\n<</Size " + std::to_string(size) + " /Root 1 0 R /Info 4 0 R>>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

struct WalkResult {
    // decoded counts streams, not bytes, and is never above streams, which is never above objects.
    int64_t objects = 0, streams = 0, decoded = 0;
};

// Reads every object in the map and decodes every stream whose filters the
// engine supports (others count as not decoded).
WalkResult walk(PDFRaw& doc) {
    WalkResult r;
    for (int64_t n : doc.entryNumbers()) {
        const PNode* node = doc.get(n);
        // An entry that yields no object is left out of all three counts.
        if (!node) continue;
        ++r.objects;
        if (node->isStream()) {
            ++r.streams;
            if (auto data = doc.decodeStream(*node->dict(), node->raw(), false)) {
                ++r.decoded;
                // Keeps the compiler from dropping the decoding, whose result is otherwise unused.
                benchmark::DoNotOptimize(data->data());
            }
        }
    }
    return r;
}

// Gives an empty string for a file that cannot be opened as well as for an empty one; callers
// cannot tell them apart.
std::string readFile(const char* path) {
    std::string bytes;
    if (FILE* f = std::fopen(path, "rb")) {
        std::fseek(f, 0, SEEK_END);
        long n = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        if (n > 0) {
            bytes.resize(size_t(n));
            // The second resize trims the string to what was really read, should that be less than
            // the measured size.
            bytes.resize(std::fread(bytes.data(), 1, size_t(n), f));
        }
        std::fclose(f);
    }
    return bytes;
}

int walkFiles(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        std::string bytes = readFile(argv[i]);
        // Covers both the opening and the walk, so a file refused at either point gets its own
        // line and the loop goes on. The exit code is 0 even then; the second column tells ok from
        // refused.
        try {
            PDFRaw doc(std::move(bytes));
            WalkResult r = walk(doc);
            std::printf("%s\tok\tobjects=%lld streams=%lld decoded=%lld repaired=%d version=%s\n",
                        argv[i], (long long)r.objects, (long long)r.streams, (long long)r.decoded,
                        doc.repaired() ? 1 : 0, doc.version().c_str());
        } catch (const PDFCompressError& e) {
            std::printf("%s\trefused\t%s\n", argv[i], e.description().c_str());
        }
        // Flushed after each file, so finished results are already out if a later file ends the
        // process.
        std::fflush(stdout);
    }
    return 0;
}

// Built on the first call and then shared by the benchmarks. They call it before their timed loop,
// so generating is not measured, and the command modes never pay for it.
const std::string& largeDocument() {
    static const std::string doc = generate(1000);
    return doc;
}

void BM_OpenAndWalk(benchmark::State& state) {
    const std::string& bytes = largeDocument();
    for (auto _ : state) {
        // doc lives inside the loop body, so building it and tearing it down are both timed along
        // with the walk.
        PDFRaw doc(bytes);
        WalkResult r = walk(doc);
        benchmark::DoNotOptimize(r.objects);
    }
    // Counts the size of the file, not of the decoded streams, so the rate is file bytes per
    // second.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_OpenAndWalk)->Unit(benchmark::kMillisecond);

// The same opening as in BM_OpenAndWalk without the walk; the difference between the two is the
// cost of reading and decoding the objects.
void BM_OpenOnly(benchmark::State& state) {
    const std::string& bytes = largeDocument();
    for (auto _ : state) {
        PDFRaw doc(bytes);
        benchmark::DoNotOptimize(doc.size());
    }
}
BENCHMARK(BM_OpenOnly)->Unit(benchmark::kMillisecond);

// The same document without its startxref: the whole file is scanned.
void BM_RepairScan(benchmark::State& state) {
    std::string bytes = largeDocument();
    // Cuts from the last startxref to the end, so the offset and the end marker go too, while the
    // table and trailer stay. It works on a copy because the shared document must remain whole for
    // the other cases.
    bytes.erase(bytes.rfind("startxref"));
    for (auto _ : state) {
        PDFRaw doc(bytes);
        benchmark::DoNotOptimize(doc.size());
    }
}
BENCHMARK(BM_RepairScan)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "generate") == 0) {
        int pages = argc >= 4 ? std::atoi(argv[3]) : 1000;
        long image = argc >= 5 ? std::atol(argv[4]) : 46'000;
        // atoi and atol give 0 for text that is no number, so such input, like zero or a negative
        // value, falls back to the defaults.
        std::string doc = generate(pages > 0 ? pages : 1000, image > 0 ? size_t(image) : 46'000);
        std::ofstream(argv[2], std::ios::binary) << doc;
        std::printf("%s\t%d pages\t%zu bytes\n", argv[2], pages, doc.size());
        return 0;
    }
    // Skips the program name and the mode word, so walkFiles sees file names only; with none it
    // prints nothing and returns 0.
    if (argc >= 2 && std::strcmp(argv[1], "walk") == 0) return walkFiles(argc - 2, argv + 2);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
