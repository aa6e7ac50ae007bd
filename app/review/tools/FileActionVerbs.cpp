#include "app/review/tools/FileActionVerbs.h"

#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewLifecycle.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/GeneratedPages.h"
#include "platform/Workspace.h"
#include "platform/url/UrlComponents.h"
#include "platform/web/WebView.h"

namespace {

std::weak_ptr<platform::WebView> sendingPage(const ReviewCommand &command) {
    if (command.window && command.window->web && command.window->web.get() == command.page)
        return command.window->web;
    return {};
}

// Every reader tab puts its toolbar back as it first showed it; other tabs
// (a grid, a folder page) have none and are passed over.
void resetReaderToolbars() {
    const auto& windows = reviewLifecycleHost().windows;
    if (!windows) return;
    for (const auto& wc : windows())
        if (wc && wc->isReader && wc->web) wc->web->evaluateJavaScript("if(window.__qmrResetToolbar)__qmrResetToolbar()");
}

} // namespace

namespace FileActionVerbs {

void install() {
    // The file goes to its type's application as one address; a file that
    // would run instead of opening is refused there (ReviewWC::openExternally).
    ReviewVerbs::install("opendefault", [](const ReviewCommand& command) {
        if (auto path = qpath(command.url); path && !path->empty() && command.window)
            command.window->openExternally(platform::fileURLForPath(*path));
    });
    ReviewVerbs::install("resettoolbar", [](const ReviewCommand&) { resetReaderToolbars(); });
    ReviewVerbs::install("move", [](const ReviewCommand& command) {
        auto dest = urlQuery(command.url, "dest");
        if (command.window && dest)
            command.window->fmMove(qpaths(command.url), *dest, false);
    });
    ReviewVerbs::install("movepick", [](const ReviewCommand& command) {
        if (command.window)
            command.window->fmPickAndMove(qpaths(command.url));
    });
    // The parent is always named, inside what the page shows (the router
    // checks it); there is no default folder to make it in.
    ReviewVerbs::install("newfolder", [](const ReviewCommand &command) {
        auto parent = urlQuery(command.url, "parent");
        if (command.window && parent && !parent->empty())
            command.window->fmNewFolder(*parent,
                                        urlQuery(command.url, "name").value_or("untitled folder"),
                                        qpaths(command.url));
    });
    ReviewVerbs::install("trash", [](const ReviewCommand& command) {
        if (command.window)
            command.window->fmTrash(qpaths(command.url));
    });
    ReviewVerbs::install("rename", [](const ReviewCommand& command) {
        auto path = qpath(command.url);
        auto name = urlQuery(command.url, "name");
        if (command.window && path && name)
            command.window->fmRename(*path, *name);
    });
    ReviewVerbs::install("readerrename", [](const ReviewCommand& command) {
        if (command.window)
            command.window->readerRename(command.url, sendingPage(command));
    });
    ReviewVerbs::install("duplicatefile", [](const ReviewCommand& command) {
        if (command.window)
            command.window->duplicateFile(command.url);
    });
    // Only the clipboard changes; the page is not answered.
    ReviewVerbs::install("copyfile", [](const ReviewCommand& command) {
        auto workspace = reviewWCHost().workspace;
        if (auto path = qpath(command.url); path && workspace)
            workspace->copyFile(*path);
    });
    ReviewVerbs::install("trashfile", [](const ReviewCommand& command) {
        if (auto path = qpath(command.url); path && command.window)
            command.window->trashOpenFile(*path, sendingPage(command));
    });
    ReviewVerbs::install("getinfo", [](const ReviewCommand& command) {
        if (auto path = qpath(command.url); path && command.window)
            command.window->showFinderGetInfo(*path, sendingPage(command));
    });
    ReviewVerbs::install("compressfile", [](const ReviewCommand& command) {
        if (auto path = qpath(command.url); path && command.window)
            command.window->compressFile(*path, sendingPage(command));
    });
}

} // namespace FileActionVerbs
