// The preview crop of the Compress window: which page, which spot, and the
// 420 × 300 pixel picture of 210 × 150 points around it.
#include "app/pdf/compress/CompressModel.h"

#include "platform/pdfdoc/PdfDocument.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

using platform::image::Bitmap;
using platform::pdf::PageBox;
using platform::pdf::PdfDocument;
using platform::pdf::RenderOptions;

constexpr int kPagesRead = 12;
constexpr size_t kTextyPage = 400; // characters
constexpr int kScanWidth = 240;
constexpr int kBands = 8;
constexpr int kColumns = 6;
// Renders of the whole page stay below this many pixels; a huge page is drawn
// coarser and its crop enlarged rather than failing.
constexpr double kMaxRenderPixels = 40'000'000;

size_t codePoints(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

int choosePage(const PdfDocument& doc) {
    int limit = std::min(doc.pageCount(), kPagesRead);
    for (int i = 0; i < limit; ++i)
        if (codePoints(doc.text(i)) < kTextyPage) return i;
    return 0;
}

// The page as displayed: its media box with the page's rotation applied.
struct PageSize {
    double w = 0, h = 0;
};

std::optional<PageSize> displayedSize(const PdfDocument& doc, int page) {
    auto box = doc.box(page, PageBox::Media);
    if (!box || box->width() <= 0 || box->height() <= 0) return std::nullopt;
    int r = doc.rotation(page);
    if (r == 90 || r == 270) return PageSize{box->height(), box->width()};
    return PageSize{box->width(), box->height()};
}

// The centre of the busiest cell of an 8 × 6 grid over a small render, in
// page points from the lower-left corner; the page's centre when the page
// cannot be drawn.
std::pair<double, double> busiestSpot(const PdfDocument& doc, int page, PageSize size) {
    const double w = size.w, h = size.h;
    std::pair<double, double> centre{w / 2, h / 2};
    const int H = std::max(80, int(h * kScanWidth / std::max(w, 1.0)));
    RenderOptions ro;
    ro.scale = kScanWidth / w;
    ro.box = PageBox::Media;
    auto bmp = doc.render(page, ro);
    if (!bmp || bmp->empty()) return centre;

    // Luminance of the page stretched to kScanWidth × H (a short page is
    // stretched to the 80-row minimum, as the scan expects).
    std::vector<int> lum(size_t(kScanWidth) * H);
    for (int y = 0; y < H; ++y) {
        int sy = std::min(bmp->height - 1, int((long long)y * bmp->height / H));
        for (int x = 0; x < kScanWidth; ++x) {
            int sx = std::min(bmp->width - 1, int((long long)x * bmp->width / kScanWidth));
            const uint8_t* p = bmp->pixel(sx, sy);
            lum[size_t(y) * kScanWidth + x] = (int(p[0]) + p[1] + p[2]) / 3;
        }
    }
    auto L = [&](int x, int y) { return lum[size_t(y) * kScanWidth + x]; };

    long long best = -1;
    int bestBand = 0, bestColumn = 0;
    for (int i = 0; i < kBands; ++i) {
        int y0 = std::max(1, i * H / kBands), y1 = (i + 1) * H / kBands;
        for (int j = 0; j < kColumns; ++j) {
            int x0 = std::max(1, 40 * j), x1 = 40 * j + 40;
            long long score = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    int l = L(x, y);
                    score += std::min(std::abs(l - L(x - 1, y)), 60) + std::min(std::abs(l - L(x, y - 1)), 60);
                }
            if (score > best) {
                best = score;
                bestBand = i;
                bestColumn = j;
            }
        }
    }
    return {(bestColumn + 0.5) * w / kColumns, h - (bestBand + 0.5) * h / kBands};
}

// 210 × 150 points around (x, y) at two pixels per point; white outside the page.
std::optional<Bitmap> cropAround(const PdfDocument& doc, int page, PageSize size, double x, double y) {
    const int W = CompressModel::kCropPixelWidth, Hc = CompressModel::kCropPixelHeight;
    double scale = 2;
    if (size.w * size.h * 4 > kMaxRenderPixels) scale = std::sqrt(kMaxRenderPixels / (size.w * size.h));
    RenderOptions ro;
    ro.scale = scale;
    ro.box = PageBox::Media;
    auto full = doc.render(page, ro);
    if (!full || full->empty()) return std::nullopt;

    Bitmap out;
    out.width = W;
    out.height = Hc;
    out.rgba.assign(size_t(W) * Hc * 4, 255);
    const double left = x - W / 4.0, top = (size.h - y) - Hc / 4.0; // points, from the top
    for (int py = 0; py < Hc; ++py) {
        double ty = (top + (py + 0.5) / 2) * scale;
        if (ty < 0) continue;
        int sy = int(ty);
        if (sy >= full->height) continue;
        for (int px = 0; px < W; ++px) {
            double tx = (left + (px + 0.5) / 2) * scale;
            if (tx < 0) continue;
            int sx = int(tx);
            if (sx >= full->width) continue;
            const uint8_t* s = full->pixel(sx, sy);
            uint8_t* d = out.rgba.data() + (size_t(py) * W + px) * 4;
            d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
        }
    }
    return out;
}

} // namespace

std::optional<CompressModel::Crop> CompressModel::crop(const std::string& data,
                                                       std::optional<Anchor> anchor) {
    auto opened = PdfDocument::openBytes(data);
    if (opened.status != platform::pdf::OpenStatus::Ok || !opened.document) return std::nullopt;
    const PdfDocument& doc = *opened.document;
    int count = doc.pageCount();
    if (count <= 0) return std::nullopt;

    int page = anchor ? anchor->page : choosePage(doc);
    page = std::clamp(page, 0, count - 1);
    auto size = displayedSize(doc, page);
    if (!size) return std::nullopt;

    double x, y;
    if (anchor) {
        x = anchor->x;
        y = anchor->y;
    } else {
        std::tie(x, y) = busiestSpot(doc, page, *size);
    }
    auto pixels = cropAround(doc, page, *size, x, y);
    if (!pixels) return std::nullopt;
    return Crop{std::make_shared<const Bitmap>(std::move(*pixels)), Anchor{page, x, y}};
}
