/*
 * Checks that the codec recognises and decodes TIFF, GIF, BMP, WebP and HEIC. Every sample is made
 * in memory or in a scratch directory from the same 6 x 4 picture of four flat quadrants, mostly
 * with the format's own library. samples() gathers them with their expected format, scale and
 * tolerance, and the two tests run over that table, one comparing pixels and the other trying
 * pixel caps, cut files and false sizes. Further pages and frames are black, so decoding the wrong
 * one shows up as wrong colours.
 */
#include "platform/image/ImageCodec.h"

#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>

using namespace platform::image;

namespace {

// A 6 x 4 picture of four flat quadrants, easy to check after lossy codecs.
constexpr int kW = 6, kH = 4;
struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kQuadrants[4] = {{255, 0, 0}, {0, 160, 0}, {0, 0, 255}, {250, 250, 250}};
// The row adds 0 or 2 and the column 0 or 1, so (4, 1) is quadrant 1 (green) and (1, 3) is
// quadrant 2 (blue).
int quadrant(int x, int y) { return (y < kH / 2 ? 0 : 2) + (x < kW / 2 ? 0 : 1); }

std::string tiffBytes(int pages) {
    auto path = qmtest::makeScratchDir("tiff") / "scan.tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    for (int page = 0; page < pages; ++page) {
        // The tags are set again for each page, because TIFFWriteDirectory ends the current page
        // and starts the next with an empty directory.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // LZW is lossless, so the TIFF samples can be compared with a tolerance of 0.
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kH);
        for (int y = 0; y < kH; ++y) {
            uint8_t row[kW * 3];
            for (int x = 0; x < kW; ++x) {
                // Later pages are black: only the first may be decoded.
                Rgb c = page == 0 ? kQuadrants[quadrant(x, y)] : Rgb{0, 0, 0};
                row[x * 3] = c.r, row[x * 3 + 1] = c.g, row[x * 3 + 2] = c.b;
            }
            TIFFWriteScanline(tif, row, static_cast<uint32_t>(y), 0);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return *platform::FileIO::read(path);
}

// Output callback for giflib: UserData is the string handed to EGifOpen. Returning the full size
// reports success; a smaller count would be taken as a write error.
int gifWrite(GifFileType* gif, const GifByteType* data, int size) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), size);
    return size;
}

// Palette entries 0..3 are the quadrants; entry 3 is transparent when asked.
std::string gifBytes(bool interlace, bool transparent) {
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gifWrite, &error);
    GifColorType colors[4];
    for (int i = 0; i < 4; ++i) colors[i] = {kQuadrants[i].r, kQuadrants[i].g, kQuadrants[i].b};
    // giflib accepts only a power of two as the number of colours. The map is released separately
    // at the end.
    ColorMapObject* map = GifMakeMapObject(4, colors);
    // Selects GIF89a, the version that defines the graphics control extension used for
    // transparency.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, kW, kH, 2, 0, map);
    if (transparent) {
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = 3;
        gcb.DelayTime = 0;
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        GifByteType ext[4];
        size_t len = EGifGCBToExtension(&gcb, ext);
        // A graphics control block applies to the image that follows it, so it has to be written
        // before the image descriptor.
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext);
    }
    // No local colour map is given, so the image uses the screen's palette.
    EGifPutImageDesc(gif, 0, 0, kW, kH, interlace, nullptr);
    // The four interlace passes of GIF. With four rows the first gives row 0, the second none (it
    // starts at row 4), the third row 2 and the last rows 1 and 3, so the order is 0, 2, 1, 3.
    // giflib writes lines in the order it gets them, so the sorting has to happen here.
    static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    std::vector<int> rows;
    if (interlace) {
        for (int pass = 0; pass < 4; ++pass)
            for (int y = start[pass]; y < kH; y += step[pass]) rows.push_back(y);
    } else {
        for (int y = 0; y < kH; ++y) rows.push_back(y);
    }
    for (int y : rows) {
        GifPixelType line[kW];
        for (int x = 0; x < kW; ++x) line[x] = static_cast<GifPixelType>(quadrant(x, y));
        EGifPutLine(gif, line, kW);
    }
    // Closing writes the trailer, so the string is a complete GIF only after this.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// 24-bit, bottom-up rows padded to four bytes.
