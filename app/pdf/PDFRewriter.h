#pragma once
// Writes a complete new PDF from a document: only what the catalog (and the
// document information, unless metadata is stripped) reaches, images handed to
// the recompressor, unfiltered streams Flate-compressed, every plain object
// packed into object streams, and one cross-reference stream at the end. The
// output is a fresh file with generation 0 everywhere and no history.
#include "app/pdf/ImageRecompressor.h"
#include "app/pdf/PDFCompressOptions.h"
#include "app/pdf/PDFCompressReport.h"
#include "app/pdf/PDFRaw.h"

#include <string>

class PDFRewriter {
public:
    // Objects per object stream.
    static constexpr size_t packGroup = 100;
    // Unfiltered streams at or below this size stay as they are.
    static constexpr size_t minCompressBytes = 64;

    PDFRewriter(PDFRaw& doc, PDFCompressOptions options) : doc(doc), opt(std::move(options)) {}

    PDFRaw& doc;
    PDFCompressOptions opt;
    bool allowDownsample = true;
    // Replaces the image recompressor's encoder when set (tests).
    ImageRecompressor::Encoder encoder;

    // Adds to the report's image counts, skip reasons and warnings. Throws
    // PDFCompressError::unreadable.
    std::string run(PDFCompressReport& report);
};
