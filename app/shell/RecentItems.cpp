/*
 * Reads the recent list from the standard defaults store. Whether "recentItems" exists decides the
 * source: a value there that is not an array gives an empty list, without falling back to
 * "recentFolders".
 */
#include "app/shell/RecentItems.h"

#include "platform/Defaults.h"
#include "platform/Dispatch.h"

std::vector<RecentItem> recentItems() {
    auto& defaults = platform::Defaults::standard();
    std::vector<RecentItem> items;
    if (auto stored = defaults.get("recentItems")) {
        if (!stored->is_array()) return items;
        for (const auto& e : *stored) {
            if (!e.is_object() || !e.contains("path") || !e["path"].is_string()) continue;
            RecentItem item{e["path"].get<std::string>()};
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
        // The offset counts entries kept, not entries read. With now at 1000, three folders get
        // 1000, 999 and 998, and a skipped entry leaves no gap.
        items.push_back({f.get<std::string>(), true, now - double(items.size())});
    }
    return items;
}
