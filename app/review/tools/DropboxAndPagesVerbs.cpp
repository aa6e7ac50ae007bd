/*
 * Connects page commands for Dropbox links, Dropbox version history and page rendering to the
 * window that sent them. install() registers the handlers, which take the path from the command's
 * URL and call the window's methods. The Dropbox methods first turn the path into one relative to
 * the Dropbox folder and answer with a toast when it lies outside. Fetching a link leaves the main
 * thread and comes back to it for the clipboard and the final toast.
 */
#include "app/review/tools/DropboxAndPagesVerbs.h"

#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/DropboxFolder.h"
#include "app/review/tools/DropboxLink.h"
#include "app/review/tools/PageRenders.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"

namespace {

constexpr const char* kNotInDropbox = "This file isn\u2019t in your Dropbox";
constexpr const char* kGettingLink = "Getting Dropbox link\u2026";
constexpr const char* kLinkCopied = "Dropbox link copied";
constexpr const char* kNoLink = "Couldn\u2019t get a Dropbox link for this file";
constexpr const char* kNotCopied = "The Dropbox link couldn\u2019t be put on the clipboard";
constexpr const char* kOpeningHistory = "Opening in Dropbox. Click \u22EF \u2192 Version history";

// The roots are looked up again on each call, so nothing is remembered between commands.
std::optional<std::string> inDropbox(const std::string& path) {
    return DropboxFolder::cloudRelativePath(path, DropboxFolder::roots(platform::Paths::home()));
}

// The web view that sent the command, when it is the window's own.
std::weak_ptr<platform::WebView> sender(const ReviewCommand& command) {
    // The command carries a raw page pointer, so it is matched against the window's own web view
    // to obtain a reference that can be held weakly. Otherwise the result is empty.
    if (command.window && command.window->web && command.window->web.get() == command.page)
        return command.window->web;
    return {};
}

} // namespace

void ReviewWC::copyDropboxLink(const std::string& path, std::weak_ptr<platform::WebView> page) {
    auto inside = inDropbox(path);
    if (!inside) {
        readerToast(page, kNotInDropbox);
        return;
    }
    readerToast(page, kGettingLink);
    // The link is fetched on a background queue so the window stays responsive. The closures
    // capture the weak page and a copy of the relative path, not the window, so the window may
    // close while the fetch runs.
    platform::Dispatch::global(platform::QoS::UserInitiated)->async([page, relative = *inside] {
        auto link = DropboxLink::linkIn(DropboxLink::run(relative));
        // Toasts and the clipboard are handled back on the main queue. A missing link ends here,
        // leaving the clipboard alone.
        platform::Dispatch::main()->async([page, link] {
            if (!link) {
                readerToast(page, kNoLink);
                return;
            }
            // The clipboard keeps what it held unless the link is really on it.
            readerToast(page, reviewBridgeHost().copyToClipboard(*link) ? kLinkCopied : kNotCopied);
        });
    });
}

void ReviewWC::openDropboxHistory(const std::string& path, std::weak_ptr<platform::WebView> page) {
    auto inside = inDropbox(path);
    if (!inside) {
        readerToast(page, kNotInDropbox);
        return;
    }
    // The toast follows the opening because it tells the user where to click once Dropbox is
    // showing.
    openExternally(DropboxFolder::historyURL(*inside));
    readerToast(page, kOpeningHistory);
}

void ReviewWC::pushDropboxRows() {
    // A fresh page starts without the rows: only a document in the Dropbox is told.
    if (!web || !isReader || sourcePaths.empty() || !inDropbox(sourcePaths.front())) return;
    // Does nothing on a page that has not defined the function, and an exception thrown by it
    // stays inside the page.
    web->evaluateJavaScript("if(window.qmrDropboxState){try{qmrDropboxState(true)}catch(e){}}");
}

namespace DropboxAndPagesVerbs {

// Needs to run before these commands arrive. Handlers ignore a command whose window is gone or
// whose URL yields no path.
void install() {
    ReviewVerbs::install("dropboxlink", [](const ReviewCommand& command) {
        auto path = qpath(command.url);
        if (command.window && path) command.window->copyDropboxLink(*path, sender(command));
    });
    ReviewVerbs::install("dropboxhistory", [](const ReviewCommand& command) {
        auto path = qpath(command.url);
        if (command.window && path) command.window->openDropboxHistory(*path, sender(command));
    });
    ReviewVerbs::install("pages", [](const ReviewCommand& command) {
        auto path = qpath(command.url);
        // Besides the requested file, the same URL supplies the list of pages to prepare ahead; an
        // empty path is ignored.
        if (command.window && path && !path->empty())
            command.window->renderFilePages(*path, PageRenders::prefetchList(command.url));
    });
}

} // namespace DropboxAndPagesVerbs
