/*
 * Scales both sides by one factor and leaves the averaging to the image layer's resampler.
 */
#include "tools/thumb/BitmapShrink.h"

#include "platform/image/Resample.h"

#include <algorithm>
#include <cmath>

using platform::image::Bitmap;

Bitmap shrinkToFit(const Bitmap &source, int maxSide) {
    int longest = std::max(source.width, source.height);
    if (source.empty() || maxSide <= 0 || longest <= maxSide)
        return source;
    double factor = double(maxSide) / longest;
    // Rounding alone could lose a side: 3 x 3000 at 100 gives 0.1, raised to 1.
    int width = std::max(1, static_cast<int>(std::lround(source.width * factor)));
    int height = std::max(1, static_cast<int>(std::lround(source.height * factor)));
    return platform::image::resampled(source, width, height);
}
