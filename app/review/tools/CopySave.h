#pragma once
// Saving a new copy of a window's document (a redacted, compressed or signed
// copy). Every such save follows the same rules:
// - the place comes from the pickers' save panel (ReviewWC::savePanelPDF),
//   which has already confirmed replacing an existing file;
// - the bytes go to a temporary file in the chosen folder that is renamed over
//   the chosen name, so an existing file is never deleted first and a failed
//   save leaves it exactly as it was;
// - the window's own document (the same file, by device and inode, whatever
//   the spelling of its path) is never a target.
// Main thread (the write itself is short and synchronous).
#include "platform/FileIO.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ReviewWC;

namespace CopySave {

// Told when the chosen file is the document shown in the window.
extern const char* const kOwnDocument;

// Whether `target` names the same file as one of `documents` (device and
// inode). False when `target` does not exist or cannot be inspected.
bool isOwnDocument(const std::vector<std::string>& documents, const std::string& target);

// Looks at the bytes as they were written to the temporary file, before it
// takes the chosen name: none to let the save go on, else why it must not.
using Check = std::function<std::optional<std::string>(const std::string& written)>;

struct Outcome {
    enum class Kind { written, ownDocument, writeFailed, checkFailed };
    Kind kind = Kind::writeFailed;
    std::string error; // the write error or the check's reason
    bool ok() const { return kind == Kind::written; }
};

// Writes `bytes` to `target` (temporary file, then rename), refusing one of
// the window's own documents. With a check, the temporary file's content is
// read back and checked first; a refused check removes it and keeps the
// target as it was.
Outcome write(const std::vector<std::string>& ownDocuments, const std::string& target,
              std::string_view bytes, const Check& check = {});

// The start of every success sentence: "Saved as “<name>” in <folder name>".
std::string savedAs(const std::string& path);

} // namespace CopySave
