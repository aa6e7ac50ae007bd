/*
 * Drives ImageRecompressor::process with dictionaries parsed from text and generated samples, then
 * checks either the reason for leaving an image alone or the size and dictionary of its
 * replacement. References to a profile, mask or palette resolve against the small PDF built by
 * support(). The sizing and keep-rule tests install Fake as the encoder, which gives them control
 * over the encoded length and a record of the pixel size handed over. The remaining tests use the
 * real JPEG encoder, the marker tools and the graphic detector. Tests that need a PDFRaw keep its
 * bytes in a local declared before it.
 */
#include "app/pdf/ImageRecompressor.h"
#include "app/pdf/PParser.h"
#include "app/pdf/tests/CompressFixtures.h"
#include "platform/image/ImageCodec.h"

#include <lcms2.h>

#include <gtest/gtest.h>

namespace {

// Returns an empty dictionary when the text does not parse or is not a dictionary, so a typo in a
// test row shows up as an unexpected skip reason and not as a parse error.
PDict dictOf(const std::string& text) {
    PParser p(text, 0);
    auto o = p.parseObject();
    return o && o->dictValue() ? *o->dictValue() : PDict{};
}

// A document to resolve against: object 20 is an ICC sRGB profile, 21 a soft
// mask with Matte, 22 a palette of two RGB entries.
std::string support() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    // Little CMS is called twice: with a null buffer it only reports the size needed, and the
    // second call fills the string allocated to that size.
    cmsSaveProfileToMem(srgb, nullptr, &size);
    std::string icc(size, '\0');
    cmsSaveProfileToMem(srgb, icc.data(), &size);
    cmsCloseProfile(srgb);
    PdfBytes d;
    d.addPageTree();
    d.addStream(20, "/N 3", icc);
    d.add(21, "<</Subtype /Image /Matte [0 0 0]>>");
    d.addStream(22, "", std::string("\x10\x80\xF0\xF0\x80\x10", 6));
    // Size is the highest object number plus one, so adding an object above 22 means raising it.
    return d.finish(d.table("/Size 23 /Root 1 0 R"));
}

struct Fake {
    int width = 0, height = 0, comps = 0;
    size_t outBytes = 100;
    ImageRecompressor::Encoder encoder() {
        return [this](const PixelImage& im, double) -> std::optional<std::string> {
            width = im.width;
            height = im.height;
            comps = im.comps;
            return std::string(outBytes, 'j');
        };
    }
};

// Built once during static initialisation and shared by the skip and keep-factor tests; the latter
// hold it by reference.
const std::string flatePhoto600 = *Flate::deflate(cfix::photo(600, 600));

} // namespace

