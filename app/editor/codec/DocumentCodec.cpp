/*
 * Dispatches on a document's format between the text, DOCX and RTF readers and patchers, and does
 * the file access around them. Opening reads the bytes and decodes them into blocks; saving reads
 * the source again, patches the edited blocks into those bytes, writes the result atomically and
 * decodes it once more for the caller. Nothing is kept between calls, so a save depends on the
 * block ids in the edited document still matching the source as it is on disk. The loss check
 * works on two documents in memory and touches no file.
 */
#include "app/editor/codec/DocumentCodec.h"

#include <algorithm>
#include <cctype>

#include "app/editor/codec/BlockSplice.h"
#include "app/editor/codec/FormatCodecs.h"
#include "platform/FileIO.h"

namespace editor::DocumentCodec {

namespace {

constexpr const char* kOpenFailed = "Could not open for editing: ";
// The file is held whole while it is read and patched; an RTF this size is
// mostly pictures.
constexpr std::uint64_t kMaxDocumentBytes = 256u * 1024 * 1024;

std::string lowerExtension(const std::string& path) {
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory, so "/a.b/notes" has no extension, while
    // "/a.b/Notes.DOCX" gives "docx".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

formats::ReadAnswer readAs(const std::string& format, std::string_view bytes) {
    if (format == "txt") return formats::readText(bytes);
    if (format == "docx") return formats::readDocx(bytes);
    if (format == "rtf") return formats::readRtf(bytes);
    formats::ReadAnswer none;
    none.reason = "this kind of document cannot be edited here";
    return none;
}

formats::PatchAnswer patchAs(const std::string& format, std::string_view bytes,
                             const EditDocument& edited) {
    if (format == "txt") return formats::patchText(bytes, edited);
    if (format == "docx") return formats::patchDocx(bytes, edited);
    if (format == "rtf") return formats::patchRtf(bytes, edited);
    formats::PatchAnswer none;
    none.reason = "this kind of document cannot be edited here";
    return none;
}

// The words a locked island's kind is named by when an edit reached into it.
std::string islandWords(const std::string& label) {
    // Labels become lower-case plurals: "Hyperlink" gives "hyperlinks", "Text box" would give
    // "text boxes", and an empty label or "Locked content" stays "locked content".
    std::string words = label.empty() ? "locked content" : label;
    std::transform(words.begin(), words.end(), words.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (words.ends_with("x") || words.ends_with("s") || words.ends_with("ch"))
        words += "es";
    else if (!words.ends_with("content"))
        words += "s";
    return words;
}

// The linear search keeps first-found order, which a set would lose; the lists here hold a few
// phrases.
void addOnce(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

} // namespace

std::string formatFor(const std::string& path) {
    std::string ext = lowerExtension(path);
    if (ext == "docx" || ext == "rtf") return ext;
    if (ext == "txt" || ext == "md") return "txt";
    return "";
}

OpenResult open(const std::string& path) {
    OpenResult result;
    std::string format = formatFor(path);
    if (format.empty()) {
        result.error = std::string(kOpenFailed) + "this kind of document cannot be edited here";
        return result;
    }
    auto read = platform::FileIO::readFile(path, kMaxDocumentBytes);
    if (!read.bytes) {
        // Both arms are std::string, because the prefix is a plain char pointer and needs a string
        // on the other side of the plus.
        result.error =
            kOpenFailed +
            (read.tooLarge ? std::string("this document is too large to edit here") : read.error);
        return result;
    }
    auto answer = readAs(format, *read.bytes);
    if (!answer.ok) {
        result.error = kOpenFailed + answer.reason;
        return result;
    }
    result.ok = true;
    result.document = std::move(answer.document);
    return result;
}

SaveResult save(const std::string& sourcePath, const EditDocument& edited,
                const std::string& targetPath) {
    SaveResult result;
    // The format comes from the source, not the target: the patched bytes are in the source's
    // format whatever the target is called.
    std::string format = formatFor(sourcePath);
    // The source is wholly in memory before the write starts, so the target may be the same path.
    auto read = platform::FileIO::readFile(sourcePath, kMaxDocumentBytes);
    if (!read.bytes) {
        result.error = "The document could not be read again: " + read.error;
        return result;
    }
    auto patched = patchAs(format, *read.bytes, edited);
    if (!patched.ok) {
        result.error = "The edits could not be written into the document: " + patched.reason;
        return result;
    }
    platform::FileIO::AtomicOptions options;
    options.keepUserXattrs = true;
    auto written = platform::FileIO::writeAtomic(targetPath, patched.bytes, options);
    if (!written.ok) {
        result.error = written.error;
        return result;
    }
    result.ok = true;
    // Decoded from the bytes just written, without another disk read. The write has already
    // succeeded here, so a failed decode leaves ok true and reread at its default.
    if (auto reread = readAs(format, patched.bytes); reread.ok) result.reread = std::move(reread.document);
    return result;
}

std::vector<std::string> lossFor(const EditDocument& original, const EditDocument& edited) {
    std::vector<std::string> losses;
    // The steps point into edited.blocks, which must stay unmodified while the plan is in use.
    auto plan = planSplice(original.blocks, edited.blocks);
    for (const auto& step : plan) {
        if (step.source >= 0) {
            const Block& from = original.blocks[size_t(step.source)];
            // A locked block is never marked as changed in the plan, so an edit inside one has to
            // be found by comparing the contents here.
            if (from.locked && !sameContent(from, *step.edited)) addOnce(losses, islandWords(from.lockedLabel));
        }
        // A file block written back as read loses nothing, so the formatting check covers new and
        // changed blocks.
        bool written = step.source < 0 || step.changed;
        if (written && original.format == "txt") {
            // Left alignment is what plain text shows anyway and does not count as a loss.
            if (!step.edited->align.empty() && step.edited->align != "left")
                addOnce(losses, "text formatting");
            for (const auto& run : step.edited->runs)
                if (!run.text.empty() && !(run.style == TextStyle{})) addOnce(losses, "text formatting");
        }
    }
    return losses;
}

} // namespace editor::DocumentCodec
