/*
 * Registers the general verbs of the review window at start-up and routes each to its handler.
 * Page, tool and close commands go to the window that sent them and are dropped without one; the
 * others are handled by free functions that receive the command or its URL.
 */
#include "app/review/tools/ReviewTools.h"

#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/FolderViewSetting.h"
#include "app/review/tools/ReadingModeVerbs.h"

namespace ReviewTools {

void install() {
    ReviewVerbs::install("pageop", [](const ReviewCommand &command) {
        if (command.window)
            command.window->handlePageOp(command);
    });
    ReviewVerbs::install("toolop", [](const ReviewCommand &command) {
        if (command.window)
            command.window->handleToolOp(command);
    });
    // The page ends its own tab at once: no questions, no flush.
    ReviewVerbs::install("closenow", [](const ReviewCommand &command) {
        if (command.window)
            command.window->closeNow();
    });
    ReviewVerbs::install("setview",
                         [](const ReviewCommand &command) { FolderViewSetting::store(command.url); });
    ReviewVerbs::install("openurl", ReadingModeVerbs::openTrustedURL);
    ReviewVerbs::install("keepawake", ReadingModeVerbs::keepAwake);
    ReviewVerbs::install("rmdiag", ReadingModeVerbs::readingModeDeclined);
    // Copies the host in use, sets the one hook and puts it back, so hooks installed earlier are
    // kept.
    ReviewWCHost host = reviewWCHost();
    host.readerDrop = [](ReviewWC &window, const std::vector<std::string> &paths, DropPoint point) {
        window.readerDrop(paths, point);
    };
    setReviewWCHost(std::move(host));
}

} // namespace ReviewTools
