#pragma once
// Values of desktop entries (the freedesktop.org .desktop files).
#include <map>
#include <string>

namespace platform {

// A desktop entry (or a mimeapps.list) read as groups of keys with their
// values as written: blank lines and comments skipped, spaces and tabs around
// "=" dropped, the first of a repeated key kept; localized keys are keys like
// any other.
using DesktopEntryGroups = std::map<std::string, std::map<std::string, std::string>>;
DesktopEntryGroups parseDesktopEntry(const std::string &text);

// A value with its escapes (\s \n \t \r \\) undone; an unknown escape keeps
// the escaped character, a lone backslash at the end stays.
std::string unescapeDesktopValue(const std::string &raw);

} // namespace platform
