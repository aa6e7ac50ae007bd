// Feeds arbitrary bytes to the picture decoders the way outside pictures reach
// them (inserted pages, thumbnails, images inside PDFs, scans to stamp, images
// combined into a PDF): sniff, read the header and the recorded orientation,
// decode, turn upright, flatten. A crash, sanitizer report, hang or runaway
// allocation is a finding, and so is a decoded picture whose pixels do not
// match its size.
#include "platform/image/ImageCodec.h"
#include "platform/image/ImageOrientation.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Far below the application's own ceilings (which are unit-tested): a large
// picture only repeats the same code over more pixels, and filling its
// buffer would take most of each run.
constexpr long long kMaxPixels = 512 * 512;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace image = platform::image;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    image::Format format = image::sniff(bytes);
    auto info = image::probe(bytes);
    if (info && info->format != format) {
        std::fprintf(stderr, "probe and sniff disagree on the format\n");
        std::abort();
    }
    // The recorded orientation is read from the same outside bytes.
    const int orientation = image::exifOrientation(bytes);
    if (orientation < 1 || orientation > 8) {
        std::fprintf(stderr, "orientation %d out of range\n", orientation);
        std::abort();
    }
    image::isLossySource(bytes);
    auto bitmap = image::decode(bytes, kMaxPixels);
    if (!bitmap) return 0;
    // The header read alone (JPEG and PNG) must agree with the decoded size.
    bool headerDisagrees = info && (bitmap->width != info->width || bitmap->height != info->height);
    if (headerDisagrees || bitmap->width <= 0 || bitmap->height <= 0 ||
        bitmap->rgba.size() != size_t(bitmap->width) * size_t(bitmap->height) * 4) {
        std::fprintf(stderr, "decoded %dx%d with %zu bytes of pixels against a header of %dx%d\n",
                     bitmap->width, bitmap->height, bitmap->rgba.size(), info ? info->width : -1,
                     info ? info->height : -1);
        std::abort();
    }
    image::orientBitmap(*bitmap, orientation);
    if (bitmap->rgba.size() != size_t(bitmap->width) * size_t(bitmap->height) * 4) std::abort();
    image::flattenOnWhite(*bitmap);
    return 0;
}
