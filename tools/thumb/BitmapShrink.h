#pragma once
// Shrinking a picture for a thumbnail.
#include "platform/image/Bitmap.h"

// `source` scaled down, aspect kept, so that neither side exceeds `maxSide`
// pixels (at least one pixel each way). Each result pixel is the area-weighted
// average of the source pixels under it, with colour weighted by alpha, so
// transparent pixels lend no colour to their neighbours. A picture that already
// fits is returned unchanged.
platform::image::Bitmap shrinkToFit(const platform::image::Bitmap &source, int maxSide);
