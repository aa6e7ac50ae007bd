#pragma once
// One review tab (a `ReviewWC`) as the opening routes see it: the stored
// state they read and set, its window, and the few tab operations they call.
// The review window implements it; the routes never hold a tab longer than
// one call, and hand later work only weak references.
//
// Main thread only.
#include "platform/Application.h"

#include <optional>
#include <string>
#include <vector>

namespace platform {
class WebView;
}

// The tool pages a review tab can show, each with its own kind flag.
enum class ToolKind { organize, bates, redact };

class OpenTab {
public:
    virtual ~OpenTab() = default;

    // The tab's window; 0 when it has none (not made yet, or closed).
    virtual platform::WindowId windowId() const = 0;
    virtual bool windowVisible() const = 0;

    // Stored state.
    virtual bool hasContent() const = 0; // false for a fresh or welcome tab
    virtual void setHasContent(bool value) = 0;
    virtual bool isReader() const = 0;
    virtual void setIsReader(bool value) = 0;
    // A folder review: isReader, isOrganize, isBates, isRedact and isTimeline
    // are all false.
    virtual bool isFolderReview() const = 0;
    virtual std::vector<std::string> sourcePaths() const = 0;
    virtual void setSourcePaths(std::vector<std::string> paths) = 0;
    // The document set the tab belongs to; empty unless it has two or more members.
    virtual std::vector<std::string> setPaths() const = 0;
    virtual void setSetPaths(std::vector<std::string> paths) = 0;
    virtual std::optional<std::string> loadingFile() const = 0;
    virtual void setLoadingFile(std::optional<std::string> path) = 0;
    virtual void setPendingViewRestore(std::optional<std::string> view) = 0;
    // A PDF is edited inside the reader page: isPdfEdit true,
    // editProbeEditable true, editProbeWhy empty.
    virtual void markPdfEditable() = 0;

    // Window.
    virtual void makeKeyAndOrderFront() = 0;
    // Closes the tab's window for good (no question asked).
    virtual void closeWindow() = 0;
    // Adds `other`'s window to this tab's window group, ordered above this one.
    virtual void addTabbedWindowAbove(OpenTab& other) = 0;
    // Represented file, title (the last path component) and the title's
    // visibility with the tab-label check that follows a retitle.
    virtual void setRepresentedFile(const std::string& path) = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void syncTitleVisibility() = 0;

    // Tab operations.
    virtual void stampLoadedFile(const std::string& path) = 0;
    virtual void showSpinner() = 0;
    virtual void loadReader(const std::string& address) = 0;
    virtual void loadReview(const std::vector<std::string>& paths,
                            const std::optional<std::string>& mode) = 0;

    // Tool windows (ToolWindows). Marks the tab as showing a tool: sets
    // hasContent and the tool's flag and clears the flags the tool replaces
    // (organize: isReader; Bates and redact: isOrganize and isReader); other
    // flags stay as they were.
    virtual void markTool(ToolKind kind) = 0;
    // A table in the grid view (isGrid) or a document in the office view
    // (isOffice): hasContent true, isReader false, isGrid false for the office.
    virtual void markGrid() = 0;
    virtual void markOffice() = 0;
    // The grid page's data, handed to it when it says it is ready.
    virtual void setGridJSON(std::string json) = 0;
    // The edit probe's answer (editProbeEditable, editProbeWhy), told to the page.
    virtual void setEditProbe(bool editable, std::vector<std::string> why) = 0;
    // Loads a page (a file address) into the tab's web view. `readable` is
    // the one document the page may read through the document schemes; none
    // leaves the page without any.
    virtual void loadPage(const std::string& url, const std::optional<std::string>& readable) = 0;
    // Tells the tab's page its document set: the number of members and how
    // the set is shown ("separately" in a reader, "together" otherwise).
    virtual void pushSetState() = 0;
    // Runs a script in the tab's web view; the answer is not awaited.
    virtual void evaluate(const std::string& script) = 0;
    // Whether `page` is the tab's own web view.
    virtual bool showsPage(const platform::WebView& page) const = 0;
};
