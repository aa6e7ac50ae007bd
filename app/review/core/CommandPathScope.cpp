#include "app/review/core/CommandPathScope.h"

#include "app/library/history/HistoryStore.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/VerbPathScopes.h"
#include "app/support/GeneratedPages.h"
#include "app/support/RecentItems.h"
#include "app/support/VersionStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace CommandPathScope {

namespace {

using VerbPathScopes::Form;
using VerbPathScopes::Scope;

// Absolute and resolved as far as the path exists; empty for a relative path
// (a page never has a working folder to be relative to).
fs::path resolved(const std::string &path) {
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

// The path as written, without "." and ".." and without a trailing
// separator; empty for a relative path. Stores hold paths as written.
std::string spelled(const std::string &path) {
    fs::path p(path);
    if (path.empty() || !p.is_absolute())
        return {};
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path())
        p = p.parent_path();
    return p.string();
}

bool within(const fs::path &folder, const fs::path &item) {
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

// A shown path, the folder holding a shown file, or an item directly in it
// (or directly in a shown folder).
bool besideDocument(const std::vector<std::string> &shown, const std::string &path) {
    if (inside(shown, path))
        return true;
    fs::path item = resolved(path);
    if (item.empty())
        return false;
    std::error_code ec;
    for (const std::string &each : shown) {
        fs::path source = resolved(each);
        if (source.empty())
            continue;
        fs::path folder = fs::is_directory(source, ec) ? source : source.parent_path();
        if (item == folder || item.parent_path() == folder)
            return true;
    }
    return false;
}

// The shown folders, and the folders that hold the shown files.
std::vector<std::string> foldersOf(const std::vector<std::string> &shown) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const std::string &each : shown) {
        fs::path source = resolved(each);
        if (!source.empty())
            out.push_back(fs::is_directory(source, ec) ? source.string()
                                                       : source.parent_path().string());
    }
    return out;
}

// Every path the person's history knows: its rows, favorites and pins, the
// recent items and the pinned folders.
bool inHistory(const std::string &path) {
    const std::string wanted = spelled(path);
    if (wanted.empty())
        return false;
    auto same = [&](const std::string &known) { return spelled(known) == wanted; };
    for (const HistoryRow &row : HistoryStore::all())
        if (same(row.path))
            return true;
    for (const auto &list :
         {HistoryStore::favorites(), HistoryStore::pinnedPaths(), pinnedFolders()})
        if (std::any_of(list.begin(), list.end(), same))
            return true;
    for (const RecentItem &item : recentItems())
        if (same(item.path))
            return true;
    return false;
}

// An earlier copy of the reader's document, as its version store lists them.
bool isDocumentVersion(const std::vector<std::string> &shown, bool isReader,
                       const std::string &path) {
    if (!isReader || shown.empty() || spelled(path).empty())
        return false;
    for (const VersionSnapshot &snap : listVersionSnapshots(shown.front()))
        if (spelled(snap.path) == spelled(path))
            return true;
    return false;
}

// The organizer's undo record ("organize-….json", a plain file, not a link)
// of a run over a shown folder. The organizer itself checks that it lies in
// its own log folder.
bool isOrganizerRecord(const std::vector<std::string> &shown, const std::string &path) {
    fs::path p(path);
    if (!p.is_absolute())
        return false;
    std::error_code ec;
    const auto status = fs::symlink_status(p, ec);
    const std::string name = p.filename().string();
    if (ec || !fs::is_regular_file(status) || name.rfind("organize-", 0) != 0 ||
        p.extension() != ".json")
        return false;
    constexpr std::uintmax_t kLimit = 16u << 20;
    if (fs::file_size(p, ec) > kLimit || ec)
        return false;
    std::ifstream in(p);
    auto record = nlohmann::json::parse(in, nullptr, false);
    if (!record.is_object() || !record.contains("folder") || !record["folder"].is_string())
        return false;
    return inside(shown, record["folder"].get<std::string>());
}

