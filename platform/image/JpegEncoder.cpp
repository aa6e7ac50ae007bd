#include "platform/image/JpegEncoder.h"

// libjpeg's own interface: TurboJPEG 2 offers neither per-picture Huffman
// tables for sequential JPEGs nor a way to set them per call.
#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>

namespace platform::image {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return:
// it jumps back to encodeInto, which owns nothing with a destructor.
struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void jumpOut(j_common_ptr c) { std::longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1); }
void quiet(j_common_ptr) {}

// Encodes into a buffer that libjpeg allocates with malloc; the caller frees
// `*buffer` whatever the answer, since a failure may leave one behind.
bool encodeInto(const JpegSamples& s, int quality, bool progressive, unsigned char** buffer,
                unsigned long* size) {
    jpeg_compress_struct cinfo;
    ErrorJump err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jumpOut;
    err.mgr.output_message = quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = JDIMENSION(s.width);
    cinfo.image_height = JDIMENSION(s.height);
    cinfo.input_components = s.components;
    cinfo.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 3 ? JCS_RGB : JCS_EXT_RGBA;
    jpeg_set_defaults(&cinfo); // YCbCr at 4:2:0 for colour
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.optimize_coding = TRUE;
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = size_t(s.width) * size_t(s.components);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(s.data + size_t(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

std::optional<std::string> encodeOnce(const JpegSamples& s, int quality, bool progressive) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool ok = encodeInto(s, quality, progressive, &buffer, &size);
    std::optional<std::string> out;
    if (ok && buffer && size > 0) out.emplace(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

} // namespace

std::optional<std::string> encodeJPEG(const JpegSamples& samples, int quality, JpegCoding coding) {
    // JPEG's frame header holds sides up to 65535; libjpeg stops at 65500.
    constexpr int kMaxSide = 65500;
    if (!samples.data || samples.width < 1 || samples.height < 1 || samples.width > kMaxSide ||
        samples.height > kMaxSide ||
        (samples.components != 1 && samples.components != 3 && samples.components != 4))
        return std::nullopt;
    quality = std::clamp(quality, 1, 100);
    switch (coding) {
    case JpegCoding::baseline: return encodeOnce(samples, quality, false);
    case JpegCoding::progressive: return encodeOnce(samples, quality, true);
    case JpegCoding::smallest: {
        auto progressive = encodeOnce(samples, quality, true);
        auto baseline = encodeOnce(samples, quality, false);
        if (!progressive || (baseline && baseline->size() <= progressive->size())) return baseline;
        return progressive;
    }
    }
    return std::nullopt;
}

} // namespace platform::image
