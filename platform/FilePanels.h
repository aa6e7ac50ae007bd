#pragma once
// The desktop's file choosers: pick files or a folder to open, or a name and
// place to save. A panel with a parent window is modal on that window and
// answers after the call has returned; without one it runs application-modal
// and has answered before the call returns.
//
// The GTK implementation lives in platform/gtk (GtkFilePanels); tests use
// qmtest::FakeFilePanels. Main thread only; `done` runs on the main thread
// exactly once, also when the person cancels or the parent window closes.
#include "platform/Application.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct OpenPanelRequest {
    std::string title;                   // the panel's title; empty: the desktop's own
    std::string prompt;                  // the accept button's label
    bool chooseFolders = false;          // folders only (else files only)
    bool multiple = false;               // several at once
    std::vector<std::string> extensions; // lower-case, without the dot; empty: any file
    std::optional<std::string> startFolder;
};

struct SavePanelRequest {
    std::string title;
    std::string suggestedName;           // put in the name field
    std::vector<std::string> extensions; // lower-case, without the dot
    std::optional<std::string> startFolder; // none: the desktop's choice
    bool canCreateFolders = true;
};

// The folder a chooser opened for `document` starts in: the folder that holds
// it (a folder is its own). None when that folder is not there.
inline std::optional<std::string> documentFolder(const std::string& document) {
    if (document.empty())
        return std::nullopt;
    std::error_code ec;
    std::filesystem::path path(document);
    if (!std::filesystem::is_directory(path, ec))
        path = path.parent_path();
    if (path.empty() || !std::filesystem::is_directory(path, ec))
        return std::nullopt;
    return path.string();
}

class FilePanels {
public:
    // The chosen paths in the panel's order; empty when cancelled.
    using OpenDone = std::function<void(std::vector<std::string> paths)>;
    // The chosen path; none when cancelled.
    using SaveDone = std::function<void(std::optional<std::string> path)>;

    virtual ~FilePanels() = default;
    // `parent`: the top-level window the panel belongs to; 0 for none.
    virtual void open(const OpenPanelRequest& request, WindowId parent, OpenDone done) = 0;
    virtual void save(const SavePanelRequest& request, WindowId parent, SaveDone done) = 0;
};

} // namespace platform
