#pragma once
// User-perceived characters (extended grapheme clusters) of UTF-8 text: what a
// person counts as one character, so "é" written with a combining accent and
// an emoji with modifiers each count once.
#include <string>
#include <vector>

namespace platform::text {

// Byte offsets where each character starts, followed by the text's length.
// An empty text gives {0}.
std::vector<size_t> graphemeBoundaries(const std::string& utf8);
// The number of characters.
size_t graphemeCount(const std::string& utf8);
// The characters of a text, each as its own string.
std::vector<std::string> graphemes(const std::string& utf8);

} // namespace platform::text
