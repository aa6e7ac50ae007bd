#pragma once
// Structural similarity of two gray page renders: the mean SSIM over 11 × 11
// Gaussian windows (sigma 1.5) with the usual constants for 8-bit samples,
// 1.0 for identical pictures.
#include <filesystem>
#include <optional>
#include <vector>

namespace bench {

struct GrayPicture {
    int width = 0;
    int height = 0;
    std::vector<float> px; // rows top to bottom, 0..255
};

// A binary PGM (P5) or PPM (P6, taken as Rec. 601 luma) with 8-bit samples;
// nothing when the file is not one.
std::optional<GrayPicture> readPnm(const std::filesystem::path& path);

// The pictures are compared over the area they share, so a render one pixel
// larger than the other (page sizes rounded differently) still compares.
double ssim(const GrayPicture& a, const GrayPicture& b);

} // namespace bench
