/*
 * Turns a source into PNG bytes: the side is checked before the file is read, the bytes choose the
 * PDF or the picture path, and the resulting bitmap is encoded. A step that yields nothing ends
 * the request with nothing. The class has no fields, so concurrent calls share no state here.
 */
#include "tools/thumb/DocumentThumbRenderer.h"

#include "platform/FileIO.h"
#include "platform/image/ImageCodec.h"
#include "platform/pdfdoc/PdfDocument.h"
#include "tools/thumb/BitmapShrink.h"

#include <cmath>

namespace image = platform::image;
namespace pdf = platform::pdf;

namespace {

// Readers accept a PDF header anywhere in the first kilobyte.
bool looksLikePdf(const std::string &bytes) {
    return std::string_view(bytes).substr(0, 1024).find("%PDF-") != std::string_view::npos;
}

std::optional<image::Bitmap> firstPage(std::string bytes, double side) {
    auto opened = pdf::PdfDocument::openBytes(std::move(bytes));
    if (opened.status != pdf::OpenStatus::Ok || opened.document->pageCount() < 1)
        return std::nullopt;
    const pdf::PdfDocument &document = *opened.document;
    auto box = document.box(0, pdf::PageBox::Crop);
    if (!box)
        return std::nullopt;
    double longest = std::max(box->width(), box->height());
    // Negated so that a NaN length is refused along with zero.
    if (!(longest > 0))
        return std::nullopt;
    pdf::RenderOptions options;
    // A 612 x 792 page at side 512 gets 512 / 792, about 0.646.
    options.scale = side / longest;
    return document.render(0, options);
}

} // namespace

std::optional<double> DocumentThumbRenderer::sideInPixels(double points, double scale) {
    double side = points * scale;
    // Tests the product, so finite inputs that overflow when multiplied are refused too.
    if (!std::isfinite(side) || side < 1 || side > kMaxSide)
        return std::nullopt;
    return side;
}

std::optional<std::string> DocumentThumbRenderer::pngThumbnail(const std::filesystem::path &source,
                                                               double points, double scale) {
    auto side = sideInPixels(points, scale);
    if (!side)
        return std::nullopt;
    auto bytes = platform::FileIO::read(source);
    if (!bytes)
        return std::nullopt;

    std::optional<image::Bitmap> bitmap;
    if (looksLikePdf(*bytes)) {
        bitmap = firstPage(std::move(*bytes), *side);
    } else if (image::sniff(*bytes) != image::Format::Unknown) {
        // Rounded down so that a side of 200.5 gives 200 and the picture stays inside the square.
        if (auto picture = image::decode(*bytes))
            bitmap = shrinkToFit(*picture, static_cast<int>(std::floor(*side)));
    }
    if (!bitmap)
        return std::nullopt;
    return image::encodePNG(*bitmap);
}
