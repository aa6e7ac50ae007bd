#include "app/review/tools/SavedCopyVerbs.h"

#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"

namespace {

// The page that sent the command is the window's own: a page in another view
// (a pop-up, a frame's view) gets no answer and changes nothing.
bool fromOwnPage(const ReviewCommand &command) {
    return command.window && command.page && command.window->web && command.page == command.window->web.get();
}

} // namespace

namespace SavedCopyVerbs {

void install() {
    ReviewVerbs::install("redactsave", [](const ReviewCommand &command) {
        if (fromOwnPage(command))
            command.window->redactSave(command.url, command.window->web);
    });
    ReviewVerbs::install("compress", [](const ReviewCommand &command) {
        if (fromOwnPage(command))
            command.window->compressPDF(command.window->web);
    });
    ReviewVerbs::install("saveannot", [](const ReviewCommand &command) {
        if (fromOwnPage(command))
            command.window->exportAnnotatedPDF(command.url);
    });
    ReviewVerbs::install("autosaveannot", [](const ReviewCommand &command) {
        if (fromOwnPage(command))
            command.window->autosaveAnnotatedPDF();
    });
    ReviewVerbs::install("exportannots", [](const ReviewCommand &command) {
        if (fromOwnPage(command))
            command.window->exportAnnotations(command.url, command.window->web);
    });
}

} // namespace SavedCopyVerbs
