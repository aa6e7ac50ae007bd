#pragma once
// JPEG and PNG encoding, and decoding of JPEG, PNG, TIFF, GIF, BMP, HEIC and
// WebP, of RGBA bitmaps. Every function returns
// nothing on failure and never throws; all are safe to call from any thread.
#include "platform/image/Bitmap.h"
#include "platform/image/JpegEncoder.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::image {

enum class Format { Unknown, Jpeg, Png, Tiff, Gif, Bmp, Heic, Webp };

// The format named by the first bytes of `bytes`, whatever a file name says.
Format sniff(std::string_view bytes);

// Sequential JPEG, 4:2:0, at `quality` 1..100 (clamped). Alpha is dropped: callers
// that want a background flatten first (renders are already opaque).
std::optional<std::string> encodeJPEG(const Bitmap& bitmap, int quality);

// 8-bit RGBA PNG, default compression.
std::optional<std::string> encodePNG(const Bitmap& bitmap);

struct PngOptions {
    bool opaque = false; // written as RGB: the alpha channel is dropped, not blended
    bool fast = false;   // quicker to write, somewhat larger
};
std::optional<std::string> encodePNG(const Bitmap& bitmap, const PngOptions& options);

// Decodes a JPEG or PNG (any colour type and bit depth libpng can expand), or the
// first page, frame or primary image of a TIFF, GIF, BMP, HEIC or WebP, into RGBA.
// Pictures above `maxPixels` are refused before their pixels are decoded,
// so a hostile header cannot make us allocate gigabytes. TIFF and HEIC come
// out upright; JPEG and WebP as stored (exifOrientation says how to turn them).
std::optional<Bitmap> decode(std::string_view bytes, long long maxPixels = 80'000'000);
// decode, with the recorded orientation applied: a phone's portrait photo
// stands upright whatever the format.
std::optional<Bitmap> decodeUpright(std::string_view bytes, long long maxPixels = 80'000'000);
// A picture whose pixels were already lossily compressed (JPEG, HEIC, a still
// lossy WebP): re-encoding it as JPEG loses little, and keeps it small.
bool isLossySource(std::string_view bytes);

// Width and height from the header alone, without decoding the pixels (JPEG
// and PNG only).
struct ImageInfo {
    Format format = Format::Unknown;
    int width = 0;
    int height = 0;
    int components = 0; // JPEG only: 1 grey, 3 colour, 4 CMYK
};
std::optional<ImageInfo> probe(std::string_view bytes);

// Lays `bitmap` over opaque white, giving an opaque picture.
void flattenOnWhite(Bitmap& bitmap);

} // namespace platform::image
