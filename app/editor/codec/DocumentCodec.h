#pragma once
// Reads DOCX, RTF and text files ("txt", "md") into the editor's model and
// writes edits back by patching the file: what the edit did not touch keeps
// its bytes (for DOCX, every other member of the package and every unchanged
// paragraph; for RTF, every unchanged paragraph and the tables; for text,
// every unchanged line with its line end and the byte order mark).
#include <string>
#include <vector>

#include "app/editor/codec/EditDocument.h"

namespace editor {

struct OpenResult {
    bool ok = false;
    EditDocument document;
    std::string error; // "Could not open for editing: " + the reason, when not ok
};

struct SaveResult {
    bool ok = false;
    std::string error; // a sentence for the "Could not save" dialog, when not ok
    EditDocument reread; // the written file read again, when ok
};

namespace DocumentCodec {

// The format of a path by its extension: "docx", "rtf", "txt" (for "txt" and
// "md"), or "" for anything else.
std::string formatFor(const std::string& path);

// Reads the document. Fails (with "Could not open for editing: …") for a
// format it does not edit, an unreadable or broken file, text that is not
// UTF-8, a file past the size, nesting or inflation ceilings of its reader,
// or a DOCX package with a damaged member or directory (which could be read
// but never saved into). Never changes the file. Takes time and memory in
// proportion to the file: call it off the main thread (any thread is fine).
OpenResult open(const std::string& path);

// Writes `edited` into `targetPath`: the source's current bytes are read
// again and the edited blocks spliced in by id, so unchanged blocks keep
// their bytes. Source and target may be the same (Save) or differ (Save a
// Copy, which never touches the source). A symbolic link at the target is
// followed and the link kept. The write is atomic: on failure the target is
// as it was. The answer carries the written file as read back.
SaveResult save(const std::string& sourcePath, const EditDocument& edited,
                const std::string& targetPath);

// What saving `edited` over the document read as `original` would not carry,
// as short phrases in first-found order (empty: the save keeps everything).
// For the warning before saving.
std::vector<std::string> lossFor(const EditDocument& original, const EditDocument& edited);

} // namespace DocumentCodec
} // namespace editor