// Each row must give no result and exactly one reason. Except in the row for 5999 bytes, the data
// is kept at 6000 bytes or more, so the tiny rule cannot answer in place of the rule under test.
TEST(ImageRecompressor, SkipRules) {
    std::string bytes = support();
    PDFRaw doc(bytes);
    const std::string big(7000, 'x');
    const std::string rgb = "/Subtype /Image /Width 600 /Height 600 /BitsPerComponent 8 /ColorSpace /DeviceRGB ";
    std::string flat = *Flate::deflate(cfix::flat(600, 600));
    std::string cmyk = *Flate::deflate(cfix::photo(100, 100, 4));
    // Zero bytes appended after the Flate data only raise the stored length to the 6000-byte
    // floor; inflating ends before it reaches them.
    cmyk.resize(std::max<size_t>(cmyk.size(), 6000), '\0');
    struct Case {
        const char* what;
        std::string dict;
        std::string raw;
        bool placed;
        ImageSkip expected;
    };
    // The width rows fix the limit: 60001 is undecodable, while 60000 gets past the size check and
    // stops at the missing placement, which also shows that size is checked first. The area row
    // has 20000 * 10001 = 200,020,000 pixels, although each side alone would be allowed. The CMYK
    // JPEG is just a start marker and a frame header whose last byte gives 4 components, so its
    // colour count has to come from the header and not from decoding.
    const Case cases[] = {
        {"stencil", rgb + "/ImageMask true", big, true, ImageSkip::mask},
        {"colour-key mask", rgb + "/Mask [0 0 0 0 0 0]", big, true, ImageSkip::mask},
        {"inverted decode", rgb + "/Decode [1 0]", big, true, ImageSkip::decode},
        {"soft mask with matte", rgb + "/SMask 21 0 R", big, true, ImageSkip::mask},
        {"SMaskInData", rgb + "/SMaskInData 1", big, true, ImageSkip::mask},
        {"width 60001", "/Width 60001 /Height 1", big, true, ImageSkip::undecodable},
        {"width 60000 passes the size check", "/Width 60000 /Height 1", big, false, ImageSkip::unplaced},
        {"over 200 million pixels", "/Width 20000 /Height 10001", big, true, ImageSkip::undecodable},
        {"no placement", rgb, big, false, ImageSkip::unplaced},
        {"5999 bytes", rgb, std::string(5999, 'x'), true, ImageSkip::tiny},
        {"JPEG 2000", rgb + "/Filter /JPXDecode", big, true, ImageSkip::jpx},
        {"LZW", rgb + "/Filter /LZWDecode", big, true, ImageSkip::filter},
        {"DCT behind Flate", rgb + "/Filter [/DCTDecode /FlateDecode]", big, true, ImageSkip::filter},
        {"1 bit per component", "/Width 600 /Height 600 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /FlateDecode",
         flatePhoto600, true, ImageSkip::bpc},
        {"device CMYK", "/Width 100 /Height 100 /BitsPerComponent 8 /ColorSpace /DeviceCMYK /Filter /FlateDecode",
         cmyk, true, ImageSkip::colorspace},
        {"broken Flate", rgb + "/Filter /FlateDecode", big, true, ImageSkip::undecodable},
        {"flat chart", rgb + "/Filter /FlateDecode", flat + std::string(6000, '\0'), true, ImageSkip::graphic},
        {"CMYK JPEG", "/Width 8 /Height 8 /Filter /DCTDecode",
         std::string("\xFF\xD8\xFF\xC0\x00\x0E\x08\x00\x08\x00\x08\x04", 12) + big, true, ImageSkip::colorspace},
    };
    for (const Case& c : cases) {
        ImageRecompressor rec(doc, PDFCompressOptions::balanced, true);
        std::optional<ImageSkip> skip;
        std::optional<Placement> placement;
        if (c.placed) placement = Placement{300, 300, false};
        auto result = rec.process(5, dictOf("<<" + c.dict + ">>"), c.raw, placement, skip);
        EXPECT_FALSE(result) << c.what;
        EXPECT_EQ(skip, c.expected) << c.what << ": got " << (skip ? imageSkipText(*skip) : "none");
    }
}

TEST(ImageRecompressor, SkipTextsRoundTrip) {
    EXPECT_STREQ(imageSkipText(ImageSkip::tiny), "already small");
    EXPECT_STREQ(imageSkipText(ImageSkip::graphic), "graphic with few colors (kept lossless)");
    // Covers the values from 0 up to tiny, so a reason added after tiny would not be tested until
    // this bound is moved.
    for (int i = 0; i <= int(ImageSkip::tiny); ++i)
        EXPECT_EQ(imageSkipFromText(imageSkipText(ImageSkip(i))), ImageSkip(i));
    EXPECT_FALSE(imageSkipFromText("something else"));
}

