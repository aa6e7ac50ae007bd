/*
 * Finds the review window that owns the key tab and, when it is a reader with a web view, starts
 * its compression.
 */
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"

void AppDelegate::shrinkCurrentDoc() {
    auto tabs = reviewWCHost().tabs;
    auto key = tabs ? tabs->keyTab() : nullptr;
    if (!key)
        return;
    for (const auto& wc : windows)
        if (wc && wc->window() == key && wc->isReader && wc->web) {
            wc->compressPDF(wc->web);
            return;
        }
}
