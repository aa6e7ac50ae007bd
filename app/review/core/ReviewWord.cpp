// Handing the tab's word-processing document to the desktop's word processor.
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/core/WordApp.h"

void ReviewWC::openInWord(const std::string& path) {
    // Without this service, or with no application found for the document, nothing opens and
    // nothing is added to the recent files.
    auto apps = reviewBridgeHost().defaultApps;
    if (!apps || !WordApp::forDocument(*apps, path)) return;
    std::weak_ptr<ReviewWC> weak = weak_from_this();
    // The answer can come after the tab has gone, so the window is held weakly, and a failure then
    // goes unreported.
    WordApp::open(*apps, path, [weak](std::optional<std::string> failure) {
        auto self = weak.lock();
        if (failure && self) self->toastJS(*failure);
    });
    // Recorded once the open has been requested, whatever its outcome.
    reviewBridgeHost().recordRecent({path});
}

namespace WordApp {

void install() {
    ReviewVerbs::install("openinword", [](const ReviewCommand& command) {
        ReviewWC* wc = command.window;
        if (wc && !wc->sourcePaths.empty()) wc->openInWord(wc->sourcePaths.front());
    });
}

} // namespace WordApp
