#pragma once
// Compressing a PDF held in memory. This header grows with the compression
// driver; the size-target reader is used by the page commands.
#include <optional>
#include <string>

namespace PDFCompress {

// Reads a size target in bytes from a request: a number with a unit
// ("5 MB", "1.5gb", "500k", "2 megabytes"; decimal units) wins; otherwise
// "email", "e-mail" or "attach" anywhere means 20,000,000; otherwise nothing.
// Zero, negative or absurd sizes (1e13 bytes and above) give nothing.
std::optional<long long> parseTarget(const std::string& text);

} // namespace PDFCompress