std::string bmpBytes() {
    // Rounds up to a multiple of four: 6 pixels take 18 bytes, and (18 + 3) / 4 * 4 = 20, which
    // leaves two bytes of padding.
    int rowSize = (kW * 3 + 3) / 4 * 4;
    uint32_t dataSize = static_cast<uint32_t>(rowSize * kH);
    // A 14-byte file header and a 40-byte info header. Fields not set below stay zero, among them
    // the compression field, where zero means uncompressed.
    std::string out(54, '\0');
    // The offsets used are not all multiples of four, so memcpy avoids misaligned writes. It
    // stores the machine's byte order, and BMP fields are little-endian.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&out[at], &v, 2); };
    out[0] = 'B', out[1] = 'M';
    put32(2, 54 + dataSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, kW);
    put32(22, kH);
    put16(26, 1);
    put16(28, 24);
    put32(34, dataSize);
    // A positive height in the header means that the bottom row is stored first.
    for (int y = kH - 1; y >= 0; --y) {
        std::string row;
        for (int x = 0; x < kW; ++x) {
            Rgb c = kQuadrants[quadrant(x, y)];
            // BMP stores the channels as blue, green, red.
            row += {static_cast<char>(c.b), static_cast<char>(c.g), static_cast<char>(c.r)};
        }
        row.resize(static_cast<size_t>(rowSize), '\0');
        out += row;
    }
    return out;
}

// Output callback for libheif, which passes back the string given to heif_context_write as
// userdata.
heif_error heifWrite(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

// HEVC needs a picture bigger than our quadrants: each quadrant is scaled up
// 16 times. Empty when this machine has no HEVC encoder.
constexpr int kHeicScale = 16;
std::string heicBytes() {
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) return {};
    int w = kW * kHeicScale, h = kH * kHeicScale;
    heif_image* image = nullptr;
    heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, w, h, 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgb c = kQuadrants[quadrant(x / kHeicScale, y / kHeicScale)];
            // Rows are stepped by the stride libheif reports, which may be larger than w * 3.
            uint8_t* p = plane + y * stride + x * 3;
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder);
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_context_encode_image(ctx, image, encoder, nullptr, nullptr);
    heif_encoder_release(encoder);
    std::string out;
    heif_writer writer{1, heifWrite};
    heif_context_write(ctx, &writer, &out);
    heif_context_free(ctx);
    heif_image_release(image);
    return out;
}

// The quadrants as RGBA, each cell `scale` pixels wide; `black` for a later frame.
std::vector<uint8_t> quadrantPixels(int scale, bool black = false) {
    const int w = kW * scale, h = kH * scale;
    // The fill sets alpha to 255; the loop then overwrites only the three colour bytes.
    std::vector<uint8_t> rgba(size_t(w) * h * 4, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgb c = black ? Rgb{0, 0, 0} : kQuadrants[quadrant(x / scale, y / scale)];
            uint8_t* p = rgba.data() + (size_t(y) * w + x) * 4;
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
    return rgba;
}

std::string webpBytes(bool lossless, int scale) {
    auto rgba = quadrantPixels(scale);
    uint8_t* out = nullptr;
    const int w = kW * scale, h = kH * scale;
    // Both encoders allocate the output themselves, so it is copied into a string and released
    // with WebPFree.
    size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out)
                           : WebPEncodeRGBA(rgba.data(), w, h, w * 4, 90, &out);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    return bytes;
}

