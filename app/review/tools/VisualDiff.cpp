/*
 * Compares one page of two PDFs and sends the result to the compare page as pictures and a changed
 * fraction. The command is checked on the main thread, the rendering and cell walk run on a
 * background queue, and the answer returns to the main queue to be passed to the page's script.
 * Pictures of different sizes are first padded to a common size, because the cell walk needs equal
 * ones. Each side's own PNG is encoded before the tint is drawn, so only the overlay shows it.
 */
#include "app/review/tools/VisualDiff.h"

#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/PageImage.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/GeneratedPages.h"
#include "platform/ScriptValue.h"
#include "platform/crypto/Base64.h"
#include "platform/image/ImageCodec.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

using platform::image::Bitmap;

namespace VisualDiff {

// Red moves to 60% of its value plus 86.8, which is 40% of 217; green and blue keep 55%. The
// results are cut to whole numbers, so white (255,255,255) becomes (239,140,140) and black becomes
// (86,0,0).
void tintPixel(std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(std::min(p[0] * 0.6 + 86.8, 255.0));
    p[1] = static_cast<std::uint8_t>(p[1] * 0.55);
    p[2] = static_cast<std::uint8_t>(p[2] * 0.55);
}

CellCount markChangedCells(const Bitmap& a, Bitmap& b, int cell, int thresh) {
    CellCount count;
    // B's stride is used to read both pictures, so unequal sizes return zero counts before a pixel
    // is touched.
    if (cell < 1 || a.width != b.width || a.height != b.height || b.empty()) return count;
    const int width = b.width, height = b.height;
    // Rounds up so that a partial cell at the edge counts: width 50 with cell 20 gives 3 columns,
    // the last 10 pixels wide.
    const long long rows = (height + cell - 1) / cell, columns = (width + cell - 1) / cell;
    count.cells = rows * columns;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (int y0 = 0; y0 < height; y0 += cell) {
        const int y1 = std::min(y0 + cell, height);
        for (int x0 = 0; x0 < width; x0 += cell) {
            const int x1 = std::min(x0 + cell, width);
            long long sum = 0;
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* pa = a.rgba.data() + y * stride + x0 * 4;
                const std::uint8_t* pb = b.rgba.data() + y * stride + x0 * 4;
                for (int x = x0; x < x1; ++x, pa += 4, pb += 4)
                    sum += std::abs(pa[0] - pb[0]) + std::abs(pa[1] - pb[1]) + std::abs(pa[2] - pb[2]);
            }
            // The real pixel count is used, so a cut-off edge cell is judged by its own mean. For
            // 4 pixels and a threshold of 10 the limit is 10 * 3 * 4 = 120: a sum of 120 is
            // unchanged, 121 is changed.
            const long long pixels = static_cast<long long>(y1 - y0) * (x1 - x0);
            // mean > thresh, kept in whole numbers
            if (sum <= static_cast<long long>(thresh) * 3 * pixels) continue;
            ++count.changed;
            for (int y = y0; y < y1; ++y) {
                std::uint8_t* pb = b.rgba.data() + y * stride + x0 * 4;
                for (int x = x0; x < x1; ++x, pb += 4) tintPixel(pb);
            }
        }
    }
    return count;
}

} // namespace VisualDiff