TEST(ImageRecompressor, DownsampledSizes) {
    std::string bytes = support();
    PDFRaw doc(bytes);
    struct Case {
        const char* what;
        int pixels;
        double drawn;
        int dpi;
        bool unsafe, allow;
        int expected;
    };
    // Effective dpi is pixels * 72 / drawn points. In the first row 600 * 72 / 144 = 300, twice
    // the target, so the side halves to 300. In the third, 360 * 72 / 144 = 180 is exactly 1.2 *
    // 150 and is still kept. In the fourth, 2 points at 72 dpi would need only 2 pixels, and the
    // minimum side raises that to 8. The last two rows repeat the first with one permission
    // withdrawn: the image is still re-encoded, but at its full 600 pixels.
    const Case cases[] = {
        {"300 effective dpi to 150", 600, 144, 150, false, true, 300},
        {"108 effective dpi is only re-encoded", 600, 400, 150, false, true, 600},
        {"exactly 1.2 × dpi is kept", 360, 144, 150, false, true, 360},
        {"tiny drawing gives the minimum side", 400, 2, 72, false, true, 8},
        {"unsafe placement keeps its size", 600, 144, 150, true, true, 600},
        {"incomplete scan keeps its size", 600, 144, 150, false, false, 600},
    };
    for (const Case& c : cases) {
        PDFCompressOptions opt = PDFCompressOptions::balanced;
        opt.dpi = c.dpi;
        ImageRecompressor rec(doc, opt, c.allow);
        Fake fake;
        rec.encoder = fake.encoder();
        std::optional<ImageSkip> skip;
        std::string raw = *Flate::deflate(cfix::photo(c.pixels, c.pixels));
        std::string d = "<</Subtype /Image /Width " + std::to_string(c.pixels) + " /Height " +
                        std::to_string(c.pixels) +
                        " /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode>>";
        auto result = rec.process(5, dictOf(d), raw, Placement{c.drawn, c.drawn, c.unsafe}, skip);
        ASSERT_TRUE(result) << c.what << ": " << (skip ? imageSkipText(*skip) : "");
        EXPECT_EQ(fake.width, c.expected) << c.what;
        EXPECT_EQ(fake.height, c.expected) << c.what;
        // The dictionary must carry the new width, since a reader takes the image's dimensions
        // from there.
        EXPECT_EQ(result->dict.at("Width"), PObj::num(int64_t(c.expected))) << c.what;
    }
    // The minimum side never enlarges an image.
    ImageRecompressor rec(doc, PDFCompressOptions::smallest, true);
    Fake fake;
    rec.encoder = fake.encoder();
    std::optional<ImageSkip> skip;
    // The padding keeps the stored length above the tiny limit. Without reaching the encoder, the
    // fake would still report 0 by 0.
    std::string raw = *Flate::deflate(cfix::photo(6, 600)) + std::string(6000, '\0');
    rec.process(5, dictOf("<</Width 6 /Height 600 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode>>"),
                raw, Placement{1, 1, false}, skip);
    // One point at 72 dpi asks for a single pixel per side. The height rises to the minimum of 8,
    // but the width stops at the 6 pixels the source has.
    EXPECT_EQ(fake.width, 6);
    EXPECT_EQ(fake.height, 8);
}

TEST(ImageRecompressor, KeepFactors) {
    std::string bytes = support();
    PDFRaw doc(bytes);
    std::string jpeg = *ImageRecompressor::encodeJPEG(PixelImage{300, 300, 3, [] {
        std::string s = cfix::photo(300, 300);
        return std::vector<uint8_t>(s.begin(), s.end());
    }()}, 0.95);
    // A smaller JPEG would be skipped as tiny, and the two JPEG rows would then fail for the wrong
    // reason.
    ASSERT_GT(jpeg.size(), 6000u);
    struct Case {
        const char* what;
        std::string dict;
        // A reference, so the strings named in the table must live as long as it does: one is
        // global, the other is the local declared above.
        const std::string& raw;
        double share;
        bool replaced;
    };
    const std::string flateDict =
        "<</Width 600 /Height 600 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode>>";
    // The declared depth of 4 must not matter for a JPEG: the 96 % row still expects a
    // replacement, whereas a Flate image with a depth of 1 is refused in the skip test.
    const std::string dctDict = "<</Width 300 /Height 300 /ColorSpace /DeviceRGB /BitsPerComponent 4 /Filter /DCTDecode>>";
    // The rows bracket the two keep limits. A Flate image is replaced at 74 % of its old length
    // but not at 76 %; a JPEG, which would lose quality a second time, is replaced at 96 % but not
    // at 98 %. Drawn at 600 points, the images have 72 and 36 dpi, below the preset's 220, so only
    // the byte count decides.
    const Case cases[] = {
        {"Flate at 74 %", flateDict, flatePhoto600, 0.74, true},
        {"Flate at 76 %", flateDict, flatePhoto600, 0.76, false},
        {"JPEG at 96 %", dctDict, jpeg, 0.96, true},
        {"JPEG at 98 %", dctDict, jpeg, 0.98, false},
    };
    for (const Case& c : cases) {
        ImageRecompressor rec(doc, PDFCompressOptions::highQuality, true);
        Fake fake;
        fake.outBytes = size_t(double(c.raw.size()) * c.share);
        rec.encoder = fake.encoder();
        std::optional<ImageSkip> skip;
        auto result = rec.process(5, dictOf(c.dict), c.raw, Placement{600, 600, false}, skip);
        EXPECT_EQ(result.has_value(), c.replaced) << c.what;
        if (!c.replaced) {
            EXPECT_EQ(skip, ImageSkip::notSmaller) << c.what;
        }
    }
}

