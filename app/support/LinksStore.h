#pragma once
// links.json in the support folder: the cross-document links the user makes
// between a passage of one document and a passage of another. The file is a
// JSON array of link objects {"id", "a", "b", "note", "created"}; "a" and "b"
// are ends as the reader page reports them, with at least a text "path".
// Every rewrite writes the whole array back, so members nobody here names are
// kept. Edits go through updateLinks, which makes each read, change and write
// one step among all the process's edits.
#include "platform/FileIO.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

// The path of links.json; creates the support folder first (failure ignored).
std::string linksStorePath();

// The array of link objects. A missing or unreadable file, one that does not
// parse, or a top-level value that is not an array of objects gives the empty
// array, silently.
nlohmann::json loadLinks();

// Writes `links` as the whole file (pretty-printed, sorted keys), atomically.
// Never overwrites a links.json that exists but cannot be read or parsed: the
// user's links in it would be lost, so the save fails and the file is left as
// it is. A value with no JSON form (text that is not UTF-8) also fails. On
// failure the old file is untouched and `error` says why.
platform::FileIO::WriteResult saveLinks(const nlohmann::json &links);

// The "path" text of an end, or nothing when the end is no object or has no
// text "path".
std::optional<std::string> linkEndPath(const nlohmann::json &end);

// The links, in file order, of which the "a" or "b" end's path equals `path`
// exactly; a link is listed once even when both ends match.
nlohmann::json linksInvolving(const std::string &path);

// Reads the links, lets `change` edit them and writes them back (saveLinks)
// when `change` answers true, while no other updateLinks of this process
// runs, so two edits made at once never lose one another. Any thread. When
// `change` answers false nothing is written and the answer is a success.
platform::FileIO::WriteResult updateLinks(const std::function<bool(nlohmann::json &links)> &change);

// Gives every end whose path is `from`, or lies inside `from` when it is a
// folder, the same place under `to`, in one write of the whole file (so a
// crash leaves every end old or every end new). Nothing is written when no
// end names such a path; on failure the file is as it was.
platform::FileIO::WriteResult moveLinkEnds(const std::string &from, const std::string &to);
