#include "menukit/VKMenuRules.h"

#include "platform/text/Graphemes.h"
#include "platform/text/IcuRegex.h"

namespace VKMenuRules {
namespace {

// Decodes the code point starting at byte i (valid UTF-8 assumed; a stray
// byte stands for itself); sets `len` to its length in bytes.
char32_t decodeAt(const std::string& s, size_t i, size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (i + size_t(extra) >= s.size()) extra = 0; // cut short: take the byte alone
    char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
    len = size_t(extra) + 1;
    return cp;
}

// Space separators (general category Zs) and the horizontal tab.
bool isBlank(char32_t c) {
    return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Byte offsets where each code point starts, then the length.
std::vector<size_t> codePointStarts(const std::string& s) {
    std::vector<size_t> starts;
    for (size_t i = 0, len = 0; i < s.size(); i += len) {
        starts.push_back(i);
        decodeAt(s, i, len);
    }
    starts.push_back(s.size());
    return starts;
}

} // namespace

std::string needle(const std::string& query) {
    const auto starts = codePointStarts(query);
    size_t first = 0, last = starts.size() - 1; // code point indices [first, last)
    size_t len = 0;
    while (first < last && isBlank(decodeAt(query, starts[first], len))) ++first;
    while (last > first && isBlank(decodeAt(query, starts[last - 1], len))) --last;
    return platform::text::lowercase(query.substr(starts[first], starts[last] - starts[first]));
}

bool containsNeedle(const std::string& text, const std::string& needle) {
    if (needle.empty() || text.empty()) return false;
    return platform::text::lowercase(text).find(needle) != std::string::npos;
}

bool labelStartsWith(const std::string& label, const std::string& needle) {
    const std::string lower = platform::text::lowercase(label);
    if (lower.compare(0, needle.size(), needle) != 0) return false;
    // Whole characters only: the needle must end where a character of the label ends.
    const auto bounds = platform::text::graphemeBoundaries(lower);
    return std::find(bounds.begin(), bounds.end(), needle.size()) != bounds.end();
}

std::string typeAheadBuffer(const std::string& buffer, const std::string& typed, Time lastAt,
                            Time now) {
    const std::string c = platform::text::lowercase(typed);
    // "More than 1 s after lastAt", written so that the distant past cannot overflow.
    if (lastAt < now - std::chrono::seconds(1)) return c;
    return buffer + c;
}

bool isOneCharacter(const std::string& text) { return platform::text::graphemeCount(text) == 1; }

std::string typeAheadNeedle(const std::string& buffer) {
    const auto chars = platform::text::graphemes(buffer);
    if (chars.size() >= 2 &&
        std::all_of(chars.begin(), chars.end(), [&](const std::string& c) { return c == chars[0]; }))
        return chars[0];
    return buffer;
}

} // namespace VKMenuRules
