#include "app/feedback/FeedbackHexColor.h"
#include "platform/text/HexDigit.h"

#include <cstdint>

namespace Feedback {

namespace {

// Characters, not bytes: a UTF-8 continuation byte does not start one.
size_t characterCount(std::string_view text) {
    size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

std::optional<VKColor> colorFromHex(std::string_view text) {
    if (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    if (characterCount(text) != 6)
        return std::nullopt;
    size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    // The prefix counts only when a digit follows it; otherwise its "0" is
    // the number read.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        platform::text::hexDigitValue(text[i + 2]) >= 0)
        i += 2;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size() && platform::text::hexDigitValue(text[i]) >= 0; ++i, ++digits)
        value = value * 16 + static_cast<uint64_t>(platform::text::hexDigitValue(text[i]));
    if (digits == 0)
        return std::nullopt;
    return VKColor::rgba(static_cast<double>((value >> 16) & 0xFF),
                         static_cast<double>((value >> 8) & 0xFF),
                         static_cast<double>(value & 0xFF), 1);
}

} // namespace Feedback
