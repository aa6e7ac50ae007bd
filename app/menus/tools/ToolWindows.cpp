/*
 * Opens the tool pages for organizing, Bates numbering and redacting in review tabs, and handles
 * the menu commands that lead to them. A chooser asks for a path and passes it to an opener, which
 * builds the page's address and hands over to open(), where the tab is found, marked and loaded.
 * Menu commands for a tool go to a folder review that is already in front when there is one. Tabs
 * come from the host and the opening routes, while the remaining outside calls go through
 * services_, whose gaps the constructor mostly fills.
 */
#include "app/menus/tools/ToolWindows.h"

#include "app/menus/opening/OpeningRoutes.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReaderEnvironment.h"
#include "app/support/EngineLocators.h"
#include "app/support/Stats.h"
#include "platform/Bundle.h"
#include "platform/FilePanels.h"
#include "platform/url/UrlComponents.h"

#include <filesystem>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::shared_ptr<ToolWindows>& sharedSlot() {
    static std::shared_ptr<ToolWindows> tools;
    return tools;
}

// The last component of a tool's folder or file: its tab title and the redact page's name.
std::string toolItemName(const std::string &path) {
    fs::path p(path);
    // A path with a trailing slash has an empty last component, so "/docs/Matter/" is first cut to
    // "/docs/Matter" and then gives "Matter".
    if (!p.has_filename()) p = p.parent_path();
    return p.filename().string();
}

// The page file's link with the items as its query.
std::optional<std::string> pageURL(const std::string& page,
                                   const std::vector<std::pair<std::string, std::string>>& items) {
    // An empty or relative path gives no address, and open() then leaves the tab without loading a
    // page.
    if (page.empty() || page.front() != '/') return std::nullopt;
    std::string url = platform::fileURLForPath(page);
    char separator = '?';
    for (const auto& [name, value] : items) {
        // Names and values are both encoded, so a "&" or "=" in a folder name cannot split the
        // query. The first item follows "?" and later ones "&", as in "?folder=...&theme=dark".
        url += separator + platform::percentEncodeQueryPart(name) + "=" + platform::percentEncodeQueryPart(value);
        separator = '&';
    }
    return url;
}

} // namespace

ToolWindows::ToolWindows(OpenRoutesHost& host, OpenDestinations& destinations, ToolWindowServices services)
    : host_(host), destinations_(destinations), services_(std::move(services)) {
    // Only empty services get a default, so a test can replace some and keep the rest. filePanels
    // and writeWelcomeFile get none and are checked where they are used.
    if (!services_.record) services_.record = [](const std::string& counter) { Stats::record(counter); };
    if (!services_.scheme) services_.scheme = [] { return readerEnvironment().resolvedScheme(); };
    if (!services_.shortVersion) services_.shortVersion = [] { return platform::Bundle::shortVersion(); };
    if (!services_.confirm)
        services_.confirm = [](const std::string& title, const std::string& message, const std::string& verb) {
            return QMMenuKit::confirm(title, message, verb);
        };
}

std::shared_ptr<ToolWindows> ToolWindows::shared() { return sharedSlot(); }
void ToolWindows::setShared(std::shared_ptr<ToolWindows> tools) {
    // The registration takes a copy and must come first, because the next line moves the pointer
    // away.
    ToolOpeners::setShared(tools);
    sharedSlot() = std::move(tools);
}

std::optional<std::string> ToolWindows::organizeURL(const std::string& folder, const std::string& scheme) {
    return pageURL(organizeHTMLPath(), {{"folder", folder}, {"theme", scheme}});
}

std::optional<std::string> ToolWindows::batesURL(const std::string& folder, const std::string& scheme) {
    return pageURL(batesHTMLPath(), {{"folder", folder}, {"theme", scheme}});
}

std::optional<std::string> ToolWindows::redactURL(const std::string& file, const std::string& version,
                                                  const std::string& scheme) {
    return pageURL(
        redactHTMLPath(),
        {{"file", file}, {"name", toolItemName(file)}, {"ver", version}, {"theme", scheme}});
}

// Shows the panel and calls the given opener with the first chosen path; the opener is a member
// pointer so that all three tools share this code.
void ToolWindows::choose(bool folders, const std::string& prompt, const std::string& message,
                         const std::optional<std::string>& startFolder,
                         void (ToolWindows::*opener)(const std::string&)) {
    if (!services_.filePanels) return;
    platform::OpenPanelRequest request;
    request.title = message;
    request.prompt = prompt;
    request.chooseFolders = folders;
    if (!folders) request.extensions = {"pdf"};
    request.startFolder = startFolder;
    // The answer may come after the tool windows are gone, so the callback holds them weakly. This
    // needs the object to be owned by a shared_ptr: without one the lock fails and a choice opens
    // nothing.
    std::weak_ptr<ToolWindows> weak = weak_from_this();
    services_.filePanels->open(request, 0, [weak, opener](std::vector<std::string> paths) {
        auto self = weak.lock();
        if (!self || paths.empty()) return;
        ((*self).*opener)(paths.front());
    });
}

