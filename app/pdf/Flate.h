#pragma once
// Stream filters: FlateDecode (zlib framing written here around raw DEFLATE
// from zlib), ASCII85Decode, ASCIIHexDecode and the TIFF and PNG predictors.
// Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Flate {

// The largest output one inflate call may produce.
constexpr int64_t maxInflated = 700'000'000;

struct Inflated {
    std::string bytes;
    bool complete; // false when the DEFLATE data ended early or was damaged
};

// Skips the two-byte zlib header unread and decodes the raw DEFLATE data after
// it; the Adler-32 trailer is not checked. Absent for input under 3 bytes, for
// output above `limit` (exactly `limit` is allowed) and for damage before any
// output; damage after some output gives what was decoded, incomplete.
std::optional<Inflated> inflate(std::string_view data, int64_t limit = maxInflated);

// zlib framing (0x78 0x9C, raw DEFLATE, big-endian Adler-32). Absent for empty
// input or when the encoder fails.
std::optional<std::string> deflate(std::string_view data);

// Absent on a byte outside "!".."u" (besides whitespace, "z" and "~") or on a
// "z" inside a group; "~" ends the data.
std::optional<std::string> ascii85(std::string_view data);

// Never fails: junk is skipped, ">" ends the data, an odd last digit is padded with 0.
std::string asciiHex(std::string_view data);

// Undoes a predictor: 1 or less returns the data as it is, 2 is TIFF (8 bits
// per component only), 10 and above are PNG rows chosen by each row's type
// byte; 3 to 9 and out-of-range parameters are absent.
std::optional<std::string> unpredict(std::string data, int64_t predictor, int64_t colors,
                                     int64_t bpc, int64_t columns);

// The Adler-32 checksum of `data`.
uint32_t adler32(std::string_view data);

} // namespace Flate
