/*
 * Shrinks a PDF given as bytes, as an open document or as a file: the last two forms fetch the
 * bytes and pass them to the first, where the compressor runs and its refusals become an empty
 * result.
 */
#include "app/pagecommands/PageTools.h"

#include "app/pdf/PDFCompress.h"
#include "platform/FileIO.h"

namespace PageTools {

std::optional<Compressed> compress(const std::string& bytes, double minSaving,
                                   const PDFCompressOptions& options) {
    if (bytes.empty()) return std::nullopt;
    // Other exception types pass through to the caller.
    try {
        PDFCompress::Result r = PDFCompress::compressIfSmaller(bytes, options, minSaving);
        return Compressed{std::move(r.data), r.report.inSize, r.report.outSize};
    } catch (const PDFCompressError&) {
        return std::nullopt;
    }
}

std::optional<Compressed> compress(const PdfDocument& doc, double minSaving,
                                   const PDFCompressOptions& options) {
    auto bytes = doc.bytes();
    if (!bytes) return std::nullopt;
    return compress(*bytes, minSaving, options);
}

std::optional<Compressed> compress(const FileAt& file, double minSaving) {
    auto bytes = platform::FileIO::read(file.path);
    if (!bytes) return std::nullopt;
    return compress(*bytes, minSaving, PDFCompressOptions::balanced);
}

} // namespace PageTools