TEST(ImageRecompressor, ResultDictionaryAndColourSpaces) {
    std::string bytes = support();
    PDFRaw doc(bytes);
    std::string photo = cfix::photo(200, 200);
    std::string gray = cfix::photo(200, 200, 1);
    std::string indices(200 * 200, '\0');
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = char((i * 7 + i / 13) % 3); // 2 clamps to 1
    struct Case {
        const char* what;
        std::string dict;
        std::string samples;
        bool grayscale;
        const char* space;
    };
    // The entries after the filter test what is carried over. The Decode array is the identity
    // mapping, so it does not trigger the decode skip, unlike the inverted one in the skip test.
    const std::string common = "/Subtype /Image /Width 200 /Height 200 /BitsPerComponent 8 /Filter /FlateDecode "
                               "/SMask 9 0 R /Decode [0 1 0 1 0 1] /DecodeParms <<>> /Intent /Perceptual ";
    const Case cases[] = {
        {"RGB", common + "/ColorSpace /DeviceRGB", photo, false, "DeviceRGB"},
        {"RGB to gray on request", common + "/ColorSpace /RGB", photo, true, "DeviceGray"},
        {"gray stays gray", common + "/ColorSpace /DeviceGray", gray, false, "DeviceGray"},
        {"ICC sRGB", common + "/ColorSpace [/ICCBased 20 0 R]", photo, false, "DeviceRGB"},
        {"palette over RGB", common + "/ColorSpace [/Indexed /DeviceRGB 1 22 0 R]", indices, false, "DeviceRGB"},
    };
    for (const Case& c : cases) {
        PDFCompressOptions opt = PDFCompressOptions::balanced;
        opt.grayscale = c.grayscale;
        ImageRecompressor rec(doc, opt, true);
        // The real encoder is used here, because the output is decoded again below.
        rec.encoder = [](const PixelImage& im, double q) { return ImageRecompressor::encodeJPEG(im, q); };
        std::optional<ImageSkip> skip;
        std::string raw = *Flate::deflate(c.samples);
        raw.resize(std::max<size_t>(raw.size() * 3, 60000), '\0'); // stored padding: room to save
        auto r = rec.process(5, dictOf("<<" + c.dict + ">>"), raw, Placement{100, 100, false}, skip);
        // Index 2 is clamped to the last palette entry, which leaves two distinct colours. This
        // row therefore ends with a skip reason, and its expected colour space is never compared.
        if (std::string(c.what) == "palette over RGB") {
            // Two colours: a flat graphic, kept lossless.
            EXPECT_EQ(skip, ImageSkip::graphic) << c.what;
            continue;
        }
        ASSERT_TRUE(r) << c.what << ": " << (skip ? imageSkipText(*skip) : "");
        EXPECT_EQ(r->dict.at("ColorSpace"), PObj::name(c.space)) << c.what;
        EXPECT_EQ(r->dict.at("Filter"), PObj::name("DCTDecode"));
        EXPECT_EQ(r->dict.at("Width"), PObj::num(int64_t(200))); // 200 px at 100 pt is 144 dpi
        EXPECT_EQ(r->dict.at("Length"), PObj::num(int64_t(r->data.size())));
        // SMask and Intent still apply to the new image and stay. Decode and DecodeParms described
        // the old samples and filter, so leaving them would make a reader misinterpret the JPEG.
        EXPECT_TRUE(r->dict.count("SMask"));
        EXPECT_TRUE(r->dict.count("Intent"));
        EXPECT_FALSE(r->dict.count("Decode"));
        EXPECT_FALSE(r->dict.count("DecodeParms"));
        EXPECT_EQ(ImageRecompressor::jpegComponents(r->data), std::string(c.space) == "DeviceGray" ? 1 : 3);
        auto decoded = platform::image::decode(r->data);
        ASSERT_TRUE(decoded);
        // Colour survives: the sample at the centre stays close to the source.
        const uint8_t* px = decoded->pixel(100, 100);
        // The division gives the bytes per pixel, 3 for RGB and 1 for gray. The centre pixel is
        // number 100 * 200 + 100 = 20100, so its first sample is at byte 60300 in RGB and 20100 in
        // gray.
        size_t at = (100 * 200 + 100) * (c.samples.size() / (200 * 200));
        int expect = static_cast<unsigned char>(c.samples[at]);
        // After conversion to gray the decoded value mixes all three components and can no longer
        // be compared with the source's red. The tolerance of 24 elsewhere allows for JPEG loss.
        if (!c.grayscale) {
            EXPECT_NEAR(int(px[0]), expect, 24) << c.what;
        }
    }
}

