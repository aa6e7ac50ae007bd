#include "app/review/tools/ReadAloudAndLinkVerbs.h"

#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/core/SpeechSynthesizer.h"
#include "app/support/GeneratedPages.h"

namespace ReadAloudAndLinkVerbs {

namespace {

// A link edit the store refused (links.json unreadable, or the disk): the
// page says so and keeps showing the links as they are.
void reportLinkEdit(const ReviewCommand &command, const platform::FileIO::WriteResult &saved) {
    if (saved.ok || !command.page)
        return;
    ReviewWC::pageOpToast("Couldn\u2019t change the link: " + saved.error + ".", *command.page,
                          true);
}

} // namespace

void install() {
    ReviewVerbs::install("speak", [](const ReviewCommand &command) {
        ReviewWC *wc = command.window;
        if (!wc)
            return;
        // Replies go to the page that asked; it is the window's own view.
        auto page = wc->web && wc->web.get() == command.page ? wc->web : nullptr;
        if (page)
            wc->startReadAloud(command.url, page);
    });
    ReviewVerbs::install("speakpause", [](const ReviewCommand &command) {
        if (command.window && command.window->speaker)
            command.window->speaker->pause();
    });
    ReviewVerbs::install("speakresume", [](const ReviewCommand &command) {
        if (command.window && command.window->speaker)
            command.window->speaker->resume();
    });
    ReviewVerbs::install("speakstop", [](const ReviewCommand &command) {
        if (command.window)
            command.window->stopReadAloud();
    });
    ReviewVerbs::install("linkdelete", [](const ReviewCommand &command) {
        auto id = urlQuery(command.url, "id");
        if (id)
            reportLinkEdit(command, ReviewWC::deleteLink(*id));
    });
    ReviewVerbs::install("linknote", [](const ReviewCommand &command) {
        auto id = urlQuery(command.url, "id");
        if (id)
            reportLinkEdit(command,
                           ReviewWC::setLinkNote(*id, urlQuery(command.url, "note").value_or("")));
    });
}

} // namespace ReadAloudAndLinkVerbs
