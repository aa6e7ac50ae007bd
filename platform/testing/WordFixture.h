#pragma once
// Writes small word-processing documents for tests: a DOCX package with the
// kinds of content an editor must keep (a table, a picture, a header, a
// hyperlink, a comment, a field, a tracked change, bookmarks, section
// settings) around plain paragraphs, and an RTF document with font and
// colour tables, a picture and a table.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qmtest {

// The body children of the standard DOCX fixture, one string per block in
// order (the body-level bookmarks between blocks are part of the string of
// the block before them), without the final section settings.
std::vector<std::string> docxFixtureBlocks();

// The package's members: word/document.xml holds the given body blocks and
// the section settings (with the header reference); the others are the
// content types, relationships, header, comments and a PNG picture.
std::vector<std::pair<std::string, std::string>> docxFixtureMembers(
    const std::vector<std::string>& bodyBlocks = docxFixtureBlocks());

// Writes the package; false when it cannot be written.
bool writeDocxFixture(const std::filesystem::path& path,
                      const std::vector<std::string>& bodyBlocks = docxFixtureBlocks());

// The RTF fixture's bytes: fonts Times New Roman (f0) and Arial (f1), colours
// black and red (index 2); paragraphs: plain, a centred bold title in Arial,
// one with a red and a struck-through word, a picture, a table row, and a
// last paragraph with a Windows-1252 é.
std::string rtfFixture();

} // namespace qmtest
