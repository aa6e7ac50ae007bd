/*
 * Turns the desktop entries that can open a file into one labelled list for the menus. choices()
 * fetches the default and the full list, apps() drops trashed entries and keeps one copy per
 * desktop id, and labels() names what is left. Between two copies better() asks score(), then
 * compareVersions(), then the modification time. The desktop is asked in choices() alone, so the
 * steps below it can be tested with made-up entries.
 */
#include "app/menus/docmenu/QmrOpenWith.h"

#include "platform/Paths.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

namespace QmrOpenWith {

namespace {

std::string lower(std::string s) {
    // tolower is undefined for negative values, so a byte above 127 must arrive as unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string folderOf(const std::string& file) {
    auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

} // namespace

bool isTrashed(const std::string& path) {
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        // Whole path components are compared: ".Trash-1000" and "Old Trash" match, "Trashcan" does
        // not.
        if (part == ".Trash" || part == "Trash" || endsWith(part, " Trash") || part.rfind(".Trash-", 0) == 0)
            return true;
    }
    return false;
}

bool isWindows(const Entry& app) {
    if (app.id.rfind("wine-", 0) == 0)
        return true;
    // The program of the Exec line, after any "env VAR=value" prefix.
    std::stringstream words(app.commandLine);
    std::string word;
    while (words >> word) {
        // In "env WINEPREFIX=/data/w wine app.exe" the first two words are skipped and "wine" is
        // judged.
        if (word == "env" || word.find('=') != std::string::npos)
            continue;
        // Drops the folder, so "/opt/bin/wine64" is judged as "wine64".
        std::string program = word.substr(word.rfind('/') == std::string::npos ? 0 : word.rfind('/') + 1);
        // The first real word decides; a later "wine" among the arguments does not count.
        return program == "wine" || program == "wine64" || program == "wine-stable";
    }
    return false;
}

int score(const std::string& desktopFile) {
    const std::string folder = folderOf(desktopFile);
    const std::string userApps = (platform::Paths::dataHome() / "applications").string();
    // The folder must match exactly: "/usr/share/applications/extra" fails here and scores 2
    // below.
    if (folder == userApps || folder == "/usr/share/applications" || folder == "/usr/local/share/applications")
        return 3;
    for (const char* root : {"/usr/", "/var/lib/", "/opt/", "/snap/"})
        if (folder.rfind(root, 0) == 0)
            return 2;
    return 1;
}

int compareVersions(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            // Leading zeros carry no value; then the longer run is the larger number.
            std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // For "000" the search finds nothing, and min turns that into the full length, so zero
            // becomes an empty string. "010" becomes "10".
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size())
                return na.size() < nb.size() ? -1 : 1;
            // With equal lengths, text order is number order. The digits are not converted, so a
            // long run cannot overflow.
            if (int c = na.compare(nb))
                return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
        } else {
            // Also reached when one side has a digit and the other does not; the bytes then
            // decide.
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
            ++i;
            ++j;
        }
    }
    // One version is a prefix of the other in value, and the longer wins: "1.2.1" beats "1.2", and
    // an empty version loses to a non-empty one.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool better(const Entry& a, const Entry& b) {
    const int sa = score(a.file), sb = score(b.file);
    if (sa != sb)
        return sa > sb;
    if (int c = compareVersions(a.version, b.version))
        return c > 0;
    // Strictly later, so on a full tie apps() keeps the copy it met first.
    return a.modified > b.modified;
}

std::vector<Entry> apps(const std::vector<Entry>& system, const std::optional<Entry>& first) {
    std::vector<Entry> list = system;
    if (first && std::none_of(list.begin(), list.end(), [&](const Entry& e) { return e.file == first->file; }))
        list.insert(list.begin(), *first);
    const std::string defaultFile = first ? first->file : std::string();

    std::map<std::string, Entry> chosen;
    // The map sorts by id, so the order of first sight is kept separately.
    std::vector<std::string> order;
    std::vector<Entry> withoutId;
    for (const Entry& app : list) {
        const bool isDefault = !defaultFile.empty() && app.file == defaultFile;
        if (!isDefault && isTrashed(app.file))
            continue;
        // Without an id there is nothing to match copies by, so such entries are kept side by
        // side.
        if (app.id.empty()) {
            withoutId.push_back(app);
            continue;
        }
        auto it = chosen.find(app.id);
        if (it == chosen.end()) {
            chosen.emplace(app.id, app);
            order.push_back(app.id);
            continue;
        }
        const bool keptIsDefault = !defaultFile.empty() && it->second.file == defaultFile;
        // A default already kept is not replaced. Otherwise the new copy takes over the old one's
        // place in `order`.
        if (!keptIsDefault && (isDefault || better(app, it->second)))
            it->second = app;
    }
    std::vector<Entry> out;
    for (const auto& id : order)
        out.push_back(chosen.at(id));
    out.insert(out.end(), withoutId.begin(), withoutId.end());
    return out;
}

std::string name(const Entry& app) {
    if (app.name.find_first_not_of(" \t") != std::string::npos)
        return app.name;
    std::string base = app.file.substr(app.file.rfind('/') == std::string::npos ? 0 : app.file.rfind('/') + 1);
    // The lower-case copy is used for searching alone; the name returned keeps its own case. A
    // file called just ".desktop" keeps its full name.
    const auto dot = lower(base).rfind(".desktop");
    if (dot != std::string::npos && dot > 0)
        return base.substr(0, dot);
    return base;
}

std::map<std::string, std::string> labels(const std::vector<Entry>& apps) {
    std::map<std::string, std::string> out;
    std::map<std::string, int> uses;
    for (const Entry& app : apps) {
        std::string label = name(app) + (isWindows(app) ? " (Windows)" : "");
        ++uses[label];
        out[app.file] = std::move(label);
    }
    for (const Entry& app : apps) {
        std::string& label = out[app.file];
        // Uses are counted by the plain label, so the lookup must come before the version is
        // appended. Two "Viewer" entries, one with version 2 and one without, become "Viewer (2)"
        // and "Viewer".
        if (uses[label] >= 2 && !app.version.empty())
            label += " (" + app.version + ")";
    }
    return out;
}

std::vector<Choice> choices(platform::DefaultApps& desktop, const std::string& path) {
    const std::optional<Entry> first = desktop.defaultEntryFor(path);
    const std::vector<Entry> list = apps(desktop.entriesFor(path), first);
    const auto names = labels(list);
    std::vector<Choice> out;
    for (const Entry& app : list) {
        auto it = names.find(app.file);
        out.push_back({app, it == names.end() ? name(app) : it->second, first && first->file == app.file});
    }
    return out;
}

} // namespace QmrOpenWith
