/*
 * Classifies paths by looking their extension up in fixed sets. The sets overlap on purpose of
 * use, not by exclusion: "docx" is in four of them, so a match in one says nothing about the
 * others. extensionOf supplies the lower-case, dotless form the sets are written in.
 */
#include "app/support/OpenExts.h"

#include <filesystem>
#include <system_error>

namespace OpenExts {

const ExtSet& readerExts() {
    static const ExtSet set{"pdf", "ppt", "pptx", "key", "doc", "docx",
                            "rtf", "odp", "odt",  "pages", "txt", "md"};
    return set;
}

const ExtSet& gridExts() {
    static const ExtSet set{"csv", "tsv", "tab"};
    return set;
}

const ExtSet& handoffExts() {
    static const ExtSet set{"xls", "xlsx", "xlsm", "ods", "numbers"};
    return set;
}

const ExtSet& editorProbeExts() {
    static const ExtSet set{"docx", "rtf", "txt", "md"};
    return set;
}

const ExtSet& builtinOfficeExts() {
    static const ExtSet set{"docx", "xlsx", "xls"};
    return set;
}

const ExtSet& wordDocExts() {
    static const ExtSet set{"docx", "doc", "rtf", "odt", "dotx", "dot"};
    return set;
}

std::string extensionOf(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Cutting to the last component first keeps a folder's dot from counting: "v1.2/notes" has no
    // extension.
    if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(path.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

bool isDirectory(const std::string& path) {
    std::error_code ec;
    // The error_code form reports a failed lookup as false instead of throwing.
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

bool isReaderDoc(const std::string& path, const ExtSet& set) {
    // The folder test matters for documents stored as folders, such as a "pages" bundle.
    return !isDirectory(path) && set.contains(extensionOf(path));
}

bool isReaderDoc(const std::string& path) { return isReaderDoc(path, readerExts()); }

bool isGridDoc(std::string_view path) { return gridExts().contains(extensionOf(path)); }

} // namespace OpenExts