TEST(ImageRecompressor, ArmouredDataComparesWithoutArmour) {
    std::string bytes = support();
    PDFRaw doc(bytes);
    // Hex armour doubles the length: the tiny test sees the stored length, the
    // keep rule the length after the armour.
    std::string z = *Flate::deflate(cfix::photo(40, 40));
    // Together with the check on the hex length below, this puts the data under 6000 bytes without
    // armour and at or above it with armour, so only a tiny rule that looks at the stored length
    // lets it through.
    ASSERT_LT(z.size(), 6000u);
    std::string hex;
    for (unsigned char ch : z) {
        static const char* digits = "0123456789ABCDEF";
        hex += digits[ch >> 4];
        hex += digits[ch & 15];
    }
    ASSERT_GE(hex.size(), 6000u);
    ImageRecompressor rec(doc, PDFCompressOptions::balanced, true);
    Fake fake;
    fake.outBytes = size_t(double(z.size()) * 0.74);
    rec.encoder = fake.encoder();
    std::optional<ImageSkip> skip;
    auto r = rec.process(5, dictOf("<</Width 40 /Height 40 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                                   "/Filter [/AHx /FlateDecode]>>"),
                         hex, Placement{40, 40, false}, skip);
    ASSERT_TRUE(r) << (skip ? imageSkipText(*skip) : "");
    // This call tells the two lengths apart. If z had 4000 bytes, the output would be 3040: 76 %
    // of the Flate data, hence refused, but only 38 % of the 8000 hex digits, which would have
    // passed.
    fake.outBytes = size_t(double(z.size()) * 0.76);
    EXPECT_FALSE(rec.process(5, dictOf("<</Width 40 /Height 40 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                                       "/Filter [/AHx /FlateDecode]>>"),
                             hex, Placement{40, 40, false}, skip));
    EXPECT_EQ(skip, ImageSkip::notSmaller);
}

TEST(ImageRecompressor, JpegMarkerTools) {
    using R = ImageRecompressor;
    const std::string soi("\xFF\xD8", 2);
    // The digit in sof3 and sof1 is the number of components, not the marker: sof3 uses marker C0
    // and sof1 the progressive C2. The explicit lengths are needed because the literals contain
    // zero bytes, where a plain string conversion would stop.
    const std::string sof3 = std::string("\xFF\xC0\x00\x11\x08\x00\x10\x00\x10\x03", 10) + std::string(9, '\0');
    const std::string sof1 = std::string("\xFF\xC2\x00\x0B\x08\x00\x10\x00\x10\x01", 10) + std::string(3, '\0');
    const std::string app1 = std::string("\xFF\xE1\x00\x06", 4) + "Exif";
    const std::string app2 = std::string("\xFF\xE2\x00\x04", 4) + "IC";
    const std::string app13 = std::string("\xFF\xED\x00\x03", 4) + "P";
    const std::string app0 = std::string("\xFF\xE0\x00\x06", 4) + "JFIF";
    const std::string dht = std::string("\xFF\xC4\x00\x04", 4) + "HH";
    // The scan data contains FF E1 on purpose. Stripping has to stop looking for segments at the
    // scan marker and copy the rest unchanged, or it would cut into the picture data.
    const std::string sos = std::string("\xFF\xDA\x00\x02", 4) + "scan\xFF\xE1 data\xFF\xD9";
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<int> comps;
    };
    // The third row has extra FF bytes to skip and then a restart marker, which has no length
    // field; reading one there would jump past the frame header. The last row ends before the
    // component count, so there is nothing to return.
    const Case cases[] = {
        {"three components after APP0 and DHT", soi + app0 + dht + sof3, 3},
        {"progressive gray", soi + app1 + sof1, 1},
        {"fill bytes and RST", soi + std::string("\xFF\xFF\xFF\xD0", 4) + sof3, 3},
        {"no frame", soi + app0 + std::string(20, '\0'), std::nullopt},
        {"too short", soi + std::string("\xFF\xC0\x00\x11", 4), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(R::jpegComponents(c.bytes), c.comps) << c.what;

    EXPECT_EQ(R::stripJPEGExtras(soi + app0 + app1 + app2 + app13 + dht + sos), soi + app0 + dht + sos);
    // Input that does not begin with a JPEG start marker comes back unchanged, whatever its
    // length.
    EXPECT_EQ(R::stripJPEGExtras("abc"), "abc");
    EXPECT_EQ(R::stripJPEGExtras("abcdefg"), "abcdefg");
    // A segment length past the end is cut at the end.
    EXPECT_EQ(R::stripJPEGExtras(soi + std::string("\xFF\xE1\x10\x00xyz", 7)), soi);
}

// Below the progressive threshold the encoder writes one sequential JPEG; from
// it on, whichever of the two codings is smaller.
TEST(ImageRecompressor, EncoderCodingFollowsTheQuality) {
    using platform::image::JpegCoding;
    const std::string samples = cfix::photo(800, 600);
    const PixelImage image{800, 600, 3, std::vector<uint8_t>(samples.begin(), samples.end())};
    const platform::image::JpegSamples raw{image.px.data(), 800, 600, 3};
    for (double quality : {0.45, 0.72, 0.85, 0.95}) {
        auto ours = ImageRecompressor::encodeJPEG(image, quality);
        ASSERT_TRUE(ours) << quality;
        // Rounded, not truncated: a product such as 0.29 * 100 falls just under 29 in floating
        // point and would otherwise become 28.
        const int q = int(std::lround(quality * 100));
        auto baseline = platform::image::encodeJPEG(raw, q, JpegCoding::baseline);
        auto progressive = platform::image::encodeJPEG(raw, q, JpegCoding::progressive);
        ASSERT_TRUE(baseline && progressive);
        // The comparison is byte for byte, so both sides must use the same integer quality. When
        // the two codings have equal length, baseline is expected.
        if (q < ImageRecompressor::kProgressiveFromQuality)
            EXPECT_EQ(*ours, *baseline) << quality;
        else
            EXPECT_EQ(*ours, progressive->size() < baseline->size() ? *progressive : *baseline) << quality;
    }
}

TEST(ImageRecompressor, FewColoursLookLikeAGraphic) {
    auto image = [](const std::string& s, int w, int h) {
        return PixelImage{w, h, 3, std::vector<uint8_t>(s.begin(), s.end())};
    };
    EXPECT_TRUE(ImageRecompressor::looksLikeGraphic(image(cfix::flat(300, 200), 300, 200)));
    EXPECT_FALSE(ImageRecompressor::looksLikeGraphic(image(cfix::photo(300, 200), 300, 200)));
    // An image without pixels has no colours to count and must not be taken for a graphic.
    EXPECT_FALSE(ImageRecompressor::looksLikeGraphic(PixelImage{0, 0, 3, {}}));
}
