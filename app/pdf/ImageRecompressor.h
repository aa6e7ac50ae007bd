#pragma once
// Decides, for one image XObject at a time, whether it may be replaced by a
// smaller JPEG, and makes the replacement: decode (8-bit Flate or raw samples,
// or a baseline JPEG), shrink to the requested resolution at the largest drawn
// size, draw onto white, encode, and keep only a clearly smaller result.
// Images with transparency or exact-colour meaning, unusual colour spaces,
// JPEG 2000, flat graphics, tiny streams and undrawn images are kept as
// stored; each gets its reason. Never throws.
#include "app/pdf/PDFCompressOptions.h"
#include "app/pdf/PDFRaw.h"
#include "app/pdf/PlacementScanner.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class ImageSkip {
    mask,
    bpc,
    colorspace,
    filter,
    decode,
    undecodable,
    graphic,
    notSmaller,
    unplaced,
    jpx,
    tiny,
};

// The reason text counted in the report ("already small", ...).
const char* imageSkipText(ImageSkip skip);
std::optional<ImageSkip> imageSkipFromText(std::string_view text);

struct ImageResult {
    PDict dict;
    std::string data;
};

// Decoded pixels in device gray (1 byte a pixel) or device RGB (3 bytes).
struct PixelImage {
    int width = 0;
    int height = 0;
    int comps = 3;
    std::vector<uint8_t> px;
};

// A colour space an image's samples may be in: device gray, device RGB, or an
// ICC profile converted to sRGB on the way in.
struct ImageColorSpace {
    enum class Kind { gray, rgb, icc } kind = Kind::rgb;
    int comps = 3;
    std::shared_ptr<void> profile; // the lcms2 profile for icc
    static ImageColorSpace gray() { return {Kind::gray, 1, nullptr}; }
    static ImageColorSpace rgb() { return {Kind::rgb, 3, nullptr}; }
    // Absent when the bytes are not a usable profile.
    static std::optional<ImageColorSpace> icc(std::string_view profileBytes);
    // Converts `comps`-component samples into gray (for gray) or RGB pixels.
    std::optional<PixelImage> convert(const uint8_t* samples, int width, int height) const;
};

class ImageRecompressor {
public:
    using Encoder = std::function<std::optional<std::string>(const PixelImage&, double quality)>;

    static constexpr int maxSide = 60000;
    static constexpr int64_t maxPixels = 200'000'000;
    static constexpr size_t tinyBytes = 6000;

    ImageRecompressor(PDFRaw& doc, PDFCompressOptions options, bool allowDownsample)
        : doc(doc), opt(std::move(options)), allowDownsample(allowDownsample) {}

    PDFRaw& doc;
    PDFCompressOptions opt;
    bool allowDownsample;
    // The JPEG encoder; replaceable so the keep rule can be tested with known sizes.
    Encoder encoder = encodeJPEG;

    // A result means: replace the stream with it. Absent always sets `skip`.
    std::optional<ImageResult> process(int64_t num, const PDict& dict, std::string_view raw,
                                       const std::optional<Placement>& placement,
                                       std::optional<ImageSkip>& skip);

    std::optional<ImageColorSpace> colorSpaceFor(const PObj* value, int comps);

    struct Made {
        std::optional<PixelImage> image;
        int comps = 0;
        std::optional<ImageSkip> skip;
    };
    Made makeImage(const PDict& dict, const std::string& samples, int width, int height);

    // The frame's component count from the markers; absent when unreadable.
    static std::optional<int> jpegComponents(std::string_view bytes);
    // Drops APP1 (EXIF, XMP), APP2 (ICC) and APP13 (IPTC) segments before the scan.
    static std::string stripJPEGExtras(std::string_view bytes);
    // Fewer than 96 colours in a 64 × 64 nearest-pixel sample.
    static bool looksLikeGraphic(const PixelImage& image);
    // Scales `image` to width × height (area averaging), as gray or RGB.
    static std::optional<PixelImage> render(const PixelImage& image, int width, int height, bool gray);
    // The JPEG of a gray or RGB image, quality clamped to 0.05..1, with Huffman
    // tables made for it; from kProgressiveFromQuality up, sequential or
    // progressive, whichever is smaller.
    static std::optional<std::string> encodeJPEG(const PixelImage& image, double quality);
    static constexpr int kProgressiveFromQuality = 80; // percent

private:
    std::optional<ImageColorSpace> simple(const PObj& cs);
};
