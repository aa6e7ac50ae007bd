#include "app/review/core/PairCodeVerb.h"

#include "app/accounts/pairing/PairCode.h"
#include "app/accounts/qr/PairSheetModel.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/GeneratedPages.h"

namespace PairCodeVerb {

std::string joinTitle(const std::string &grouped) {
    return "Join the library " + grouped + " on this computer?";
}

void install() {
    ReviewVerbs::install("paircode", [](const ReviewCommand &command) {
        ReviewWC *wc = command.window;
        // The router admits only the application's own pages; of those, only
        // the tab's own view may hand over a code.
        if (!wc || !wc->web || wc->web.get() != command.page)
            return;
        std::optional<std::string> code = urlQuery(command.url, "code");
        if (!code)
            return;
        PairCode::offerFromPage(*code, [](const std::string &grouped) {
            return QMMenuKit::confirm(joinTitle(grouped),
                                      "This computer then reads and adds to that library\u2019s "
                                      "documents. Join only a library you set up yourself.",
                                      "Join");
        });
    });
    // "pairsheet": the pair sheet over the tab's window.
    ReviewVerbs::install("pairsheet", [](const ReviewCommand &command) {
        ReviewWC *wc = command.window;
        void *parent = wc && wc->window() ? reinterpret_cast<void *>(wc->window()->hostWindow()) : nullptr;
        PairSheetModel::show(parent);
    });
}

} // namespace PairCodeVerb
