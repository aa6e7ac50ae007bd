#pragma once
// The orientation a picture records for its stored pixels: the EXIF values
// 1..8 (1 upright as stored, 3 turned half round, 6 and 8 turned a quarter,
// 2, 4, 5 and 7 their mirror images). Cameras and phones store the sensor's
// pixels and record how to turn them, so a portrait photo needs this to
// stand upright. Safe on any bytes and from any thread.
#include "platform/image/Bitmap.h"

#include <string_view>

namespace platform::image {

// The orientation of a JPEG (its EXIF block) or a WebP (its EXIF chunk); 1
// when there is none or it cannot be read. TIFF and HEIC pictures are
// decoded upright already, so they answer 1 here.
int exifOrientation(std::string_view bytes);

// The orientation value in a TIFF-structured EXIF block (starting at the
// "II"/"MM" byte-order mark); 1 when absent or unreadable.
int orientationInTiffBlock(std::string_view block);

// True for 5..8: the upright picture's width is the stored height.
inline bool swapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Turns (and mirrors) the stored pixels upright; values outside 2..8 leave
// the bitmap as it is.
void orientBitmap(Bitmap& bitmap, int orientation);

} // namespace platform::image
