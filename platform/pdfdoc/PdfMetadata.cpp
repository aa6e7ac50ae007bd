/*
 * Opens the bytes with qpdf and looks for the trailer's /Info and for XMP metadata on each object
 * in the file, not only on the catalog.
 */
#include "platform/pdfdoc/PdfMetadata.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <exception>

namespace platform::pdf {

std::optional<MetadataPresence> metadataPresence(const std::string& bytes) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("copy", bytes.data(), bytes.size());
        if (pdf.isEncrypted())
            return std::nullopt;
        MetadataPresence found;
        found.info = pdf.getTrailer().hasKey("/Info");
        for (auto object : pdf.getAllObjects()) {
            // A stream keeps its entries in a dictionary of its own, so both kinds of object go
            // through the same test.
            QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
            if (!dict.isDictionary())
                continue;
            if (dict.hasKey("/Metadata") ||
                (object.isStream() && dict.getKey("/Type").isNameAndEquals("/Metadata")))
                found.xmp = true;
        }
        return found;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace platform::pdf
