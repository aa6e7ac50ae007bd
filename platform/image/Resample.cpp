/*
 * Scales a bitmap in two passes, across and then down, each result being a weighted mean of the
 * source positions it covers. `taps` works out the weights once for each axis, and all rows or
 * columns share them. Between the passes colours stay as floats multiplied by alpha; they are
 * divided out and rounded only at the end.
 */
#include "platform/image/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace platform::image {

namespace {

struct Tap {
    int index;
    float weight;
};

// For each of `to` result positions, the source positions it covers and how
// much of each, the weights summing to one.
std::vector<std::vector<Tap>> taps(int from, int to) {
    std::vector<std::vector<Tap>> out(static_cast<size_t>(to));
    double step = double(from) / to;
    for (int i = 0; i < to; ++i) {
        // Going from 5 to 2 the step is 2.5, so result 0 covers positions 0 and 1 whole and half
        // of 2, with weights 0.4, 0.4 and 0.2.
        double begin = i * step, end = (i + 1) * step;
        // The test against `from` matters when rounding puts the last `end` slightly past the
        // source.
        for (int s = static_cast<int>(begin); s < from && s < end; ++s) {
            double covered = std::min<double>(end, s + 1) - std::max<double>(begin, s);
            if (covered > 0)
                out[i].push_back({s, static_cast<float>(covered / step)});
        }
    }
    return out;
}

} // namespace

Bitmap resampled(const Bitmap &source, int width, int height) {
    if (source.empty() || width < 1 || height < 1)
        return {};
    auto across = taps(source.width, width), down = taps(source.height, height);

    // Across first, into premultiplied floats, one row of the source at a time.
    std::vector<float> narrow(static_cast<size_t>(width) * source.height * 4);
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < width; ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (const Tap &t : across[x]) {
                const uint8_t *p = source.pixel(t.index, y);
                // Alpha becomes 0 to 1 here, so sum[3] is the mean alpha and the colour sums are
                // scaled by it.
                float a = p[3] / 255.f * t.weight;
                sum[0] += p[0] * a;
                sum[1] += p[1] * a;
                sum[2] += p[2] * a;
                sum[3] += a;
            }
            std::copy(sum, sum + 4, narrow.begin() + (static_cast<size_t>(y) * width + x) * 4);
        }
    }
    Bitmap out;
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (const Tap &t : down[y]) {
                const float *p = narrow.data() + (static_cast<size_t>(t.index) * width + x) * 4;
                for (int c = 0; c < 4; ++c)
                    sum[c] += p[c] * t.weight;
            }
            uint8_t *q = out.rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
            float alpha = sum[3];
            // An opaque red pixel averaged equally with a transparent one gives 127.5 / 0.5 = 255,
            // still full red, at alpha 128. With zero alpha there is nothing to divide by, and the
            // colour is set to 0.
            for (int c = 0; c < 3; ++c)
                q[c] = alpha > 0
                           ? static_cast<uint8_t>(std::clamp(std::lround(sum[c] / alpha), 0L, 255L))
                           : 0;
            q[3] = static_cast<uint8_t>(std::clamp(std::lround(alpha * 255.f), 0L, 255L));
        }
    }
    return out;
}

} // namespace platform::image
