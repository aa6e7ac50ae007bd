/*
 * Finds the turn recorded in a JPEG or WebP and applies such a turn to a bitmap. `exifOrientation`
 * picks a walker by signature; the walker steps over segments or chunks to the EXIF block and
 * hands it to `orientationInTiffBlock`, which looks up the tag. Malformed or missing data answers
 * 1, meaning leave as stored. `orientBitmap` works apart from this, on the number alone.
 */
#include "platform/image/ImageOrientation.h"

#include <cstdint>
#include <utility>

namespace platform::image {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;

int valid(long value) { return value >= 1 && value <= 8 ? int(value) : 1; }

// Neither this nor be16 and le32 checks bounds: the caller must know that the last byte read, up
// to `i + 3` for le32, lies inside.
uint8_t at(std::string_view b, size_t i) { return static_cast<uint8_t>(b[i]); }
uint32_t be16(std::string_view b, size_t i) { return (uint32_t(at(b, i)) << 8) | at(b, i + 1); }

// The TIFF block after an "Exif\0\0" preamble, or the block as it is.
std::string_view withoutPreamble(std::string_view block) {
    constexpr std::string_view preamble("Exif\0\0", 6);
    return block.substr(0, 6) == preamble ? block.substr(6) : block;
}

int jpegOrientation(std::string_view b) {
    // Skips the two-byte start marker, which `exifOrientation` has already checked.
    size_t i = 2;
    while (i + 4 <= b.size()) {
        // Segments follow one another directly, so any other byte here means the walk has lost its
        // place.
        if (at(b, i) != 0xFF) return 1;
        const uint8_t marker = at(b, i + 1);
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        // Markers without a length; the scan starts at SOS: no EXIF after it.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            i += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 1;
        // The length counts its own two bytes but not the marker. At i = 2 with length 16, the
        // payload is bytes 6 to 19 and the next marker sits at 20.
        const size_t length = be16(b, i + 2);
        // A length below 2 would make `length - 2` wrap round.
        if (length < 2 || i + 2 + length > b.size()) return 1;
        std::string_view segment = b.substr(i + 4, length - 2);
        // Other data, such as XMP, uses the same marker, so a segment without the preamble is
        // passed over and the walk goes on.
        if (marker == 0xE1 && segment.substr(0, 6) == std::string_view("Exif\0\0", 6)) {
            return orientationInTiffBlock(segment.substr(6));
        }
        i += 2 + length;
    }
    return 1;
}

uint32_t le32(std::string_view b, size_t i) {
    return uint32_t(at(b, i)) | (uint32_t(at(b, i + 1)) << 8) | (uint32_t(at(b, i + 2)) << 16) |
           (uint32_t(at(b, i + 3)) << 24);
}

int webpOrientation(std::string_view b) {
    // RIFF header, then chunks: four-character code, little-endian size, data padded to even.
    size_t i = 12;
    while (i + 8 <= b.size()) {
        const std::string_view code = b.substr(i, 4);
        const uint64_t size = le32(b, i + 4);
        if (size > b.size() - i - 8) return 1;
        if (code == "EXIF") return orientationInTiffBlock(withoutPreamble(b.substr(i + 8, size)));
        // An odd size is followed by one padding byte: a 5-byte chunk takes 8 + 5 + 1 = 14.
        i += 8 + size + (size & 1);
    }
    return 1;
}

} // namespace

// Offsets inside the block count from the byte-order mark, which is why callers strip the preamble
// first.
int orientationInTiffBlock(std::string_view block) {
    if (block.size() < 8) return 1;
    const bool little = block.substr(0, 2) == "II";
    if (!little && block.substr(0, 2) != "MM") return 1;
    auto u16 = [&](size_t i) -> uint32_t {
        return little ? (uint32_t(at(block, i)) | (uint32_t(at(block, i + 1)) << 8)) : be16(block, i);
    };
    // Returned as 64 bits so that adding to an offset near the 32-bit limit cannot wrap past the
    // checks below.
    auto u32 = [&](size_t i) -> uint64_t {
        return little ? (uint64_t(u16(i)) | (uint64_t(u16(i + 2)) << 16)) : ((uint64_t(u16(i)) << 16) | u16(i + 2));
    };
    if (u16(2) != 42) return 1;
    const uint64_t ifd = u32(4);
    if (ifd + 2 > block.size()) return 1;
    const uint32_t count = u16(ifd);
    for (uint32_t e = 0; e < count; ++e) {
        // Entries are 12 bytes: tag, type, count, then the value at +8. With the directory at 8,
        // the second entry starts at 8 + 2 + 12 = 22.
        const uint64_t entry = ifd + 2 + uint64_t(e) * 12;
        if (entry + 12 > block.size()) return 1;
        // A short sits in the first two bytes of the value field in either byte order, so u16
        // reads it directly.
        if (u16(entry) == kOrientationTag) return u16(entry + 2) == kShortType ? valid(long(u16(entry + 8))) : 1;
    }
    return 1;
}

int exifOrientation(std::string_view bytes) {
    if (bytes.size() >= 3 && at(bytes, 0) == 0xFF && at(bytes, 1) == 0xD8) return jpegOrientation(bytes);
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return webpOrientation(bytes);
    return 1;
}

void orientBitmap(Bitmap& bitmap, int orientation) {
    if (orientation < 2 || orientation > 8 || bitmap.empty()) return;
    const size_t w = size_t(bitmap.width), h = size_t(bitmap.height);
    if (bitmap.rgba.size() < w * h * 4) return;
    const bool swap = swapsSides(orientation);
    const size_t dw = swap ? h : w;
    std::vector<uint8_t> out(w * h * 4);
    for (size_t r = 0; r < h; ++r) {
        for (size_t c = 0; c < w; ++c) {
            // (c, r) is the stored place and (x, y) the upright one. For orientation 6 on a
            // picture 3 wide and 2 high, the stored top left pixel goes to x = 1, y = 0, the top
            // right of a picture 2 wide and 3 high.
            size_t x = c, y = r;
            switch (orientation) {
            case 2: x = w - 1 - c; break;
            case 3: x = w - 1 - c, y = h - 1 - r; break;
            case 4: y = h - 1 - r; break;
            case 5: x = r, y = c; break;
            case 6: x = h - 1 - r, y = c; break;
            case 7: x = h - 1 - r, y = w - 1 - c; break;
            case 8: x = r, y = w - 1 - c; break;
            }
            const uint8_t* from = bitmap.rgba.data() + (r * w + c) * 4;
            std::copy(from, from + 4, out.data() + (y * dw + x) * 4);
        }
    }
    bitmap.rgba = std::move(out);
    if (swap) std::swap(bitmap.width, bitmap.height);
}

} // namespace platform::image
