// Compresses arbitrary bytes with one of the compressor's settings, picked by
// the first byte, and reads the result back. A crash, sanitizer report, hang
// or runaway allocation is a finding, and so is output the reader refuses:
// whatever the compressor accepted it must write as a readable file.
#include "app/pdf/PDFCompress.h"
#include "app/pdf/PDFRaw.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The named settings, plus the two switches they leave off.
const std::array<PDFCompressOptions, 8> kSettings{{
    PDFCompressOptions::lossless,
    PDFCompressOptions::highQuality,
    PDFCompressOptions::balanced,
    PDFCompressOptions::small,
    PDFCompressOptions::smallest,
    {std::nullopt, 1.0, false, true, false}, // lossless, metadata stripped
    {150, 0.72, true, false, true},          // balanced in grey
    {60, 0.40, true, true, true},            // the ladder's last step, grey, stripped
}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const PDFCompressOptions& options = kSettings[data[0] % kSettings.size()];
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    PDFCompress::Result result;
    try {
        result = PDFCompress::compress(bytes, options);
    } catch (const PDFCompressError&) {
        return 0; // refused input
    }
    try {
        PDFRaw reread(result.data);
    } catch (const PDFCompressError& e) {
        std::fprintf(stderr, "the compressor wrote a file its reader refuses: %s\n", e.what());
        std::abort();
    }
    return 0;
}