namespace {

using platform::pdf::PdfDocument;

// No picture either when the document is too short to have the page or when the render fails; the
// caller treats both alike.
std::optional<Bitmap> renderSide(const PdfDocument& doc, long long index, double scale) {
    if (index >= doc.pageCount()) return std::nullopt;
    return renderPageImage(doc, static_cast<int>(index), scale, platform::pdf::PageBox::Media);
}

// A whole decimal number with an optional sign and nothing else; none when
// it is not one or does not fit.
std::optional<long long> wholeNumber(const std::string& text) {
    size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    // Catches the empty text and a lone sign.
    if (digits == text.size()) return std::nullopt;
    for (size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // strtoll reports overflow only through errno and leaves it alone on success, so an old value
    // must be cleared first.
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

// Resolves links and dots before comparing. Both files must exist: a path that cannot be resolved
// equals nothing, not even itself.
bool samePath(const std::string& left, const std::string& right) {
    std::error_code ec1, ec2;
    auto l = std::filesystem::canonical(left, ec1);
    auto r = std::filesystem::canonical(right, ec2);
    return !ec1 && !ec2 && l == r;
}

} // namespace

std::optional<std::string> ReviewWC::pngBase64(const Bitmap& image) {
    // Page pictures are opaque and shown once: no alpha, quick compression.
    auto png = platform::image::encodePNG(image, {.opaque = true, .fast = true});
    if (!png) return std::nullopt;
    return platform::crypto::base64Encode(*png);
}

// Copies the picture to the top left of an opaque white canvas; whatever reaches beyond the canvas
// is cut off.
std::optional<Bitmap> ReviewWC::pagePixelsPadded(const Bitmap& image, int width, int height) {
    if (width < 1 || height < 1) return std::nullopt;
    Bitmap canvas;
    canvas.width = width;
    canvas.height = height;
    canvas.rgba.assign(static_cast<std::size_t>(width) * height * 4, 255);
    const int rows = std::min(height, image.height), columns = std::min(width, image.width);
    // A negative column count would turn into a huge size in the copy below.
    if (columns <= 0) return canvas;
    for (int y = 0; y < rows; ++y)
        std::copy_n(image.pixel(0, y), static_cast<std::size_t>(columns) * 4,
                    canvas.rgba.data() + static_cast<std::size_t>(y) * width * 4);
    return canvas;
}

// `index` counts from 0 and the answer's "page" from 1. "total" is the longer document's page
// count, so with 3 and 5 pages index 4 is valid and has a picture on B's side only. Returns
// nothing when a document does not open or the index lies outside the total.
std::optional<nlohmann::json> ReviewWC::visualDiffPage(const std::string& a, const std::string& b,
                                                       long long index, double scale, int cell,
                                                       int thresh) {
    auto openedA = PdfDocument::open(a);
    auto openedB = PdfDocument::open(b);
    if (!openedA.document || !openedB.document) return std::nullopt;
    const long long total = std::max(openedA.document->pageCount(), openedB.document->pageCount());
    if (index < 0 || index >= total) return std::nullopt;

    auto imageA = renderSide(*openedA.document, index, scale);
    auto imageB = renderSide(*openedB.document, index, scale);
    nlohmann::json answer = {{"page", index + 1}, {"total", total}};
    if (imageA)
        if (auto png = pngBase64(*imageA)) answer["a"] = *png;
    if (imageB)
        if (auto png = pngBase64(*imageB)) answer["b"] = *png;

    if (imageA && imageB) {
        const int width = std::max(imageA->width, imageB->width);
        const int height = std::max(imageA->height, imageB->height);
        // A picture of the full size is used as it is; B's own PNG is made
        // already, so its pixels can take the tint.
        auto fit = [&](Bitmap& image) {
            return image.width == width && image.height == height ? std::optional<Bitmap>(std::move(image))
                                                                  : pagePixelsPadded(image, width, height);
        };
        // `fit` may move the pixels out, so `imageA` and `imageB` are not to be read after this.
        auto paddedA = fit(*imageA);
        auto paddedB = fit(*imageB);
        if (!paddedA || !paddedB || cell < 1) {
            answer["frac"] = 0;
            return answer;
        }
        answer["frac"] = VisualDiff::markChangedCells(*paddedA, *paddedB, cell, thresh).frac();
        if (auto png = pngBase64(*paddedB)) answer["overlay"] = *png;
        return answer;
    }
    // A side without a picture: the page was added or removed. Neither side
    // drawing (both renders refused) reads as both, so the page can say it
    // could not draw the page instead of waiting for an answer.
    answer["frac"] = 1;
    // A missing picture in A reads as added and one in B as removed; the overlay is then the side
    // that exists, without tint.
    answer["added"] = !imageA;
    answer["removed"] = !imageB;
    if (imageA || imageB)
        if (auto png = pngBase64(imageB ? *imageB : *imageA)) answer["overlay"] = *png;
    return answer;
}

void ReviewWC::sendVisualDiff(const ReviewCommand& command) {
    auto a = urlQuery(command.url, "a");
    auto b = urlQuery(command.url, "b");
    if (!a || !b) return;
    // A missing page means the first one; text that is not a whole number drops the command.
    auto page = wholeNumber(urlQuery(command.url, "page").value_or("1"));
    if (!page) return;
    // Only the two documents this window was opened to compare: a page cannot
    // have any other file on disk rendered for it.
    if (sourcePaths.size() != 2 || !samePath(*a, sourcePaths[0]) || !samePath(*b, sourcePaths[1])) return;
    // Only the page now shown in this window gets an answer.
    if (!command.page || command.page != web.get()) return;
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    std::weak_ptr<platform::WebView> page_ = web;
    long long index = *page - 1;
    // Weak references let the window and its page close while the rendering goes on.
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([a = *a, b = *b, index, weak, page_] {
        auto answer = visualDiffPage(a, b, index);
        if (!answer) return;
        std::string script =
            "if(window.qmrVisualDiff){try{qmrVisualDiff(" + platform::scriptValue(*answer) + ")}catch(e){}}";
        // Web views are used on the main queue. The result is dropped if the window or view has
        // gone, or if the window has changed to another view.
        platform::Dispatch::main()->async([script = std::move(script), weak, page_] {
            auto self = weak.lock();
            auto view = page_.lock();
            if (self && view && self->web == view) view->evaluateJavaScript(script);
        });
    });
}
