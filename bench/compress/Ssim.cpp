/*
 * Loads page renders as float gray samples and scores how alike two of them are. The reader checks
 * the header and data length before it copies a sample. The score takes blurred means of both
 * pictures, their squares and their product, and turns them into a local variance and covariance
 * at each pixel. The functions share no state.
 */
#include "bench/compress/Ssim.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

namespace bench {

namespace {

// The next header number of a PNM file, skipping blanks and comments.
bool headerNumber(const std::string& s, size_t& at, int& value) {
    for (;;) {
        while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
        if (at < s.size() && s[at] == '#') {
            while (at < s.size() && s[at] != '\n') ++at;
            continue;
        }
        break;
    }
    size_t start = at;
    value = 0;
    // Stopping at nine digits keeps the value at 999999999 or less, which fits an int.
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])) && at - start < 9)
        value = value * 10 + (s[at++] - '0');
    return at > start;
}

// Separable Gaussian blur of `in` (w × h) into `out`, edges clamped.
void blur(const std::vector<float>& in, int w, int h, std::vector<float>& out) {
    constexpr int R = 5;
    float k[2 * R + 1];
    float sum = 0;
    for (int i = -R; i <= R; ++i) sum += k[i + R] = std::exp(-float(i * i) / (2 * 1.5f * 1.5f));
    // Weights that sum to 1 leave a flat area at its own value; the variances in ssim rely on
    // this.
    for (float& v : k) v /= sum;
    std::vector<float> tmp(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int i = -R; i <= R; ++i) acc += k[i + R] * in[size_t(y) * w + std::clamp(x + i, 0, w - 1)];
            tmp[size_t(y) * w + x] = acc;
        }
    out.assign(in.size(), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            // The second pass runs down the columns of the row-blurred copy, so a pixel costs 22
            // products instead of 121.
            for (int i = -R; i <= R; ++i) acc += k[i + R] * tmp[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
            out[size_t(y) * w + x] = acc;
        }
}

} // namespace

std::optional<GrayPicture> readPnm(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (s.size() < 3 || s[0] != 'P' || (s[1] != '5' && s[1] != '6')) return std::nullopt;
    const int comps = s[1] == '5' ? 1 : 3;
    size_t at = 2;
    int w = 0, h = 0, maxval = 0;
    if (!headerNumber(s, at, w) || !headerNumber(s, at, h) || !headerNumber(s, at, maxval)) return std::nullopt;
    // Skipping more would lose data, since a first sample of 10 or 32 looks like a blank.
    ++at; // the single blank after the header
    // The min stops the unsigned subtraction from wrapping when the file ends right after the
    // header.
    if (w < 1 || h < 1 || maxval != 255 || s.size() - std::min(at, s.size()) < size_t(w) * h * comps)
        return std::nullopt;
    GrayPicture p{w, h, std::vector<float>(size_t(w) * h)};
    const auto* d = reinterpret_cast<const unsigned char*>(s.data() + at);
    for (size_t i = 0; i < p.px.size(); ++i)
        p.px[i] = comps == 1 ? d[i] : 0.299f * d[3 * i] + 0.587f * d[3 * i + 1] + 0.114f * d[3 * i + 2];
    return p;
}

double ssim(const GrayPicture& a, const GrayPicture& b) {
    const int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    if (w < 1 || h < 1) return 0;
    const size_t n = size_t(w) * h;
    std::vector<float> x(n), y(n), xx(n), yy(n), xy(n);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            size_t i = size_t(r) * w + c;
            // Each picture is indexed by its own width: with widths 851 and 850, row 1 starts at
            // 851 in one and 850 in the other.
            x[i] = a.px[size_t(r) * a.width + c];
            y[i] = b.px[size_t(r) * b.width + c];
            xx[i] = x[i] * x[i];
            yy[i] = y[i] * y[i];
            xy[i] = x[i] * y[i];
        }
    std::vector<float> mx, my, sxx, syy, sxy;
    blur(x, w, h, mx);
    blur(y, w, h, my);
    blur(xx, w, h, sxx);
    blur(yy, w, h, syy);
    blur(xy, w, h, sxy);
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    for (size_t i = 0; i < n; ++i) {
        double ux = mx[i], uy = my[i];
        // Variance as the mean of squares minus the square of the mean, under the same window
        // weights.
        double vx = sxx[i] - ux * ux, vy = syy[i] - uy * uy, cov = sxy[i] - ux * uy;
        // The constants keep the divisor above zero on black areas: two black pixels give c1 * c2
        // / (c1 * c2) = 1.
        total += ((2 * ux * uy + c1) * (2 * cov + c2)) / ((ux * ux + uy * uy + c1) * (vx + vy + c2));
    }
    return total / double(n);
}

} // namespace bench
