/*
 * Connects three page commands to the tab's controller. install() only fills the verb registry;
 * the pushes run later, when a command is dispatched. Each handler dereferences command.window, so
 * the sender must have set it.
 */
#include "app/review/core/ReviewStateVerbs.h"

#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"

namespace ReviewStateVerbs {

void replaySignature(ReviewWC &wc) {
    if (!wc.signApplyPending || !wc.signApplySpec)
        return;
    // Cleared before the script is sent, so a second "signreplayready" does not replay the same
    // request.
    wc.signApplyPending = false;
    // Into the tab's own page, whichever page asked: the copy is loaded there.
    if (wc.web)
        wc.web->evaluateJavaScript("if(window.__qmrSignReplay){__qmrSignReplay(" +
                                   BridgeValues::quote(*wc.signApplySpec) + ")}");
}

void install() {
    ReviewVerbs::install("editstate", [](const ReviewCommand &command) {
        ReviewWC &wc = *command.window;
        wc.pushEditState();
        wc.pushWordButton();
        wc.pushSetState();
    });
    ReviewVerbs::install("signreplayready",
                         [](const ReviewCommand &command) { replaySignature(*command.window); });
    ReviewVerbs::install("viewready", [](const ReviewCommand &command) {
        command.window->applyPendingViewRestore();
    });
}

} // namespace ReviewStateVerbs
