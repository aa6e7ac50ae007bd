#pragma once
// The two surfaces the reporter drives: the banner that offers "Tell us" over
// the front window, and the composer window it opens. The window layer
// implements them; until it registers one, an offer is only logged and "Tell
// us" opens nothing. Main thread only.
#include "app/feedback/FeedbackIntent.h"

#include <optional>
#include <string>

class FeedbackBannerPresenter {
public:
    virtual ~FeedbackBannerPresenter() = default;
    // The JPEG picture of the window the banner will sit over, taken before
    // the banner shows so that it is never in the picture; none without one.
    virtual std::optional<std::string> anchorSnapshot() = 0;
    // Places the banner over the front window and brings it up (again).
    virtual void show() = 0;
    virtual void hide() = 0;
};

class FeedbackComposerPresenter {
public:
    virtual ~FeedbackComposerPresenter() = default;
    // Whether the composer window exists and has a window on screen.
    virtual bool isOpen() const = 0;
    // Opens the composer with the snapshot attached; an open composer is only
    // brought to the front and keeps what it has.
    virtual void present(FeedbackIntent intent, std::optional<std::string> screenshot) = 0;
};
