#pragma once
// The JPEG encoder behind every JPEG we write. Huffman tables are always made
// for the picture at hand (a second pass over the coefficients), which costs
// a little time and no quality; colour pictures are 4:2:0, gray ones one
// component. Never throws; safe on any thread.
#include <cstdint>
#include <optional>
#include <string>

namespace platform::image {

// Pixels to encode: rows top to bottom without padding, each `width` ×
// `components` bytes. Components: 1 gray, 3 RGB, 4 RGBA (alpha ignored).
struct JpegSamples {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int components = 3;
};

enum class JpegCoding {
    baseline,    // one sequential scan: what every reader takes
    progressive, // coarse-to-fine scans: usually smaller for photographs
    smallest,    // both, keeping the smaller (twice the work)
};

// The JPEG of `samples` at `quality` 1..100 (clamped). Nothing when the
// samples are not a picture or the encoder fails. The caller keeps `data`
// valid for `width * height * components` bytes.
std::optional<std::string> encodeJPEG(const JpegSamples& samples, int quality,
                                      JpegCoding coding = JpegCoding::baseline);

} // namespace platform::image
