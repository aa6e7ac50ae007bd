/*
 * Decodes the first picture of a TIFF, GIF, BMP, HEIC or WebP into RGBA, through libtiff, giflib,
 * stb_image, libheif and libwebp. Each decoder reads the dimensions, passes them through `fits`,
 * and only then sizes the bitmap with `allocate` and fills it. libtiff and giflib pull their bytes
 * through callbacks over a `MemoryFile`, while the others get the whole buffer. A decoder can
 * return false after `out` has been sized, so its contents count only when the answer is true.
 */
#include "platform/image/ScanDecoders.h"

#include "platform/image/ImageOrientation.h"

#include <gif_lib.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace platform::image::scan {

namespace {

// The sides are capped before they are multiplied, which keeps the product below 2^62 and so
// within long long. The limit itself is allowed: 10000 by 8000 passes a limit of 80,000,000.
bool fits(long long w, long long h, long long maxPixels) {
    return w > 0 && h > 0 && w <= 0x7fffffff && h <= 0x7fffffff && w * h <= maxPixels;
}

// Call only with sides that `fits` has accepted. The zero fill makes every pixel transparent,
// which decodeGIF relies on for the places it does not draw.
void allocate(Bitmap& out, long long w, long long h) {
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.rgba.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
}

// ---- TIFF: libtiff over the bytes in memory ----

struct MemoryFile {
    // Borrowed, not copied: the caller's bytes must stay in place while a library handle reads
    // from them.
    std::string_view bytes;
    // May lie past the end after a seek; the read callbacks then answer 0.
    toff_t offset = 0;
};

tsize_t tiffRead(thandle_t h, tdata_t buf, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    // Besides reporting the end, this keeps the subtraction below from wrapping.
    if (f->offset >= f->bytes.size() || size <= 0) return 0;
    size_t n = std::min<size_t>(static_cast<size_t>(size), f->bytes.size() - f->offset);
    std::memcpy(buf, f->bytes.data() + f->offset, n);
    f->offset += n;
    return static_cast<tsize_t>(n);
}
tsize_t tiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    // toff_t is unsigned, so a step backwards arrives as a very large number and the addition
    // wraps to the right place.
    toff_t base = whence == SEEK_CUR ? f->offset : whence == SEEK_END ? f->bytes.size() : 0;
    f->offset = base + off;
    return f->offset;
}
// There is nothing to close, as the bytes belong to the caller.
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
// 0 means the file cannot be mapped, so libtiff goes through the read and seek callbacks.
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

} // namespace

bool decodeTIFF(std::string_view bytes, long long maxPixels, Bitmap& out) {
    // libtiff prints to stderr by default; a bad file is an ordinary answer here.
    static std::once_flag quiet;
    // The handlers are global to the process, so they also silence other users of libtiff in it.
    // Doing this once keeps concurrent decodes from setting them at the same time.
    std::call_once(quiet, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
    // Declared before `tif` so that it outlives the handle, whose callbacks hold a pointer to it.
    MemoryFile file{bytes, 0};
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
        TIFFClientOpen("scan", "rm", &file, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                       tiffMap, tiffUnmap),
        TIFFClose);
    if (!tif) return false;
    // TIFFGetField is variadic and writes through the pointer unchecked, so these must have the
    // exact type of the tags: 32 bits here, 16 for the orientation.
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) ||
        !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h) || !fits(w, h, maxPixels)) {
        return false;
    }
    // Read in stored order (asking for the file's own orientation turns
    // nothing), then turned upright here: libtiff alone only flips, which
    // leaves the quarter turns of a portrait scan lying on its side.
    uint16_t orientation = ORIENTATION_TOPLEFT;
    // Gives top-left when the file has no such tag.
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) orientation = ORIENTATION_TOPLEFT;
    // Holds one packed 32-bit value a pixel beside the bitmap itself, so a TIFF takes eight bytes
    // a pixel at its peak.
    std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
    // The final 0 asks libtiff to carry on after a read error instead of stopping at the first
    // one.
    if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster.data(), orientation, 0)) {
        return false;
    }
    allocate(out, w, h);
    for (size_t i = 0; i < raster.size(); ++i) {
        // The channels are packed into an integer, so the macros pick them out by shifting,
        // whatever the machine's byte order.
        uint32_t p = raster[i];
        out.rgba[i * 4] = static_cast<uint8_t>(TIFFGetR(p));
        out.rgba[i * 4 + 1] = static_cast<uint8_t>(TIFFGetG(p));
        out.rgba[i * 4 + 2] = static_cast<uint8_t>(TIFFGetB(p));
        out.rgba[i * 4 + 3] = static_cast<uint8_t>(TIFFGetA(p));
    }
    // Must come after the copy: it expects the stored width and height, and swaps them for the
    // quarter turns.
    orientBitmap(out, orientation);
    return true;
}

