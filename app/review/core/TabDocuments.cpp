/*
 * Decides whether a path named by a page leads to a file the tab was given, by comparing canonical
 * paths instead of spellings. Registered paths are stored as given, and one mutex guards the list.
 * resolve() works on the copy that allowed() returns, so its file-system calls run without the
 * lock held.
 */
#include "app/review/core/TabDocuments.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
std::optional<std::string> canonicalFile(const std::string& path) {
    // The error-code overloads turn a missing file or a broken link into none instead of an
    // exception; a folder gives none too.
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec || !fs::is_regular_file(canonical, ec) || ec) return std::nullopt;
    return canonical.string();
}
} // namespace

void TabDocuments::allow(const std::string& path) {
    if (path.empty()) return;
    std::lock_guard lock(mutex_);
    // Only an identical spelling counts as a duplicate. Two spellings of one file are both kept,
    // which does no harm because resolve() compares canonical paths.
    if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) paths_.push_back(path);
}

void TabDocuments::clear() {
    std::lock_guard lock(mutex_);
    paths_.clear();
}

void TabDocuments::showOnly(const std::string& path) {
    // Emptying and refilling happen under one lock, so a lookup on another thread cannot see the
    // list in between. Calling clear() from here would lock the same non-recursive mutex twice.
    std::lock_guard lock(mutex_);
    paths_.clear();
    if (!path.empty()) paths_.push_back(path);
}

std::vector<std::string> TabDocuments::allowed() const {
    std::lock_guard lock(mutex_);
    return paths_;
}

std::optional<std::string> TabDocuments::resolve(const std::string& requested) const {
    if (requested.empty()) return std::nullopt;
    auto target = canonicalFile(requested);
    // From here on target holds a path, so a registered document that does not resolve right now
    // gives none and cannot match it.
    if (!target) return std::nullopt;
    // Registered paths are resolved at lookup time: a document registered
    // before it was written, or replaced by a rename since, still matches.
    for (const auto& path : allowed())
        if (canonicalFile(path) == target) return target;
    return std::nullopt;
}
