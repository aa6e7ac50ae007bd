#pragma once
// The plain text of a word-processing document (.docx, .doc, or RTF under
// either name), one line per paragraph, as a text export of the document
// would give it. Office Open XML is read in-process; the old binary Word
// format goes through catdoc. Nothing when the document cannot be read.
#include <optional>
#include <string>

namespace platform::text {

std::optional<std::string> wordDocumentText(const std::string& path);

// The text of an Office Open XML document body (word/document.xml): paragraph
// ends become line feeds, tabs tabs, breaks line feeds.
std::string docxBodyText(const std::string& documentXml);

} // namespace platform::text
