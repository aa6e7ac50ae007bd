/*
 * Finds, lists and renames the annotated copies that belong to a document. The file name carries
 * all the bookkeeping: the hash in front ties a sidecar to a path, the signature behind it to one
 * state of the document, so lookups build or compare names. Moving a document swaps only the hash
 * part, in two passes: new names are added first, old ones removed after.
 */
#include "app/support/AnnotSidecars.h"

#include "app/support/StableHash.h"
#include "app/support/VersionStore.h"
#include "platform/Paths.h"

#include <algorithm>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

std::string annotSidecarDir() {
    std::string dir = (platform::Paths::supportDir() / "annotations").string();
    platform::Paths::makePrivateFolder(dir);
    return dir;
}

std::string annotSourceSig(const std::string &forDoc) {
    auto state = qmrFileStateKey(forDoc);
    return state ? state->text() : std::string();
}

std::string annotSidecarPath(const std::string &forDoc) {
    std::string sig = annotSourceSig(forDoc);
    return annotSidecarDir() + "/" + qmrStableHash(forDoc) + "__" + (sig.empty() ? "nosrc" : sig) +
           ".pdf";
}

bool annotSidecarExists(const std::string &forDoc) {
    if (annotSourceSig(forDoc).empty())
        return false;
    std::error_code ec;
    return fs::exists(annotSidecarPath(forDoc), ec);
}

std::vector<std::string> annotStaleSidecars(const std::string &forDoc) {
    std::string prefix = qmrStableHash(forDoc) + "__";
    // The signature as it is: with an unreadable document nothing is current.
    std::string current = prefix + annotSourceSig(forDoc) + ".pdf";
    std::string dir = annotSidecarDir();
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // A read failure reaches ec instead of throwing; it ends the loop, and the names gathered so
    // far are still returned.
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name != current)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (auto &name : names)
        name = dir + "/" + name;
    return names;
}

std::string annotServedPath(const std::string &forDoc) {
    return annotSidecarExists(forDoc) ? annotSidecarPath(forDoc) : forDoc;
}

bool moveAnnotSidecars(const std::vector<PastPathMove> &moves) {
    const fs::path dir = annotSidecarDir();
    std::map<std::string, std::string> prefixes; // old "<hash>__" to new
    for (const auto &move : moves)
        if (move.from != move.to)
            prefixes.emplace(qmrStableHash(move.from) + "__", qmrStableHash(move.to) + "__");
    // Old name to new, for every sidecar of a moving document.
    std::vector<std::pair<std::string, std::string>> renames;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // 18 is the hash text plus two underscores, so it fits the map's keys only while
        // qmrStableHash gives 16 characters. The rest, signature and ".pdf", is carried over
        // unchanged.
        auto found = prefixes.find(name.substr(0, 18));
        if (name.size() > 18 && found != prefixes.end() && found->first != found->second)
            renames.emplace_back(name, found->second + name.substr(18));
    }
    // Nothing has been renamed yet, so a folder that could not be read to its end keeps its names
    // as they were.
    if (ec)
        return false;
    std::sort(renames.begin(), renames.end());
    // A failure before every sidecar has its new name takes the new names
    // back: the documents keep their sidecars under the old names only.
    size_t named = 0;
    // named counts only finished additions: a failure at index 2 removes the new names 0 and 1.
    auto undo = [&] {
        for (size_t i = 0; i < named; ++i)
            fs::remove(dir / renames[i].second, ec);
        return false;
    };
    for (; named < renames.size(); ++named) {
        if (!PastMove::addName(dir / renames[named].first, dir / renames[named].second, true))
            return undo();
        PastMove::step("notes.named");
    }
    if (renames.empty())
        return true;
    // The new names are synced before the first old one goes, so that a crash cannot lose both.
    if (!PastMove::syncFolder(dir))
        return undo();
    PastMove::step("notes.named-all");
    bool removed = true;
    for (const auto &[from, to] : renames) {
        // remove stands first in the condition so that it still runs after an earlier failure;
        // with removed in front, one failure would skip all later files.
        removed = fs::remove(dir / from, ec) && !ec && removed;
        PastMove::step("notes.removed");
    }
    return PastMove::syncFolder(dir) && removed;
}
