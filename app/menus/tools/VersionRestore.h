#pragma once
// Putting an earlier copy of a document back from the version store: which
// copies to offer, and the restore itself. The current file is banked as a
// snapshot first, so a restore can always be undone by restoring again.
// Main thread; files only (the window side reloads the readers).
#include <optional>
#include <string>
#include <vector>

namespace VersionRestore {

// One offered copy: its snapshot path and the menu line ("<date>   ·   <size>").
struct Offer {
    std::string snap;
    std::string title;
    friend bool operator==(const Offer&, const Offer&) = default;
};

constexpr size_t kMostOffered = 8;

// The document's snapshots, newest first, without those identical to the
// file on disk (same whole second and size), at most kMostOffered.
std::vector<Offer> offers(const std::string& doc);

// "No earlier versions yet" and its body for the document.
extern const char* const kNothingTitle;
std::string nothingBody(const std::string& doc);

struct Result {
    bool ok = false;
    std::string error; // the notice body when not ok
};
extern const char* const kFailedTitle;

// Banks the document, then replaces it with `snap` through a temporary file
// beside it ("<doc>.qmrrestore.tmp", an old one removed first). `snap` must be
// one of the document's own snapshots. When the banking fails and the store
// holds no copy of the current state, nothing is changed. On any failure the
// document is left as it was.
Result restore(const std::string& doc, const std::string& snap);

} // namespace VersionRestore
