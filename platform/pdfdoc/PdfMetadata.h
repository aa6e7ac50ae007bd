#pragma once
// What a PDF says about itself besides its pages: the document information
// dictionary (the trailer's /Info) and XMP metadata streams (/Metadata of the
// catalog or of any other object). Used to prove a copy carries neither.
#include <optional>
#include <string>

namespace platform::pdf {

struct MetadataPresence {
    bool info = false; // the trailer has an /Info entry
    bool xmp = false;  // some object has a /Metadata entry, or a stream is /Type /Metadata
};

// None when the bytes do not open as a PDF (damaged or encrypted). Any thread.
std::optional<MetadataPresence> metadataPresence(const std::string& bytes);

} // namespace platform::pdf
