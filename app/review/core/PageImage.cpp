#include "app/review/core/PageImage.h"

#include <cmath>

std::optional<platform::image::Bitmap> renderPageImage(const platform::pdf::PdfDocument &doc,
                                                       int page, double scale,
                                                       platform::pdf::PageBox box) {
    auto bounds = doc.box(page, box);
    if (!bounds || !std::isfinite(scale))
        return std::nullopt;
    // The picture's size is checked before anything is allocated: a tiny box
    // with a huge scale must give no image, not a fault.
    double width = std::round(bounds->width() * scale);
    double height = std::round(bounds->height() * scale);
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
        return std::nullopt;
    constexpr double kMaxPixels = 79'999'999;
    if (width * height > kMaxPixels)
        return std::nullopt;
    platform::pdf::RenderOptions options;
    options.scale = scale;
    options.box = box;
    options.maxPixels = static_cast<long long>(kMaxPixels);
    return doc.render(page, options);
}
