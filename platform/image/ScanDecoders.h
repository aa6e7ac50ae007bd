#pragma once
// Decoders for the picture formats beyond JPEG and PNG: TIFF (libtiff), GIF
// (giflib), BMP (stb_image), HEIC (libheif) and WebP (libwebp). Each reads the
// first picture (page, frame, primary image) into RGBA, refuses a picture above
// `maxPixels` before its pixels are decoded, and returns false on any failure.
// TIFF and HEIC come out upright (their recorded orientation applied); WebP as
// stored. Internal to the image codec; callers use image::decode.
#include "platform/image/Bitmap.h"

#include <string_view>

namespace platform::image::scan {

bool decodeTIFF(std::string_view bytes, long long maxPixels, Bitmap& out);
bool decodeGIF(std::string_view bytes, long long maxPixels, Bitmap& out);
bool decodeBMP(std::string_view bytes, long long maxPixels, Bitmap& out);
bool decodeHEIC(std::string_view bytes, long long maxPixels, Bitmap& out);
bool decodeWEBP(std::string_view bytes, long long maxPixels, Bitmap& out);
// A still WebP in the lossy format (which is best kept as JPEG).
bool isLossyWEBP(std::string_view bytes);

} // namespace platform::image::scan
