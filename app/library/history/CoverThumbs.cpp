/*
 * Turns the first page of a PDF into a small base64 JPEG. renderPageOne opens, measures, renders,
 * checks for blankness and encodes, and gives up with nullopt at the first step that fails.
 * pageOneJPEGBase64 tries this on the calling thread, then hands the same work to the main queue
 * and waits on a semaphore for a limited time.
 */
#include "app/library/history/CoverThumbs.h"

#include "platform/Dispatch.h"
#include "platform/crypto/Base64.h"
#include "platform/Semaphore.h"
#include "platform/image/ImageCodec.h"
#include "platform/pdfdoc/PdfDocument.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace CoverThumbs {

bool isBlank(const platform::image::Bitmap& bitmap) {
    if (bitmap.width < 1 || bitmap.height < 1) return true;
    // A step of at least 1 keeps the loops moving on small pictures; a width of 400 gives step 10
    // and 40 columns.
    const int stepX = std::max(1, bitmap.width / 40);
    const int stepY = std::max(1, bitmap.height / 40);
    // Set the wrong way round so that the first sample replaces both.
    double lowest = 1, highest = 0;
    for (int y = 0; y < bitmap.height; y += stepY) {
        for (int x = 0; x < bitmap.width; x += stepX) {
            const auto* p = bitmap.pixel(x, y);
            double brightness = (p[0] + p[1] + p[2]) / 3.0 / 255.0;
            lowest = std::min(lowest, brightness);
            highest = std::max(highest, brightness);
            if (highest - lowest > 0.05) return false;
        }
    }
    return true;
}

std::optional<std::string> renderPageOne(const std::string& path) {
    auto opened = platform::pdf::PdfDocument::open(path);
    if (!opened.document || opened.document->pageCount() < 1) return std::nullopt;
    auto& doc = *opened.document;
    auto box = doc.box(0, platform::pdf::PageBox::Crop);
    // Written as negated comparisons so that NaN is refused too.
    if (!box || !(box->width() > 1) || !(box->height() > 1)) return std::nullopt;
    // The picture shows the page as displayed, so a quarter-turned page is
    // measured by its displayed width.
    const bool sideways = (doc.rotation(0) / 90) % 2 == 1;
    // A 612 by 792 page turned by 90 degrees is shown 792 wide, so its scale is 240 / 792, about
    // 0.30.
    const double shownWidth = sideways ? box->height() : box->width();
    platform::pdf::RenderOptions options;
    options.scale = std::min(targetWidth / shownWidth, 1.0);
    auto bitmap = doc.render(0, options);
    if (!bitmap || isBlank(*bitmap)) return std::nullopt;
    auto jpeg = platform::image::encodeJPEG(*bitmap, 72);
    if (!jpeg || jpeg->empty() || jpeg->size() > maxBytes) return std::nullopt;
    return platform::crypto::base64Encode(*jpeg);
}

std::optional<std::string> pageOneJPEGBase64(const std::string& path, double mainWaitSeconds) {
    if (auto text = renderPageOne(path)) return text;
    auto main = platform::Dispatch::main();
    // Waiting here would block the very queue that has to run the retry.
    if (main->isCurrent()) return std::nullopt;
    // The retry's answer lives in shared state, so a retry that ends after we
    // stopped waiting writes into it harmlessly.
    struct Shared {
        std::mutex mutex;
        std::optional<std::string> answer;
        platform::Semaphore done;
    };
    auto shared = std::make_shared<Shared>();
    // Captures copies, because the caller may have returned before this runs.
    main->async([shared, path] {
        auto text = renderPageOne(path);
        {
            std::lock_guard lock(shared->mutex);
            shared->answer = std::move(text);
        }
        shared->done.signal();
    });
    if (!shared->done.wait(platform::seconds(mainWaitSeconds))) return std::nullopt;
    std::lock_guard lock(shared->mutex);
    return shared->answer;
}

} // namespace CoverThumbs
