#pragma once
// The applications that open a file, one copy of each, for the "Open With"
// menus (the File menu's, the tab menu's and the reader's pop-up).
//
// The desktop lists every desktop entry that declares the file's type; an
// application installed twice (by the system's packages and in the user's
// data folder, say) has two entries with one desktop id. The list keeps one
// copy per desktop id, chosen by where its desktop file lives, then its
// version, then its age; copies in a trash folder are dropped unless the
// desktop's default is one. Labels tell apart different applications that
// share a name.
//
// Pure functions over the entries the platform layer reports; `choices`
// asks the desktop. Main thread (the desktop layer is main-thread only).
#include "platform/DefaultApps.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace QmrOpenWith {

using Entry = platform::DefaultApps::AppEntry;

// The applications in display order: `first` (the default) in front when the
// system's list lacks it, then one chosen copy per desktop id in order of
// first sight, then the entries without an id in list order.
std::vector<Entry> apps(const std::vector<Entry>& system, const std::optional<Entry>& first);

// Label by desktop file: the name, with " (Windows)" for a Wine entry, and
// with " (<version>)" where two or more share the label and a version is
// known.
std::map<std::string, std::string> labels(const std::vector<Entry>& apps);

// The name a person sees: the entry's Name unless it is blank (spaces and
// tabs), else the desktop file's name without ".desktop" (any case).
std::string name(const Entry& app);

// Whether a path lies in a trash folder (a component ".Trash", "Trash",
// ".Trash-<uid>", or ending in " Trash").
bool isTrashed(const std::string& path);

// Whether the entry starts a Windows program through Wine: the id the Wine
// menu builder gives ("wine-…"), or an Exec line whose program is wine.
bool isWindows(const Entry& app);

// Where the desktop file lives: 3 directly in an application folder of the
// user's data folder, /usr/share or /usr/local/share; 2 elsewhere under
// /usr/, /var/lib/ (packaged sandboxes' exports), /opt/ or /snap/; 1
// otherwise (a download, a Wine menu subfolder, ...).
int score(const std::string& desktopFile);

// Versions compared with runs of digits as numbers ("10.2" > "9.9"); <0, 0, >0.
int compareVersions(const std::string& a, const std::string& b);

// Whether copy `a` beats copy `b`: the higher location score, then the
// greater version, then the strictly later modification time.
bool better(const Entry& a, const Entry& b);

// One application of a file's list, ready for a menu.
struct Choice {
    Entry app;
    std::string label;
    bool isDefault = false;
};

// The file's applications, the default first and marked.
std::vector<Choice> choices(platform::DefaultApps& desktop, const std::string& path);

} // namespace QmrOpenWith
