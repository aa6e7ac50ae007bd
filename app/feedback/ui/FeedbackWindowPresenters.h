#pragma once
// The reporter's two surfaces as this kit's windows: the banner panel over
// the front window and the composer window with its snapshot. Main thread.
#include "app/feedback/FeedbackPresenters.h"

class FeedbackBannerPanelPresenter : public FeedbackBannerPresenter {
public:
    // The anchor window's picture (the active window's when there is no anchor).
    std::optional<std::string> anchorSnapshot() override;
    void show() override;
    void hide() override;
};

class FeedbackComposerWindowPresenter : public FeedbackComposerPresenter {
public:
    bool isOpen() const override;
    void present(FeedbackIntent intent, std::optional<std::string> screenshot) override;
};

namespace FeedbackWindowPresenters {

// Hands both to the shared reporter, replacing what it had.
void install();

} // namespace FeedbackWindowPresenters
