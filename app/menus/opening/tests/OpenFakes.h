#pragma once
// Tabs, a host and destinations that record what the routes ask of them.
#include "app/menus/opening/OpenDestinations.h"
#include "app/menus/opening/OpenRoutesHost.h"
#include "app/menus/opening/OpenTab.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace opentest {

// Puts commas between items, so {"/a", "/b"} gives "/a,/b". An empty list gives an empty string,
// which is why a hand-over without paths is recorded as "run " with its trailing space.
inline std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
    return out;
}

// Setters overwrite a field and leave no trace in calls, so a test can check the order of
// operations such as stamp, front and reader, but not when a source path was set between them.
class FakeTab : public OpenTab {
public:
    // Zero stands for having no window: closeWindow goes back to it, and the tests use it for tabs
    // that must be passed over.
    platform::WindowId window = 0;
    bool visible = true;
    bool content = false;
    bool reader = false;
    bool folderReview = false;
    std::vector<std::string> sources;
    std::vector<std::string> set;
    // Path of the page shown while the document loads; unset until a route gives one.
    std::optional<std::string> loading;
    std::optional<std::string> viewRestore;
    bool pdfEditable = false;
    std::string represented, title;
    std::vector<std::string> calls; // window and tab operations, in order

    platform::WindowId windowId() const override { return window; }
    bool windowVisible() const override { return visible; }
    bool hasContent() const override { return content; }
    void setHasContent(bool v) override { content = v; }
    bool isReader() const override { return reader; }
    void setIsReader(bool v) override { reader = v; }
    bool isFolderReview() const override { return folderReview; }
    std::vector<std::string> sourcePaths() const override { return sources; }
    void setSourcePaths(std::vector<std::string> p) override { sources = std::move(p); }
    std::vector<std::string> setPaths() const override { return set; }
    void setSetPaths(std::vector<std::string> p) override { set = std::move(p); }
    std::optional<std::string> loadingFile() const override { return loading; }
    void setLoadingFile(std::optional<std::string> p) override { loading = std::move(p); }
    void setPendingViewRestore(std::optional<std::string> v) override { viewRestore = std::move(v); }
    void markPdfEditable() override { pdfEditable = true; }
    void makeKeyAndOrderFront() override { calls.push_back("front"); }
    void closeWindow() override {
        calls.push_back("close");
        // Cleared after the call is recorded, so later lookups by window see a tab without one.
        window = 0;
    }
    // Records the number of set paths at this moment, so setSetPaths has to come first: two paths
    // give "setState 2".
    void pushSetState() override { calls.push_back("setState " + std::to_string(set.size())); }
    // The entry goes to the tab that receives the new one. If the key tab gets a tab with window
    // 100, the key tab records "tab+100" and the new tab records nothing.
    void addTabbedWindowAbove(OpenTab& other) override {
        calls.push_back("tab+" + std::to_string(other.windowId()));
    }
    void setRepresentedFile(const std::string& p) override { represented = p; }
    void setTitle(const std::string& t) override { title = t; }
    void syncTitleVisibility() override { calls.push_back("syncTitle"); }
    void stampLoadedFile(const std::string& p) override { calls.push_back("stamp " + p); }
    void showSpinner() override { calls.push_back("spinner"); }
    void loadReader(const std::string& address) override { calls.push_back("reader " + address); }
    void loadReview(const std::vector<std::string>& paths,
                    const std::optional<std::string>& mode) override {
        // The mode suffix appears only when a mode is given: "review /a,/b" or "review /a,/b
        // mode=flip".
        calls.push_back("review " + joined(paths) + (mode ? " mode=" + *mode : ""));
    }
    std::optional<ToolKind> tool;
    // Not owned and compared by address only. While it is null, showsPage is false for whatever
    // page is asked about.
    const platform::WebView* page = nullptr;
    void markTool(ToolKind kind) override {
        content = true;
        tool = kind;
    }
    bool grid = false, office = false;
    std::string gridJSON;
    // Empty until a probe has answered, which keeps "not probed yet" apart from "probed and not
    // editable".
    std::optional<std::pair<bool, std::vector<std::string>>> probe;
    // A grid counts as content but no longer as a reader, so both flags change together here and
    // in markOffice.
    void markGrid() override {
        content = true, reader = false, grid = true;
    }
    void markOffice() override {
        content = true, reader = false, grid = false, office = true;
    }
    void setGridJSON(std::string json) override { gridJSON = std::move(json); }
    void setEditProbe(bool editable, std::vector<std::string> why) override {
        probe = std::make_pair(editable, std::move(why));
    }
    void loadPage(const std::string& url, const std::optional<std::string>& readable) override {
        calls.push_back("page " + url + (readable ? " readable=" + *readable : ""));
    }
    void evaluate(const std::string& script) override { calls.push_back("js " + script); }
    bool showsPage(const platform::WebView& p) const override { return page == &p; }
};

class FakeHost : public OpenRoutesHost {
public:
    std::vector<std::shared_ptr<FakeTab>> tabs;
    std::shared_ptr<FakeTab> key, main;
    bool canMake = true;
    bool agent = false;
    bool addressFails = false;
    // Empty by default, which the routes take as a cancelled chooser; a test fills it to play a
    // choice.
    std::optional<std::vector<std::string>> chosen;
    std::vector<std::string> asked; // chooser prompts and messages
    std::vector<std::string> made;  // links new tabs were made on
    // Starts well above the ids the tests give by hand (1 to 9), so a tab made by a route cannot
    // be confused with one set up beforehand.
    platform::WindowId nextWindow = 100;

