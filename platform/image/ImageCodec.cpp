/*
 * Turns encoded pictures into RGBA bitmaps and back. On the way in, `sniff` picks the path from
 * the first bytes: TIFF, GIF, BMP, HEIC and WebP go to the decoders in `scan`, while PNG and JPEG
 * first pass through `probe`, whose header size is held against the pixel limit, and then go to
 * libpng or TurboJPEG. `decodeUpright` adds the recorded turn as a last step. On the way out, a
 * bitmap is first checked against its own dimensions and then handed to libpng here or to the
 * encoder that takes `JpegSamples`. Calls share no state.
 */
#include "platform/image/ImageCodec.h"

#include "platform/image/ImageOrientation.h"
#include "platform/image/ScanDecoders.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

namespace platform::image {

namespace {

// The buffer may be longer than the sides need but not shorter: 10 by 5 pixels need 200 bytes. The
// encoders step through raw row pointers worked out from width and height, so a short buffer would
// be read past its end. The cast comes first so that the whole product is computed in size_t.
bool consistent(const Bitmap& b) {
    return !b.empty() && b.rgba.size() >= static_cast<size_t>(b.width) * b.height * 4;
}

// Frees the handle on each return path. A failed tjInitDecompress leaves `h` null, which callers
// test and the destructor skips. Copying one would destroy the handle twice, so keep it a local.
struct TjHandle {
    tjhandle h;
    explicit TjHandle(tjhandle handle) : h(handle) {}
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
};

// libpng reports errors by longjmp; every png_* call below sits in a function
// that sets the jump point first and owns nothing that needs a destructor
// across it.
struct PngReadSource {
    const unsigned char* data;
    size_t size;
    // Stays at or below `size`, because pngRead advances it only after its length check; the
    // subtraction there relies on that not to wrap.
    size_t offset;
};

void pngRead(png_structp png, png_bytep out, png_size_t length) {
    auto* src = static_cast<PngReadSource*>(png_get_io_ptr(png));
    // png_error does not return: it jumps to the setjmp in decodePNGInto, so the copy below runs
    // only when enough bytes are left.
    if (src->size - src->offset < length) png_error(png, "truncated");
    std::memcpy(out, src->data + src->offset, length);
    src->offset += length;
}

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

// pngWrite appends straight to the string, so there is nothing to flush. It still has to be
// passed: given null, libpng falls back to a flush that treats the io pointer as a FILE.
void pngFlush(png_structp) {}

// Takes warnings only. The error handler is left null, so libpng's own runs, and that one ends in
// the longjmp.
void pngQuiet(png_structp, png_const_charp) {}

bool decodePNGInto(std::string_view bytes, long long maxPixels, Bitmap& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, pngQuiet);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    PngReadSource src{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
    std::vector<png_bytep> rows; // declared before setjmp; only resized after it
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, pngRead);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info);
    png_uint_32 h = png_get_image_height(png, info);
    // Widened before multiplying: 65536 by 65536 would come to 0 in 32 bits and slip under the
    // limit.
    if (w == 0 || h == 0 || static_cast<long long>(w) * h > maxPixels) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Together these bring each colour type to four 8-bit channels: palettes and low bit depths
    // are expanded, 16-bit samples cut to 8, gray tripled, and 255 added as alpha where the file
    // has none. The row pointers below count on exactly four bytes a pixel. All must be set before
    // png_read_update_info, which fixes the row layout.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.rgba.assign(static_cast<size_t>(w) * h * 4, 0);
    rows.resize(h);
    // The pointers lead into `out.rgba`, so it must not be resized until the image has been read.
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = out.rgba.data() + static_cast<size_t>(y) * w * 4;
    png_read_image(png, rows.data());
    // Reads on to the closing chunk, so a file cut off after its last pixel row is still refused.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool encodePNGInto(const Bitmap& bitmap, std::string& out, const PngOptions& options) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, pngQuiet);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<png_bytep> rows(bitmap.height);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, bitmap.width, bitmap.height, 8,
                 options.opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (options.fast) {
        // One cheap filter and zlib's fastest level: for large pictures made
        // to be shown once, where encoding time matters more than size.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_compression_level(png, 1);
    }
    png_write_info(png, info);
    // The header promises three channels while the rows hold four bytes a pixel; without this
    // libpng would take alpha bytes for colour.
    if (options.opaque) png_set_filler(png, 0, PNG_FILLER_AFTER); // the alpha byte is skipped
    for (int y = 0; y < bitmap.height; ++y) {
        rows[y] = const_cast<png_bytep>(bitmap.rgba.data() + static_cast<size_t>(y) * bitmap.width * 4);
    }
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

Format sniff(std::string_view bytes) {
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF) {
        return Format::Jpeg;
    }
    if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
        return Format::Png;
    }
    // On shorter input substr gives what there is, which cannot equal four bytes. The explicit
    // lengths keep the NUL bytes that would otherwise end the literals.
    if (bytes.substr(0, 4) == std::string_view("II*\0", 4) || bytes.substr(0, 4) == std::string_view("MM\0*", 4)) {
        return Format::Tiff;
    }
    if (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a") return Format::Gif;
    if (bytes.size() >= 26 && bytes.substr(0, 2) == "BM") return Format::Bmp;
    // An ISO media file whose brand is one of the HEIF image brands.
    if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp") {
        // Only the major brand is compared; a file that lists a HEIF brand merely among its
        // compatible ones is not taken for HEIC.
        auto brand = bytes.substr(8, 4);
        for (std::string_view b : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"}) {
            if (brand == b) return Format::Heic;
        }
    }
    if (bytes.size() >= 16 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return Format::Webp;
    return Format::Unknown;
}

