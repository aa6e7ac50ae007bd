// Recorded orientations: read from a JPEG's EXIF block, a WebP's EXIF chunk
// and a TIFF's tag, and applied so that the picture stands upright.
#include "platform/image/ImageCodec.h"
#include "platform/image/ImageOrientation.h"

#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

using namespace platform::image;

namespace {

// An EXIF block holding only the orientation, in either byte order.
std::string exifBlock(int orientation, bool little) {
    // Writes 0x0112 as 12 01 in little-endian order and as 01 12 in big-endian order.
    auto u16 = [&](int v) {
        return little ? std::string{char(v & 0xFF), char(v >> 8)} : std::string{char(v >> 8), char(v & 0xFF)};
    };
    // Enough for values that fit in 16 bits: the upper half is zero and goes last in little-endian
    // order, first in big-endian order.
    auto u32 = [&](int v) { return little ? u16(v) + u16(0) : u16(0) + u16(v); };
    // TIFF left-justifies a short in its four-byte value field, so the padding follows it in both
    // byte orders. Using u32 here would leave zero in the first two bytes of a big-endian block.
    std::string value = little ? u16(orientation) + u16(0) : u16(orientation) + u16(0);
    // An 8-byte header pointing at offset 8, an entry count of 1, one 12-byte entry (tag 0x0112,
    // type short, one value) and a zero for "no next directory": 26 bytes, with the orientation at
    // offset 18.
    return std::string(little ? "II" : "MM") + u16(42) + u32(8) + u16(1) + u16(0x0112) + u16(3) + u32(1) + value +
           u32(0);
}

std::string jpegWithExif(const Bitmap& bitmap, int orientation, bool little = false) {
    std::string jpeg = *encodeJPEG(bitmap, 95);
    // The explicit length of 6 keeps the two zero bytes, at which a plain C string would end.
    std::string payload = std::string("Exif\0\0", 6) + exifBlock(orientation, little);
    // The segment length counts its own two bytes but not the marker: 6 + 26 + 2 = 34. It is
    // big-endian whatever order the EXIF block uses.
    const size_t length = payload.size() + 2;
    std::string app1 = std::string("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + payload;
    // Offset 2 is just behind the start-of-image marker, which has to stay first.
    return jpeg.insert(2, app1);
}

std::string webpWithExif(const Bitmap& bitmap, int orientation) {
    uint8_t* out = nullptr;
    size_t size = WebPEncodeLosslessRGBA(bitmap.rgba.data(), bitmap.width, bitmap.height, bitmap.width * 4, &out);
    WebPData image{out, size};
    // The 1 asks the mux to copy the data, as it does for the chunk below, so neither buffer has
    // to outlive its call.
    WebPMux* mux = WebPMuxCreate(&image, 1);
    std::string exif = exifBlock(orientation, true);
    WebPData chunk{reinterpret_cast<const uint8_t*>(exif.data()), exif.size()};
    WebPMuxSetChunk(mux, "EXIF", &chunk, 1);
    WebPData assembled;
    WebPMuxAssemble(mux, &assembled);
    std::string bytes(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    WebPFree(out);
    return bytes;
}

std::string tiffWithOrientation(const Bitmap& bitmap, int orientation) {
    auto path = qmtest::makeScratchDir("tiff-orient") / "o.tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, bitmap.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, bitmap.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Only the tag changes; the rows below are written in stored order, so turning the picture is
    // left to the decoder. The tags have to be set before the first scanline is written.
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, bitmap.height);
    for (int y = 0; y < bitmap.height; ++y)
        TIFFWriteScanline(tif, const_cast<uint8_t*>(bitmap.pixel(0, y)), uint32_t(y), 0);
    // Closing flushes the strip and the directory, so the file is complete only after this.
    TIFFClose(tif);
    return *platform::FileIO::read(path);
}

// A 3 x 2 picture: red at the top left, blue at the top right, the rest white.
Bitmap marked(int scale = 1) {
    Bitmap b{3 * scale, 2 * scale, {}};
    // Starting from opaque white, clearing two colour channels is enough to make a red or a blue
    // cell.
    b.rgba.assign(size_t(b.width) * b.height * 4, 255);
    for (int y = 0; y < scale; ++y)
        for (int x = 0; x < scale; ++x) {
            uint8_t* red = b.rgba.data() + (size_t(y) * b.width + x) * 4;
            red[1] = red[2] = 0;
            uint8_t* blue = b.rgba.data() + (size_t(y) * b.width + (2 * scale + x)) * 4;
            blue[0] = blue[1] = 0;
        }
    return b;
}

// Where the stored top-left (red) and top-right (blue) corners belong once
// upright, in cells of the upright picture.
struct Placement {
    int orientation;
    int width, height;
    int redX, redY, blueX, blueY;
};
// Orientations 5 to 8 swap the sides, so 3 x 2 becomes 2 x 3. Orientation 6 is a quarter turn
// clockwise: the stored top row becomes the right column, with red at (1, 0) and blue at (1, 2).
constexpr Placement kPlacements[] = {
    {1, 3, 2, 0, 0, 2, 0}, {2, 3, 2, 2, 0, 0, 0}, {3, 3, 2, 2, 1, 0, 1}, {4, 3, 2, 0, 1, 2, 1},
    {5, 2, 3, 0, 0, 0, 2}, {6, 2, 3, 1, 0, 1, 2}, {7, 2, 3, 1, 2, 1, 0}, {8, 2, 3, 0, 2, 0, 0},
};

void expectPlaced(const Bitmap& b, const Placement& p, int scale, int tolerance) {
    ASSERT_EQ(b.width, p.width * scale);
    ASSERT_EQ(b.height, p.height * scale);
    // Samples the middle of a cell: offset 4 at scale 8, and the pixel itself at scale 1. Channels
    // 0 and 2 are enough to tell red, blue and white apart.
    const uint8_t* red = b.pixel(p.redX * scale + scale / 2, p.redY * scale + scale / 2);
    const uint8_t* blue = b.pixel(p.blueX * scale + scale / 2, p.blueY * scale + scale / 2);
    EXPECT_NEAR(red[0], 255, tolerance);
    EXPECT_NEAR(red[2], 0, tolerance);
    EXPECT_NEAR(blue[0], 0, tolerance);
    EXPECT_NEAR(blue[2], 255, tolerance);
}

} // namespace

TEST(ImageOrientation, EveryRecordedOrientationStandsUpright) {
    constexpr int kScale = 8; // JPEG blocks: cells large enough to keep their colour
    for (const auto& p : kPlacements) {
        SCOPED_TRACE(p.orientation);
        Bitmap b = marked();
        orientBitmap(b, p.orientation);
        expectPlaced(b, p, 1, 0);

        // Even orientations are written little-endian and odd ones big-endian, so the loop covers
        // both byte orders.
        std::string jpeg = jpegWithExif(marked(kScale), p.orientation, p.orientation % 2 == 0);
        EXPECT_EQ(exifOrientation(jpeg), p.orientation);
        auto upright = decodeUpright(jpeg);
        ASSERT_TRUE(upright);
        expectPlaced(*upright, p, kScale, 40);

        std::string webp = webpWithExif(marked(), p.orientation);
        EXPECT_EQ(exifOrientation(webp), p.orientation);
        expectPlaced(*decodeUpright(webp), p, 1, 0);

        // A TIFF records it in a tag and decodes upright as it is.
        std::string tiff = tiffWithOrientation(marked(), p.orientation);
        // Reporting 1 says that nothing is left to apply; reporting the tag would make a caller
        // turn the decoded picture twice.
        EXPECT_EQ(exifOrientation(tiff), 1);
        expectPlaced(*decode(tiff), p, 1, 0);
    }
}

TEST(ImageOrientation, MissingOrDamagedRecordsMeanUpright) {
    Bitmap b = marked();
    std::string plain = *encodeJPEG(b, 90);
    std::string withExif = jpegWithExif(b, 6);
    // The EXIF block starts at byte 12 of this file, so the cut at 30 below falls just before its
    // value, while the segment length still promises data up to byte 38.
    const std::string cases[] = {
        plain,
        *encodePNG(b),
        withExif.substr(0, 30),                // cut inside the EXIF block
        jpegWithExif(b, 9),                    // no such orientation
        jpegWithExif(b, 0),
        std::string("\xFF\xD8\xFF\xE1\xFF\xFF", 6), // a length past the end
        "",
    };
    for (const auto& bytes : cases) EXPECT_EQ(exifOrientation(bytes), 1) << bytes.size();
    // Twenty bytes include the value itself at 18 and 19 but not the whole entry, which ends at
    // 22, so it must not be used.
    EXPECT_EQ(orientationInTiffBlock(exifBlock(8, true).substr(0, 20)), 1);
    EXPECT_EQ(orientationInTiffBlock(exifBlock(8, false)), 8);
}
