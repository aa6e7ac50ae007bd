/*
 * Encodes and decodes the stream filters used in PDF files: zlib data, ASCII85, hexadecimal text,
 * and the row predictors applied before compression. The functions keep no state between calls and
 * can be chained, for instance inflate first and unpredict on its output. inflate and deflate run
 * zlib in raw mode and handle the wrapper around the data themselves, with adler32 supplying the
 * checksum that deflate appends. Refused input gives an empty optional, while inflate also returns
 * the readable start of a damaged stream, marked as incomplete.
 */
#include "app/pdf/Flate.h"

#include "app/pdf/PParser.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

constexpr size_t kWorkBuffer = 65'536;

} // namespace

// Keeps two running sums and packs b above a. Empty input gives 1. For the single byte 'a' (97)
// both sums are 98, so the result is 0x00620062.
uint32_t Flate::adler32(std::string_view data) {
    constexpr uint32_t kMod = 65'521;
    constexpr size_t kChunk = 5'552; // the longest run before the sums can overflow 32 bits
    uint32_t a = 1, b = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    size_t n = data.size();
    while (n > 0) {
        size_t k = n < kChunk ? n : kChunk;
        n -= k;
        while (k--) {
            a += *p++;
            b += a;
        }
        a %= kMod;
        b %= kMod;
    }
    return (b << 16) | a;
}

// Skips the two header bytes without looking at them and doesn't compare the checksum at the end.
// The flag in the result is true only if the stream reached its own end mark. Fewer than 3 bytes,
// more output than limit, or an error before the first output byte gives nullopt.
std::optional<Flate::Inflated> Flate::inflate(std::string_view data, int64_t limit) {
    if (data.size() < 3) return std::nullopt;
    z_stream zs{};
    // Negative window bits select raw deflate data, so zlib expects neither header nor trailer.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return std::nullopt;
    // Releases zlib's state on each of the returns below.
    std::unique_ptr<z_stream, void (*)(z_stream*)> done(&zs, [](z_stream* s) { inflateEnd(s); });

    std::string out;
    auto work = std::make_unique<unsigned char[]>(kWorkBuffer);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + 2));
    size_t remaining = data.size() - 2;
    for (;;) {
        // zlib counts input in 32-bit units; feed very large inputs in slices.
        if (zs.avail_in == 0 && remaining > 0) {
            uInt slice = remaining > (1u << 30) ? (1u << 30) : uInt(remaining);
            zs.avail_in = slice;
            remaining -= slice;
        }
        zs.next_out = work.get();
        zs.avail_out = kWorkBuffer;
        uInt inBefore = zs.avail_in;
        int rc = ::inflate(&zs, Z_NO_FLUSH);
        size_t produced = kWorkBuffer - zs.avail_out;
        out.append(reinterpret_cast<const char*>(work.get()), produced);
        // Checked after each piece, so out exceeds the limit by at most one work buffer before the
        // call gives up.
        if (int64_t(out.size()) > limit) return std::nullopt;
        if (rc == Z_STREAM_END) return Inflated{std::move(out), true};
        // Damage in the middle of a stream doesn't discard what was already decoded; the caller
        // gets that part with the flag false.
        if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR) {
            if (out.empty()) return std::nullopt;
            return Inflated{std::move(out), false};
        }
        // Used-up input alone doesn't end the loop, since zlib may still hold output that didn't
        // fit in the buffer. Only a call that also produced nothing shows that the stream is cut
        // short.
        bool noInputLeft = zs.avail_in == 0 && remaining == 0;
        bool stalled = produced == 0 && zs.avail_in == inBefore;
        if ((produced == 0 && noInputLeft) || stalled) return Inflated{std::move(out), false};
    }
}

std::optional<std::string> Flate::deflate(std::string_view data) {
    if (data.empty()) return std::nullopt;
    size_t n = data.size();
    // Leaves room for data that doesn't shrink: 8000 bytes get 8000 + 1000 + 1024 = 10024. Running
    // out is reported as nullopt; the buffer does not grow.
    size_t capacity = n + n / 8 + 1'024;
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return std::nullopt;
    std::unique_ptr<z_stream, void (*)(z_stream*)> done(&zs, [](z_stream* s) { deflateEnd(s); });

    std::string out(2 + capacity + 4, '\0');
    // The two-byte zlib header, written by hand because raw mode leaves it out. Read as one
    // number, 0x789C is 30876, a multiple of 31 as the format requires.
    out[0] = char(0x78);
    out[1] = char(0x9C);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + 2);
    size_t outLeft = capacity;
    const char* in = data.data();
    size_t inLeft = n;
    int rc = Z_OK;
    while (rc == Z_OK) {
        uInt inSlice = inLeft > (1u << 30) ? (1u << 30) : uInt(inLeft);
        uInt outSlice = outLeft > (1u << 30) ? (1u << 30) : uInt(outLeft);
        if (outSlice == 0) return std::nullopt;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        zs.avail_in = inSlice;
        zs.avail_out = outSlice;
        // Z_FINISH may be given only with the final slice, because it ends the stream. If the
        // output slice fills first, zlib returns Z_OK and the loop calls again with what is left.
        bool last = inSlice == inLeft;
        rc = ::deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
        size_t used = inSlice - zs.avail_in;
        in += used;
        inLeft -= used;
        outLeft -= outSlice - zs.avail_out;
        if (rc == Z_BUF_ERROR) return std::nullopt;
    }
    if (rc != Z_STREAM_END) return std::nullopt;
    size_t written = capacity - outLeft;
    if (written == 0) return std::nullopt;
    // Cuts off the unused room so that the checksum directly follows the compressed data. It
    // covers the uncompressed input, high byte first.
    out.resize(2 + written);
    uint32_t sum = adler32(data);
    for (int shift = 24; shift >= 0; shift -= 8) out += char((sum >> shift) & 0xFF);
    return out;
}

