#pragma once
// Text helpers shared by the search index's files.
#include <string>

namespace qmsearch {

// Trims blanks, tabs and line ends from both ends.
inline std::string trimWhitespaceAndNewlines(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(b, e - b + 1);
}

} // namespace qmsearch
