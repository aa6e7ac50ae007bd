/*
 * Turns one PDF image into a smaller JPEG with a matching dictionary, or gives the reason for
 * leaving it alone. ImageRecompressor::process drives the work: dictionary checks come first, then
 * the filter chain picks a path, either plain samples through makeImage or JPEG data through
 * jpegComponents and colorSpaceFor. Both paths end in a PixelImage plus the component count of the
 * source; render scales the pixels and the encoder makes the JPEG. The size comparison comes last,
 * so an image can still be refused after a full decode and encode. Colour conversion goes through
 * ImageColorSpace, which uses lcms2 for ICC profiles.
 */
#include "app/pdf/ImageRecompressor.h"

#include "app/pdf/Flate.h"
#include "platform/image/ImageCodec.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// Indexed by the numeric value of ImageSkip, so the order must follow the enum exactly; a reason
// inserted in only one of the two lists would shift the texts after it.
constexpr const char* skipTexts[] = {
    "stencil or color-key mask",
    "not 8 bits per component",
    "CMYK, Lab or spot-color image",
    "unsupported image encoding",
    "custom decode array",
    "could not be decoded",
    "graphic with few colors (kept lossless)",
    "already smaller than the new encoding",
    "not drawn directly (alpha masks and similar)",
    "JPEG 2000",
    "already small",
};

// Keeps a missing or non-numeric value apart from a real 0. Callers can compare the result with a
// number directly, since an absent value is unequal to any number.
std::optional<int64_t> intOf(const std::optional<PObj>& o) {
    if (!o || !o->numText()) return std::nullopt;
    return o->intValue();
}

bool isName(const std::string& n, std::initializer_list<const char*> names) {
    for (const char* c : names)
        if (n == c) return true;
    return false;
}

// Rec. 601 luma, as gray conversions of RGB usually are.
uint8_t luma(uint8_t r, uint8_t g, uint8_t b) {
    // The weights add up to 1000 and the 500 rounds to nearest, so white stays white: (255000 +
    // 500) / 1000 = 255.
    return uint8_t((299 * r + 587 * g + 114 * b + 500) / 1000);
}

} // namespace

const char* imageSkipText(ImageSkip skip) { return skipTexts[int(skip)]; }

// Inverse of imageSkipText by exact comparison, which works only while the texts differ from one
// another. Unknown text gives an absent result.
std::optional<ImageSkip> imageSkipFromText(std::string_view text) {
    for (int i = 0; i < int(std::size(skipTexts)); ++i)
        if (text == skipTexts[i]) return ImageSkip(i);
    return std::nullopt;
}

std::optional<ImageColorSpace> ImageColorSpace::icc(std::string_view bytes) {
    cmsHPROFILE h = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    if (!h) return std::nullopt;
    // From here the shared pointer owns the handle, so the early return below closes the profile
    // too, and copies of the colour space share it until the last one is gone.
    std::shared_ptr<void> profile(h, [](void* p) { cmsCloseProfile(p); });
    cmsColorSpaceSignature sig = cmsGetColorSpace(h);
    int comps = int(cmsChannelsOf(sig));
    // convert has input formats for 1, 3 and 4 components only, so other profiles, such as Lab,
    // are turned down here.
    if (sig != cmsSigGrayData && sig != cmsSigRgbData && sig != cmsSigCmykData) return std::nullopt;
    return ImageColorSpace{Kind::icc, comps, std::move(profile)};
}

