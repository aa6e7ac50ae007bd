#pragma once
// Where a page's download is written: the user's download folder, under a
// name made safe from what the server or page suggested, never over a file
// that is already there. Main thread; pure apart from looking at the folder.
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace PageDownloads {

// A file name that stays inside the folder it is joined to: the last path
// component of the suggestion (or, when that is empty, of the address's
// path, percent-decoded), without control characters, leading dots or
// surrounding white space, at most 255 bytes with its extension kept;
// "download" when nothing is left.
std::string safeName(const std::string& suggested, const std::string& url);

// `folder`/`name` when nothing is there and it is not in `taken` (downloads
// still running), else the first free of "stem 2.ext", "stem 3.ext", …
std::filesystem::path freePath(const std::filesystem::path& folder, const std::string& name,
                               const std::set<std::filesystem::path>& taken = {});

} // namespace PageDownloads
