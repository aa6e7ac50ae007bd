#pragma once
// The recent items as the shell reads them (the welcome page lists them).
// Kept in the standard defaults store under "recentItems"; a store from
// before that key holds only "recentFolders".
#include <string>
#include <vector>

struct RecentItem {
    std::string path;
    bool isDir = false;
    double ts = 0; // seconds since 1970
    friend bool operator==(const RecentItem&, const RecentItem&) = default;
};

// "recentItems" (maps with "path", "dir", "ts"; malformed entries skipped),
// or, when that key is absent, the folders of "recentFolders" with times
// counting down one second each from now.
std::vector<RecentItem> recentItems();
