#pragma once
// The tokens of an RTF document with their byte ranges: group braces,
// control words (with their parameter and the space that ends them),
// control symbols, \'hh bytes and plain text. Raw line ends, which RTF
// ignores, are passed over. For readers that need to know where in the file
// each piece of text and formatting came from.
#include <cstddef>
#include <string_view>

namespace platform::text {

struct RtfToken {
    enum class Kind { Open, Close, Word, Symbol, Hex, Text };
    Kind kind = Kind::Text;
    size_t begin = 0, end = 0;
    std::string_view word; // a control word's letters
    bool hasParam = false;
    long param = 0;
    char symbol = 0; // a control symbol's character
    unsigned char byte = 0; // a \'hh byte (0 when its digits were not hex)
    bool validHex = false;
    std::string_view text; // plain text (never holds \, {, } or line ends)
};

class RtfLexer {
public:
    explicit RtfLexer(std::string_view rtf) : rtf_(rtf) {}
    // The next token; false at the end of the input.
    bool next(RtfToken& token);

private:
    std::string_view rtf_;
    size_t at_ = 0;
};

} // namespace platform::text
