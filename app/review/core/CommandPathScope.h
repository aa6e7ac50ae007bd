#pragma once
// Which paths a page's file command may name. A folder page acts only on
// items inside what its window shows (the window's source paths: its folders
// and files; a shown folder itself is not one of its items), and moves or
// makes folders only there; the folder picked in the
// "movepick" chooser and "newfolder"'s home-folder default come from the
// person, not the page, and stay allowed. The reader's commands on its
// document act only on the window's own document. Paths are compared
// resolved (links and ".." followed), so no spelling reaches past the edge.
// Pure apart from reading the file system; any thread.
#include <string>
#include <vector>

namespace CommandPathScope {

// True when the path, resolved, is one of `shown` or lies inside a shown
// folder (each resolved).
bool inside(const std::vector<std::string>& shown, const std::string& path);

// True when the path names the same file as `document`, resolved.
bool isDocument(const std::string& document, const std::string& path);

// Whether the command may run in a window that shows `shown` (its document is
// the first of them when `isReader`). Verbs that name no paths of a window
// are always allowed; a command refused here must be dropped untouched.
bool allows(const std::string& verb, const std::string& url, const std::vector<std::string>& shown,
            bool isReader);

} // namespace CommandPathScope
