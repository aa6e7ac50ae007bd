#pragma once
// The menu bar's document commands: show the document in the file manager,
// copy its path, rename it in place, make a numbered copy beside it, start or
// stop editing. They act on the front review window's first source path and
// fail quietly: with nothing to act on they do nothing, and a refusal of the
// file system sounds the beep and changes nothing.
//
// Neither the rename nor the duplicate ever replaces a file: a name taken
// between the existence check and the move or copy (by another program, say)
// is refused by the move or copy itself, not only by the check.
//
// Main thread only.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class ReviewWC;

namespace DocumentCommands {

// Whether `action` is one of the menu actions run here.
bool handles(const std::string &action);

// Runs a handled action. `front` is the key review window (null without one),
// `doc` its current document: the first source path when it names an
// existing file that is not a folder.
void run(const std::string &action, const std::shared_ptr<ReviewWC> &front,
         const std::optional<std::string> &doc);

// The path as plain text on the clipboard.
void copyPath(const std::string &path);

// Asks for a new name over the window and moves its document there. The
// window then follows the new name (source paths, title, represented file)
// and a reader loads the document again from its new place. Nothing moves
// when the answer is cancelled, empty, unchanged or has a "/".
void renameDoc(const std::shared_ptr<ReviewWC> &wc);

// Copies the file beside itself under the first free duplicate name and shows
// the copy in the file manager.
void duplicatePath(const std::string &path);

// Starts editing the window's document, or stops while the editor shows,
// through the tab menu's dispatcher.
void editDoc(const std::shared_ptr<ReviewWC> &wc);

// ---- The rules, apart from the files.

// The blanks a rename answer loses at both ends: spaces and tabs only.
std::string trimBlanks(const std::string &answer);

// Where a rename answer moves `current`: its folder joined with the trimmed
// answer. None when the answer asks for nothing: empty once trimmed, exactly
// the current name, or holding a "/".
std::optional<std::filesystem::path> renameTarget(const std::filesystem::path &current,
                                                  const std::string &answer);

// The highest number a duplicate's name takes ("Report copy 200.pdf"); past it
// Duplicate refuses.
inline constexpr int kMaxDuplicates = 200;

} // namespace DocumentCommands
