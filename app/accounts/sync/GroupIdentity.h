#pragma once
// The names group sync gives the documents a review window is looking at:
// which PDF files belong to the group, a content id for each member, a stable
// id for the whole group and a display name for it. (The library id and the
// SHA-256 helper come from app/accounts/pairing/LibraryId.h, included here so
// callers see all of GroupIdentity in one place.)
//
// Everything here may run on any thread and has no side effect beyond the
// process's document-id cache.
#include "app/accounts/pairing/LibraryId.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace GroupIdentity {

// "doc:sha256:" + the 64 lower-case hex digits of the SHA-256 of the file's
// whole contents: a content id, so two files with the same bytes share it and
// any change of content changes it (unlike the per-file document id that
// survives edits). Symbolic links are followed.
//
// Ids are remembered for the life of the process by path, modification time
// (to the nanosecond) and size: a file whose time and size are unchanged is
// never read again, so a file replaced by other bytes of the same size and
// the same time keeps its old id until the application restarts. The cache
// lock is not held while a file is read and hashed.
//
// Nothing when the path is not a regular file (a folder, a pipe, a device)
// or cannot be read.
std::optional<std::string> docId(const std::string &path);

// Forgets every remembered id (tests and benchmarks start cold with it).
void clearDocIdCache();

// The member PDFs of a group, at most `cap` of them, never one path twice
// (exact string comparison):
// 1. the listed paths that are regular files (links followed) whose names end
//    in ".pdf" in any case, unchanged and in their given order;
// 2. then, folder by folder in the given order, the PDFs of each listed
//    folder's tree, sorted by path. The walk descends into subfolders but not
//    into hidden entries (names starting with "."), never follows a link to a
//    folder, takes a link to a regular PDF file like the file itself, and
//    stops once `cap` PDFs were collected from that folder, so a huge tree
//    costs at most `cap` entries plus the walk up to them.
std::vector<std::string> memberPDFs(const std::vector<std::string> &paths, std::size_t cap);

// The group's display name: the folder's last path component when exactly one
// listed path is an existing folder; else, when no listed path is a folder,
// there are as many paths as members and they all share one non-empty parent
// folder, that folder's last component; else memberCount + " files" (one
// included).
std::string groupName(const std::vector<std::string> &paths, std::size_t memberCount);

// "grp-" + the first 24 hex digits of sha256Hex of the member ids sorted in
// ascending order and joined with line feeds: it depends on the members'
// contents only, not on their order, paths or names.
std::string groupId(const std::vector<std::string> &memberIds);

} // namespace GroupIdentity
