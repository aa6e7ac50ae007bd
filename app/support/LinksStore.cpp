/*
 * Keeps the list of links as one JSON document that is read whole, changed in memory and written
 * whole. Reading is forgiving and turns anything unusable into an empty list, so saveLinks looks
 * at the file again itself before it replaces it. moveLinkEnds goes through updateLinks, whose
 * lock spans load, change and save; linksInvolving only reads and takes no lock.
 */
#include "app/support/LinksStore.h"

#include "platform/Paths.h"

#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {

bool isArrayOfObjects(const nlohmann::json &value) {
    if (!value.is_array())
        return false;
    for (const auto &item : value)
        if (!item.is_object())
            return false;
    return true;
}

} // namespace

std::string linksStorePath() {
    fs::path dir = platform::Paths::supportDir();
    platform::Paths::makePrivateFolder(dir);
    return (dir / "links.json").string();
}

nlohmann::json loadLinks() {
    auto bytes = platform::FileIO::read(linksStorePath());
    if (!bytes)
        return nlohmann::json::array();
    // With exceptions off, text that does not parse gives a discarded value. That is not an array,
    // so the shape test below turns it into the empty list.
    auto parsed = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    return isArrayOfObjects(parsed) ? parsed : nlohmann::json::array();
}

platform::FileIO::WriteResult saveLinks(const nlohmann::json &links) {
    std::string path = linksStorePath();
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link whose target is gone still counts
    // as present; the read then fails and the save is refused.
    if (fs::exists(fs::symlink_status(path, ec))) {
        // A file that parses (even to the wrong shape) holds nothing loadLinks
        // could give back, so replacing it loses nothing; one that does not
        // parse may be a damaged list the user still wants.
        auto bytes = platform::FileIO::read(path);
        if (!bytes)
            return {false, "links.json could not be read, so it was left unchanged"};
        // An empty or white-space file does not parse either, but it holds no links to lose, so it
        // may be replaced.
        bool blank = bytes->find_first_not_of(" \t\r\n") == std::string::npos;
        if (!blank && nlohmann::json::parse(*bytes, nullptr, false).is_discarded())
            return {false, "links.json does not parse, so it was left unchanged"};
    }
    std::string text;
    try {
        // dump throws on text that is not UTF-8. Building the whole text before the write means
        // such a failure never reaches the file.
        text = links.dump(2); // std::map keys: sorted
    } catch (const nlohmann::json::exception &) {
        return {false, "the links have no JSON form"};
    }
    return platform::FileIO::writeAtomic(path, text, 0600);
}

std::optional<std::string> linkEndPath(const nlohmann::json &end) {
    if (!end.is_object())
        return std::nullopt;
    auto it = end.find("path");
    if (it == end.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

nlohmann::json linksInvolving(const std::string &path) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto &link : loadLinks()) {
        for (const char *side : {"a", "b"}) {
            auto end = link.find(side);
            if (end != link.end() && linkEndPath(*end) == path) {
                out.push_back(link);
                // Stops after the first matching end, so a link from a document to itself is
                // listed once.
                break;
            }
        }
    }
    return out;
}

platform::FileIO::WriteResult
updateLinks(const std::function<bool(nlohmann::json &links)> &change) {
    // Shared by every caller and not recursive: a `change` that itself calls updateLinks or
    // moveLinkEnds would lock up.
    static std::mutex editing;
    std::lock_guard lock(editing);
    nlohmann::json links = loadLinks();
    if (!change(links))
        return {true, {}};
    return saveLinks(links);
}

platform::FileIO::WriteResult moveLinkEnds(const std::string &from, const std::string &to) {
    if (from.empty() || to.empty() || from == to)
        return {true, {}};
    return updateLinks([&](nlohmann::json &links) {
        bool changed = false;
        for (auto &link : links) {
            for (const char *side : {"a", "b"}) {
                auto end = link.find(side);
                auto path = end == link.end() ? std::nullopt : linkEndPath(*end);
                if (!path)
                    continue;
                // Matches the path itself or something below it. With from "/a/b" and to "/x",
                // "/a/b/c.pdf" becomes "/x/c.pdf", while "/a/bc.pdf" stays because the character
                // after the prefix is not a slash. A folder must therefore be passed without a
                // trailing slash.
                if (*path == from) {
                    (*end)["path"] = to;
                    changed = true;
                } else if (path->size() > from.size() && path->compare(0, from.size(), from) == 0 &&
                           (*path)[from.size()] == '/') {
                    (*end)["path"] = to + path->substr(from.size());
                    changed = true;
                }
            }
        }
        return changed;
    });
}
