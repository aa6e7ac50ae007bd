// The work of two file tools, as command modes that run.sh times beside the
// usual command-line tools:
//   bench_batchtools photos <folder> <count>   writes count photos: JPEG, every fifth a PNG
//   bench_batchtools topdf <out.pdf> <image>...  one PDF from the images (combine images)
//   bench_batchtools topng <in.pdf> <folder>     every page as PNG at 150 dpi (save pages as images)
#include "app/pagecommands/PageTools.h"
#include "app/review/tools/BatchTools.h"
#include "app/review/tools/PageOpsNewFiles.h"
#include "platform/FileIO.h"
#include "platform/image/ImageCodec.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A 1600 x 1200 picture with smooth gradients and some grain, like a photo.
platform::image::Bitmap photo(unsigned seed) {
    platform::image::Bitmap b{1600, 1200, {}};
    b.rgba.resize(size_t(b.width) * b.height * 4);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> grain(-6, 6);
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            uint8_t* p = b.rgba.data() + (size_t(y) * b.width + x) * 4;
            p[0] = uint8_t(std::clamp(int(x * 255 / b.width) + grain(rng), 0, 255));
            p[1] = uint8_t(std::clamp(int(y * 255 / b.height) + grain(rng), 0, 255));
            p[2] = uint8_t(std::clamp(int((seed * 37 + x + y) % 256) + grain(rng), 0, 255));
            p[3] = 255;
        }
    return b;
}

int photos(const fs::path& folder, int count) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        auto bitmap = photo(unsigned(i + 1));
        const bool png = i % 5 == 4;
        auto bytes = png ? platform::image::encodePNG(bitmap) : platform::image::encodeJPEG(bitmap, 85);
        char name[32];
        std::snprintf(name, sizeof name, "photo%03d.%s", i + 1, png ? "png" : "jpg");
        if (!bytes || !platform::FileIO::writeAtomic(folder / name, *bytes).ok) return 1;
    }
    return 0;
}

int toPdf(const std::string& out, const std::vector<std::string>& images) {
    auto doc = PageTools::imagesToPDF(images);
    if (!doc) return 1;
    return doc->write(out, platform::pdf::PdfDocument::WriteMode::Replace) ? 0 : 1;
}

int toPng(const std::string& pdf, const fs::path& folder) {
    auto opened = platform::pdf::PdfDocument::open(pdf);
    if (!opened.document) return 1;
    fs::create_directories(folder);
    const int count = opened.document->pageCount();
    for (int i = 0; i < count; ++i) {
        auto image = PageTools::pageImages(*opened.document, {i}, BatchTools::kPageImageDpi, false);
        if (!image) return 1;
        auto name = PageOpsNewFiles::numberedName("page", i, count, "png");
        if (!platform::FileIO::writeAtomic(folder / name, image->front()).ok) return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "photos" && argc == 4) return photos(argv[2], std::stoi(argv[3]));
    if (mode == "topdf" && argc >= 4) return toPdf(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (mode == "topng" && argc == 4) return toPng(argv[2], argv[3]);
    std::cerr << "usage: bench_batchtools photos <folder> <count> | topdf <out.pdf> <image>... | "
                 "topng <in.pdf> <folder>\n";
    return 2;
}
