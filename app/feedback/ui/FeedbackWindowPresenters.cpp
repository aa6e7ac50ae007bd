/*
 * Adapters through which the shared reporter drives the banner panel and the composer window. The
 * overrides forward their calls and keep no state; the one with a step of its own is the banner's
 * snapshot, which pairs the panel's anchor window with the capture function. install() has to run
 * before the reporter can reach these surfaces.
 */
#include "app/feedback/ui/FeedbackWindowPresenters.h"

#include "app/feedback/FeedbackReporter.h"
#include "app/feedback/ui/FeedbackBannerPanel.h"
#include "app/feedback/ui/FeedbackComposerWindow.h"
#include "app/feedback/ui/FeedbackWindowSnapshot.h"

#include <memory>

// A null anchor is passed on unchecked, since captureWindowSnapshot then looks for the active
// window itself.
std::optional<std::string> FeedbackBannerPanelPresenter::anchorSnapshot() {
    return Feedback::captureWindowSnapshot(FeedbackBannerPanel::anchorWindow());
}

void FeedbackBannerPanelPresenter::show() {
    FeedbackBannerPanel::shared().show();
}

void FeedbackBannerPanelPresenter::hide() {
    FeedbackBannerPanel::shared().hide();
}

bool FeedbackComposerWindowPresenter::isOpen() const {
    return FeedbackComposerWindow::isOpen();
}

void FeedbackComposerWindowPresenter::present(FeedbackIntent intent,
                                              std::optional<std::string> screenshot) {
    FeedbackComposerWindow::present(intent, std::move(screenshot));
}

namespace FeedbackWindowPresenters {

void install() {
    FeedbackReporter::shared().setPresenters(std::make_shared<FeedbackBannerPanelPresenter>(),
                                             std::make_shared<FeedbackComposerWindowPresenter>());
}

} // namespace FeedbackWindowPresenters