// Two lossless frames: the quadrants, then black.
std::string animatedWebpBytes() {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(kW, kH, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    // Lossless frames let the first one be compared exactly.
    config.lossless = 1;
    for (int frame = 0; frame < 2; ++frame) {
        auto rgba = quadrantPixels(1, frame == 1);
        WebPPicture picture;
        WebPPictureInit(&picture);
        // Has to be set before the import, so that the pixels are kept as ARGB, which lossless
        // coding works on, and not converted to YUV.
        picture.use_argb = 1;
        picture.width = kW;
        picture.height = kH;
        WebPPictureImportRGBA(&picture, rgba.data(), kW * 4);
        WebPAnimEncoderAdd(encoder, &picture, frame * 100, &config);
        WebPPictureFree(&picture);
    }
    // A null frame ends the animation. Its timestamp closes the last frame: they start at 0 and
    // 100 ms, so each lasts 100 ms.
    WebPAnimEncoderAdd(encoder, nullptr, 200, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(encoder, &data);
    std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return bytes;
}

struct Sample {
    const char* name;
    Format format;
    std::string bytes;
    int scale;     // pixels per quadrant cell
    int tolerance; // per channel, for lossy codecs
    bool transparentLast = false;
};

// Encodes everything afresh on each call. Lossy samples have cells 16 pixels wide, so that a
// cell's middle lies clear of the blurred edges.
std::vector<Sample> samples() {
    std::vector<Sample> all = {
        {"tiff", Format::Tiff, tiffBytes(1), 1, 0},
        {"tiff, two pages", Format::Tiff, tiffBytes(2), 1, 0},
        {"gif", Format::Gif, gifBytes(false, false), 1, 0},
        {"gif, interlaced", Format::Gif, gifBytes(true, false), 1, 0},
        {"gif, transparent", Format::Gif, gifBytes(false, true), 1, 0, true},
        {"bmp", Format::Bmp, bmpBytes(), 1, 0},
        {"webp, lossless", Format::Webp, webpBytes(true, 1), 1, 0},
        {"webp, lossy", Format::Webp, webpBytes(false, 16), 16, 24},
        {"webp, animated", Format::Webp, animatedWebpBytes(), 1, 0},
    };
    // Without an HEVC encoder the HEIC sample is left out and the tests run on the other formats.
    if (auto heic = heicBytes(); !heic.empty()) all.push_back({"heic", Format::Heic, heic, kHeicScale, 24});
    return all;
}

} // namespace

TEST(ScanDecoders, EachFormatDecodesItsFirstPictureToTheRightPixels) {
    for (const auto& s : samples()) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(sniff(s.bytes), s.format);
        auto bitmap = decode(s.bytes);
        ASSERT_TRUE(bitmap);
        ASSERT_EQ(bitmap->width, kW * s.scale);
        ASSERT_EQ(bitmap->height, kH * s.scale);
        ASSERT_EQ(bitmap->rgba.size(), size_t(bitmap->width) * bitmap->height * 4);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // The middle of each cell, away from lossy edges.
                const uint8_t* p = bitmap->pixel(x * s.scale + s.scale / 2, y * s.scale + s.scale / 2);
                int q = quadrant(x, y);
                // A transparent pixel is judged by its alpha alone; the colour beneath it is not
                // part of the check.
                if (s.transparentLast && q == 3) {
                    EXPECT_EQ(p[3], 0) << x << "," << y;
                    continue;
                }
                EXPECT_NEAR(p[0], kQuadrants[q].r, s.tolerance) << x << "," << y;
                EXPECT_NEAR(p[1], kQuadrants[q].g, s.tolerance) << x << "," << y;
                EXPECT_NEAR(p[2], kQuadrants[q].b, s.tolerance) << x << "," << y;
                EXPECT_EQ(p[3], 255) << x << "," << y;
            }
    }
}

TEST(ScanDecoders, DamagedOrOversizedPicturesAreRefused) {
    for (const auto& s : samples()) {
        SCOPED_TRACE(s.name);
        // The exact pixel count must pass as a cap and one less must not: a sample at scale 16 has
        // 6 * 4 * 256 = 6144 pixels, so 6143 is refused.
        long long pixels = static_cast<long long>(kW) * kH * s.scale * s.scale;
        EXPECT_TRUE(decode(s.bytes, pixels));
        EXPECT_FALSE(decode(s.bytes, pixels - 1));
        // The header survives, the pixels do not.
        EXPECT_FALSE(decode(s.bytes.substr(0, std::max<size_t>(30, s.bytes.size() / 3))));
    }
    // Only a still lossy WebP counts as a lossy source among these.
    for (const auto& s : samples())
        EXPECT_EQ(isLossySource(s.bytes), std::string(s.name) == "webp, lossy" || s.format == Format::Heic) << s.name;
    // A GIF screen that claims 65535 x 65535 pixels.
    std::string huge = gifBytes(false, false);
    // After the six-byte signature come the screen width and height, two bytes each. The image
    // descriptor still says 6 x 4, so the claimed screen, over four billion pixels, has to cause
    // the refusal, here without a cap passed by the caller.
    huge[6] = huge[7] = huge[8] = huge[9] = '\xFF';
    EXPECT_FALSE(decode(huge));
}
