#pragma once
// What kind a file is, by its extension: the fixed extension sets every route,
// menu and tool of the application asks, and the two tests built on them.
// Extensions are compared lower-cased (ASCII); a path's extension is the text
// after the last dot of its last path component, empty when there is none.
#include <set>
#include <string>
#include <string_view>

namespace OpenExts {

using ExtSet = std::set<std::string, std::less<>>;

// pdf, ppt, pptx, key, doc, docx, rtf, odp, odt, pages, txt, md: shown in the
// reader; all but pdf are converted to PDF first.
const ExtSet& readerExts();
// csv, tsv, tab: delimited tables, shown in the grid view.
const ExtSet& gridExts();
// xls, xlsx, xlsm, ods, numbers: spreadsheets, handed to their own application.
const ExtSet& handoffExts();
// docx, rtf, txt, md: reader documents that also get the edit probe.
const ExtSet& editorProbeExts();
// docx, xlsx, xls: files the built-in office view can show.
const ExtSet& builtinOfficeExts();
// docx, doc, rtf, odt, dotx, dot: word-processing documents.
const ExtSet& wordDocExts();

// The lower-cased extension. Trailing slashes are ignored, so "a/b.PDF/"
// gives "pdf"; ".pdf" gives "pdf" and "notes" gives "".
std::string extensionOf(std::string_view path);

// The path exists and is a folder (symbolic links followed).
bool isDirectory(const std::string& path);

// The reader test: the path is not an existing folder and its extension is in
// `set`. A path that does not exist passes the folder half of the test.
bool isReaderDoc(const std::string& path, const ExtSet& set);
bool isReaderDoc(const std::string& path); // against readerExts()

// The grid test: the extension alone is in gridExts().
bool isGridDoc(std::string_view path);

} // namespace OpenExts
