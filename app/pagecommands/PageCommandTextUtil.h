#pragma once
// Small text helpers shared by the page-command parser's files.
#include <optional>
#include <string>
#include <vector>

namespace PageCommandParser {

// Replaces every occurrence of `from` (plain text) by `to`.
std::string replacePlain(std::string text, const std::string& from, const std::string& to);
// Trims blanks and other white space from both ends.
std::string trimBlanks(const std::string& text);
// Splits at `separator`, dropping empty pieces.
std::vector<std::string> splitDropEmpty(const std::string& text, char separator);
// A non-empty run of ASCII digits that fits a signed 64-bit integer.
std::optional<long long> readWhole(const std::string& piece);
// The whole numbers of a text split at every non-digit, in order (too long: dropped).
std::vector<long long> numbersIn(const std::string& text);

} // namespace PageCommandParser
