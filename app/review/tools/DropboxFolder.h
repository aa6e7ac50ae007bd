#pragma once
// Where the person's Dropbox lives on this computer, and what a file's path is
// inside it. The Dropbox client for Linux records its folders (a personal
// one, and a business one for team accounts) in ~/.dropbox/info.json; without
// that file the client's default folder, ~/Dropbox, is assumed. Pure apart from
// reading that file and resolving links; any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace DropboxFolder {

// The Dropbox folders named by `home`/.dropbox/info.json (every member object
// with an absolute "path" text, in the order of the members' names:
// "business" before "personal"); `home`/Dropbox when the file is missing,
// unreadable or names none.
std::vector<std::filesystem::path> roots(const std::filesystem::path& home);

// The path of `file` inside the first root that holds it, without a leading
// slash ("Clients/report.pdf"); none when no root holds it, or for a root
// itself. Compared as written first, then with links resolved on both sides
// (~/Dropbox may be a link to the real folder).
std::optional<std::string> cloudRelativePath(const std::string& file,
                                             const std::vector<std::filesystem::path>& roots);

// The address of the file in Dropbox's web file browser, where its version
// history is one click away: "/home/" + the folder part + "?preview=" + the
// file name, each percent-encoded. A file at the top of the Dropbox gives an
// empty folder part.
std::string historyURL(const std::string& cloudRelative);

} // namespace DropboxFolder
