/*
 * Each call to feed() appends to pending_, takes out the finished lines and keeps the rest, so a
 * character split between two reads is checked as UTF-8 only once its line is whole.
 */
#include "app/review/tools/EngineProgressLines.h"

#include "platform/text/Utf8.h"

std::vector<std::string> EngineProgressLines::feed(std::string_view bytes) {
    std::vector<std::string> out;
    pending_.append(bytes);
    size_t start = 0;
    for (size_t lf; (lf = pending_.find('\n', start)) != std::string::npos; start = lf + 1) {
        std::string_view line(pending_.data() + start, lf - start);
        if (!platform::text::isValidUtf8(line)) continue;
        const size_t b = line.find_first_not_of(" \t\r\n\v\f");
        if (b == std::string_view::npos) continue;
        const size_t e = line.find_last_not_of(" \t\r\n\v\f");
        out.emplace_back(line.substr(b, e - b + 1));
    }
    // After "ab\ncd" start is 3, so "cd" stays.
    pending_.erase(0, start);
    return out;
}
