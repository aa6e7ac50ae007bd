#include "platform/image/ImageCodec.h"

#include <gtest/gtest.h>

using namespace platform::image;

namespace {

Bitmap gradient(int w, int h, uint8_t alpha = 255) {
    Bitmap b;
    b.width = w;
    b.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.rgba.insert(b.rgba.end(), {uint8_t(x * 255 / w), uint8_t(y * 255 / h), 90, alpha});
    return b;
}

} // namespace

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
    Bitmap shortBuffer;
    shortBuffer.width = 10;
    shortBuffer.height = 10;
    shortBuffer.rgba.resize(10);
    EXPECT_FALSE(encodePNG(shortBuffer));
    EXPECT_FALSE(decode("not an image"));
    auto png = *encodePNG(gradient(20, 20));
    EXPECT_FALSE(decode(png.substr(0, png.size() / 2))) << "truncated PNG";
    EXPECT_FALSE(decode(png, 399)) << "above the pixel cap";
    EXPECT_TRUE(decode(png, 400));
    auto jpeg = *encodeJPEG(gradient(20, 20), 80);
    EXPECT_FALSE(decode(jpeg.substr(0, 40)));
}

TEST(ImageCodec, FlattenOnWhite) {
    Bitmap b;
    b.width = 2;
    b.height = 1;
    b.rgba = {0, 0, 0, 0, 0, 0, 0, 255};
    flattenOnWhite(b);
    EXPECT_EQ(b.rgba, (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 255}));
}
