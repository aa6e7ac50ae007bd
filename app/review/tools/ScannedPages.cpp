// Page tests of scanned documents: whether a picture has ink, which pages are
// scans without text, how dark a page is and whether it is blank.
#include "app/review/core/PageImage.h"
#include "app/review/core/ReviewWC.h"
#include "platform/text/Utf8.h"

#include <algorithm>

namespace {

constexpr double kScanTestScale = 0.25;
constexpr double kInkLongSide = 800;
constexpr double kInkMaxScale = 1.4;
constexpr int kDarkGrey = 204;
constexpr double kBlankFraction = 0.0016;

// Luminance of a pixel composited over white, as 0 to 255.
double luminance(const std::uint8_t* p) {
    // A fully transparent pixel comes out as 255, white, so it does not count as ink; black at
    // alpha 128 gives 127.
    double a = p[3] / 255.0;
    auto over = [a](std::uint8_t c) { return c * a + 255 * (1 - a); };
    return 0.2126 * over(p[0]) + 0.7152 * over(p[1]) + 0.0722 * over(p[2]);
}

bool blankText(const std::string& text) { return platform::text::nonWhitespaceCount(text) == 0; }

} // namespace

bool ReviewWC::imageHasInk(const platform::image::Bitmap& image) {
    if (image.width < 1 || image.height < 1) return false;
    const long long pixels = static_cast<long long>(image.width) * image.height;
    if (image.rgba.size() < static_cast<size_t>(pixels) * 4) return false;
    // More than a 400th of the pixels must be dark: 153 by 198 is 30294 pixels, so the threshold
    // is 75 and the 76th dark pixel decides. Under 400 pixels the threshold is 0 and one is
    // enough.
    const long long threshold = pixels / 400;
    long long ink = 0;
    const std::uint8_t* p = image.rgba.data();
    for (long long i = 0; i < pixels; ++i, p += 4)
        if (luminance(p) < 200 && ++ink > threshold) return true;
    return false;
}

std::vector<int> ReviewWC::scanPagesNoText(const std::string& path, int cap) {
    auto opened = platform::pdf::PdfDocument::open(path);
    if (opened.status != platform::pdf::OpenStatus::Ok) return {};
    const auto& doc = *opened.document;
    auto cached = ocrCacheRead(path).value_or(std::map<long long, std::string>{});
    std::vector<int> pages;
    int last = std::min(cap, doc.pageCount());
    for (int n = 1; n <= last; ++n) {
        if (!blankText(doc.text(n - 1))) continue;
        // Recognised text takes a page off the list, but a cached entry holding only white space
        // does not.
        if (auto hit = cached.find(n); hit != cached.end() && !blankText(hit->second)) continue;
        // Rendering is the costly test, so it comes last; a page that cannot be rendered is left
        // out.
        auto image = renderPageImage(doc, n - 1, kScanTestScale, platform::pdf::PageBox::Media);
        if (image && imageHasInk(*image)) pages.push_back(n);
    }
    return pages;
}

double ReviewWC::pageInkFraction(const platform::pdf::PdfDocument& doc, int page) {
    auto box = doc.box(page, platform::pdf::PageBox::Media);
    // 1.0 stands for fully inked, so pageIsBlank does not take a page that cannot be measured for
    // a blank one.
    if (!box || box->width() <= 1 || box->height() <= 1) return 1.0;
    // Aims at a long side of 800 with the scale held to 1.4: a side of 792 gives about 1.01, while
    // one of 400 would need 2 and gets 1.4.
    double scale = std::min(kInkLongSide / std::max(box->width(), box->height()), kInkMaxScale);
    auto image = renderPageImage(doc, page, scale, platform::pdf::PageBox::Media);
    if (!image || image->empty()) return 1.0;
    const long long pixels = static_cast<long long>(image->width) * image->height;
    long long dark = 0;
    const std::uint8_t* p = image->rgba.data();
    for (long long i = 0; i < pixels; ++i, p += 4)
        if (luminance(p) <= kDarkGrey) ++dark;
    return static_cast<double>(dark) / static_cast<double>(std::max(pixels, 1LL));
}

bool ReviewWC::pageIsBlank(const platform::pdf::PdfDocument& doc, int page) {
    // The text test comes first, so a page with text is not rendered. In an image of 800 by 600
    // pixels, fewer than 768 dark ones make a blank page.
    return blankText(doc.text(page)) && pageInkFraction(doc, page) < kBlankFraction;
}
