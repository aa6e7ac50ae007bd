/*
 * Finds a query in UTF-8 text by turning both into folded code points and searching in that form.
 * The constructor folds the query once; forEach folds the text on each call and keeps tables from
 * code point index to byte and UTF-16 offset, so that a hit can be reported in the caller's units.
 * A hit counts only when both its ends are grapheme boundaries.
 */
#include "platform/text/CaselessFind.h"

#include "platform/text/Graphemes.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <optional>

namespace platform::text {

namespace {

// The text decoded once: folded code points with the byte and UTF-16 offset
// where each starts (one extra entry for the end).
struct Decoded {
    std::u32string folded;
    std::vector<size_t> bytes;
    std::vector<size_t> units;
};

Decoded decode(std::string_view text, bool withOffsets) {
    Decoded d;
    d.folded.reserve(text.size());
    if (withOffsets) {
        d.bytes.reserve(text.size() + 1);
        d.units.reserve(text.size() + 1);
    }
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    size_t units = 0;
    while (i < length) {
        if (withOffsets) {
            d.bytes.push_back(static_cast<size_t>(i));
            d.units.push_back(units);
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // An ill-formed sequence becomes one U+FFFD, so the indices of folded still line up with
        // the offset tables.
        if (c < 0) c = 0xFFFD;
        // Counted on the unfolded character, because the offsets describe the original text:
        // U+1F600 adds 2, "é" adds 1.
        units += U16_LENGTH(c);
        d.folded.push_back(c == '\n' || c == '\r' ? U' ' : static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
    }
    if (withOffsets) {
        // The end entry lets a match that reaches the last code point look up its end: "éa" gives
        // bytes {0, 2, 3} and units {0, 1, 2}.
        d.bytes.push_back(text.size());
        d.units.push_back(units);
    }
    return d;
}

} // namespace

CaselessFind::CaselessFind(std::string_view query) : query_(decode(query, false).folded) {}

void CaselessFind::forEach(std::string_view text, const std::function<bool(const TextRange&)>& found) const {
    if (query_.empty() || text.empty()) return;
    const Decoded d = decode(text, true);
    std::optional<std::vector<size_t>> boundaries; // made at the first candidate
    auto onBoundary = [&](size_t byte) {
        // Segmenting is the costly step, so a text without a candidate skips it; later candidates
        // reuse the sorted list.
        if (!boundaries) boundaries = graphemeBoundaries(std::string(text));
        return std::binary_search(boundaries->begin(), boundaries->end(), byte);
    };
    size_t from = 0;
    while (true) {
        size_t at = d.folded.find(query_, from);
        if (at == std::u32string::npos) return;
        const size_t end = at + query_.size();
        if (!onBoundary(d.bytes[at]) || !onBoundary(d.bytes[end])) {
            // Step one code point, not past the whole candidate: an overlapping one may still lie
            // on boundaries.
            from = at + 1;
            continue;
        }
        if (!found(TextRange{d.bytes[at], d.bytes[end], d.units[at], d.units[end]})) return;
        from = end;
    }
}

std::vector<TextRange> CaselessFind::all(std::string_view text) const {
    std::vector<TextRange> out;
    forEach(text, [&](const TextRange& r) {
        out.push_back(r);
        return true;
    });
    return out;
}

} // namespace platform::text
