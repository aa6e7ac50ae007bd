/*
 * Turns free text into a byte count with one regular expression, falling back to mail-related
 * words when no size is found.
 */
#include "app/pdf/PDFCompress.h"

#include "platform/text/IcuRegex.h"

#include <cstdlib>

namespace PDFCompress {

std::optional<long long> parseTarget(const std::string& text) {
    std::string lower = platform::text::lowercase(text);
    auto m = platform::text::regexFirstMatch("(\\d+(?:\\.\\d+)?)\\s*(kb|k|mb|m|megabytes?|kilobytes?|gb|g)\\b", lower);
    if (!m) {
        for (const char* word : {"email", "e-mail", "attach"})
            if (lower.find(word) != std::string::npos) return 20'000'000LL;
        return std::nullopt;
    }
    const std::string& digits = m->groups[0].value_or("");
    const std::string& unit = m->groups[1].value_or("");
    double number = std::strtod(digits.c_str(), nullptr);
    // Only the first letter counts, and what is neither k nor g is a megabyte unit: "1.5gb" gives
    // 1.5 * 1e9 = 1,500,000,000.
    double multiplier = unit.rfind('k', 0) == 0 ? 1e3 : unit.rfind('g', 0) == 0 ? 1e9 : 1e6;
    double bytes = number * multiplier;
    if (number > 0 && bytes < 1e13) return static_cast<long long>(bytes);
    return std::nullopt;
}

} // namespace PDFCompress
