#pragma once
// The desktop's list of recently used documents, which file choosers and the
// file manager show. The GTK implementation lives in platform/gtk
// (GtkRecentDocuments). Main thread only.
#include <string>

namespace platform {

class RecentDocuments {
public:
    virtual ~RecentDocuments() = default;
    // Adds (or moves to the front) the file or folder at this absolute path.
    // Failures are the desktop's; nothing is reported back.
    virtual void add(const std::string& path) = 0;
};

} // namespace platform