// Reads width × height × comps bytes from `samples` without checking, so the caller must have
// verified the length. ICC input comes out as 3-component RGB even for a gray profile, so the
// component count of the result can differ from `comps`.
std::optional<PixelImage> ImageColorSpace::convert(const uint8_t* samples, int width,
                                                   int height) const {
    PixelImage out;
    out.width = width;
    out.height = height;
    size_t count = size_t(width) * size_t(height);
    if (kind == Kind::gray) {
        out.comps = 1;
        out.px.assign(samples, samples + count);
        return out;
    }
    if (kind == Kind::rgb) {
        out.comps = 3;
        out.px.assign(samples, samples + count * 3);
        return out;
    }
    cmsUInt32Number inFormat = comps == 1 ? TYPE_GRAY_8 : comps == 3 ? TYPE_RGB_8 : TYPE_CMYK_8;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    if (!srgb) return std::nullopt;
    cmsHTRANSFORM t = cmsCreateTransform(profile.get(), inFormat, srgb, TYPE_RGB_8,
                                         INTENT_PERCEPTUAL, 0);
    // The transform does not need the profile once it is built, so one close here covers both the
    // failed and the successful case.
    cmsCloseProfile(srgb);
    if (!t) return std::nullopt;
    out.comps = 3;
    out.px.resize(count * 3);
    // Row by row: the pixel count of one call is a 32-bit value.
    for (int y = 0; y < height; ++y) {
        // Source and output rows advance by different amounts: for CMYK input, 4 bytes a pixel are
        // read and 3 are written.
        cmsDoTransform(t, samples + size_t(y) * width * comps, out.px.data() + size_t(y) * width * 3,
                       cmsUInt32Number(width));
    }
    cmsDeleteTransform(t);
    return out;
}

// Recognizes the colour spaces that need no palette. `cs` must already be resolved; makeImage uses
// this for the image's own space and for the base of an Indexed one.
std::optional<ImageColorSpace> ImageRecompressor::simple(const PObj& cs) {
    if (cs.isName("DeviceGray") || cs.isName("G")) return ImageColorSpace::gray();
    if (cs.isName("DeviceRGB") || cs.isName("RGB")) return ImageColorSpace::rgb();
    const PArray* a = cs.arrValue();
    if (!a || a->size() < 2 || !(*a)[0].isName("ICCBased") || !(*a)[1].refNum()) return std::nullopt;
    const PNode* node = doc.get(*(*a)[1].refNum());
    if (!node || !node->isStream() || !node->dict()) return std::nullopt;
    // A missing N becomes 0, which matches no accepted profile and neither fallback below, so the
    // space is refused.
    int64_t n = intOf(doc.resolve(pdictFind(*node->dict(), "N"))).value_or(0);
    if (auto profile = doc.decodeStream(*node->dict(), node->raw(), true)) {
        if (auto space = ImageColorSpace::icc(*profile); space && space->comps == n) return space;
    }
    // The profile was unusable or disagrees with N, so the device space with the same number of
    // components takes its place. Four components have no such substitute here.
    if (n == 3) return ImageColorSpace::rgb();
    if (n == 1) return ImageColorSpace::gray();
    return std::nullopt;
}

