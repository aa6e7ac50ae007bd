#pragma once
// The composer's form: what the person chose and typed, the texts that go
// with the chosen intent, the send steps and their outcome, and the copy flag
// of the thank-you. Plain C++; the GTK view (app/feedback/ui/FeedbackView)
// observes it through one change callback and sends the person's edits back.
//
// Every member runs on the main queue. A send reports back there; the model
// keeps itself alive until its answer lands, even when the view is gone.
#include "app/feedback/FeedbackIntent.h"
#include "app/feedback/FeedbackOutbox.h"
#include "app/feedback/FeedbackRewards.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The composer's texts per intent beside those of FeedbackIntentTexts.
struct FeedbackComposerTexts {
    std::string_view contactPlaceholder;
    bool rewardLineShown;
    std::string_view sendHint;
};

class FeedbackComposer : public std::enable_shared_from_this<FeedbackComposer> {
public:
    static constexpr const char *kSubtitle = "Goes straight to the people who build it.";
    static constexpr const char *kFailedText = "Couldn't send. Check your connection and try again.";
    // Added to kFailedText when the report waits in the outbox.
    static constexpr const char *kKeptLine =
        "Your report is kept on this computer and goes out once the feedback service answers.";
    // A copy without a feedback service: nothing was tried, so the
    // connection is not to blame. Follows "Not sent: this copy of <product>".
    static constexpr const char *kNoServiceLine = " has no feedback service set up.";
    static constexpr const char *kNoServiceKeptLine =
        "Your report is kept on this computer and goes out when a copy with the service starts.";
    static constexpr const char *kRewardCreditLine =
        "It is store credit, good toward anything Lumevaro sells.";
    static constexpr double kCopiedSeconds = 1.8;

    static const FeedbackComposerTexts &texts(FeedbackIntent intent);

    // The contact starts as Feedback::contactEmail(), the snapshot switch as
    // Feedback::snapshotAttachedByDefault.
    static std::shared_ptr<FeedbackComposer> make(FeedbackIntent intent,
                                                  std::optional<std::string> screenshot);

    // Called after every change of the state below. One observer: the view.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    FeedbackIntent intent() const { return intent_; }
    void setIntent(FeedbackIntent intent);
    const std::string &message() const { return message_; }
    void setMessage(std::string message);
    const std::string &contact() const { return contact_; }
    void setContact(std::string contact);
    const std::optional<std::string> &screenshot() const { return screenshot_; }
    bool attachScreenshot() const { return attachScreenshot_; }
    void setAttachScreenshot(bool attach);

    bool sending() const { return sending_; }
    // The reference code once the host accepted the report: the thank-you shows.
    const std::optional<std::string> &code() const { return code_; }
    const std::optional<std::string> &errorText() const { return errorText_; }
    const std::optional<std::string> &screenshotNote() const { return screenshotNote_; }
    bool copiedCode() const { return copiedCode_; }

    // The message has a character that is not a blank or line break.
    bool hasMessage() const;
    // Only while the message is exactly empty: blanks hide it.
    bool placeholderShown() const { return message_.empty(); }
    bool sendEnabled() const { return !sending_ && hasMessage(); }
    bool hintShown() const { return !sending_ && !hasMessage(); }
    bool rewardLineShown() const { return texts(intent_).rewardLineShown; }
    // "Make <product> better".
    std::string title() const;
    // "Send is unavailable. " and the hint.
    std::string hintAccessibleLabel() const;
    // "Your idea is in." and the like.
    std::string thankYouLine() const;
    std::string whatHappensNext() const;
    static std::string whatHappensNext(FeedbackIntent intent, std::string_view contact,
                                       const Feedback::Rewards::Copy &copy,
                                       std::string_view productName);

    // The send steps: the snapshot uploaded when attached, then the report;
    // does nothing while a send is in flight or without a message. Refused
    // and failed leave the inputs as they were, for a second try; a report
    // not delivered waits in the outbox, once however often it was tried.
    void send();
    // The view put the code on the clipboard: the check mark shows, and each
    // call clears it 1.8 s later.
    void codeCopied();

    // The rewards explanation page: "feedback_rewards_page" of the
    // deployment file when it is an https address with a host; else nothing
    // (then the reward line has no link). The first form reads the
    // application's resources.
    static std::optional<std::string> howItWorksAddress();
    static std::optional<std::string> howItWorksAddress(const std::filesystem::path &deploymentFile);

private:
    FeedbackComposer(FeedbackIntent intent, std::optional<std::string> screenshot);
    void changed();
    // The error line of a report that was not delivered.
    std::string failedText() const;

    FeedbackIntent intent_;
    std::string message_;
    std::string contact_;
    bool sending_ = false;
    std::optional<std::string> code_;
    std::optional<std::string> errorText_;
    std::optional<std::string> screenshotNote_;
    std::optional<std::string> screenshot_;
    bool attachScreenshot_;
    bool copiedCode_ = false;
    std::function<void()> onChange_;
    std::shared_ptr<FeedbackOutbox::Copy> outboxCopy_;
};
