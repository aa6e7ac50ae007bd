// Word-processing documents handed to the desktop's word processor.
#include "app/review/core/ReviewBridgeHost.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/core/WordApp.h"
#include "app/shell/AppDelegate.h"
#include "app/support/OpenExts.h"

const std::set<std::string, std::less<>>& AppDelegate::wordDocExts() { return OpenExts::wordDocExts(); }

std::optional<platform::DefaultApps::App> AppDelegate::wordAppURL(const std::string& path) {
    auto apps = reviewBridgeHost().defaultApps;
    return apps ? WordApp::forDocument(*apps, path) : std::nullopt;
}

// The icon lookup dereferences defaultApps without a test of its own: wordAppURL yields an app
// only when defaultApps is set.
std::optional<std::string> AppDelegate::wordIconDataURI(const std::string& path) {
    auto app = wordAppURL(path);
    return app ? reviewBridgeHost().defaultApps->iconDataURIFor(app->id) : std::nullopt;
}

void AppDelegate::openInWord(const std::string& path) {
    // A front review takes over completely, so the recent entry below is not made here in that
    // case.
    if (auto front = frontReview()) {
        front->openInWord(path);
        return;
    }
    auto apps = reviewBridgeHost().defaultApps;
    // With no application for the document, nothing is opened, reported or recorded.
    if (!apps || !WordApp::forDocument(*apps, path)) return;
    WordApp::open(*apps, path, [](std::optional<std::string> failure) {
        if (failure) reviewBridgeHost().notice("Could not open the document", *failure);
    });
    recordRecent({path});
}

void AppDelegate::attachWordCommands() {
    // The callback stored in the bridge holds a weak pointer, so it does not keep the delegate
    // alive and does nothing once the delegate is gone.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    ReviewBridgeHost bridge = reviewBridgeHost();
    bridge.recordRecent = [weak](const std::vector<std::string>& paths) {
        if (auto self = weak.lock()) self->recordRecent(paths);
    };
    setReviewBridgeHost(std::move(bridge));
}
