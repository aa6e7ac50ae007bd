#pragma once
// The desktop's file manager: shows files and folders to the person, selected
// in their folder, moves them to the Trash, and holds the one clipboard that
// files and texts are copied to. The GTK implementation lives in platform/gtk
// (GioWorkspace); tests use qmtest::FakeWorkspace. Main thread only, except
// where a call says otherwise.
#include <functional>
#include <string>
#include <vector>

namespace platform {

class Workspace {
public:
    virtual ~Workspace() = default;
    // Opens the file manager on the items' folders with the items selected;
    // where the file manager cannot select, at least their folder is opened.
    // `done`, when given, hears on the main thread whether a file manager (or
    // the application that opens folders) took the request.
    virtual void reveal(const std::vector<std::string>& paths, std::function<void(bool shown)> done = {}) = 0;
    // Asks the file manager to show the item's properties window. Returns at
    // once; `done` hears on the main thread whether a file manager took the
    // request. Default: none does.
    virtual void showProperties(const std::string& path, std::function<void(bool shown)> done) {
        (void)path;
        if (done) done(false);
    }
    // Moves the item to the desktop's Trash. Never deletes it instead: where
    // its file system has no Trash the answer is false and the item stays.
    // Blocking; any thread. Default: no Trash.
    virtual bool trash(const std::string& path) {
        (void)path;
        return false;
    }
    // Puts the file on the clipboard as the only thing there, so it pastes as
    // the file in a file manager. False when there is no clipboard.
    virtual bool copyFile(const std::string& path) {
        (void)path;
        return false;
    }
    // Puts a text on the clipboard as the only thing there.
    virtual bool copyText(const std::string& text) {
        (void)text;
        return false;
    }
};

} // namespace platform
