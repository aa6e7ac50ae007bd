#pragma once
// A document's past goes with it when it is renamed or moved. Four stores
// key it by the document's path: the annotation notes (the sidecars), the
// version snapshots, the ends of cross-document links and the history (its
// row, favorite and pin). Every way a file is renamed or moved calls moveAll
// once the file is at its new path: the reader's title, the tab menu and
// File > Rename…, a folder page's Rename…, Move and New Folder, and a move
// the folder watcher sees another program make.
//
// Each store moves in a step of its own, whole, before the next begins: a
// crash in the middle leaves every store with the old paths or the new ones,
// never with neither (see each store's move for how), and a store that fails
// keeps the old ones.
#include <cstddef>
#include <string>
#include <vector>

namespace DocumentPast {

// The stores as the reader log and the outcome name them, in the order they
// are moved.
inline constexpr const char *kNotes = "annotation notes";
inline constexpr const char *kVersions = "version snapshots";
inline constexpr const char *kLinks = "links";
inline constexpr const char *kHistory = "history";

// The most documents below a moved folder whose past is looked for; past
// them, the rest keep their past under the old paths.
inline constexpr std::size_t kMaxDocuments = 100000;

struct Outcome {
    std::vector<std::string> failed; // the stores that kept the old paths
    std::size_t documents = 0;       // the documents whose past was looked for
    bool ok() const { return failed.empty(); }
};

// Moves the past of whatever was at `from` and is now at `to`: a file (or a
// link), or a folder with every document found below it now (links are not
// followed). Both paths are taken as spelled, as the stores were given them.
// A second call finds nothing left at `from` and changes nothing, so the same
// move seen twice (the app's own rename, then the watcher) is harmless.
// Blocking; any thread except the history store's queue; one move runs at a
// time. A failed store is named in the reader log.
Outcome moveAll(const std::string &from, const std::string &to);

} // namespace DocumentPast
