#pragma once
// The tool windows as the review pages' commands reach them: the openers of
// the organize, Bates and redact tabs, and Home. The menus' tool windows
// implement it and register themselves once the shell has made them; until
// then (and in tests that make none) there are no openers and the commands
// tell the page they are not available yet.
//
// Main thread only.
#include <memory>
#include <optional>
#include <string>

namespace platform {
class WebView;
}

class ToolOpeners {
public:
    virtual ~ToolOpeners() = default;

    // Choosers: a folder (organize, Bates) or a PDF (redact), then the opener.
    // `startFolder` is where the Bates panel opens.
    virtual void openOrganize() = 0;
    virtual void openBates(const std::optional<std::string> &startFolder) = 0;
    virtual void openRedact() = 0;
    // Openers of a tool tab on a path the command has checked.
    virtual void openOrganizeFolder(const std::string &folder) = 0;
    virtual void openRedactFile(const std::string &file) = 0;
    // The welcome page back in the tab whose web view is `page`.
    virtual void goHome(const platform::WebView &page) = 0;

    // The registered openers; null before any are registered.
    static std::shared_ptr<ToolOpeners> shared();
    static void setShared(std::shared_ptr<ToolOpeners> openers);
};
