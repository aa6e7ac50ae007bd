/*
 * Turns a byte count into short text by dividing by 1000 until a unit fits, then rounding and
 * trimming zeros.
 */
#include "platform/ByteCount.h"

#include <fmt/format.h>

namespace platform {

std::string formatByteCountFile(std::uint64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return fmt::format("{} bytes", bytes);
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000.0;
    int unit = 0;
    // Stops at 999.5, not 1000, because rounding would show "1000 KB": 999,500 bytes become "1
    // MB".
    while (unit < 5 && value >= 999.5) {
        value /= 1000.0;
        ++unit;
    }
    int digits = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    std::string text = fmt::format("{:.{}f}", value, digits);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text + " " + units[unit];
}

} // namespace platform
