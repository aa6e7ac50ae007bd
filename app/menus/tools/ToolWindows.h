#pragma once
// Tool windows: review tabs that show a tool page (organize, Bates, redact)
// instead of the reader, the choosers and openers that make them, the Tools
// menu command that goes to the front folder review, and Home, which puts the
// welcome page back into a tab.
//
// Every tool tab is placed like a document: the key review tab is reused while
// it shows nothing, otherwise a new tab is made on a "preparing" page (tabbed
// into the key window unless "open_in" says "window"). Tool pages are served
// like the reader page, never with read access to files: the only document a
// tool page may read is the redact page's own PDF, registered for its tab.
//
// Main thread only. Chooser answers hold the tool windows weakly.
#include "app/menus/opening/OpenDestinations.h"
#include "app/menus/opening/OpenRoutesHost.h"
#include "app/menus/opening/OpenTab.h"
#include "app/review/tools/ToolOpeners.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class FilePanels;
class WebView;
}

// What the tool windows use of the rest of the application. Defaults: the
// usage counter, "light"/"dark" from the reader environment, the bundle's
// short version, the kit's confirm dialog, no file panels (a chooser then
// does nothing) and no welcome page.
struct ToolWindowServices {
    std::shared_ptr<platform::FilePanels> filePanels;
    std::function<void(const std::string& counter)> record;
    std::function<std::string()> scheme;
    std::function<std::string()> shortVersion;
    std::function<bool(const std::string& title, const std::string& message, const std::string& verb)>
        confirm;
    // Writes a fresh welcome page and answers its path.
    std::function<std::string()> writeWelcomeFile;
};

class ToolWindows : public ToolOpeners, public std::enable_shared_from_this<ToolWindows> {
public:
    // `host` and `destinations` outlive the tool windows.
    ToolWindows(OpenRoutesHost& host, OpenDestinations& destinations, ToolWindowServices services = {});

    // The application's tool windows, once the shell has made them; null
    // before (and in tests that make their own). Setting them registers them
    // as the review pages' ToolOpeners too.
    static std::shared_ptr<ToolWindows> shared();
    static void setShared(std::shared_ptr<ToolWindows> tools);

    // Page addresses: the page file's link with its query items, in order;
    // none when the page path is not absolute. Organize and Bates: "folder",
    // "theme". Redact: "file", "name", "ver" (empty when there is no version),
    // "theme".
    static std::optional<std::string> organizeURL(const std::string& folder, const std::string& scheme);
    static std::optional<std::string> batesURL(const std::string& folder, const std::string& scheme);
    static std::optional<std::string> redactURL(const std::string& file, const std::string& version,
                                                const std::string& scheme);

    // Choosers: a folder (organize, Bates) or a PDF (redact), then the opener.
    // Cancelling does nothing. `startFolder` is where the panel opens.
    void openOrganize() override;
    void openBates(const std::optional<std::string> &startFolder = std::nullopt) override;
    void openRedact() override;

    // Openers: count the use, remember the path among the recent items, place
    // the tab, mark it, title it after the path's last component and load the
    // page. A page address that cannot be built leaves the "preparing" page.
    void openOrganizeFolder(const std::string &folder) override;
    void openBatesFolder(const std::string& folder);
    void openRedactFile(const std::string &file) override;

    // The front folder review: the key tab, then the main tab, then the last
    // visible tab of the list, the first that has content and is a folder
    // review; null when there is none.
    std::shared_ptr<OpenTab> frontBrowse() const;

    // A Tools menu command: goes to the front folder review's page
    // ("qmrTool"); without one, "rename" and "organize" start the organize
    // chooser and every other tool asks to open a folder first.
    void toolMenuAction(const std::string& toolId);

    // A menu item's action by its selector ("openOrganize:", "openBates:",
    // "openRedact:", "toolMenuAction:" with the item's tool id). Answers
    // whether the selector is one of these.
    bool menuAction(const std::string& selector, const std::string& represented = {});

    // Shows the welcome page in the tab whose web view is `page` (the tab then
    // counts as empty), or in a new tab when no tab has that web view.
    void goHome(const platform::WebView &page) override;

    static constexpr const char* kOpenFolderTitle = "Open a folder to use this tool";

private:
    void open(ToolKind kind, const std::string& path, const char* counter,
              const std::optional<std::string>& url, const std::optional<std::string>& readable);
    void choose(bool folders, const std::string& prompt, const std::string& message,
                const std::optional<std::string>& startFolder,
                void (ToolWindows::*opener)(const std::string&));

    OpenRoutesHost& host_;
    OpenDestinations& destinations_;
    ToolWindowServices services_;
};
