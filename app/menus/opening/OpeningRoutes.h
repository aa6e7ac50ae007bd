#pragma once
// The opening routes: every file, folder and link that reaches the
// application passes through here and is sent, by its link scheme, its
// extension and whether it is a folder, to the reader (a review tab), a web
// tab, the grid view, another application, a document set or an engine review
// run. Owns the open entry, the route of one file, the choice of tab and
// window, the reader opening, the path router and the folder pickers.
//
// The review windows are reached through `OpenRoutesHost`, the destinations
// that other parts of the application own through `OpenDestinations`. The
// routes keep no state of their own; construct them over the two whenever
// needed.
//
// Main thread only: the system delivers opened links there, the Open panels
// are modal, and later work holds tabs only weakly.
#include "app/menus/opening/OpenDestinations.h"
#include "app/menus/opening/OpenRoutesHost.h"
#include "app/menus/opening/OpenTab.h"
#include "app/notices/VKNoticeContent.h"

#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class OpeningRoutes {
public:
    OpeningRoutes(OpenRoutesHost& host, OpenDestinations& destinations);

    // The system's open entry (`application(_:open:)`), after the delegate has
    // noted that the person chose the application and raised it. Each item is
    // an absolute path or a link (see OpenedURL). Finder request links go
    // first, then share and account links, then the files: two or more reader
    // documents (no folder among them) go together to the path router, every
    // other file one by one to handle(). The same file handed twice is opened
    // once. Refused items are noted in the reader log. Answers whether the
    // delegate's `didOpen` is to be set: files were handed in, or a
    // destination opened something.
    bool applicationOpen(const std::vector<std::string>& items);

    // The route of one file or folder. The file need not exist: a missing
    // path takes the route of its extension.
    void handle(const std::string& path);

    // Opens a document in a reader tab: spreadsheets and tables go to their
    // own destinations; a PDF is snapshot and loaded into the reader, with its
    // current annotation copy when there is one; other reader documents are
    // converted first (and become recent items only once converted). `setPaths`
    // are kept when there are two or more.
    void openReader(const std::string& path, std::optional<int64_t> page = std::nullopt,
                    const std::optional<std::string>& restoreView = std::nullopt,
                    const std::vector<std::string>& setPaths = {},
                    const std::optional<std::string>& verb = std::nullopt);

    // The reader tab already showing exactly this document (paths compared
    // after "~" expansion and lexical "."/".." resolution), or null.
    std::shared_ptr<OpenTab> openReaderWindow(const std::string& path) const;

    // The platform's path standardizing: "~" expanded, "." and ".." resolved
    // lexically, no trailing slash. Touches no file.
    static std::string standardized(const std::string& path);

    // The document window to reuse or tab into: the key window's tab, else the
    // main window's, else the last tab whose window exists and is visible.
    std::shared_ptr<OpenTab> keyReview() const;

    // "open_in" is not "window": new document windows become tabs.
    static bool openInTabs();

    // The tab a reader, grid or office document goes into: the key document
    // window when it has no content yet, else a new tab on a fresh loading
    // page, tabbed into the key document window unless "open_in" says
    // "window". The new tab is in the window list before this returns. Null
    // when no window can be made.
    std::shared_ptr<OpenTab> targetTab();

    // The router for a list of paths: with a mode, a review run in that mode;
    // without, one document to its surface, several reader documents to the
    // document set, anything else to a review run.
    void runEngine(const std::vector<std::string>& paths, const std::optional<std::string>& mode);

    // Folder pickers: a review of the chosen folders (in `mode`), and the two
    // menu actions that call it with no mode and with "flip".
    void pick(const std::optional<std::string>& mode);
    void openFolder() { pick(std::nullopt); }
    void openBrowse() { pick(std::string("flip")); }
    // Adds chosen folders to the folder review in the key window, or starts a
    // review of them when there is none.
    void addFoldersToReview();
    static constexpr const char* kAddFoldersMessage =
        "Add folders to the current view (they join the folders already open on the left).";
    // The joining half of addFoldersToReview: when `key` is a folder review
    // with content, the chosen paths not already among its sources (exact
    // text, order kept) join the end, and when any did, `recordRecent(chosen)`
    // and the review reloads over all of them. False when `key` is not such a
    // review: the caller then opens `chosen` its own way.
    static bool joinFolderReview(OpenTab* key, const std::vector<std::string>& chosen,
                                 const std::function<void(const std::vector<std::string>&)>& recordRecent);

    // Usage counting and notices, replaceable by tests.
    std::function<void(const std::string&)> record;
    std::function<void(VKNoticeContent)> postNotice;

private:
    OpenRoutesHost& host_;
    OpenDestinations& destinations_;
};
