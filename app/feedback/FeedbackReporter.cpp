/*
 * Carries an offer from trigger to outcome, with phase_ as its state: set while an offer stands,
 * empty when idle. offer() takes a picture, shows the banner and starts the timer; the offer then
 * ends in dismiss(), by timeout or on request, or in act(), which runs a registered handler or
 * opens the composer. Both return at once when phase_ is empty, so whichever comes first ends the
 * offer and the other does nothing.
 */
#include "app/feedback/FeedbackReporter.h"

#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackRewards.h"
#include "app/support/DemoProfile.h"
#include "app/support/FeedbackSettings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

std::string_view FeedbackReporter::rawValue(Trigger trigger) {
    return trigger == Trigger::shake ? "shake" : "screenshot";
}

std::optional<FeedbackReporter::Trigger> FeedbackReporter::trigger(std::string_view raw) {
    if (raw == "screenshot")
        return Trigger::screenshot;
    if (raw == "shake")
        return Trigger::shake;
    return std::nullopt;
}

FeedbackReporter &FeedbackReporter::shared() {
    // Kept for the process: its watcher and timers outlive every window.
    static FeedbackReporter *reporter = new FeedbackReporter();
    return *reporter;
}

FeedbackReporter::FeedbackReporter() : watcher_(std::make_unique<FeedbackScreenshotWatcher>()) {
    // The callback holds a bare pointer to the reporter. The watcher is the last member declared,
    // so it is destroyed before the state that offer() uses; keep it last.
    watcher_->onScreenshot = [this] { offer(Trigger::screenshot); };
}

bool FeedbackReporter::qaSwitch(const char *variable, const std::vector<std::string> &arguments,
                                std::string_view argument) {
    const char *value = std::getenv(variable);
    if (value && std::strcmp(value, "1") == 0)
        return true;
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
}

bool FeedbackReporter::envMuted() {
    static const bool muted = qaSwitch("FEEDBACK_QA_MUTE", processArguments(), "-FeedbackQAMute");
    return muted;
}

bool FeedbackReporter::muted() const {
    // A set value wins in both directions: false lets offers through even with FEEDBACK_QA_MUTE=1.
    if (auto suppress = Feedback::suppressPrompts.get())
        return *suppress;
    return envMuted();
}

void FeedbackReporter::setPresenters(std::shared_ptr<FeedbackBannerPresenter> banner,
                                     std::shared_ptr<FeedbackComposerPresenter> composer) {
    banner_ = std::move(banner);
    composer_ = std::move(composer);
}

void FeedbackReporter::activate() {
    FeedbackReporter &reporter = shared();
    reporter.watcher().start();
    Feedback::refreshRewards();
    if (qaSwitch("FEEDBACK_QA_OFFER", processArguments(), "-FeedbackQAOffer"))
        platform::Dispatch::asyncAfter(platform::Dispatch::main(),
                                       platform::seconds(qaOfferDelaySeconds),
                                       [] { shared().offer(Trigger::screenshot); });
}

