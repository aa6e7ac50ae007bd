/*
 * Registers the folder organizer's commands by name. The opening command goes through the shared
 * tool opener and works without a window, which it uses just for a toast when there is no opener.
 * The page's own commands share one table and are passed to ReviewWC methods with the command's
 * URL and the page that sent it.
 */
#include "app/review/tools/OrganizeVerbs.h"

#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/ToolOpeners.h"
#include "app/support/GeneratedPages.h"

#include <filesystem>

namespace OrganizeVerbs {

void install() {
    ReviewVerbs::install("organize", [](const ReviewCommand &command) {
        auto tools = ToolOpeners::shared();
        if (!tools) {
            if (command.window)
                command.window->toastJS(ReviewVerbs::kNotAvailableYet);
            return;
        }
        // Any item at the path opens the organizer on it, a file too: the
        // organizer's own survey says what it can do with it.
        const std::string dir = urlQuery(command.url, "dir").value_or("");
        // The error code form does not throw: a path that cannot be checked counts as absent and
        // leads to the plain opener.
        std::error_code ec;
        if (!dir.empty() && std::filesystem::exists(dir, ec))
            tools->openOrganizeFolder(dir);
        else
            tools->openOrganize();
    });
    using Handler = void (ReviewWC::*)(const std::string &, platform::WebView &);
    const std::pair<const char *, Handler> pageVerbs[] = {
        {"organizeready", &ReviewWC::organizeInit},
        {"organizeplan", &ReviewWC::organizePlan},
        {"organizeapply", &ReviewWC::organizeApply},
        {"organizeundo", &ReviewWC::organizeUndo},
    };
    for (const auto &[verb, handler] : pageVerbs)
        ReviewVerbs::install(verb, [handler = handler](const ReviewCommand &command) {
            // The handler is called on the window and takes the page by reference, so both must be
            // there.
            if (command.window && command.page)
                (command.window->*handler)(command.url, *command.page);
        });
}

} // namespace OrganizeVerbs
