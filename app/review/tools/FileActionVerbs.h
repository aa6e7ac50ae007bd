#pragma once
// The verbs of file actions: "opendefault" (a file with its type's
// application), "resettoolbar" (every reader tab's toolbar as it first
// showed), the folder pages' "move", "movepick",
// "newfolder", "trash" and "rename", and the reader's "readerrename",
// "duplicatefile", "copyfile", "trashfile", "getinfo" and "compressfile" on
// its document. The router has checked the sending page and the paths
// (CommandPathScope) before any of them runs; a missing required item makes
// the verb do nothing.
namespace FileActionVerbs {

void install();

} // namespace FileActionVerbs
