/*
 * Keeps the recent items and pinned folders as JSON values in the defaults store, with no copy
 * held in memory between calls. Readers check the type of what they find and skip or default what
 * does not fit; writers put the list in order before storing it. Changing a list therefore means
 * reading it, editing the result and writing it back whole.
 */
#include "app/support/RecentItems.h"

#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/ScriptValue.h"

#include <algorithm>
#include <filesystem>
#include <set>

std::vector<RecentItem> recentItems() {
    auto& defaults = platform::Defaults::standard();
    std::vector<RecentItem> items;
    if (auto stored = defaults.get("recentItems")) {
        // A stored value of the wrong type gives an empty list; the older key is used only when
        // this one is absent.
        if (!stored->is_array()) return items;
        for (const auto& e : *stored) {
            if (!e.is_object() || !e.contains("path") || !e["path"].is_string()) continue;
            RecentItem item{e["path"].get<std::string>()};
            // A missing or mistyped "dir" or "ts" does not drop the entry: it keeps the defaults
            // false and 0.
            if (auto d = e.find("dir"); d != e.end() && d->is_boolean()) item.isDir = d->get<bool>();
            if (auto t = e.find("ts"); t != e.end() && t->is_number()) item.ts = t->get<double>();
            items.push_back(std::move(item));
        }
        return items;
    }
    auto folders = defaults.get("recentFolders");
    if (!folders || !folders->is_array()) return items;
    double now = platform::secondsSince1970(platform::Dispatch::clock().wallNow());
    for (const auto& f : *folders) {
        if (!f.is_string()) continue;
        // The size is taken before the push, so the first folder gets now, the second now - 1. The
        // falling times keep the stored order when setRecentItems sorts.
        items.push_back({f.get<std::string>(), true, now - double(items.size())});
    }
    return items;
}

void setRecentItems(std::vector<RecentItem> items) {
    // Sorting has to come before the cut, or the newest items could be the ones lost.
    std::stable_sort(items.begin(), items.end(), [](const RecentItem& a, const RecentItem& b) { return a.ts > b.ts; });
    if (items.size() > kRecentCap) items.resize(kRecentCap);
    nlohmann::json list = nlohmann::json::array(), folders = nlohmann::json::array();
    for (const auto& item : items) {
        list.push_back({{"path", item.path}, {"dir", item.isDir}, {"ts", item.ts}});
        if (item.isDir) folders.push_back(item.path);
    }
    auto& defaults = platform::Defaults::standard();
    defaults.set("recentItems", std::move(list));
    defaults.set("recentFolders", std::move(folders));
}

std::vector<std::string> pinnedFolders() {
    std::vector<std::string> paths;
    auto stored = platform::Defaults::standard().get("pinnedFolders");
    if (!stored || !stored->is_array()) return paths;
    for (const auto& p : *stored)
        if (p.is_string()) paths.push_back(p.get<std::string>());
    return paths;
}

void setPinnedFolders(const std::vector<std::string>& paths) {
    std::set<std::string> seen;
    nlohmann::json list = nlohmann::json::array();
    // insert reports false in second for a path already seen, so A, B, A is stored as A, B.
    for (const auto& p : paths)
        if (seen.insert(p).second) list.push_back(p);
    platform::Defaults::standard().set("pinnedFolders", std::move(list));
}

std::string pinnedJSON() {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : pinnedFolders())
        list.push_back({{"path", p}, {"name", std::filesystem::path(p).filename().string()}});
    std::string text = platform::scriptValue(list);
    // A text of "null" is replaced so that pages still get an array.
    return text == "null" ? "[]" : text;
}
