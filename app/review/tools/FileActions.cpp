/*
 * Carries out file actions on disk and reports them, as JSON for pages or as the path of the new
 * file. Names are settled by FreeNames::placeAtFreeName, which is given a callback that tries one
 * target and returns 0 or an errno value. Copies and archives are built under a hidden scratch
 * name and then renamed without replacing anything, so an unfinished file does not appear under
 * its final name. After a successful move or rename, DocumentPast::moveAll receives the old and
 * new paths.
 */
#include "app/review/tools/FileActions.h"

#include "app/library/history/DocumentPast.h"
#include "app/review/tools/FreeNames.h"
#include "platform/FileIO.h"
#include "platform/archive/ZipFileArchive.h"
#include "platform/crypto/Digest.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;
using nlohmann::json;

namespace FileActions {

namespace {

// A hidden name in the folder that the work in progress uses until it is
// put in place.
fs::path scratchIn(const fs::path& folder, const std::string& what) {
    return folder / (".qmr-" + what + "-" + platform::crypto::randomUUID());
}

// A failure without a code becomes EIO, so it is not returned as 0, which callers read as success.
int errnoOf(const std::error_code& ec) { return ec ? ec.value() : EIO; }

// The path resolved as far as it exists (links and "..", the rest kept).
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : out;
}

std::string nameOf(const std::string& path) {
    fs::path p = fs::path(path);
    // A path with a trailing slash has no file name part: "/a/b/" is first cut to "/a/b" and then
    // gives "b".
    if (!p.has_filename())
        p = p.parent_path();
    return p.filename().string();
}

std::string lower(std::string text) {
    // std::tolower is undefined for negative values, so each byte goes in as unsigned char; a
    // plain char may be negative for bytes of UTF-8 text.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Puts a finished scratch file in place under the first free name for
// `name`; a scratch file that cannot be placed is removed.
std::optional<fs::path> publish(const fs::path& scratch, const fs::path& folder, const std::string& name,
                                int lastNumber = 0) {
    FreeNames::Placed placed = FreeNames::placeAtFreeName(
        folder, name, [&](const fs::path& target) { return platform::FileIO::renameNoReplace(scratch, target); },
        lastNumber);
    if (placed.error != 0) {
        std::error_code ec;
        fs::remove(scratch, ec);
        return std::nullopt;
    }
    return placed.path;
}

std::string trimmed(const std::string& text) {
    const char* space = " \t\n\r\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

} // namespace

// Returns 0 or an errno value. A plain rename is tried first, and only EXDEV, meaning two file
// systems, leads to the slower copy.
int moveItem(const fs::path& from, const fs::path& to) {
    int error = platform::FileIO::renameNoReplace(from, to);
    if (error != EXDEV)
        return error;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as a taken name.
    // Looking now spares a long copy that could not be placed; the exclusive rename below still
    // has the last word.
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found && !ec)
        return EEXIST;
    // Another file system: a whole copy first, in the destination's folder so
    // the last step is one exclusive rename there.
    fs::path scratch = scratchIn(to.parent_path(), "move");
    // Links are copied as links, so moving a folder does not pull in the content they point to.
    fs::copy(from, scratch, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec)
        error = platform::FileIO::renameNoReplace(scratch, to);
    if (ec || error != 0) {
        // A separate error code keeps the cleanup from overwriting the copy's error, which is
        // returned below.
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        return ec ? errnoOf(ec) : error;
    }
    fs::remove_all(from, ec); // the copy is in place: only now does the source go
    return 0;
}

json move(const std::vector<std::string>& paths, const std::string& dest, bool newFolder) {
    std::error_code ec;
    if (!fs::is_directory(dest, ec))
        return {{"op", "move"}, {"moved", json::array()}, {"failed", paths}, {"dest", dest}, {"folder", ""}};
    const fs::path destination = resolved(dest);
    json moved = json::array(), failed = json::array();
    for (const std::string& source : paths) {
        const std::string name = nameOf(source);
        // An item already in the destination appears in neither list. Without this test it would
        // find its own name taken and be given another.
        if (resolved(fs::path(source)).parent_path() == destination)
            continue;
        if (!FreeNames::isAcceptableName(name)) {
            failed.push_back(source);
            continue;
        }
        FreeNames::Placed placed = FreeNames::placeAtFreeName(
            dest, name, [&](const fs::path& target) { return moveItem(source, target); });
        if (placed.error == 0) {
            // The history is moved only after the file is, and to placed.path, since the name
            // found may differ from the one asked for.
            DocumentPast::moveAll(source, placed.path.string());
            moved.push_back({{"from", source}, {"to", placed.path.string()}});
        } else {
            failed.push_back(source);
        }
    }
    return {{"op", "move"},  {"moved", moved}, {"failed", failed}, {"dest", dest},
            {"folder", newFolder ? nameOf(dest) : std::string()}};
}

json newFolder(const std::string& parent, const std::string& name, const std::vector<std::string>& moving) {
    const std::string wanted = name.empty() ? "untitled folder" : name;
    // A refusal lists the items that were to be moved, or the parent when there were none.
    auto refused = [&] {
        return json{{"op", "newfolder"},
                    {"failed", moving.empty() ? std::vector<std::string>{parent} : moving}};
    };
    std::error_code ec;
    if (!FreeNames::isAcceptableName(wanted) || parent.empty())
        return refused();
    // Missing parent folders are created too; the check after it refuses a parent that is not a
    // folder.
    fs::create_directories(parent, ec);
    if (ec || !fs::is_directory(parent, ec))
        return refused();
    FreeNames::Placed made = FreeNames::placeAtFreeName(parent, wanted, [](const fs::path& target) {
        std::error_code mk;
        if (fs::create_directory(target, mk))
            return 0;
        return mk ? errnoOf(mk) : EEXIST; // false without an error: it exists
    });
    if (made.error != 0)
        return refused();
    // With items to move, the answer is that of move(): "op" is "move" and "folder" holds the new
    // folder's name. The folder stays even when items fail to move.
    if (!moving.empty())
        return move(moving, made.path.string(), true);
    return {{"op", "newfolder"}, {"dest", made.path.string()}, {"folder", made.path.filename().string()}};
}

json trash(const std::vector<std::string>& paths, const std::function<bool(const std::string&)>& toTrash) {
    json trashed = json::array(), failed = json::array();
    // Without a toTrash function each path is reported as failed. Both lists keep the order of the
    // input.
    for (const std::string& path : paths)
        (toTrash && toTrash(path) ? trashed : failed).push_back(path);
    return {{"op", "trash"}, {"trashed", trashed}, {"failed", failed}};
}

json rename(const std::string& path, const std::string& name) {
    const json failed = {{"op", "rename"}, {"failed", {path}}};
    std::error_code ec;
    fs::path source(path);
    if (!FreeNames::isAcceptableName(name) || fs::symlink_status(source, ec).type() == fs::file_type::not_found ||
        ec)
        return failed;
    // "renamed" maps the old path to the new one.
    auto renamed = [&path](const std::string& to) {
        json map = json::object();
        map[path] = to;
        return json{{"op", "rename"}, {"renamed", map}};
    };
    // An unchanged name succeeds without touching the disk and maps the path to itself; otherwise
    // the file would stand in the way of its own name.
    if (nameOf(path) == name)
        return renamed(path);
    // For "/a/b/" the first parent_path() only removes the slash, so a second one is needed to
    // reach "/a".
    fs::path folder = source.has_filename() ? source.parent_path() : source.parent_path().parent_path();
    FreeNames::Placed placed = FreeNames::placeAtFreeName(folder, name, [&](const fs::path& target) {
        return platform::FileIO::renameNoReplace(path, target);
    });
    if (placed.error != 0)
        return failed;
    DocumentPast::moveAll(path, placed.path.string());
    return renamed(placed.path.string());
}

// Keeps the document's extension whatever was typed. For "report.pdf", "final" becomes
// "final.pdf", "final.PDF" stays as typed because case is ignored, and "old/final.txt" becomes
// "final.txt.pdf". None means the name is not acceptable or nothing would change.
std::optional<std::string> readerRenameName(const std::string& currentName, const std::string& typed) {
    std::string name = trimmed(typed);
    if (auto slash = name.rfind('/'); slash != std::string::npos)
        name = name.substr(slash + 1);
    const std::string extension = FreeNames::split(currentName).extension;
    if (!FreeNames::isAcceptableName(name))
        return std::nullopt;
    if (!extension.empty() && lower(FreeNames::split(name).extension) != lower(extension))
        name += "." + extension;
    if (name == currentName)
        return std::nullopt;
    return name;
}

// "report.pdf" becomes "report copy.pdf", and "notes" becomes "notes copy".
std::string duplicateName(const std::string& name) {
    FreeNames::NameParts parts = FreeNames::split(name);
    return parts.stem + " copy" + (parts.extension.empty() ? "" : "." + parts.extension);
}

std::optional<fs::path> duplicate(const fs::path& file, int lastNumber) {
    std::error_code ec;
    // is_regular_file follows links, so a link to a file is accepted and its content copied, while
    // folders are refused.
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    const fs::path folder = file.parent_path();
    // The scratch file lies in the target folder itself, so publish() can finish with a rename
    // inside one file system.
    const fs::path scratch = scratchIn(folder, "copy");
    fs::copy_file(file, scratch, ec);
    if (ec) {
        fs::remove(scratch, ec);
        return std::nullopt;
    }
    return publish(scratch, folder, duplicateName(file.filename().string()), lastNumber);
}

std::optional<fs::path> compress(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    const fs::path folder = file.parent_path();
    const fs::path scratch = scratchIn(folder, "zip");
    const std::string name = file.filename().string();
    if (!platform::archive::zipOneFile(scratch.string(), file.string(), name))
        return std::nullopt;
    // The archive's name replaces the extension instead of adding to it: "report.pdf" gives
    // "report.zip".
    return publish(scratch, folder, FreeNames::split(name).stem + ".zip");
}

} // namespace FileActions