// Builds pixels from decoded samples: one byte per component, or one palette index per pixel for
// Indexed. The result holds either an image or a skip reason, not both. A missing ColorSpace is
// refused, whereas colorSpaceFor can fall back on the component count of the JPEG.
ImageRecompressor::Made ImageRecompressor::makeImage(const PDict& dict, const std::string& samples,
                                                     int width, int height) {
    const PObj* csValue = pdictFind(dict, "ColorSpace");
    auto cs = csValue ? doc.resolve(csValue) : std::nullopt;
    if (!cs) return {std::nullopt, 0, ImageSkip::colorspace};
    size_t pixels = size_t(width) * size_t(height);

    std::optional<ImageColorSpace> space = simple(*cs);
    const std::string* data = &samples;
    std::string expanded;
    if (!space) {
        const PArray* a = cs->arrValue();
        if (!a || a->size() < 4 || !((*a)[0].isName("Indexed") || (*a)[0].isName("I")))
            return {std::nullopt, 0, ImageSkip::colorspace};
        auto base = doc.resolve((*a)[1]);
        auto baseSpace = base ? simple(*base) : std::nullopt;
        if (!baseSpace) return {std::nullopt, 0, ImageSkip::colorspace};
        int n = baseSpace->comps;
        auto hival = intOf(doc.resolve((*a)[2]));
        // This is the highest valid index, not the number of entries, hence the + 1 in the size
        // check below. A one-byte index cannot go above 255.
        if (!hival || *hival < 0 || *hival > 255) return {std::nullopt, 0, ImageSkip::colorspace};
        std::string lookup;
        // A palette held in a stream has to be decoded first, while a string, direct or behind a
        // reference, already holds the palette bytes.
        if (const PObj& l = (*a)[3]; l.refNum()) {
            const PNode* node = doc.get(*l.refNum());
            if (node && node->isStream() && node->dict()) {
                auto decoded = doc.decodeStream(*node->dict(), node->raw(), false);
                if (!decoded) return {std::nullopt, 0, ImageSkip::undecodable};
                lookup = std::move(*decoded);
            } else if (auto v = doc.resolve(l); v && v->strValue()) {
                lookup = *v->strValue();
            } else {
                return {std::nullopt, 0, ImageSkip::colorspace};
            }
        } else if (l.strValue()) {
            lookup = *l.strValue();
        } else {
            return {std::nullopt, 0, ImageSkip::colorspace};
        }
        // The loop below copies without bounds checks, so both lengths are tested first. An RGB
        // base with a highest index of 15 needs 3 × 16 = 48 palette bytes; a longer palette is
        // accepted.
        if (lookup.size() < size_t(n) * size_t(*hival + 1) || samples.size() < pixels)
            return {std::nullopt, 0, ImageSkip::undecodable};
        expanded.resize(pixels * size_t(n));
        for (size_t i = 0; i < pixels; ++i) {
            // An index above the highest one uses the last entry, which keeps the copy inside the
            // checked part of the palette: with a limit of 15, a sample of 200 reads entry 15. The
            // unsigned cast keeps bytes from 128 up from turning negative.
            int index = std::min<int>(static_cast<unsigned char>(samples[i]), int(*hival));
            std::copy_n(lookup.data() + size_t(index) * n, n, expanded.data() + i * n);
        }
        data = &expanded;
        // The palette was already turned into base-space samples.
        space = n == 1 ? ImageColorSpace::gray() : baseSpace->kind == ImageColorSpace::Kind::icc
                                                         ? baseSpace
                                                         : ImageColorSpace::rgb();
    }
    int comps = space->comps;
    // convert relies on this check. A 100 × 50 RGB image needs 15000 bytes; surplus bytes are
    // ignored.
    if (data->size() < pixels * size_t(comps)) return {std::nullopt, 0, ImageSkip::undecodable};
    auto image = space->convert(reinterpret_cast<const uint8_t*>(data->data()), width, height);
    if (!image) return {std::nullopt, 0, ImageSkip::undecodable};
    // `comps` is the count of the colour space, not of the pixels: a one-component ICC image has
    // RGB pixels by now, and the 1 is what makes process write it as gray.
    return {std::move(image), comps, std::nullopt};
}

