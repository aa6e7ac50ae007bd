// ocr_bench: the application's text recognition beside the `tesseract`
// command line, on the same page images (run.sh drives it).
//
//   ocr_bench generate <dir> <pages>
//       Writes <dir>/scan.pdf (pages that are only pictures of text), each
//       page's picture as <dir>/page-NN.png (144 dpi, as the application
//       renders pages for whole-document OCR) and its known text as
//       <dir>/page-NN.txt.
//   ocr_bench recognize <outdir> <page.png>...
//       Recognises the pictures in order on one thread with one engine, as
//       the application's OCR job does, writing <outdir>/<name>.txt; prints
//       "pages N seconds S".
//   ocr_bench document <scan.pdf>
//       The application's whole-document OCR of the PDF (render and
//       recognise); prints "pages N seconds S".
//   ocr_bench score <truthdir> <ocrdir>
//       Word accuracy: of the known words of each page, how many the
//       recognised text holds (as a multiset, letter case ignored).
#include "app/review/core/PageImage.h"
#include "app/review/core/ReviewWC.h"
#include "platform/FileIO.h"
#include "platform/image/ImageCodec.h"
#include "platform/ocr/Ocr.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/ScannedPdf.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const char* const kWords[] = {
    "the",      "report",   "shows",   "quarterly", "revenue",  "growth",   "across",  "all",
    "regions",  "and",      "margins", "improved",  "while",    "costs",    "fell",    "during",
    "second",   "half",     "of",      "year",      "customer", "accounts", "were",    "reviewed",
    "by",       "finance",  "team",    "before",    "invoices", "payment",  "terms",   "contract",
    "signed",   "between",  "parties", "agreement", "section",  "clause",   "notice",  "delivery",
    "schedule", "total",    "amount",  "due",       "within",   "thirty",   "days",    "receipt",
    "office",   "address",  "number",  "date",      "balance",  "credit",   "summary", "page",
};

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string pageName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "page-%02d", i + 1);
    return name;
}

int generate(const fs::path& dir, int pages) {
    fs::create_directories(dir);
    std::mt19937 random(1234);
    std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
    auto fixture = qmtest::PdfFixture::pages(0);
    std::vector<std::string> texts;
    for (int p = 0; p < pages; ++p) {
        qmtest::FixturePage page;
        page.useDefaultMarker = false;
        std::string text;
        for (int line = 0; line < 30; ++line) {
            std::string words;
            for (int w = 0; w < 9; ++w) words += (w ? " " : "") + std::string(kWords[word(random)]);
            page.texts.push_back({72, 720.0 - 20 * line, 12, words});
            text += words + "\n";
        }
        fixture.add(page);
        texts.push_back(text);
    }
    std::set<int> all;
    for (int p = 0; p < pages; ++p) all.insert(p);
    const std::string scan = qmtest::scannedCopy(fixture.bytes(), all, 200);
    std::ofstream(dir / "scan.pdf", std::ios::binary) << scan;
    auto doc = platform::pdf::PdfDocument::openBytes(scan).document;
    if (!doc) return 1;
    for (int p = 0; p < pages; ++p) {
        auto image = renderPageImage(*doc, p, 2, platform::pdf::PageBox::Media);
        auto png = image ? platform::image::encodePNG(*image) : std::nullopt;
        if (!png) return 1;
        std::ofstream(dir / (pageName(p) + ".png"), std::ios::binary) << *png;
        std::ofstream(dir / (pageName(p) + ".txt")) << texts[p];
    }
    return 0;
}

int recognize(const fs::path& out, const std::vector<std::string>& images) {
    fs::create_directories(out);
    std::vector<platform::image::Bitmap> decoded;
    for (const auto& path : images) {
        auto bytes = platform::FileIO::read(path);
        auto bitmap = bytes ? platform::image::decode(*bytes) : std::nullopt;
        if (!bitmap) return 1;
        decoded.push_back(std::move(*bitmap));
    }
    auto recognizer = platform::ocr::recognizer();
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < decoded.size(); ++i) {
        auto lines = recognizer->recognize(decoded[i], 144);
        std::ofstream text(out / (fs::path(images[i]).stem().string() + ".txt"));
        for (const auto& line : lines.value_or(std::vector<platform::ocr::Line>{})) text << line.text << "\n";
    }
    std::printf("pages %zu seconds %.2f\n", decoded.size(), since(start));
    return 0;
}

int document(const std::string& pdf) {
    auto start = std::chrono::steady_clock::now();
    auto records = ReviewWC::runOCRDoc(pdf);
    std::printf("pages %zu seconds %.2f\n", records.size(), since(start));
    return records.empty() ? 1 : 0;
}

std::map<std::string, int> wordsOf(const std::string& text) {
    std::map<std::string, int> words;
    std::string word;
    for (char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            ++words[word];
            word.clear();
        }
    }
    return words;
}

int score(const fs::path& truthDir, const fs::path& ocrDir) {
    long long known = 0, found = 0;
    for (const auto& entry : fs::directory_iterator(truthDir)) {
        if (entry.path().extension() != ".txt") continue;
        auto truth = wordsOf(platform::FileIO::read(entry.path()).value_or(""));
        auto got = wordsOf(platform::FileIO::read(ocrDir / entry.path().filename()).value_or(""));
        for (const auto& [word, n] : truth) {
            known += n;
            auto hit = got.find(word);
            found += std::min(n, hit == got.end() ? 0 : hit->second);
        }
    }
    std::printf("words %lld found %lld accuracy %.4f\n", known, found, known ? double(found) / known : 0.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 4) return generate(argv[2], std::atoi(argv[3]));
    if (mode == "recognize" && argc >= 4) return recognize(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (mode == "document" && argc == 3) return document(argv[2]);
    if (mode == "score" && argc == 4) return score(argv[2], argv[3]);
    std::fprintf(stderr, "usage: ocr_bench generate <dir> <pages> | recognize <outdir> <png>... | "
                         "document <scan.pdf> | score <truthdir> <ocrdir>\n");
    return 2;
}
