#pragma once
// Scaling a picture down with an area-weighted average: each result pixel is
// the average of the source pixels under it, colour weighted by alpha, so
// transparent pixels lend no colour to their neighbours. Any thread.
#include "platform/image/Bitmap.h"

namespace platform::image {

// `source` drawn at `width` x `height` (each at least 1; meant for shrinking,
// a side larger than the source's repeats its pixels). An empty source, or
// a size below one pixel, gives an empty bitmap.
Bitmap resampled(const Bitmap& source, int width, int height);

} // namespace platform::image
