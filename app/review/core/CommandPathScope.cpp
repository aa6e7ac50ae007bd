#include "app/review/core/CommandPathScope.h"

#include "app/review/core/ReviewVerbs.h"
#include "app/support/GeneratedPages.h"

#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace CommandPathScope {

namespace {

// Absolute and resolved as far as the path exists; empty for a relative path
// (a page never has a working folder to be relative to).
fs::path resolved(const std::string& path) {
    fs::path p(path);
    if (path.empty() || !p.is_absolute())
        return {};
    std::error_code ec;
    fs::path out = fs::weakly_canonical(p, ec);
    out = ec ? p.lexically_normal() : out;
    // "/a/b/" and "/a/b" are one place.
    if (!out.has_filename() && out.has_parent_path() && out != out.root_path())
        out = out.parent_path();
    return out;
}

bool within(const fs::path& folder, const fs::path& item) {
    auto f = folder.begin();
    auto i = item.begin();
    for (; f != folder.end(); ++f, ++i)
        if (i == item.end() || *f != *i)
            return false;
    return true;
}

// A shown folder itself, as opposed to what lies in it.
bool isShownFolder(const std::vector<std::string> &shown, const std::string &path) {
    fs::path item = resolved(path);
    std::error_code ec;
    for (const std::string &each : shown)
        if (!item.empty() && resolved(each) == item && fs::is_directory(item, ec))
            return true;
    return false;
}

// Items a verb moves, renames or trashes: inside what is shown, and never a
// shown folder itself (the page would be left showing a folder that went).
bool allItemsInside(const std::vector<std::string> &shown, const std::vector<std::string> &paths) {
    for (const std::string& path : paths)
        if (!inside(shown, path) || isShownFolder(shown, path))
            return false;
    return true;
}

} // namespace

bool inside(const std::vector<std::string>& shown, const std::string& path) {
    fs::path item = resolved(path);
    if (item.empty())
        return false;
    for (const std::string& each : shown) {
        fs::path root = resolved(each);
        if (root.empty())
            continue;
        if (root == item)
            return true;
        std::error_code ec;
        if (fs::is_directory(root, ec) && within(root, item))
            return true;
    }
    return false;
}

bool isDocument(const std::string& document, const std::string& path) {
    fs::path a = resolved(document), b = resolved(path);
    return !a.empty() && a == b;
}

bool allows(const std::string& verb, const std::string& url, const std::vector<std::string>& shown, bool isReader) {
    static const std::set<std::string> openDocument = {"readerrename", "duplicatefile", "copyfile",
                                                       "trashfile",    "getinfo",       "compressfile"};
    if (openDocument.count(verb)) {
        auto path = qpath(url);
        return !path || (isReader && !shown.empty() && isDocument(shown.front(), *path));
    }
    if (verb == "move") {
        auto dest = urlQuery(url, "dest");
        return (!dest || inside(shown, *dest)) && allItemsInside(shown, qpaths(url));
    }
    if (verb == "movepick" || verb == "trash")
        return allItemsInside(shown, qpaths(url));
    if (verb == "newfolder") {
        auto parent = urlQuery(url, "parent");
        return (!parent || inside(shown, *parent)) && allItemsInside(shown, qpaths(url));
    }
    if (verb == "rename") {
        auto path = qpath(url);
        return !path || allItemsInside(shown, {*path});
    }
    return true;
}

} // namespace CommandPathScope
