#pragma once
// Case-insensitive search in UTF-8 text: both sides are compared after ICU's
// simple case folding, one code point at a time, so "É" finds "é" but not
// "e" (no accent folding), and nothing depends on the locale. A match never
// begins or ends inside a character as a person sees it: "ne" does not match
// the start of "né" written with a combining accent. A line break compares
// as a space, so a phrase broken over two lines is still found.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// Where a match lies, as byte offsets into the UTF-8 text and as offsets in
// UTF-16 code units (what a page or a text layout counts).
struct TextRange {
    size_t begin = 0, end = 0;
    size_t utf16Begin = 0, utf16End = 0;
    bool operator==(const TextRange&) const = default;
};

class CaselessFind {
public:
    explicit CaselessFind(std::string_view query);

    bool empty() const { return query_.empty(); }
    // Calls `found` for each match from the start of the text, each search
    // resuming at the end of the previous match, until `found` answers false.
    void forEach(std::string_view text, const std::function<bool(const TextRange&)>& found) const;
    // Every match (tests and small texts).
    std::vector<TextRange> all(std::string_view text) const;

private:
    std::u32string query_; // folded
};

} // namespace platform::text
