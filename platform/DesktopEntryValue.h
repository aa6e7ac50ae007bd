#pragma once
// Values of desktop entries (the freedesktop.org .desktop files).
#include <string>

namespace platform {

// A value with its escapes (\s \n \t \r \\) undone; an unknown escape keeps
// the escaped character, a lone backslash at the end stays.
std::string unescapeDesktopValue(const std::string &raw);

} // namespace platform
