#pragma once
// The file work behind the folder pages' Move, New Folder, Trash and Rename
// and the reader's Rename, Duplicate and Zip of its document. Plain file
// operations that answer with the result object the pages read ("op" and its
// lists); the verbs (FileActionVerbs) decide what a page may name, run these
// off the main queue and post the answers.
//
// Nothing here overwrites anything: every new name is placed with an
// exclusive rename or create, a name taken meanwhile gives the next free one
// (FreeNames). What move and rename put at a new path takes its past along
// (DocumentPast::moveAll: notes, versions, links, history). Any thread;
// blocking.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace FileActions {

// Moves one file or folder to `to`, which must be free. Within a file system
// this is one exclusive rename; across file systems the item is copied whole
// beside `to` under a hidden name, put in place exclusively, and only then is
// the source removed (a failed copy leaves the source as it was and removes
// the partial copy). 0 or an errno; EEXIST when `to` is taken.
int moveItem(const std::filesystem::path& from, const std::filesystem::path& to);

// {"op":"move","moved":[{"from","to"}…],"failed":[…],"dest":dest,"folder":…}.
// A destination that is not an existing folder fails every item (no "folder"
// key). An item already in the destination (compared resolved) is skipped
// and listed nowhere. "folder" is the destination's name when `newFolder`.
nlohmann::json move(const std::vector<std::string>& paths, const std::string& dest, bool newFolder);

// Makes a folder under a free name in `parent` (missing parents made too),
// then moves `moving` into it (that move's result is the answer), or answers
// {"op":"newfolder","dest","folder"}. An empty name is "untitled folder". A
// refused name or a failure answers {"op":"newfolder","failed": the items,
// or [parent] when there are none}.
nlohmann::json newFolder(const std::string& parent, const std::string& name, const std::vector<std::string>& moving);

// Moves each item to the Trash with `toTrash` (true when it went there), in
// order: {"op":"trash","trashed":[…],"failed":[…]}.
nlohmann::json trash(const std::vector<std::string>& paths, const std::function<bool(const std::string&)>& toTrash);

// Renames an item in its folder to `name` as given (no trimming, no
// extension added), under a free name: {"op":"rename","renamed":{"from","to"}}
// or {"op":"rename","failed":[path]}. A refused name or a missing item fails;
// the item's own name moves nothing and answers from = to.
nlohmann::json rename(const std::string& path, const std::string& name);

// The open document's new name from what the person typed over its title:
// trimmed, the part after the last "/", and the document's extension added
// when the typed one differs from it (ignoring case). Nothing when the
// result is refused or is the document's current name.
std::optional<std::string> readerRenameName(const std::string& currentName, const std::string& typed);

// "report.pdf" → "report copy.pdf"; "notes" → "notes copy".
std::string duplicateName(const std::string& name);

// Copies the file beside itself under the free duplicate name ("report copy
// 2.pdf" and on, up to `lastNumber` when one is given), written to a hidden
// name first, then placed exclusively. The copy's path, or nothing.
std::optional<std::filesystem::path> duplicate(const std::filesystem::path& file, int lastNumber = 0);

// Zips the file beside itself as "<stem>.zip" under a free name, the file
// stored under its own name and mode. The archive's path, or nothing (and
// then no archive or partial file is left).
std::optional<std::filesystem::path> compress(const std::filesystem::path& file);

} // namespace FileActions
