#pragma once
// The desktop's file manager: shows files and folders to the person, selected
// in their folder. The GTK implementation lives in platform/gtk
// (GioWorkspace); tests use qmtest::FakeWorkspace. Main thread only.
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
};

} // namespace platform
