/*
 * Exercises the JPEG and PNG paths of the image codec on pictures computed in memory. Small
 * helpers make an RGBA gradient or raw sample arrays; the tests encode them, read the result back
 * through sniff, probe and decode, and compare it with the source. PNG has to come back byte for
 * byte, while JPEG is held to an error bound, to its frame type and to its size against other
 * encodings. The rest pins down what is refused, namely impossible sizes, short buffers, cut files
 * and pictures above the pixel cap.
 */
#include "platform/image/ImageCodec.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>

using namespace platform::image;

namespace {

// Red follows the column and green the row, so a swapped axis or channel changes the result.
// Integer division keeps both below 255: with w = 37 the last column gets 36 * 255 / 37 = 248.
Bitmap gradient(int w, int h, uint8_t alpha = 255) {
    Bitmap b;
    b.width = w;
    b.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.rgba.insert(b.rgba.end(), {uint8_t(x * 255 / w), uint8_t(y * 255 / h), 90, alpha});
    return b;
}

// A photograph-like picture: smooth shading with fine grain, `comps` bytes a pixel.
std::vector<uint8_t> photo(int w, int h, int comps) {
    std::vector<uint8_t> px(size_t(w) * h * comps);
    uint32_t s = 11;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < comps; ++c) {
                // A fixed seed and unsigned wrap-around give the same grain on every run, so the
                // size and error bounds below don't vary.
                s = s * 1664525u + 1013904223u;
                // The top three bits of s give grain from -4 to 3. With the 70-wide wave around
                // 128 the value stays within 54 to 201, and 9 * c shifts the wave so that the
                // channels differ.
                double v = 128 + 70 * std::sin((x + 9 * c) / 19.0) * std::cos(y / 27.0) + double(s >> 29) - 4;
                px[(size_t(y) * w + x) * comps + c] = uint8_t(std::clamp(int(v), 0, 255));
            }
    return px;
}

// The start-of-frame marker: 0xC0 sequential, 0xC2 progressive; 0 when none.
int frameMarker(const std::string& jpeg) {
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (uint8_t(jpeg[i]) == 0xFF && (uint8_t(jpeg[i + 1]) == 0xC0 || uint8_t(jpeg[i + 1]) == 0xC2))
            return uint8_t(jpeg[i + 1]);
    return 0;
}

// Mean absolute difference of the colour channels of two RGBA pictures.
double meanError(const Bitmap& a, const std::vector<uint8_t>& rgb, int comps) {
    double total = 0;
    const size_t n = size_t(a.width) * a.height;
    // A grey source has one sample a pixel, which is compared with each of the three decoded
    // channels. Alpha is left out.
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) total += std::abs(int(a.rgba[i * 4 + c]) - int(rgb[i * comps + (comps == 1 ? 0 : c)]));
    return total / double(n * 3);
}

} // namespace

// Both codings decode back close to the picture through our own decoder, in
// their own frame types, and the smaller one is what "smallest" keeps.
TEST(JpegEncoder, CodingsRoundTripAndSmallestKeepsTheSmaller) {
    struct Case {
        int w, h, comps;
    };
    // Neither 301 x 199 nor 97 x 61 is a multiple of 8, so partly filled blocks at the right and
    // bottom edges are covered, once in grey and once in colour.
    for (Case c : {Case{640, 480, 3}, Case{301, 199, 1}, Case{97, 61, 3}}) {
        auto px = photo(c.w, c.h, c.comps);
        JpegSamples in{px.data(), c.w, c.h, c.comps};
        auto base = encodeJPEG(in, 72, JpegCoding::baseline);
        auto prog = encodeJPEG(in, 72, JpegCoding::progressive);
        auto best = encodeJPEG(in, 72, JpegCoding::smallest);
        ASSERT_TRUE(base && prog && best) << c.w;
        EXPECT_EQ(frameMarker(*base), 0xC0) << c.w;
        EXPECT_EQ(frameMarker(*prog), 0xC2) << c.w;
        EXPECT_EQ(best->size(), std::min(base->size(), prog->size())) << c.w;
        for (const std::string* jpeg : {&*base, &*prog}) {
            auto info = probe(*jpeg);
            ASSERT_TRUE(info);
            EXPECT_EQ(info->components, c.comps) << c.w;
            auto out = decode(*jpeg);
            ASSERT_TRUE(out);
            ASSERT_EQ(out->width, c.w);
            ASSERT_EQ(out->height, c.h);
            EXPECT_LT(meanError(*out, px, c.comps), 6) << c.w << (jpeg == &*prog ? " progressive" : " baseline");
        }
    }
}

// Tables made for the picture beat the standard ones at the same quality,
// with the same pixels.
TEST(JpegEncoder, OptimizedTablesAreSmallerThanTheStandardOnes) {
    auto px = photo(512, 384, 3);
    auto ours = encodeJPEG(JpegSamples{px.data(), 512, 384, 3}, 72);
    ASSERT_TRUE(ours);
    tjhandle tj = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Quality, 4:2:0 chroma and the accurate DCT decide the quantised coefficients. They have to
    // match our encoder's, or the pixel comparison at the end would fail for reasons other than
    // the Huffman tables. The library allocates the buffer, hence tjFree after the copy.
    ASSERT_EQ(tjCompress2(tj, px.data(), 512, 512 * 3, 384, TJPF_RGB, &buffer, &size, TJSAMP_420, 72,
                          TJFLAG_ACCURATEDCT),
              0);
    std::string standard(reinterpret_cast<const char*>(buffer), size);
    tjFree(buffer);
    tjDestroy(tj);
    EXPECT_LT(ours->size(), standard.size() * 0.97);
    auto a = decode(*ours), b = decode(standard);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->rgba, b->rgba) << "Huffman coding is lossless: the same pixels";
}

