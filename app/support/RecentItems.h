#pragma once
// The shell's two short lists in the standard defaults store: the recent
// items ("recentItems", with "recentFolders" beside it for stores from before
// that key) and the pinned folders ("pinnedFolders"). Read afresh on every
// use; main thread.
#include <cstddef>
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

// The most recent items kept.
constexpr std::size_t kRecentCap = 50;

// Sorts by time, newest first (stable), keeps kRecentCap and writes
// "recentItems" and, with the folders among them, "recentFolders".
void setRecentItems(std::vector<RecentItem> items);

// "pinnedFolders" in pinning order, or nothing.
std::vector<std::string> pinnedFolders();
// Writes "pinnedFolders" keeping the first of each duplicate in its place.
void setPinnedFolders(const std::vector<std::string>& paths);
// The pinned folders for pages: [{"path", "name"}, ...] through the page
// value encoder (safe inside a script); "[]" when it cannot be encoded.
std::string pinnedJSON();
