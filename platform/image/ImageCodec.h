#pragma once
// JPEG and PNG encoding, and decoding of JPEG, PNG, TIFF, GIF, BMP and HEIC, of
// RGBA bitmaps. Every function returns
// nothing on failure and never throws; all are safe to call from any thread.
#include "platform/image/Bitmap.h"
#include "platform/image/JpegEncoder.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::image {

enum class Format { Unknown, Jpeg, Png, Tiff, Gif, Bmp, Heic };

// The format named by the first bytes of `bytes`, whatever a file name says.
Format sniff(std::string_view bytes);

// Sequential JPEG, 4:2:0, at `quality` 1..100 (clamped). Alpha is dropped: callers
// that want a background flatten first (renders are already opaque).
std::optional<std::string> encodeJPEG(const Bitmap& bitmap, int quality);

// 8-bit RGBA PNG, default compression.
std::optional<std::string> encodePNG(const Bitmap& bitmap);

// Decodes a JPEG or PNG (any colour type and bit depth libpng can expand), or the
// first page, frame or primary image of a TIFF, GIF, BMP or HEIC, into RGBA. Pictures above `maxPixels` are refused before their pixels are decoded,
// so a hostile header cannot make us allocate gigabytes.
std::optional<Bitmap> decode(std::string_view bytes, long long maxPixels = 80'000'000);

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
