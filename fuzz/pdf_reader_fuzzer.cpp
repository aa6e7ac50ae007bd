// Feeds arbitrary bytes to the object parser and the document reader, then
// reads and decodes every object the reader offers and walks the page tree
// for the pages' sizes. Any crash, sanitizer
// report, hang or runaway allocation is a finding.
#include "app/pdf/PDFPageBoxes.h"
#include "app/pdf/PDFRaw.h"
#include "app/pdf/PParser.h"
#include "app/pdf/PWrite.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);

    PParser p(bytes, 0);
    std::string written;
    while (!p.atEnd()) {
        if (auto o = p.parseObject()) PWrite::write(*o, written);
        else ++p.p;
    }

    try {
        PDFRaw doc(bytes);
        doc.resolveDict(doc.trailer().count("Root") ? &doc.trailer().at("Root") : nullptr);
        for (int64_t n : doc.entryNumbers()) {
            const PNode* node = doc.get(n);
            if (!node) continue;
            written.clear();
            PWrite::write(node->object(), written);
            if (node->isStream()) {
                doc.decodeStream(*node->dict(), node->raw(), true);
                doc.decodeStream(*node->dict(), node->raw(), false);
            }
            doc.resolve(node->object());
        }
    } catch (const PDFCompressError&) {
    }
    pdfPageMediaBoxes(bytes);
    return 0;
}
