#pragma once
// Whether bytes are well-formed UTF-8, and how much of a text is not blank.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// True when the bytes are well-formed UTF-8: no stray continuation byte, no
// cut-off sequence, no overlong form, no surrogate and nothing past U+10FFFF.
// The empty text is well-formed.
bool isValidUtf8(std::string_view bytes);

// The characters (code points) that are not Unicode white space or line
// ends; an ill-formed byte counts as one character.
std::size_t nonWhitespaceCount(std::string_view utf8);
// The text without the Unicode white space and line ends at either end.
std::string_view trimWhitespace(std::string_view utf8);
// The text without blanks at either end: space separators and the tab, not
// line ends. Ill-formed bytes are kept.
std::string_view trimBlanks(std::string_view utf8);
// The text without the ASCII blanks, tabs and line ends (space, \t, \n, \r,
// \v, \f) at either end; other Unicode white space, such as a no-break space,
// stays.
std::string trimAsciiWhitespace(std::string_view text);

// The first `limit` characters (code points) of the text; a cut never splits
// a character's bytes. Ill-formed bytes are kept and count as one each.
std::string prefixCodePoints(std::string_view utf8, std::size_t limit);

// The text with only its Unicode letters and digits and the ASCII characters
// of `alsoKeep`, cut to its first `limit` characters (code points). Ill-formed
// bytes are dropped. Suits names that become file or folder names.
std::string keepAlphanumeric(std::string_view utf8, std::string_view alsoKeep, std::size_t limit);

} // namespace platform::text
