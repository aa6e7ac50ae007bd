/*
 * Scans the text line by line without stopping at the first match, so a later assignment replaces
 * an earlier one.
 */
#include "app/support/OsRelease.h"

#include "platform/text/Utf8.h"

std::optional<std::string> osReleaseValue(std::string_view osRelease, std::string_view key) {
    std::optional<std::string> found;
    size_t pos = 0;
    while (pos < osRelease.size()) {
        size_t eol = osRelease.find('\n', pos);
        std::string_view line =
            osRelease.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        pos = eol == std::string_view::npos ? osRelease.size() : eol + 1;
        // The length test makes the index of "=" valid; the "=" test keeps "ID" from matching
        // "ID_LIKE=x".
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=')
            continue;
        std::string v = platform::text::trimAsciiWhitespace(line.substr(key.size() + 1));
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            const bool escapes = v.front() == '"';
            std::string out;
            for (size_t i = 1; i + 1 < v.size(); ++i) {
                // A backslash drops out and the next character is kept literally, unless that next
                // character is the closing quote.
                if (escapes && v[i] == '\\' && i + 2 < v.size())
                    ++i;
                out.push_back(v[i]);
            }
            v = std::move(out);
        }
        found = std::move(v);
    }
    return found;
}