// Finds the colour space of a JPEG with `comps` components, which process limits to 1 or 3.
// Stricter than simple: a name, N or profile that disagrees with the JPEG gives an absent result
// instead of a device fallback.
std::optional<ImageColorSpace> ImageRecompressor::colorSpaceFor(const PObj* value, int comps) {
    if (!value) return comps == 1 ? ImageColorSpace::gray() : ImageColorSpace::rgb();
    auto cs = doc.resolve(value);
    if (!cs) return std::nullopt;
    // A reference leading straight to a stream is not taken as a colour space; a profile stream
    // counts only as the second element of an ICCBased array.
    if (value->refNum()) {
        const PNode* node = doc.get(*value->refNum());
        if (node && node->isStream()) return std::nullopt;
    }
    if (cs->nameValue()) {
        if ((cs->isName("DeviceGray") || cs->isName("G")) && comps == 1) return ImageColorSpace::gray();
        if ((cs->isName("DeviceRGB") || cs->isName("RGB")) && comps == 3) return ImageColorSpace::rgb();
        return std::nullopt;
    }
    const PArray* a = cs->arrValue();
    if (!a || a->size() < 2 || !(*a)[0].isName("ICCBased") || !(*a)[1].refNum()) return std::nullopt;
    const PNode* node = doc.get(*(*a)[1].refNum());
    if (!node || !node->isStream() || !node->dict()) return std::nullopt;
    // An absent N also compares unequal, so it is refused as well.
    if (intOf(doc.resolve(pdictFind(*node->dict(), "N"))) != comps) return std::nullopt;
    auto profile = doc.decodeStream(*node->dict(), node->raw(), true);
    if (!profile) return std::nullopt;
    auto space = ImageColorSpace::icc(*profile);
    if (space && space->comps == comps) return space;
    return std::nullopt;
}

// Walks the marker segments up to the frame header. Each branch that does not return moves `i`
// forward, so damaged data ends the loop at the length check.
std::optional<int> ImageRecompressor::jpegComponents(std::string_view b) {
    // Starts behind the two-byte start-of-image marker, whose presence is assumed rather than
    // checked.
    size_t i = 2;
    auto at = [&](size_t k) { return static_cast<unsigned char>(b[k]); };
    for (;;) {
        // A segment length can carry `i` past the end, where the unsigned subtraction would wrap,
        // so the first test must stay first. Ten bytes are needed because the component count sits
        // at offset 9.
        if (i > b.size() || b.size() - i < 10) return std::nullopt;
        if (at(i) != 0xFF) {
            ++i;
            continue;
        }
        unsigned char m = at(i + 1);
        // TEM, RST0 to RST7 and SOI carry no length field; reading one here would jump by
        // unrelated bytes.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            i += 2;
        } else if (m == 0xFF) {
            // 0xFF may be repeated as fill before a marker, so the second 0xFF is tried as the
            // start of the marker.
            i += 1;
        } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            // The count follows marker (2 bytes), length (2), precision (1), height (2) and width
            // (2), hence offset 9. The codes 0xC4, 0xC8 and 0xCC lie in the same range but do not
            // start a frame.
            return int(at(i + 9));
        } else {
            // The big-endian length counts its own two bytes but not the marker: bytes 00 10 mean
            // 16, so the step is 18.
            i += 2 + ((size_t(at(i + 2)) << 8) | at(i + 3));
        }
    }
}

std::string ImageRecompressor::stripJPEGExtras(std::string_view b) {
    // Data that does not start like a JPEG comes back unchanged instead of failing.
    if (b.size() < 5 || static_cast<unsigned char>(b[0]) != 0xFF ||
        static_cast<unsigned char>(b[1]) != 0xD8)
        return std::string(b);
    std::string out("\xFF\xD8", 2);
    size_t i = 2;
    // `end` is capped at the size, so `i` cannot pass it and the subtraction cannot wrap.
    while (b.size() - i >= 4) {
        unsigned char marker = static_cast<unsigned char>(b[i + 1]);
        // Entropy-coded data after start-of-scan has no segment lengths, so the walk must stop
        // there, as it does at a byte that starts no marker.
        if (static_cast<unsigned char>(b[i]) != 0xFF || marker == 0xDA) break;
        size_t len = (size_t(static_cast<unsigned char>(b[i + 2])) << 8) |
                     static_cast<unsigned char>(b[i + 3]);
        size_t end = std::min(b.size(), i + 2 + len);
        if (marker != 0xE1 && marker != 0xE2 && marker != 0xED) out.append(b.substr(i, end - i));
        i = end;
    }
    // The rest is copied verbatim: the scan with whatever follows it, or a tail of under four
    // bytes.
    out.append(b.substr(i));
    return out;
}

