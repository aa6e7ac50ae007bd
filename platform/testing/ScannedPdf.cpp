/*
 * Builds the copy in source order, so page i goes in at index i, the end of the copy so far; a
 * failed insert or render gives up the whole copy and returns an empty string.
 */
#include "platform/testing/ScannedPdf.h"

#include "platform/pdfdoc/PdfDocument.h"

namespace qmtest {

std::string scannedCopy(const std::string& pdfBytes, const std::set<int>& pages, double dpi) {
    auto opened = platform::pdf::PdfDocument::openBytes(pdfBytes);
    if (!opened.document) return {};
    const auto& source = *opened.document;
    auto out = platform::pdf::PdfDocument::createEmpty();
    for (int i = 0; i < source.pageCount(); ++i) {
        if (!pages.count(i)) {
            if (!out->insertPagesFrom(source, {i}, i)) return {};
            continue;
        }
        auto media = source.box(i, platform::pdf::PageBox::Media);
        int rotation = source.rotation(i);
        platform::pdf::RenderOptions options;
        // PDF lengths are in 1/72 inch, so 200 dpi gives a scale of about 2.78.
        options.scale = dpi / 72.0;
        options.box = platform::pdf::PageBox::Media;
        // A page turned by 90 gets 270 more, and 0 stays 0; setRotation below turns the new page
        // again.
        options.extraRotation = (360 - rotation) % 360; // the picture upright in page space
        auto picture = source.render(i, options);
        if (!media || !picture) return {};
        if (!out->insertImagePage(i, {*picture, {}}, media->width(), media->height())) return {};
        out->setRotation(i, rotation);
    }
    return out->bytes().value_or(std::string());
}

} // namespace qmtest