std::optional<std::string> encodeJPEG(const Bitmap& bitmap, int quality) {
    // `JpegSamples` carries no buffer length, so the encoder cannot make this check itself.
    if (!consistent(bitmap)) return std::nullopt;
    return encodeJPEG(JpegSamples{bitmap.rgba.data(), bitmap.width, bitmap.height, 4}, quality);
}

std::optional<std::string> encodePNG(const Bitmap& bitmap) { return encodePNG(bitmap, PngOptions{}); }

std::optional<std::string> encodePNG(const Bitmap& bitmap, const PngOptions& options) {
    if (!consistent(bitmap)) return std::nullopt;
    std::string out;
    // A first guess of one byte for eight pixels: 1600 by 1000 reserves 200,000 bytes. Appending
    // grows the string when that is too little.
    out.reserve(static_cast<size_t>(bitmap.width) * bitmap.height / 8);
    if (!encodePNGInto(bitmap, out, options)) return std::nullopt;
    return out;
}

// Answers nothing for formats other than JPEG and PNG, even those `sniff` knows. `decode` relies
// on this to turn away unknown bytes.
std::optional<ImageInfo> probe(std::string_view bytes) {
    ImageInfo info;
    info.format = sniff(bytes);
    if (info.format == Format::Jpeg) {
        TjHandle tj(tjInitDecompress());
        if (!tj.h) return std::nullopt;
        int w = 0, h = 0, subsamp = 0, colorspace = 0;
        if (tjDecompressHeader3(tj.h, reinterpret_cast<const unsigned char*>(bytes.data()),
                                bytes.size(), &w, &h, &subsamp, &colorspace) != 0) {
            return std::nullopt;
        }
        info.width = w;
        info.height = h;
        info.components = colorspace == TJCS_GRAY ? 1 : (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) ? 4 : 3;
        return info;
    }
    if (info.format == Format::Png) {
        // IHDR follows the signature: length, "IHDR", width, height (big-endian).
        if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
        // Each byte goes through uint8_t because char may be signed, and a byte of 0x80 or more
        // would then spread ones into the higher bits. Bytes 00 00 02 80 give 640.
        auto be = [&](size_t at) {
            return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
                   (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
        };
        uint32_t w = be(16), h = be(20);
        // Larger values would turn negative in the int fields below.
        if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
        info.width = static_cast<int>(w);
        info.height = static_cast<int>(h);
        // Fixed at the four channels `decode` produces, not read from the file's colour type.
        info.components = 4;
        return info;
    }
    return std::nullopt;
}

std::optional<Bitmap> decode(std::string_view bytes, long long maxPixels) {
    // Stays null for PNG, JPEG and unknown bytes, which carry on to `probe` below.
    bool (*scanDecoder)(std::string_view, long long, Bitmap&) = nullptr;
    switch (sniff(bytes)) {
    case Format::Tiff: scanDecoder = scan::decodeTIFF; break;
    case Format::Gif: scanDecoder = scan::decodeGIF; break;
    case Format::Bmp: scanDecoder = scan::decodeBMP; break;
    case Format::Heic: scanDecoder = scan::decodeHEIC; break;
    case Format::Webp: scanDecoder = scan::decodeWEBP; break;
    default: break;
    }
    if (scanDecoder) {
        // A decoder can fail with part of the picture written; being local, that part is dropped.
        Bitmap out;
        if (!scanDecoder(bytes, maxPixels, out)) return std::nullopt;
        return out;
    }
    auto info = probe(bytes);
    if (!info || static_cast<long long>(info->width) * info->height > maxPixels) return std::nullopt;
    Bitmap out;
    if (info->format == Format::Png) {
        if (!decodePNGInto(bytes, maxPixels, out)) return std::nullopt;
        return out;
    }
    // Only JPEG gets this far: `probe` has turned away the other formats and PNG has returned
    // above.
    TjHandle tj(tjInitDecompress());
    if (!tj.h) return std::nullopt;
    out.width = info->width;
    out.height = info->height;
    out.rgba.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
    if (tjDecompress2(tj.h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      out.rgba.data(), out.width, out.width * 4, out.height, TJPF_RGBA,
                      TJFLAG_ACCURATEDCT) != 0) {
        // A warning (such as a truncated scan) still gives usable pixels; a
        // hard error does not.
        if (tjGetErrorCode(tj.h) != TJERR_WARNING) return std::nullopt;
    }
    return out;
}

std::optional<Bitmap> decodeUpright(std::string_view bytes, long long maxPixels) {
    auto bitmap = decode(bytes, maxPixels);
    // TIFF and HEIC answer 1 here, so pictures already turned during decoding are not turned
    // twice.
    if (bitmap) orientBitmap(*bitmap, exifOrientation(bytes));
    return bitmap;
}

bool isLossySource(std::string_view bytes) {
    switch (sniff(bytes)) {
    case Format::Jpeg:
    case Format::Heic: return true;
    case Format::Webp: return scan::isLossyWEBP(bytes);
    default: return false;
    }
}

void flattenOnWhite(Bitmap& bitmap) {
    // Written as `i + 3 <` so that an empty buffer does nothing and a trailing partial pixel is
    // left alone.
    for (size_t i = 0; i + 3 < bitmap.rgba.size(); i += 4) {
        unsigned a = bitmap.rgba[i + 3];
        for (int c = 0; c < 3; ++c) {
            // Adding 127 rounds to the nearest value. Black at alpha 128 gives (0 + 255 * 127 +
            // 127) / 255 = 127; alpha 255 keeps the colour and alpha 0 gives 255.
            bitmap.rgba[i + c] = static_cast<uint8_t>((bitmap.rgba[i + c] * a + 255 * (255 - a) + 127) / 255);
        }
        bitmap.rgba[i + 3] = 255;
    }
}

} // namespace platform::image