// An image with fewer than 96 pixels always counts as a graphic, since it cannot show 96 colours.
bool ImageRecompressor::looksLikeGraphic(const PixelImage& image) {
    if (image.width < 1 || image.height < 1) return false;
    std::set<uint32_t> colors;
    for (int y = 0; y < 64; ++y) {
        // Takes the middle of 64 equal bands: for a height of 640 these are rows 5, 15 and so on
        // up to 635. A side under 64 pixels repeats some positions.
        int sy = int((int64_t(y) * 2 + 1) * image.height / 128);
        for (int x = 0; x < 64; ++x) {
            int sx = int((int64_t(x) * 2 + 1) * image.width / 128);
            const uint8_t* p = image.px.data() + (size_t(sy) * image.width + sx) * image.comps;
            // A gray level is spread over three bytes, 0x80 becoming 0x808080, so it counts as the
            // same colour as the equal RGB pixel.
            uint32_t rgb = image.comps == 1 ? uint32_t(p[0]) * 0x010101u
                                            : (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
            colors.insert(rgb);
            if (colors.size() >= 96) return false;
        }
    }
    return true;
}

namespace {

// Weights of the source pixels that each output pixel covers when `from`
// pixels are averaged down (or copied) to `to` pixels.
struct Span {
    int first;
    std::vector<float> weights;
};

// Output pixel i covers the source range from i × scale to (i + 1) × scale. From 5 to 2 pixels the
// scale is 2.5: the first output takes pixels 0, 1, 2 with weights 0.4, 0.4, 0.2, the second
// pixels 2, 3, 4 with 0.2, 0.4, 0.4. Both sizes must be at least 1.
std::vector<Span> spans(int from, int to) {
    std::vector<Span> out(static_cast<size_t>(to));
    double scale = double(from) / double(to);
    for (int i = 0; i < to; ++i) {
        double a = i * scale, b = (i + 1) * scale;
        int first = int(std::floor(a));
        // Floating-point rounding can put the end of the last range slightly past `from`, so the
        // index is capped at the last source pixel.
        int last = std::min(from - 1, int(std::ceil(b)) - 1);
        Span s{first, {}};
        for (int k = first; k <= last; ++k) {
            double w = std::min(b, double(k + 1)) - std::max(a, double(k));
            // Dividing by the scale makes the weights of a span add up to about 1, which preserves
            // brightness. The max drops a tiny negative overlap caused by rounding.
            s.weights.push_back(float(std::max(0.0, w) / scale));
        }
        out[size_t(i)] = std::move(s);
    }
    return out;
}

} // namespace

std::optional<PixelImage> ImageRecompressor::render(const PixelImage& image, int width, int height,
                                                    bool gray) {
    if (width < 1 || height < 1 || image.width < 1 || image.height < 1 ||
        image.px.size() < size_t(image.width) * image.height * image.comps)
        return std::nullopt;
    // Sources never carry alpha, so the white background never shows; the
    // output is opaque by construction.
    const int inC = image.comps;
    const int outC = gray ? 1 : 3;
    PixelImage out;
    out.width = width;
    out.height = height;
    out.comps = outC;
    out.px.resize(size_t(width) * height * outC);

    // The weights depend on one axis only, so they are computed once and reused for each row and
    // column. An unchanged side gets single weights of 1, which makes that pass a copy.
    auto xs = spans(image.width, width);
    auto ys = spans(image.height, height);
    // Horizontal pass into one float row per source row, vertical pass per output row.
    std::vector<float> rows(size_t(width) * image.height * inC);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* src = image.px.data() + size_t(y) * image.width * inC;
        float* dst = rows.data() + size_t(y) * width * inC;
        for (int x = 0; x < width; ++x) {
            const Span& s = xs[size_t(x)];
            for (int c = 0; c < inC; ++c) {
                float acc = 0;
                for (size_t k = 0; k < s.weights.size(); ++k)
                    acc += s.weights[k] * src[size_t(s.first + int(k)) * inC + c];
                dst[size_t(x) * inC + c] = acc;
            }
        }
    }
    std::vector<float> line(size_t(width) * inC);
    for (int y = 0; y < height; ++y) {
        const Span& s = ys[size_t(y)];
        std::fill(line.begin(), line.end(), 0.f);
        for (size_t k = 0; k < s.weights.size(); ++k) {
            const float* src = rows.data() + size_t(s.first + int(k)) * width * inC;
            for (size_t i = 0; i < line.size(); ++i) line[i] += s.weights[k] * src[i];
        }
        uint8_t* dst = out.px.data() + size_t(y) * width * outC;
        for (int x = 0; x < width; ++x) {
            uint8_t v[3];
            // Values are rounded to bytes only after both passes, so the first pass adds no byte
            // rounding of its own.
            for (int c = 0; c < inC; ++c)
                v[c] = uint8_t(std::clamp(std::lround(line[size_t(x) * inC + c]), 0L, 255L));
            if (inC == 1) v[1] = v[2] = v[0];
            // With gray output there is one byte a pixel, so x alone is the offset; RGB sources
            // are reduced to luma after scaling.
            if (gray) {
                dst[x] = inC == 1 ? v[0] : luma(v[0], v[1], v[2]);
            } else {
                dst[size_t(x) * 3] = v[0];
                dst[size_t(x) * 3 + 1] = v[1];
                dst[size_t(x) * 3 + 2] = v[2];
            }
        }
    }
    return out;
}

