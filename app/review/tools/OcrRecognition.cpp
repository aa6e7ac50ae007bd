// Recognition of scanned pages: one bitmap to lines, one page to lines with
// their places, a whole document to the text of each page.
#include "app/review/core/PageImage.h"
#include "app/review/core/ReviewWC.h"
#include "platform/ocr/Ocr.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxDocPages = 1000;
constexpr double kDocScale = 2;
constexpr double kItemPixels = 24'000'000;
constexpr double kMaxItemScale = 3;

// PDF user space has 72 units to the inch, so scale 2 is 144 dpi and scale 3 is 216.
int dpiOf(double scale) { return static_cast<int>(std::lround(72 * scale)); }

// A failed recognition and an image without text both give an empty list.
std::vector<std::string> lineTexts(const platform::image::Bitmap& image, int dpi) {
    std::vector<std::string> out;
    if (auto lines = platform::ocr::recognizer()->recognize(image, dpi))
        for (auto& line : *lines) out.push_back(std::move(line.text));
    return out;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

} // namespace

std::vector<std::string> ReviewWC::ocrImage(const platform::image::Bitmap& image) {
    // A bare bitmap has no page scale to work a resolution out from, so 0 is passed.
    return lineTexts(image, 0);
}

std::vector<OcrTextItem> ReviewWC::ocrPageItems(platform::pdf::PdfDocument& doc, int page) {
    // Recognising the unrotated page keeps the boxes in PDF user space.
    if (!doc.setRotation(page, 0)) return {};
    auto box = doc.box(page, platform::pdf::PageBox::Media);
    if (!box || box->width() <= 0 || box->height() <= 0) return {};
    // Aims at `kItemPixels` in all, but never above `kMaxItemScale`. A page of 612 by 792 would
    // allow about 7.04 and gets 3; one of 3000 by 4000 gets about 1.41. The floor of 1.0 keeps a
    // tiny area from blowing up the quotient.
    double scale = std::min(std::sqrt(kItemPixels / std::max(box->width() * box->height(), 1.0)),
                            kMaxItemScale);
    auto image = renderPageImage(doc, page, scale, platform::pdf::PageBox::Media);
    if (!image) return {};
    auto lines = platform::ocr::recognizer()->recognize(*image, dpiOf(scale));
    if (!lines) return {};
    std::vector<OcrTextItem> items;
    items.reserve(lines->size());
    // Line places are fractions of the image, which shows the Media box, so they are scaled by its
    // size and shifted by its origin: x 0.5 in a box from 10 to 610 gives 310.
    for (auto& line : *lines)
        items.push_back({std::move(line.text), box->x0 + line.x * box->width(),
                         box->y0 + line.y * box->height(), line.width * box->width(),
                         line.height * box->height()});
    return items;
}

std::vector<OcrPageRecord> ReviewWC::runOCRDoc(const std::string& path) {
    auto opened = platform::pdf::PdfDocument::open(path);
    if (opened.status != platform::pdf::OpenStatus::Ok) return {};
    const auto& doc = *opened.document;
    // Pages past the limit get no record: of 1500 pages the first 1000 are read.
    int count = std::min(doc.pageCount(), kMaxDocPages);
    std::vector<OcrPageRecord> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto image = renderPageImage(doc, i, kDocScale, platform::pdf::PageBox::Media);
        // Records count pages from 1, the renderer from 0. A page that cannot be rendered still
        // gets a record, with empty text, which `ocrCacheRead` skips.
        records.push_back({i + 1, image ? joinLines(lineTexts(*image, dpiOf(kDocScale))) : std::string()});
    }
    return records;
}