void FeedbackReporter::offer(Trigger trigger) {
    const std::string raw(rawValue(trigger));
    if (muted()) {
        Feedback::log(raw + ": feedback banner MUTED");
        return;
    }
    if (composer_ && composer_->isOpen()) {
        Feedback::log(raw + ": composer already open, no banner");
        return;
    }
    const auto now = platform::Dispatch::clock().now();
    // A refused offer does not move lastOfferedAt_, so a run of triggers cannot put off the next
    // offer for ever. With triggers at 0, 1.5 and 2.5 s, the second is dropped and the third, 2.5
    // s after the first, goes through.
    if (lastOfferedAt_ && now - *lastOfferedAt_ <= platform::seconds(offerGapSeconds))
        return;
    lastOfferedAt_ = now;
    Feedback::log(raw + ": taken, feedback offered");
    // Before the banner shows, so it is never in the picture.
    snapshot_ = banner_ ? banner_->anchorSnapshot() : std::nullopt;
    // Each offer takes a new number, and the provider's reply carries the number it was asked
    // under. The reply holds the counter weakly, so it can also tell that the reporter is gone.
    const int seq = ++*offerSeq_;
    if (auto provider = Feedback::snapshotProvider.get()) {
        provider(
            [this, seq, alive = std::weak_ptr<int>(offerSeq_)](std::optional<std::string> bytes) {
                if (!bytes)
                    return;
                // Queued on the main thread even when the provider answers at once, so it runs
                // after offer() has set phase_ below; checked directly, phase_ could still be
                // empty and the picture would be dropped.
                platform::Dispatch::main()->async(
                    [this, seq, alive, bytes = std::move(*bytes)]() mutable {
                        auto current = alive.lock();
                        // The weak pointer is tested first, because the members may be touched
                        // only while the reporter exists. A reply for an older offer, or one
                        // arriving after the banner has gone, is dropped; otherwise it replaces
                        // the banner's own picture.
                        if (current && *current == seq && phase_)
                            snapshot_ = std::move(bytes);
                    });
            });
    }
    phase_ = trigger;
    if (banner_)
        banner_->show();
    armDismiss(dismissSeconds);
}

void FeedbackReporter::armDismiss(double seconds) {
    dismissTimer_ = platform::Dispatch::oneShot(
        platform::Dispatch::main(), platform::seconds(seconds), [this] { dismiss("timed out"); });
}

void FeedbackReporter::dismiss(const std::string &reason) {
    if (!phase_)
        return;
    dismissTimer_.cancel();
    Feedback::log("feedback: banner dismissed (" + reason + ")");
    phase_.reset();
    snapshot_.reset();
    if (banner_)
        banner_->hide();
}

void FeedbackReporter::act() {
    if (!phase_)
        return;
    dismissTimer_.cancel();
    // Idle before any outside code runs, so a handler that calls act() or dismiss() finds nothing
    // to end.
    phase_.reset();
    if (banner_)
        banner_->hide();
    if (handler_) {
        Feedback::log("feedback: handing off to the surface's own reporting sheet");
        // Called through a copy, because the handler may withdraw itself with setHandler() and
        // would otherwise destroy the function while it runs. snapshot_ is left in place on this
        // path, so the handler can still read it.
        auto handler = handler_;
        handler();
        return;
    }
    Feedback::log("feedback: opening the sheet (comment + optional diagnostics)");
    // Emptied before the composer opens, so it does not start with the code of an earlier report.
    // The upload below fills it in later; the composer does not wait for it.
    Feedback::composerDiagCode = std::optional<std::string>();
    if (composer_)
        composer_->present(FeedbackIntent::idea, snapshot_);
    snapshot_.reset();
    if (auto uploader = Feedback::diagnosticsUploader.get()) {
        uploader("user-report", [](std::optional<std::string> code) {
            platform::Dispatch::main()->async([code = std::move(code)] {
                if (code) {
                    Feedback::composerDiagCode = code;
                    Feedback::log("feedback: diagnostics bundle uploaded, code=" + *code);
                } else {
                    Feedback::log("feedback: diagnostics bundle upload FAILED (sheet unaffected)");
                }
            });
        });
    }
}

void FeedbackReporter::setHandler(const std::string &key, std::function<void()> handler) {
    // The latest registration wins whatever its key. The key check on withdrawal keeps a surface
    // that closes late from removing the sheet another one has registered since.
    if (handler) {
        handlerKey_ = key;
        handler_ = std::move(handler);
    } else if (handlerKey_ == key) {
        handlerKey_.reset();
        handler_ = nullptr;
    }
}

void FeedbackReporter::resetForTesting() {
    dismissTimer_.cancel();
    phase_.reset();
    snapshot_.reset();
    lastOfferedAt_.reset();
    // Makes a snapshot reply still on its way from before the reset count as outdated.
    ++*offerSeq_;
    if (banner_)
        banner_->hide();
}
