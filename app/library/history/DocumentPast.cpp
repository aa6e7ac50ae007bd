/*
 * Carries what is kept under an old path over to the new one: it lists the documents now at the
 * destination, then runs four store moves one after another under a mutex. The first two moves
 * take the list of old and new path pairs; the other two are handed just the two root paths. A
 * store that fails is noted and the next still runs.
 */
#include "app/library/history/DocumentPast.h"

#include "app/library/history/HistoryStore.h"
#include "app/support/AnnotSidecars.h"
#include "app/support/LinksStore.h"
#include "app/support/PastMove.h"
#include "app/support/ReaderLog.h"
#include "app/support/VersionStore.h"
#include "platform/Paths.h"

#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace DocumentPast {

namespace {

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The documents that moved: the file itself, or every entry below the folder
// that is not a folder, each with the path it had below `from`.
std::vector<PastPathMove> documentsMoved(const std::string &from, const std::string &to) {
    std::error_code ec;
    // The move has already happened, so the listing reads `to`. A link to a folder, or a path with
    // nothing there, yields the single pair.
    if (!fs::is_directory(fs::symlink_status(to, ec)))
        return {{from, to}};
    std::vector<PastPathMove> documents;
    fs::recursive_directory_iterator it(to, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && documents.size() < kMaxDocuments; it.increment(ec)) {
        // A separate error code lets one unreadable entry be skipped; `ec` would end the loop.
        std::error_code kind;
        if (fs::is_directory(it->symlink_status(kind)) || kind)
            continue;
        const std::string now = it->path().string();
        // With `from` "/a/Old" and `to` "/a/New", the entry "/a/New/x/n.pdf" keeps "/x/n.pdf" and
        // gets the old path "/a/Old/x/n.pdf". A trailing slash on `to` would cut one character too
        // many.
        documents.push_back({from + now.substr(to.size()), now});
    }
    return documents;
}

} // namespace

Outcome moveAll(const std::string &fromPath, const std::string &toPath) {
    static std::mutex moving;
    std::lock_guard lock(moving);
    const std::string from = withoutTrailingSlash(fromPath);
    const std::string to = withoutTrailingSlash(toPath);
    Outcome outcome;
    if (from.empty() || to.empty() || from == to)
        return outcome;
    const std::vector<PastPathMove> documents = documentsMoved(from, to);
    outcome.documents = documents.size();

    if (!moveAnnotSidecars(documents))
        outcome.failed.push_back(kNotes);
    PastMove::step("notes");
    if (!moveVersionSnapshots(documents))
        outcome.failed.push_back(kVersions);
    PastMove::step("versions");
    if (!moveLinkEnds(from, to).ok)
        outcome.failed.push_back(kLinks);
    PastMove::step("links");
    if (!HistoryStore::movePath(from, to))
        outcome.failed.push_back(kHistory);
    PastMove::step("history");

    for (const auto &store : outcome.failed)
        qmrReaderLog("rename: moving the " + store + " of " +
                     platform::Paths::lastPathComponent(from) + " to " +
                     platform::Paths::lastPathComponent(to) +
                     " failed; that store keeps the old path");
    return outcome;
}

} // namespace DocumentPast