std::optional<std::string> Flate::ascii85(std::string_view data) {
    std::string out;
    out.reserve(data.size() / 5 * 4 + 4);
    size_t i = 0;
    if (data.size() >= 2 && data[0] == '<' && data[1] == '~') i = 2;
    uint32_t group[5];
    int count = 0;
    auto value = [&] {
        uint32_t v = 0;
        for (int k = 0; k < 5; ++k) v = v * 85 + group[k];
        return v;
    };
    for (; i < data.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (PParser::isWS(c)) continue;
        if (c == 'z') {
            // 'z' is short for four zero bytes and is valid only between groups; inside one it
            // fails the whole decode.
            if (count != 0) return std::nullopt;
            out.append(4, '\0');
            continue;
        }
        if (c == '~') break;
        if (c < '!' || c > 'u') return std::nullopt;
        group[count++] = c - 33;
        if (count == 5) {
            uint32_t v = value();
            for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
            count = 0;
        }
    }
    // A short last group of k characters gives k - 1 bytes, and a single leftover character gives
    // none. Padding with the highest digit, 84, keeps the leading bytes right: "@/" has the digits
    // 31 and 14, the padded value is 1627431249, and its top byte is 97, 'a'.
    if (count >= 2) {
        int k = count;
        while (count < 5) group[count++] = 84;
        uint32_t v = value();
        for (int j = 0; j < k - 1; ++j) out += char((v >> (24 - 8 * j)) & 0xFF);
    }
    return out;
}

std::string Flate::asciiHex(std::string_view data) {
    std::string out;
    out.reserve(data.size() / 2 + 1);
    int hi = -1;
    for (char ch : data) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '>') break;
        int d = PParser::hexDigit(c);
        // Characters that aren't hex digits are skipped, so line breaks between or inside pairs do
        // no harm.
        if (d < 0) continue;
        if (hi < 0) {
            hi = d;
        } else {
            out += char(hi * 16 + d);
            hi = -1;
        }
    }
    // An odd last digit counts as the high half: a final "7" gives 0x70.
    if (hi >= 0) out += char(hi << 4);
    return out;
}

std::optional<std::string> Flate::unpredict(std::string data, int64_t predictor, int64_t colors,
                                            int64_t bpc, int64_t columns) {
    if (predictor <= 1) return data;
    // Besides rejecting nonsense, these bounds keep the product below small: at most 32 * 16 *
    // 1,000,000 bits a row.
    if (colors < 1 || colors > 32 || columns < 1 || columns > 1'000'000 || bpc < 1 || bpc > 16)
        return std::nullopt;
    if (predictor <= 9 && bpc != 8) return std::nullopt;
    // Rows are rounded up to whole bytes: 3 colours of 1 bit in 10 columns are 30 bits, so 4
    // bytes.
    const int64_t rowBytes = (colors * bpc * columns + 7) / 8;
    const int64_t len = int64_t(data.size());

    if (predictor == 2) {
        if (colors >= rowBytes) return std::nullopt;
        // Samples are one byte here, so the same colour of the pixel to the left is colors bytes
        // back. With one colour, 10, 5, 5 becomes 10, 15, 20. Going left to right matters, as each
        // sum uses the finished value before it. An incomplete last row stays as it is.
        for (int64_t row = 0; row + rowBytes <= len; row += rowBytes) {
            unsigned char* r = reinterpret_cast<unsigned char*>(data.data() + row);
            for (int64_t k = colors; k < rowBytes; ++k) r[k] = (unsigned char)(r[k] + r[k - colors]);
        }
        return data;
    }
    if (predictor < 10) return std::nullopt;

    // Each stored row has a filter byte in front, and an incomplete last row is dropped: 100 bytes
    // with 10-byte rows give 9 rows.
    const int64_t rows = len / (rowBytes + 1);
    // The distance to the pixel on the left in bytes, at least 1 because several small pixels can
    // share a byte.
    const int64_t bpp = std::max<int64_t>(1, colors * bpc / 8);
    std::string out(size_t(rows * rowBytes), '\0');
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data.data());
    unsigned char* res = reinterpret_cast<unsigned char*>(out.data());
    for (int64_t r = 0; r < rows; ++r) {
        const unsigned char* src = in + r * (rowBytes + 1);
        // The filter is chosen row by row from this byte; from 10 upwards the predictor value
        // itself makes no difference.
        unsigned char type = src[0];
        ++src;
        unsigned char* cur = res + r * rowBytes;
        const unsigned char* prev = r > 0 ? cur - rowBytes : nullptr;
        for (int64_t k = 0; k < rowBytes; ++k) {
            int x = src[k];
            // a, b and c are the left, upper and upper-left bytes, taken from finished output and
            // not from the input. Neighbours outside the image count as 0.
            int a = k >= bpp ? cur[k - bpp] : 0;
            int b = prev ? prev[k] : 0;
            int c = (prev && k >= bpp) ? prev[k - bpp] : 0;
            int v;
            switch (type) {
            case 1: v = x + a; break;
            case 2: v = x + b; break;
            case 3: v = x + (a + b) / 2; break;
            case 4: {
                // The Paeth filter takes the neighbour closest to a + b - c, with ties going to a,
                // then b. For a = 10, b = 20, c = 12, p is 18 and the distances are 8, 2 and 6, so
                // b is used.
                int p = a + b - c;
                int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                v = x + ((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
                break;
            }
            // Type 0 means unfiltered; an unknown type is copied in the same way and does not
            // fail.
            default: v = x; break;
            }
            cur[k] = (unsigned char)(v & 0xFF);
        }
    }
    return out;
}
