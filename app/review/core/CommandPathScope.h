#pragma once
// Which paths a page's command may name. Every verb of the index has a row in
// VerbPathScopes that names its path, folder, destination and address
// arguments and where each must lie: the tab's documents, the shown folders
// (the window's source paths; a shown folder itself is not one of its items
// for verbs that move, rename, trash or write beside it), the window's own
// results, the person's history, or a document the person chose in a chooser
// or dropped on the window. A folder the person picks in a chooser during the
// command ("movepick", "comparepick") never comes from the page at all.
// Paths are compared resolved (links and ".." followed), so no spelling
// reaches past the edge. Pure apart from reading the file system and the
// history and version stores; main thread (the chosen documents are kept
// there).
#include <string>
#include <vector>

namespace CommandPathScope {

// True when the path, resolved, is one of `shown` or lies inside a shown
// folder (each resolved).
bool inside(const std::vector<std::string> &shown, const std::string &path);

// True when the path names the same file as `document`, resolved.
bool isDocument(const std::string &document, const std::string &path);

// Whether the command may run in a window that shows `shown` (its document is
// the first of them when `isReader`); `window` is the window's identity for
// the documents the person chose there. A verb the index does not know is
// left to the router (it runs nothing); a verb of the index without a row is
// refused. A command refused here must be dropped untouched.
bool allows(const std::string &verb, const std::string &url, const std::vector<std::string> &shown,
            bool isReader, const void *window = nullptr);

// A document the person chose in a chooser, or dropped, in `window`: the page
// may name it afterwards (the compare intake's two documents).
void rememberChoice(const void *window, const std::string &path);
// Forgets the window's choices (its tab went).
void forgetChoices(const void *window);

} // namespace CommandPathScope
