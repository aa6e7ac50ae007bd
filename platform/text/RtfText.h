#pragma once
// The plain text of an RTF document, as a reader of the formatted document
// would see it: paragraphs end with a line feed, tabs stay tabs, escaped and
// Unicode characters are decoded, and groups that are not body text (font and
// colour tables, style sheets, document info, pictures, headers and footers,
// anything marked \*) are left out.
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// Nothing when the bytes are not an RTF document (no "{\rtf" at the start).
std::optional<std::string> rtfPlainText(std::string_view rtf);

// Decodes bytes of a Windows code page (1252 and the others ICU knows) to UTF-8.
std::string decodeCodePage(std::string_view bytes, int codePage);

} // namespace platform::text
