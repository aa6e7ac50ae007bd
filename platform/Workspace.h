#pragma once
// The desktop's file manager: shows files and folders to the person, selected
// in their folder. The GTK implementation lives in platform/gtk
// (GioWorkspace); tests use qmtest::FakeWorkspace. Main thread only.
#include <functional>
#include <string>
#include <vector>

namespace platform {

class Workspace {
public:
    virtual ~Workspace() = default;
    // Opens the file manager on the items' folders with the items selected;
    // where the file manager cannot select, at least their folder is opened.
    // Failures are the desktop's to show; nothing is reported back.
    virtual void reveal(const std::vector<std::string>& paths) = 0;
    // Asks the file manager to show the item's properties window. Returns at
    // once; `done` hears on the main thread whether a file manager took the
    // request. Default: none does.
    virtual void showProperties(const std::string& path, std::function<void(bool shown)> done) {
        (void)path;
        if (done) done(false);
    }
};

} // namespace platform