namespace {

int gifRead(GifFileType* gif, GifByteType* buf, int size) {
    // UserData is the `MemoryFile` given to DGifOpen.
    auto* f = static_cast<MemoryFile*>(gif->UserData);
    if (f->offset >= f->bytes.size() || size <= 0) return 0;
    size_t n = std::min<size_t>(static_cast<size_t>(size), f->bytes.size() - f->offset);
    std::memcpy(buf, f->bytes.data() + f->offset, n);
    f->offset += n;
    return static_cast<int>(n);
}

// DGifCloseFile wants a place for its error code, so it cannot serve as a deleter directly; the
// code is ignored.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

} // namespace

// The first frame, read record by record rather than slurped, so a file that
// declares many huge frames is refused at the first one instead of being
// allocated whole. The frame sits on the logical screen at its offset; the
// rest of the screen stays transparent.
bool decodeGIF(std::string_view bytes, long long maxPixels, Bitmap& out) {
    MemoryFile file{bytes, 0};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&file, gifRead, &error));
    if (!gif) return false;
    long long sw = gif->SWidth, sh = gif->SHeight;
    // This constant is negative, so until an extension names a colour no pixel index can match it.
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return false;
        if (record == TERMINATE_RECORD_TYPE) return false; // no frame at all
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return false;
            // The control block comes ahead of the frame it describes. ext[0] is its length and
            // the data starts at ext + 1; if there are several, the last one read counts.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) {
                    transparent = gcb.TransparentColor;
                }
            }
            // The remaining sub-blocks have to be read to the end, or the next record type would
            // be taken from the middle of the extension.
            while (ext) {
                if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return false;
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return false;
        const GifImageDesc& desc = gif->Image;
        long long fw = desc.Width, fh = desc.Height;
        // A screen smaller than its frame (common in the wild) grows to hold it.
        long long w = std::max(sw, desc.Left + fw), h = std::max(sh, desc.Top + fh);
        // Both are needed: a frame of zero width can sit on a screen that passes. A 50-wide frame
        // at left 80 on a 100-wide screen gives w = 130.
        if (!fits(fw, fh, maxPixels) || !fits(w, h, maxPixels)) return false;
        // The frame's own colours win over the file's shared ones.
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!map) return false;
        allocate(out, w, h);
        std::vector<GifPixelType> line(static_cast<size_t>(fw));
        auto put = [&](long long row) {
            uint8_t* dst = out.rgba.data() + (static_cast<size_t>(desc.Top + row) * w + desc.Left) * 4;
            for (long long x = 0; x < fw; ++x, dst += 4) {
                int index = line[static_cast<size_t>(x)];
                // Skipped pixels stay transparent. An index beyond the colour map counts as one of
                // them, as there is no entry to read for it.
                if (index == transparent || index >= map->ColorCount) continue;
                const GifColorType& c = map->Colors[index];
                dst[0] = c.Red;
                dst[1] = c.Green;
                dst[2] = c.Blue;
                dst[3] = 255;
            }
        };
        if (desc.Interlace) {
            // Interlaced rows arrive in four passes. For 10 rows the order is 0, 8, then 4, then
            // 2, 6, then 1, 3, 5, 7, 9.
            static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (long long row = start[pass]; row < fh; row += step[pass]) {
                    if (DGifGetLine(gif.get(), line.data(), static_cast<int>(fw)) == GIF_ERROR) return false;
                    put(row);
                }
            }
        } else {
            for (long long row = 0; row < fh; ++row) {
                if (DGifGetLine(gif.get(), line.data(), static_cast<int>(fw)) == GIF_ERROR) return false;
                put(row);
            }
        }
        // Later frames are left unread.
        return true;
    }
}