std::optional<std::string> ImageRecompressor::encodeJPEG(const PixelImage& image, double quality) {
    if (image.width < 1 || image.height < 1 || (image.comps != 1 && image.comps != 3) ||
        image.px.size() < size_t(image.width) * image.height * image.comps)
        return std::nullopt;
    // A quality of 0.8 gives 80 and reaches the threshold below, 0.79 gives 79 and is coded
    // baseline.
    int q = int(std::lround(std::clamp(quality, 0.05, 1.0) * 100));
    // Progressive scans save 1–4 % on photographs at high quality and cost a
    // little below it (measured on camera pictures at the presets' sizes), so
    // only there are both codings made and the smaller kept.
    const auto coding = q >= kProgressiveFromQuality ? platform::image::JpegCoding::smallest
                                                    : platform::image::JpegCoding::baseline;
    return platform::image::encodeJPEG({image.px.data(), image.width, image.height, image.comps}, q, coding);
}

std::optional<ImageResult> ImageRecompressor::process(int64_t, const PDict& dict,
                                                      std::string_view raw,
                                                      const std::optional<Placement>& placement,
                                                      std::optional<ImageSkip>& skip) {
    // `skip` is written only here, so a successful call leaves the caller's value as it was.
    auto fail = [&](ImageSkip why) -> std::optional<ImageResult> {
        skip = why;
        return std::nullopt;
    };
    auto value = [&](const char* key) { return doc.resolve(pdictFind(dict, key)); };

    if (auto m = value("ImageMask"); m && m->boolValue() == true) return fail(ImageSkip::mask);
    if (pdictFind(dict, "Mask")) return fail(ImageSkip::mask);
    // Only the identity arrays [0 1] and [0 1 0 1 0 1] pass; [1 0], which inverts the image, does
    // not. A non-numeric element becomes -1 and so fails the comparison, while an empty array is
    // treated like a missing one.
    if (auto d = value("Decode"); d && d->arrValue() && !d->arrValue()->empty()) {
        const PArray& a = *d->arrValue();
        bool plain = a.size() == 2 || a.size() == 6;
        for (size_t i = 0; plain && i < a.size(); ++i) {
            double v = a[i].doubleValue().value_or(-1);
            if (v != double(i % 2)) plain = false;
        }
        if (!plain) return fail(ImageSkip::decode);
    }
    // Matte means the colours were blended in advance to fit the mask's samples, so image and mask
    // could not be resampled separately. A soft mask without it is accepted, and its entry stays
    // in the copied dictionary.
    if (auto s = doc.resolveDict(pdictFind(dict, "SMask")); s && pdictFind(*s, "Matte"))
        return fail(ImageSkip::mask);
    if (pdictFind(dict, "SMaskInData")) return fail(ImageSkip::mask);

    auto w = intOf(value("Width")), h = intOf(value("Height"));
    // The side limits come before the product, which keeps it within 64 bits. 15000 × 15000 passes
    // them but fails the pixel limit with 225 million.
    if (!w || !h || *w < 1 || *h < 1 || *w > maxSide || *h > maxSide || *w * *h > maxPixels)
        return fail(ImageSkip::undecodable);
    if (!placement || placement->maxW <= 0.5 || placement->maxH <= 0.5) return fail(ImageSkip::unplaced);
    if (raw.size() < tinyBytes) return fail(ImageSkip::tiny);

    // Take off the ASCII armour first; the last remaining filter decides the path.
    auto filters = doc.filters(dict);
    // Besides feeding the JPEG path, these bytes set the size the new JPEG has to beat, so ASCII
    // overhead does not count in its favour.
    std::string unarmoured(raw);
    size_t f = 0;
    for (; f < filters.size(); ++f) {
        const std::string& n = filters[f].name;
        if (isName(n, {"ASCII85Decode", "A85"})) {
            auto d = Flate::ascii85(unarmoured);
            if (!d) return fail(ImageSkip::undecodable);
            unarmoured = std::move(*d);
        } else if (isName(n, {"ASCIIHexDecode", "AHx"})) {
            unarmoured = Flate::asciiHex(unarmoured);
        } else {
            break;
        }
    }
    size_t remaining = filters.size() - f;
    const std::string last = remaining ? filters.back().name : std::string();
    bool flate = isName(last, {"FlateDecode", "Fl"});
    bool dct = isName(last, {"DCTDecode", "DCT"});
    // No filter left means raw samples, which take the same path as Flate. A chain such as Flate
    // around DCT is refused.
    if (remaining > 1 || (remaining == 1 && !flate && !dct))
        return fail(last == "JPXDecode" ? ImageSkip::jpx : ImageSkip::filter);

    PixelImage image;
    int comps = 0;
    int W = 0, H = 0;
    double keepFactor = 0;
    if (!dct) {
        // For 100000 bytes of Flate or raw data the JPEG must stay under 75000; the JPEG path
        // below asks only for under 97000.
        keepFactor = 0.75;
        if (intOf(value("BitsPerComponent")) != 8) return fail(ImageSkip::bpc);
        auto samples = doc.decodeStream(dict, raw, true);
        if (!samples) return fail(ImageSkip::undecodable);
        Made made = makeImage(dict, *samples, int(*w), int(*h));
        if (made.skip) return fail(*made.skip);
        if (!made.image) return fail(ImageSkip::undecodable);
        // Only this path has the test; an image that is already a JPEG is not checked for few
        // colours.
        if (looksLikeGraphic(*made.image)) return fail(ImageSkip::graphic);
        image = std::move(*made.image);
        comps = made.comps;
        W = int(*w);
        H = int(*h);
    } else {
        keepFactor = 0.97;
        auto jc = jpegComponents(unarmoured);
        // An absent count also fails both comparisons, so `*jc` has a value from here on.
        if (jc != 1 && jc != 3) return fail(ImageSkip::colorspace);
        auto space = colorSpaceFor(pdictFind(dict, "ColorSpace"), *jc);
        if (!space) return fail(ImageSkip::colorspace);
        // The size is tested before decode runs, so an oversized image is refused without
        // producing its pixels.
        auto info = platform::image::probe(unarmoured);
        if (!info || info->width < 1 || info->height < 1 ||
            int64_t(info->width) * info->height > maxPixels)
            return fail(ImageSkip::undecodable);
        auto bitmap = platform::image::decode(unarmoured, maxPixels);
        if (!bitmap || bitmap->width < 1 || bitmap->height < 1) return fail(ImageSkip::undecodable);
        // The decoder hands back RGBA; keep the JPEG's own components, then
        // convert from the stated colour space.
        const int bw = bitmap->width, bh = bitmap->height;
        size_t count = size_t(bw) * size_t(bh);
        std::vector<uint8_t> samples(count * size_t(*jc));
        // Alpha is dropped, and a gray JPEG keeps just the first of the three colour bytes.
        for (size_t i = 0; i < count; ++i)
            for (int c = 0; c < *jc; ++c) samples[i * size_t(*jc) + size_t(c)] = bitmap->rgba[i * 4 + size_t(c)];
        // Frees four bytes a pixel before convert allocates its own output.
        bitmap.reset();
        auto converted = space->convert(samples.data(), bw, bh);
        if (!converted) return fail(ImageSkip::undecodable);
        image = std::move(*converted);
        comps = *jc;
        // The decoded size counts from here, not the dictionary's Width and Height, which may
        // differ.
        W = bw;
        H = bh;
    }

    if (opt.dpi && allowDownsample && !placement->unsafe) {
        const double dpi = *opt.dpi;
        // The 20 % margin avoids resampling for a small gain. At 150 dpi the limit is 180: an
        // image drawn 360 points (5 inches) wide with 2000 pixels has 400 dpi and shrinks to 750,
        // while one with 850 pixels has 170 dpi and stays. Width and height are judged separately.
        const double limit = dpi * 1.2;
        // The target is at least 8 pixels, and the outer min keeps that floor from enlarging a
        // smaller source.
        if (W / (placement->maxW / 72) > limit)
            W = std::min<int64_t>(W, std::max<int64_t>(8, int64_t(std::ceil(placement->maxW * dpi / 72))));
        if (H / (placement->maxH / 72) > limit)
            H = std::min<int64_t>(H, std::max<int64_t>(8, int64_t(std::ceil(placement->maxH * dpi / 72))));
    }
    // Uses the source's component count, so a gray ICC image whose pixels became RGB is still
    // written as gray.
    bool gray = opt.grayscale || comps == 1;
    auto rendered = render(image, W, H, gray);
    if (!rendered) return fail(ImageSkip::undecodable);
    auto encoded = encoder ? encoder(*rendered, opt.jpegQuality) : std::nullopt;
    if (!encoded) return fail(ImageSkip::undecodable);
    // Must come before the comparison, so that metadata is not counted in the new size.
    std::string jpeg = stripJPEGExtras(*encoded);
    if (!(keepFactor * double(unarmoured.size()) > double(jpeg.size()))) return fail(ImageSkip::notSmaller);

    ImageResult result;
    // Starting from a copy keeps unrelated entries; those describing the old encoding are replaced
    // or removed below.
    result.dict = dict;
    result.dict["Filter"] = PObj::name("DCTDecode");
    // These parameters belonged to the replaced filters and would be applied to the JPEG if they
    // stayed.
    result.dict.erase("DecodeParms");
    // Only an identity array can get this far, and its length may no longer match after a change
    // from RGB to gray.
    result.dict.erase("Decode");
    result.dict["Width"] = PObj::num(int64_t(W));
    result.dict["Height"] = PObj::num(int64_t(H));
    result.dict["BitsPerComponent"] = PObj::num(int64_t(8));
    // The pixels were already converted, so naming the old profile or palette would apply it a
    // second time.
    result.dict["ColorSpace"] = PObj::name(gray ? "DeviceGray" : "DeviceRGB");
    // Has to be read before the move below empties `jpeg`.
    result.dict["Length"] = PObj::num(int64_t(jpeg.size()));
    result.data = std::move(jpeg);
    return result;
}