// Each call spoils one property of a valid 8 x 8 picture. The 70000-wide case claims far more
// samples than px holds (192 bytes), so it must be refused before they are read; a JPEG side ends
// at 65535.
TEST(JpegEncoder, RefusesWhatIsNotAPicture) {
    auto px = photo(8, 8, 3);
    EXPECT_FALSE(encodeJPEG(JpegSamples{nullptr, 8, 8, 3}, 80));
    EXPECT_FALSE(encodeJPEG(JpegSamples{px.data(), 0, 8, 3}, 80));
    EXPECT_FALSE(encodeJPEG(JpegSamples{px.data(), 8, -1, 3}, 80));
    EXPECT_FALSE(encodeJPEG(JpegSamples{px.data(), 8, 8, 2}, 80));
    EXPECT_FALSE(encodeJPEG(JpegSamples{px.data(), 70000, 1, 1}, 80)) << "wider than a JPEG can be";
    EXPECT_TRUE(encodeJPEG(JpegSamples{px.data(), 8, 8, 3}, 500)) << "quality is clamped";
}

// Alpha 128 makes exact equality a strict check: multiplying the colours by alpha on the way would
// lose low bits.
TEST(ImageCodec, PngRoundTripIsExact) {
    auto in = gradient(37, 21, 128);
    auto png = encodePNG(in);
    ASSERT_TRUE(png);
    EXPECT_EQ(sniff(*png), Format::Png);
    auto info = probe(*png);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 37);
    EXPECT_EQ(info->height, 21);
    auto out = decode(*png);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->rgba, in.rgba);
}

TEST(ImageCodec, OpaqueAndFastPngsKeepTheColours) {
    auto in = gradient(37, 21, 255);
    for (PngOptions options : {PngOptions{true, false}, PngOptions{false, true}, PngOptions{true, true}}) {
        auto png = encodePNG(in, options);
        ASSERT_TRUE(png);
        auto out = decode(*png);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->rgba, in.rgba) << options.opaque << options.fast;
    }
    // Opaque drops alpha rather than blending it: the colours stay, alpha is full.
    auto seeThrough = gradient(5, 4, 10);
    auto out = decode(*encodePNG(seeThrough, {.opaque = true}));
    ASSERT_TRUE(out);
    for (size_t i = 0; i < out->rgba.size(); ++i)
        EXPECT_EQ(out->rgba[i], i % 4 == 3 ? 255 : seeThrough.rgba[i]) << i;
}

// The largest single difference is bounded here, not the mean, which a smooth gradient allows.
// Alpha takes part too and must stay near 255.
TEST(ImageCodec, JpegRoundTripIsClose) {
    auto in = gradient(64, 48);
    auto jpeg = encodeJPEG(in, 90);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(sniff(*jpeg), Format::Jpeg);
    auto info = probe(*jpeg);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->components, 3);
    auto out = decode(*jpeg);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, 64);
    ASSERT_EQ(out->height, 48);
    int worst = 0;
    for (size_t i = 0; i < in.rgba.size(); ++i) worst = std::max(worst, std::abs(int(in.rgba[i]) - int(out->rgba[i])));
    EXPECT_LT(worst, 24);
    auto small = encodeJPEG(in, 10);
    ASSERT_TRUE(small);
    EXPECT_LT(small->size(), jpeg->size()) << "quality is honoured";
}

TEST(ImageCodec, BadInputIsRefused) {
    Bitmap empty;
    EXPECT_FALSE(encodePNG(empty));
    EXPECT_FALSE(encodeJPEG(empty, 80));
    // A 10 x 10 picture needs 400 bytes of RGBA, and this one has 10.
    Bitmap shortBuffer;
    shortBuffer.width = 10;
    shortBuffer.height = 10;
    shortBuffer.rgba.resize(10);
    EXPECT_FALSE(encodePNG(shortBuffer));
    EXPECT_FALSE(decode("not an image"));
    auto png = *encodePNG(gradient(20, 20));
    EXPECT_FALSE(decode(png.substr(0, png.size() / 2))) << "truncated PNG";
    // The cap is inclusive: 20 x 20 is 400 pixels, refused at 399 and accepted at 400.
    EXPECT_FALSE(decode(png, 399)) << "above the pixel cap";
    EXPECT_TRUE(decode(png, 400));
    auto jpeg = *encodeJPEG(gradient(20, 20), 80);
    // Forty bytes can't hold even one 64-entry quantisation table.
    EXPECT_FALSE(decode(jpeg.substr(0, 40)));
}

TEST(ImageCodec, FlattenOnWhite) {
    Bitmap b;
    b.width = 2;
    b.height = 1;
    // Two black pixels, the first fully transparent and the second opaque: the first turns white
    // and gets full alpha, the second stays as it is.
    b.rgba = {0, 0, 0, 0, 0, 0, 0, 255};
    flattenOnWhite(b);
    EXPECT_EQ(b.rgba, (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 255}));
}
