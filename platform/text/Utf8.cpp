/*
 * Checks, counts, trims and cuts UTF-8 text by code point. isValidUtf8 decodes by hand and rejects
 * the whole text at the first bad sequence, while the functions built on ICU's U8 macros carry on
 * past ill-formed bytes, which the macros report as a negative code point. Those tests for c < 0
 * have to come before the character is passed to an ICU property function.
 */
#include "platform/text/Utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace platform::text {

bool isValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the length; 0 marks a byte that can't start a sequence,
        // such as a stray continuation byte.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        // Keeps the lead byte's payload bits; each continuation byte then adds six. For "é" (C3
        // A9) that is 3, then 3 * 64 + 41 = 233, U+00E9.
        unsigned cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 0x2) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

std::size_t nonWhitespaceCount(std::string_view s) {
    std::size_t count = 0;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(s.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) ++count;
    }
    return count;
}

namespace {
// `s` without the characters `trimmed` picks at either end; an ill-formed
// byte is never picked.
std::string_view trimWhere(std::string_view s, UBool (*trimmed)(UChar32)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const auto length = static_cast<int32_t>(s.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !trimmed(c)) break;
        // U8_NEXT has already moved next past the character, so start advances only once the
        // character is known to be trimmed.
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t prev = end;
        UChar32 c;
        // Bounded by start, so the backward scan can't run into what the first loop removed; a
        // text that is trimmed entirely leaves an empty view.
        U8_PREV(bytes, start, prev, c);
        if (c < 0 || !trimmed(c)) break;
        end = prev;
    }
    return s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}
} // namespace

std::string_view trimWhitespace(std::string_view s) { return trimWhere(s, u_isUWhiteSpace); }

std::string_view trimBlanks(std::string_view s) { return trimWhere(s, u_isblank); }

std::string trimAsciiWhitespace(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // Always found, since first exists. For " ab " first is 1 and last is 2, so two characters are
    // kept.
    const size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string prefixCodePoints(std::string_view s, std::size_t limit) {
    int32_t i = 0;
    const auto length = static_cast<int32_t>(s.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    for (std::size_t count = 0; i < length && count < limit; ++count) U8_FWD_1(bytes, i, length);
    return std::string(s.substr(0, static_cast<size_t>(i)));
}

std::string keepAlphanumeric(std::string_view s, std::string_view alsoKeep, std::size_t limit) {
    std::string kept;
    std::size_t count = 0;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(s.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    // The limit counts characters kept, not read: "a.b.cd" with limit 3 and nothing extra to keep
    // gives "abc".
    while (i < length && count < limit) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) continue;
        // Without the ASCII test the cast would cut larger code points down: U+202D would turn
        // into 0x2D and pass as "-".
        const bool extra = c < 0x80 && alsoKeep.find(static_cast<char>(c)) != std::string_view::npos;
        if (!extra && !u_isalnum(c)) continue;
        kept.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        ++count;
    }
    return kept;
}

} // namespace platform::text