    std::vector<std::shared_ptr<OpenTab>> windows() const override {
        // Keeps the order in which tabs were added, and the search for the last visible tab
        // depends on that order.
        return {tabs.begin(), tabs.end()};
    }
    std::shared_ptr<OpenTab> keyWindowTab() const override { return key; }
    std::shared_ptr<OpenTab> mainWindowTab() const override { return main; }
    std::shared_ptr<OpenTab> makeTab(const std::string& fileURL) override {
        // Returns before anything is recorded, so made and tabs stay as they were when no tab can
        // be made.
        if (!canMake) return nullptr;
        made.push_back(fileURL);
        auto tab = std::make_shared<FakeTab>();
        tab->window = nextWindow++;
        tabs.push_back(tab);
        return tab;
    }
    bool makesWebTabs = false;
    std::vector<std::string> madeWeb; // links web tabs were made on
    std::shared_ptr<OpenTab> makeWebTab(const std::string& fileURL) override {
        if (!makesWebTabs) return nullptr;
        auto tab = makeTab(fileURL);
        // makeTab supplied the window id and the list entry but also noted the link in made. It is
        // moved to madeWeb so that made counts ordinary tabs only.
        made.pop_back();
        madeWeb.push_back(fileURL);
        return tab;
    }
    // Answers with readable text instead of a real address, so tests can compare it whole: page 3
    // and verb fill give "pdf=/a.pdf orig=/a.pdf page=3 verb=fill". Absent parts leave no text
    // behind.
    std::optional<std::string> readerURL(const std::string& pdf, const std::string& orig,
                                         std::optional<int64_t> page,
                                         const std::optional<std::string>& verb) override {
        if (addressFails) return std::nullopt;
        return "pdf=" + pdf + " orig=" + orig + (page ? " page=" + std::to_string(*page) : "") +
               (verb ? " verb=" + *verb : "");
    }
    bool agentIsOpening() const override { return agent; }
    std::optional<std::vector<std::string>> chooseFolders(
        const std::string& prompt, const std::optional<std::string>& message) override {
        asked.push_back(prompt + (message ? " | " + *message : ""));
        return chosen;
    }
    // Sets up a tab that was open before the route runs. It is not noted in made, so an empty made
    // still means that the route itself created nothing.
    std::shared_ptr<FakeTab> addTab(bool content, bool reader, std::vector<std::string> sources,
                                    platform::WindowId window) {
        auto tab = std::make_shared<FakeTab>();
        tab->content = content;
        tab->reader = reader;
        tab->sources = std::move(sources);
        tab->window = window;
        tabs.push_back(tab);
        return tab;
    }
};

// Records every hand-over as one line: "<destination> <argument>".
class RecordingDestinations : public OpenDestinations {
public:
    std::vector<std::string> calls;
    // Off by default, so a document that needs conversion ends as "unconvertible"; tests of the
    // conversion path switch it on.
    bool converts = false;
    bool shareLinksValid = true;
    bool opensShares = true;

    bool handleFinderExtensionURL(const std::string& url) override {
        calls.push_back("finder " + url);
        return true;
    }
    // The answer comes from the test's flag and the host, not from the text of the link. The
    // question is not recorded, so calls holds hand-overs only.
    bool isShareLink(const std::string& url, const std::string& host) override {
        (void)url;
        return shareLinksValid && host == "share";
    }
    bool openShare(const std::string& url) override {
        calls.push_back("share " + url);
        return opensShares;
    }
    void accountCallback(const std::string& url) override { calls.push_back("account " + url); }
    void openWebTab(const std::string& path) override { calls.push_back("web " + path); }
    bool convertsToPDF() const override { return converts; }
    void conversionUnavailable(const std::string& path) override {
        calls.push_back("unconvertible " + path);
    }
    void editProbe(std::weak_ptr<OpenTab> tab, const std::string& path) override {
        // A pointer that was never set counts as expired too. The "(no tab)" mark therefore shows
        // up in a comparison whenever a route passes no living tab.
        calls.push_back(std::string("probe ") + (tab.expired() ? "(no tab) " : "") + path);
    }
    void convertToPDF(std::weak_ptr<OpenTab> tab, const std::string& path, std::optional<int64_t> page,
                      const std::optional<std::string>& verb) override {
        // With page 2 and verb read this gives "convert /a.docx page=2 verb=read", the parts in
        // that fixed order.
        calls.push_back(std::string("convert ") + (tab.expired() ? "(no tab) " : "") + path +
                        (page ? " page=" + std::to_string(*page) : "") + (verb ? " verb=" + *verb : ""));
    }
    void openGrid(const std::string& path) override { calls.push_back("grid " + path); }
    void openInDefaultApp(const std::string& path) override { calls.push_back("app " + path); }
    void openDocumentSet(const std::vector<std::string>& paths) override {
        calls.push_back("set " + joined(paths));
    }
    void openReviewDirect(const std::vector<std::string>& paths,
                          const std::optional<std::string>& mode) override {
        calls.push_back("run " + joined(paths) + (mode ? " mode=" + *mode : ""));
    }
    void recordRecent(const std::vector<std::string>& paths) override {
        calls.push_back("recent " + joined(paths));
    }
};

} // namespace opentest