// By its scheme alone: the handler checks the rest of the address itself.
bool isWebAddress(const std::string &address) {
    std::string head = address.substr(0, 8);
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

bool isPlainName(const std::string &name) {
    return name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::map<const void *, std::set<std::string>> &choices() {
    static std::map<const void *, std::set<std::string>> kept;
    return kept;
}

bool wasChosen(const void *window, const std::string &path) {
    if (!window)
        return false;
    auto it = choices().find(window);
    const std::string wanted = spelled(path);
    return it != choices().end() && !wanted.empty() && it->second.count(wanted);
}

struct Window {
    const std::vector<std::string> &shown;
    bool isReader;
    const void *key;
};

bool inScope(Scope scope, const std::string &value, const Window &w) {
    switch (scope) {
    case Scope::readerDocument:
        return w.isReader && !w.shown.empty() && isDocument(w.shown.front(), value);
    case Scope::document:
    case Scope::item:
        return inside(w.shown, value) && !isShownFolder(w.shown, value);
    case Scope::shown:
        return inside(w.shown, value);
    case Scope::besideDocument:
        return besideDocument(w.shown, value);
    case Scope::documentFolder:
        return inside(w.shown, value) || inside(foldersOf(w.shown), value);
    case Scope::shownOrIgnored:
        return !w.shown.empty();
    case Scope::history:
        return inside(w.shown, value) || inHistory(value);
    case Scope::documentVersion:
        return isDocumentVersion(w.shown, w.isReader, value);
    case Scope::organizerRecord:
        return isOrganizerRecord(w.shown, value);
    case Scope::chosen:
        return inside(w.shown, value) || wasChosen(w.key, value);
    case Scope::webAddress:
        return isWebAddress(value);
    case Scope::plainName:
        return isPlainName(value);
    }
    return false;
}

// The argument's values as its handler reads them; none when it is missing.
std::vector<std::string> valuesOf(const VerbPathScopes::Argument &argument,
                                  const std::string &url) {
    std::optional<std::string> one;
    switch (argument.form) {
    case Form::path:
        one = qpath(url);
        break;
    case Form::value:
        one = urlQuery(url, argument.name);
        break;
    case Form::list:
        return qpaths(url);
    case Form::lines: {
        std::vector<std::string> out;
        auto text = urlQuery(url, argument.name);
        if (!text)
            return out;
        size_t start = 0;
        while (start <= text->size()) {
            size_t end = text->find('\n', start);
            if (end == std::string::npos)
                end = text->size();
            // The handlers take only the lines that name something: a line
            // that names nothing reaches nothing.
            std::error_code ec;
            std::string piece = text->substr(start, end - start);
            if (!piece.empty() && fs::exists(piece, ec))
                out.push_back(std::move(piece));
            start = end + 1;
        }
        return out;
    }
    }
    if (!one || one->empty())
        return {};
    std::error_code ec;
    if (argument.passesOverMissing && !fs::exists(*one, ec))
        return {};
    return {*one};
}

} // namespace

bool inside(const std::vector<std::string> &shown, const std::string &path) {
    fs::path item = resolved(path);
    if (item.empty())
        return false;
    for (const std::string &each : shown) {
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

bool isDocument(const std::string &document, const std::string &path) {
    fs::path a = resolved(document), b = resolved(path);
    return !a.empty() && a == b;
}

bool allows(const std::string &verb, const std::string &url, const std::vector<std::string> &shown,
            bool isReader, const void *window) {
    if (!ReviewVerbs::find(verb))
        return true;
    const VerbPathScopes::Row *row = VerbPathScopes::find(verb);
    if (!row)
        return false;
    const Window w{shown, isReader, window};
    for (const auto &argument : row->arguments) {
        const std::vector<std::string> values = valuesOf(argument, url);
        if (values.empty() && argument.required)
            return false;
        for (const std::string &value : values)
            if (!inScope(argument.scope, value, w))
                return false;
    }
    return true;
}

void rememberChoice(const void *window, const std::string &path) {
    const std::string chosen = spelled(path);
    if (window && !chosen.empty())
        choices()[window].insert(chosen);
}

void forgetChoices(const void *window) {
    choices().erase(window);
}

} // namespace CommandPathScope