void ToolWindows::openOrganize() {
    choose(true, "Organize", "Choose a folder of documents to organize with AI (on-device)", std::nullopt,
           &ToolWindows::openOrganizeFolder);
}

void ToolWindows::openBates(const std::optional<std::string>& startFolder) {
    choose(true, "Choose", "Choose a folder of documents to Bates-number (PDFs and scanned images)",
           startFolder, &ToolWindows::openBatesFolder);
}

void ToolWindows::openRedact() {
    choose(false, "Redact",
           "Choose a PDF to redact. Text is burned out and metadata stripped, on this computer",
           std::nullopt, &ToolWindows::openRedactFile);
}

// The common end of all three openers. The use is counted and the path remembered before a tab is
// sought, so both happen even when no tab can be had.
void ToolWindows::open(ToolKind kind, const std::string& path, const char* counter,
                       const std::optional<std::string>& url, const std::optional<std::string>& readable) {
    services_.record(counter);
    destinations_.recordRecent({path});
    auto tab = OpeningRoutes(host_, destinations_).targetTab();
    if (!tab) return;
    tab->markTool(kind);
    tab->setSourcePaths({path});
    // A tab with window id 0 skips the title and ordering steps but still loads its page below.
    if (tab->windowId() != 0) {
        tab->setRepresentedFile(path);
        tab->setTitle(toolItemName(path));
        tab->syncTitleVisibility();
        tab->makeKeyAndOrderFront();
    }
    if (url) tab->loadPage(*url, readable);
}

void ToolWindows::openOrganizeFolder(const std::string& folder) {
    open(ToolKind::organize, folder, "folder.organize", organizeURL(folder, services_.scheme()), std::nullopt);
}

void ToolWindows::openBatesFolder(const std::string& folder) {
    open(ToolKind::bates, folder, "doc.bates", batesURL(folder, services_.scheme()), std::nullopt);
}

void ToolWindows::openRedactFile(const std::string& file) {
    // The file goes in twice: in the address, so that the page knows its path, and as the readable
    // file, which the other tools leave empty.
    open(ToolKind::redact, file, "doc.redact", redactURL(file, services_.shortVersion(), services_.scheme()),
         file);
}

std::shared_ptr<OpenTab> ToolWindows::frontBrowse() const {
    auto browse = [](const std::shared_ptr<OpenTab>& tab) {
        return tab && tab->hasContent() && tab->isFolderReview();
    };
    // The key and main tabs are taken without asking whether they are visible; only the list below
    // is filtered by window and visibility.
    if (auto key = host_.keyWindowTab(); browse(key)) return key;
    if (auto main = host_.mainWindowTab(); browse(main)) return main;
    auto tabs = host_.windows();
    // Walks the list backwards, so of several visible folder reviews the one added last wins.
    for (auto it = tabs.rbegin(); it != tabs.rend(); ++it)
        if (*it && (*it)->windowId() != 0 && (*it)->windowVisible() && browse(*it)) return *it;
    return nullptr;
}

void ToolWindows::toolMenuAction(const std::string& toolId) {
    if (auto tab = frontBrowse()) {
        // The script tests for qmrTool and swallows its errors, so a page that lacks it or fails
        // does nothing. The command still counts as handled, and no chooser or dialog follows.
        // Quoting passes the id as a string and not as script.
        tab->evaluate("if(window.qmrTool){try{qmrTool(" + BridgeValues::quote(toolId) + ")}catch(e){}}");
        return;
    }
    if (toolId == "rename" || toolId == "organize") {
        openOrganize();
        return;
    }
    // The tool is not remembered: agreeing only starts the folder picker, and the command has to
    // be chosen again afterwards.
    if (services_.confirm(kOpenFolderTitle,
                          "Open a folder of documents (File \u2192 Open Folder\u2026), select the ones you "
                          "want, then choose this tool again.",
                          "Open Folder\u2026"))
        OpeningRoutes(host_, destinations_).pick(std::nullopt);
}

bool ToolWindows::menuAction(const std::string& selector, const std::string& represented) {
    // Only "toolMenuAction:" uses `represented`; the other selectors ignore it. "openBates:"
    // starts without a start folder.
    if (selector == "openOrganize:") openOrganize();
    else if (selector == "openBates:") openBates();
    else if (selector == "openRedact:") openRedact();
    else if (selector == "toolMenuAction:") toolMenuAction(represented);
    else return false;
    return true;
}

void ToolWindows::goHome(const platform::WebView& page) {
    if (!services_.writeWelcomeFile) return;
    // The page is written before the tabs are searched, since both outcomes load it: the matching
    // tab or the new one.
    const std::string welcome = platform::fileURLForPath(services_.writeWelcomeFile());
    for (const auto& tab : host_.windows()) {
        if (!tab || !tab->showsPage(page)) continue;
        // The content flag and source paths are cleared before the welcome page loads, so the tab
        // no longer stands for its former document or folder. The search ends at the first match.
        tab->setHasContent(false);
        tab->setSourcePaths({});
        tab->loadPage(welcome, std::nullopt);
        tab->makeKeyAndOrderFront();
        return;
    }
    host_.makeTab(welcome);
}
