#pragma once
// Decoders for the scan formats beyond JPEG and PNG: TIFF (libtiff), GIF
// (giflib), BMP (stb_image) and HEIC (libheif). Each reads the first picture
// (page, frame, primary image) into RGBA, refuses a picture above `maxPixels`
// before its pixels are decoded, and returns false on any failure. Internal to
// the image codec; callers use image::decode.
#include "platform/image/Bitmap.h"

#include <string_view>

namespace platform::image::scan {

bool decodeTIFF(std::string_view bytes, long long maxPixels, Bitmap& out);
bool decodeGIF(std::string_view bytes, long long maxPixels, Bitmap& out);
bool decodeBMP(std::string_view bytes, long long maxPixels, Bitmap& out);
bool decodeHEIC(std::string_view bytes, long long maxPixels, Bitmap& out);

} // namespace platform::image::scan