bool decodeBMP(std::string_view bytes, long long maxPixels, Bitmap& out) {
    // stb_image takes the length as an int, which a larger size would not fit.
    if (bytes.size() > 0x7fffffff) return false;
    auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    int len = static_cast<int>(bytes.size());
    int w = 0, h = 0, comp = 0;
    // Reads only the header, so an oversized picture is refused before stb_image allocates its
    // pixels.
    if (!stbi_info_from_memory(data, len, &w, &h, &comp) || !fits(w, h, maxPixels)) return false;
    // The 4 asks for RGBA whatever the file holds; `comp` only reports the file's own channel
    // count.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load_from_memory(data, len, &w, &h, &comp, 4),
                                                    stbi_image_free);
    // The load writes `w` and `h` again, so they are checked again before they size the copy.
    if (!pixels || !fits(w, h, maxPixels)) return false;
    allocate(out, w, h);
    std::memcpy(out.rgba.data(), pixels.get(), out.rgba.size());
    return true;
}

bool decodeHEIC(std::string_view bytes, long long maxPixels, Bitmap& out) {
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
    if (!ctx) return false;
    // The context keeps reading from `bytes` for as long as it lives, which here ends with this
    // function.
    if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr).code !=
        heif_error_Ok) {
        return false;
    }
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &rawHandle).code != heif_error_Ok) return false;
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(
        rawHandle, heif_image_handle_release);
    long long w = heif_image_handle_get_width(handle.get());
    long long h = heif_image_handle_get_height(handle.get());
    if (!fits(w, h, maxPixels)) return false;
    heif_image* rawImage = nullptr;
    // Without decoding options libheif applies the file's own turns and mirrorings, so the pixels
    // come out upright and need no orientBitmap.
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                          nullptr)
            .code != heif_error_Ok) {
        return false;
    }
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif_image_release);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    long long iw = heif_image_get_width(image.get(), heif_channel_interleaved);
    long long ih = heif_image_get_height(image.get(), heif_channel_interleaved);
    // The decoded image is measured afresh and its own size is used from here on, not the one the
    // handle gave. The stride test makes sure that each row holds all the bytes copied from it.
    if (!plane || !fits(iw, ih, maxPixels) || stride < iw * 4) return false;
    allocate(out, iw, ih);
    // Copied row by row because rows may be padded: 30 pixels need 120 bytes, and a stride of 128
    // would leave 8 to skip.
    for (long long y = 0; y < ih; ++y) {
        std::memcpy(out.rgba.data() + static_cast<size_t>(y) * iw * 4, plane + static_cast<size_t>(y) * stride,
                    static_cast<size_t>(iw) * 4);
    }
    return true;
}

namespace {

// Still pictures decode straight into the bitmap; an animation gives its
// first frame composed on its canvas. The canvas size (from the header) is
// checked before the animation decoder, which allocates whole canvases.
bool webpFirstFrame(std::string_view bytes, long long maxPixels, Bitmap& out) {
    WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return false;
    // Colours not multiplied by alpha, as in the other bitmaps made here.
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                          WebPAnimDecoderDelete);
    if (!decoder) return false;
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || !fits(info.canvas_width, info.canvas_height, maxPixels)) {
        return false;
    }
    // Owned by the decoder and gone when it is deleted, hence the copy below.
    uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || !frame) return false;
    allocate(out, info.canvas_width, info.canvas_height);
    std::memcpy(out.rgba.data(), frame, out.rgba.size());
    return true;
}

} // namespace

bool decodeWEBP(std::string_view bytes, long long maxPixels, Bitmap& out) {
    WebPBitstreamFeatures features;
    auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK ||
        !fits(features.width, features.height, maxPixels)) {
        return false;
    }
    // The plain decoding call below handles only still pictures.
    if (features.has_animation) return webpFirstFrame(bytes, maxPixels, out);
    allocate(out, features.width, features.height);
    // Decodes into the bitmap's own buffer without a second copy. libwebp is told the buffer's
    // size and returns null if the picture does not fit or cannot be decoded.
    return WebPDecodeRGBAInto(data, bytes.size(), out.rgba.data(), out.rgba.size(), out.width * 4) != nullptr;
}

bool isLossyWEBP(std::string_view bytes) {
    WebPBitstreamFeatures features;
    // A format of 1 is lossy and 2 lossless. Animations and unreadable headers answer false.
    return WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &features) ==
               VP8_STATUS_OK &&
           !features.has_animation && features.format == 1;
}

} // namespace platform::image::scan
