#pragma once
// The offer after a screenshot: when the person takes one while the
// application is in front, a banner offers "Tell us", which opens the composer
// with a snapshot of the window already attached, or hands off to a surface
// that registered its own reporting sheet. The banner goes after 8 s.
//
// One reporter per process (shared()), created on first use with its
// screenshot watcher. It decides when to offer and what "Tell us" does; the
// banner and the composer are the presenters the window layer registers.
// Every member runs on the main thread.
#include "app/feedback/FeedbackPresenters.h"
#include "app/feedback/FeedbackScreenshotWatcher.h"
#include "platform/Dispatch.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class FeedbackReporter {
public:
    enum class Trigger { screenshot, shake };
    static std::string_view rawValue(Trigger trigger);
    // The trigger with exactly this raw value, or nothing.
    static std::optional<Trigger> trigger(std::string_view raw);

    static constexpr double dismissSeconds = 8;
    // Offers closer together than this are one offer.
    static constexpr double offerGapSeconds = 2;
    static constexpr double qaOfferDelaySeconds = 2;

    static FeedbackReporter &shared();

    // Starts the shared reporter: its watcher (once), a rewards refresh, and
    // with "-FeedbackQAOffer" or FEEDBACK_QA_OFFER=1 an offer 2 s later.
    // Called at the end of the launch's feedback set-up and by the host mode
    // after each configuration.
    static void activate();

    // Makes an offer unless muted, the composer is open or the last offer is
    // no more than 2 s old; each refusal but the last is logged.
    void offer(Trigger trigger);
    // The banner's "Tell us". Nothing while idle.
    void act();
    // Hides the banner; the reason goes only into the log line. Nothing while idle.
    void dismiss(const std::string &reason);
    // A surface registers (an action) or withdraws (none) its own reporting
    // sheet; withdrawing under another key than the registered one does nothing.
    void setHandler(const std::string &key, std::function<void()> handler);
    // Back to idle with no snapshot and no last offer; the banner hidden. No log line.
    void resetForTesting();

    // The trigger of the current offer; none while idle.
    std::optional<Trigger> phase() const { return phase_; }
    bool offering() const { return phase_.has_value(); }
    const std::optional<std::string> &snapshot() const { return snapshot_; }
    // Feedback::suppressPrompts when set, else envMuted().
    bool muted() const;
    // FEEDBACK_QA_MUTE=1 or "-FeedbackQAMute" among the launch arguments,
    // worked out once per process.
    static bool envMuted();
    // The rule behind envMuted() and the QA offer: the variable equals "1"
    // exactly, or the arguments hold the switch.
    static bool qaSwitch(const char *variable, const std::vector<std::string> &arguments,
                         std::string_view argument);

    FeedbackScreenshotWatcher &watcher() { return *watcher_; }
    // The window layer's surfaces; either may be null (then offers are only
    // logged and "Tell us" opens nothing).
    void setPresenters(std::shared_ptr<FeedbackBannerPresenter> banner,
                       std::shared_ptr<FeedbackComposerPresenter> composer);
    // The composer the window layer registered; null before.
    std::shared_ptr<FeedbackComposerPresenter> composer() const { return composer_; }

    FeedbackReporter();
    FeedbackReporter(const FeedbackReporter &) = delete;
    FeedbackReporter &operator=(const FeedbackReporter &) = delete;

private:
    void armDismiss(double seconds);

    std::optional<Trigger> phase_;
    std::optional<std::string> snapshot_;
    std::optional<platform::MonoTime> lastOfferedAt_;
    platform::Timer dismissTimer_;
    std::optional<std::string> handlerKey_;
    std::function<void()> handler_;
    std::shared_ptr<FeedbackBannerPresenter> banner_;
    std::shared_ptr<FeedbackComposerPresenter> composer_;
    // Tells a snapshot reply from an earlier offer apart from the current one.
    std::shared_ptr<int> offerSeq_ = std::make_shared<int>(0);
    std::unique_ptr<FeedbackScreenshotWatcher> watcher_;
};
