#pragma once
// Small hand-made documents for the compression tests: photo-like and flat
// pictures drawn at chosen sizes, and readers for the rewritten output.
#include "app/pdf/Flate.h"
#include "app/pdf/PDFRaw.h"
#include "app/pdf/tests/PdfBytes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace cfix {

// Smooth colour with fine grain: many colours, poor for Flate, good for JPEG.
inline std::string photo(int w, int h, int comps = 3, uint32_t seed = 7) {
    std::string px(size_t(w) * h * comps, '\0');
    uint32_t s = seed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < comps; ++c) {
                s = s * 1664525u + 1013904223u;
                double v = 128 + 60 * std::sin((x + 13 * c) / 17.0) * std::cos((y - 7 * c) / 23.0) +
                           40.0 * x / w - 20.0 * y / h + double(s >> 28) - 8;
                px[(size_t(y) * w + x) * comps + c] = char(std::clamp(int(v), 0, 255));
            }
    return px;
}

// Four flat colour blocks: a chart or logo.
inline std::string flat(int w, int h) {
    std::string px(size_t(w) * h * 3, '\0');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int block = (x * 2 / w) + 2 * (y * 2 / h);
            px[(size_t(y) * w + x) * 3] = char(60 * block);
            px[(size_t(y) * w + x) * 3 + 1] = char(200 - 40 * block);
            px[(size_t(y) * w + x) * 3 + 2] = char(90);
        }
    return px;
}

// One page (object 3, content 4) drawing image object 5 with `cm`, plus `extra`
// page entries. The image is Flate-compressed RGB unless `imageDict` says else.
inline std::string onePageImage(const std::string& samples, int w, int h, const std::string& cm,
                                const std::string& imageDictExtra = "/ColorSpace /DeviceRGB /BitsPerComponent 8",
                                bool flate = true, const std::string& header = "%PDF-1.4\n") {
    PdfBytes d(header);
    d.add(1, "<</Type /Catalog /Pages 2 0 R>>");
    d.add(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
    d.add(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
             "/Resources <</XObject <</Im0 5 0 R>>>>>>");
    d.addStream(4, "", "q " + cm + " cm /Im0 Do Q");
    std::string data = flate ? *Flate::deflate(samples) : samples;
    d.addStream(5, "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                       std::to_string(h) + " " + imageDictExtra + (flate ? " /Filter /FlateDecode" : ""),
                data);
    return d.finish(d.table("/Size 6 /Root 1 0 R"));
}

} // namespace cfix
