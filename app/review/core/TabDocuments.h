#pragma once
// The documents one web view may read through "xqpdf" and "xqpage". A page
// names a document by its path in the request; the schemes serve it only
// when that path leads (after symbolic links and "..") to the same file as a
// path the tab itself registered, so a page can never read a file the tab was
// not given. Shared by the two handlers of one web view configuration.
//
// Thread-safe: documents are added on the main thread and looked up on the
// main thread and on the page-image queue.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TabDocuments {
public:
    // Lets the tab serve `path`. The file need not exist yet (a conversion may
    // still be writing it); an empty path is ignored.
    void allow(const std::string& path);
    // Forgets every document (the tab now shows something else).
    void clear();
    // The tab now shows `path`: it becomes the only document (none when empty).
    void showOnly(const std::string& path);
    std::vector<std::string> allowed() const;

    // The canonical path of `requested` when it exists and is one of the
    // allowed documents; none otherwise (missing file, another file, empty).
    std::optional<std::string> resolve(const std::string& requested) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> paths_;
};
