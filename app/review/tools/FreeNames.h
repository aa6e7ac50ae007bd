#pragma once
// Names for new and moved files that never replace anything: "report.pdf",
// then "report 2.pdf", "report 3.pdf" and so on. Shared by every action that
// puts a file beside others (move, rename, new folder, duplicate, zip).
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace FreeNames {

// A name's stem and extension: the extension is the text after the last "."
// (empty when there is none, or when the only "." starts the name, as in
// ".notes"); the stem is the rest without that dot.
struct NameParts {
    std::string stem;
    std::string extension;
};
NameParts split(const std::string& name);

// The name with " N" after its stem: ("report.pdf", 2) gives "report 2.pdf",
// ("archive.tar.gz", 2) gives "archive.tar 2.gz".
std::string numbered(const std::string& name, int n);

// Whether anything is at the path: a link that leads nowhere counts, and so
// does a name in a folder that cannot be looked into.
bool taken(const std::filesystem::path& path);

// The first of name, name 2, name 3 ... under which nothing exists in the
// folder (a dangling link counts as something). Only a guess at the moment of
// asking: place with `placeAtFreeName` to be sure nothing is replaced.
std::filesystem::path fmUniqueDest(const std::filesystem::path& folder, const std::string& name);

// Puts something at the first free name in the folder: `place(target)` does
// the work and answers 0 or an errno. A name taken meanwhile (EEXIST) moves on
// to the next one; any other error ends the attempt. `place` must never
// replace (use platform::FileIO::renameNoReplace or an exclusive create).
// With `lastNumber`, no name past "name <lastNumber>" is tried: when all are
// taken the answer is EEXIST.
struct Placed {
    std::filesystem::path path; // where it went; empty on failure
    int error = 0;              // 0 or the errno of the last attempt
};
Placed placeAtFreeName(const std::filesystem::path& folder, const std::string& name,
                       const std::function<int(const std::filesystem::path& target)>& place,
                       int lastNumber = 0);

// A name a person may give a file or folder here: not empty, not "." or "..",
// holding neither "/" nor NUL.
bool isAcceptableName(std::string_view name);

} // namespace FreeNames
