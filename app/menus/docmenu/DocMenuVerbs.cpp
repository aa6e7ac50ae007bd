#include "app/menus/docmenu/DocMenuVerbs.h"

#include "app/menus/docmenu/QmrDocMenu.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"

namespace DocMenuVerbs {

void install() {
    ReviewVerbs::install("openmenu", [](const ReviewCommand& command) {
        if (auto path = qpath(command.url); path && !path->empty() && command.window)
            QmrDocMenu::shared().openAppsMenu(*command.window, *path);
    });
    // "getinfo" is the file actions' (FileActionVerbs): the page hears in a
    // toast when no file manager answers.
}

} // namespace DocMenuVerbs
