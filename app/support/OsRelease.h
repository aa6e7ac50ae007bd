#pragma once
// The os-release file (/etc/os-release): KEY=value lines, values optionally
// quoted.
#include <optional>
#include <string>
#include <string_view>

// The value of `key` in os-release text, quotes and backslash escapes of a
// double-quoted value removed; the last line naming the key wins. None when
// no line names it.
std::optional<std::string> osReleaseValue(std::string_view osRelease, std::string_view key);
