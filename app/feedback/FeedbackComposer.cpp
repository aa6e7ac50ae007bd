/*
 * Holds the state of the feedback form and carries it through a send. Setters and send steps
 * change the fields and then call changed(), through which the one observer learns of it. send()
 * passes trimmed copies to Feedback::deliverOutcome and applies the answer on the main queue,
 * ending in a code or an error text. The remaining functions derive the form's wording from the
 * intent, the contact and the outcome.
 */
#include "app/feedback/FeedbackComposer.h"

#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackContact.h"
#include "app/feedback/FeedbackDelivery.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/url/UrlComponents.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

constexpr std::string_view kRewardContact = "Email (for a reply, and your reward)";

// Compares against a fixed set of ASCII characters, so the bytes of a multi-byte UTF-8 character
// never count as blank and trimming cannot cut into one.
bool isBlankOrBreak(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && isBlankOrBreak(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlankOrBreak(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

} // namespace

const FeedbackComposerTexts &FeedbackComposer::texts(FeedbackIntent intent) {
    // The tables are static because callers get a reference to them, and their views point at
    // string literals that last as long as the program.
    static const FeedbackComposerTexts idea{kRewardContact, true,
                                            "Add a line about your idea, then Send."};
    static const FeedbackComposerTexts bug{kRewardContact, true,
                                           "Add a line about what went wrong, then Send."};
    static const FeedbackComposerTexts praise{"Email (optional, if you'd like a reply)", false,
                                              "Add a line, then Send."};
    switch (intent) {
    case FeedbackIntent::idea:
        return idea;
    case FeedbackIntent::bug:
        return bug;
    case FeedbackIntent::praise:
        break;
    }
    return praise;
}

std::shared_ptr<FeedbackComposer> FeedbackComposer::make(FeedbackIntent intent,
                                                         std::optional<std::string> screenshot) {
    // The constructor is private, so std::make_shared could not reach it. Ownership by a
    // shared_ptr is required: send() and codeCopied() rely on shared_from_this() and
    // weak_from_this().
    return std::shared_ptr<FeedbackComposer>(new FeedbackComposer(intent, std::move(screenshot)));
}

// The outbox copy is created once per composer and handed to every send, so a second try works
// with the same copy as the first.
FeedbackComposer::FeedbackComposer(FeedbackIntent intent, std::optional<std::string> screenshot)
    : intent_(intent), contact_(Feedback::contactEmail()), screenshot_(std::move(screenshot)),
      attachScreenshot_(Feedback::snapshotAttachedByDefault),
      outboxCopy_(std::make_shared<FeedbackOutbox::Copy>()) {}

void FeedbackComposer::changed() {
    if (onChange_)
        onChange_();
}

void FeedbackComposer::setIntent(FeedbackIntent intent) {
    // An equal value returns without a notification, here and in the other setters, so a view that
    // writes its own text back from the callback does not start a loop.
    if (intent_ == intent)
        return;
    intent_ = intent;
    changed();
}

void FeedbackComposer::setMessage(std::string message) {
    if (message_ == message)
        return;
    message_ = std::move(message);
    changed();
}

void FeedbackComposer::setContact(std::string contact) {
    if (contact_ == contact)
        return;
    contact_ = std::move(contact);
    changed();
}

void FeedbackComposer::setAttachScreenshot(bool attach) {
    if (attachScreenshot_ == attach)
        return;
    attachScreenshot_ = attach;
    changed();
}

bool FeedbackComposer::hasMessage() const {
    return std::any_of(message_.begin(), message_.end(), [](char c) { return !isBlankOrBreak(c); });
}

std::string FeedbackComposer::title() const {
    return "Make " + Feedback::productName() + " better";
}

std::string FeedbackComposer::hintAccessibleLabel() const {
    return "Send is unavailable. " + std::string(texts(intent_).sendHint);
}

std::string FeedbackComposer::thankYouLine() const {
    // The leading :: is needed: inside the class the static member texts() hides the free
    // function, and only the latter's result has the noun.
    return "Your " + std::string(::texts(intent_).noun) + " is in.";
}

std::string FeedbackComposer::whatHappensNext() const {
    return whatHappensNext(intent_, contact_, Feedback::rewards().copy, Feedback::productName());
}

std::string FeedbackComposer::whatHappensNext(FeedbackIntent intent, std::string_view contact,
                                              const Feedback::Rewards::Copy &copy,
                                              std::string_view productName) {
    // A contact of nothing but blanks becomes empty here and gets the wording that points to the
    // code instead of an address.
    const std::string address = trimmed(contact);
    switch (intent) {
    case FeedbackIntent::idea:
        if (address.empty())
            return "We read every idea. Hang onto the code above; it's your reference.";
        return copy.confirm_idea + " " + address + ".";
    case FeedbackIntent::bug:
        if (address.empty())
            return "We triage every report. Hang onto the code above; it's your reference.";
        return copy.confirm_bug + " " + address + ".";
    case FeedbackIntent::praise:
        break;
    }
    return "It goes straight to the people who build " + std::string(productName) + ".";
}

void FeedbackComposer::send() {
    // Besides a send in flight and a blank message, a code from an accepted report also stops the
    // call, so one composer delivers at most one report.
    if (sending_ || !hasMessage() || code_)
        return;
    // Set before the delivery starts, so a second call made meanwhile returns at the guard above.
    // The old error goes at the same time, and one notification shows both changes.
    sending_ = true;
    errorText_.reset();
    changed();
    std::string message = trimmed(message_);
    std::string contact = trimmed(contact_);
    std::optional<std::string> snapshot;
    if (attachScreenshot_ && screenshot_)
        snapshot = *screenshot_;
    // The model stays alive until its answer lands, like the task of a view
    // that was closed meanwhile.
    auto self = shared_from_this();
    // The contact is passed as a copy, not moved, because the callback captures it too and the
    // order in which arguments are evaluated is not fixed.
    Feedback::deliverOutcome(
        intent_, std::move(message), contact, std::move(snapshot),
        [self, contact](Feedback::SendOutcome outcome, std::optional<std::string> note) {
            // The outcome may arrive on another thread, while the fields belong to the main queue.
            // The inner lambda is mutable so that the note can be moved out of it.
            platform::Dispatch::main()->async([self, contact, outcome = std::move(outcome),
                                               note = std::move(note)]() mutable {
                self->sending_ = false;
                self->screenshotNote_ = std::move(note);
                switch (outcome.kind()) {
                case Feedback::SendOutcome::Kind::sent:
                    Feedback::rememberContact(contact);
                    // An accepted report without a code stores an empty string. Having a value at
                    // all is what marks acceptance, so this must not stay unset.
                    self->code_ = outcome.code().value_or("");
                    break;
                case Feedback::SendOutcome::Kind::refused:
                    self->errorText_ = outcome.refusal().value_or("");
                    break;
                case Feedback::SendOutcome::Kind::failed:
                    self->errorText_ = self->failedText();
                    break;
                }
                self->changed();
            });
        },
        outboxCopy_);
}

std::string FeedbackComposer::failedText() const {
    // Read when the answer is handled, after the delivery had its chance to fill the shared outbox
    // copy.
    const bool kept = outboxCopy_->file().has_value();
    if (!Feedback::canSend()) {
        std::string text = "Not sent: this copy of " + Feedback::productName() + kNoServiceLine;
        return kept ? text + " " + kNoServiceKeptLine : text;
    }
    return kept ? std::string(kFailedText) + " " + kKeptLine : std::string(kFailedText);
}

void FeedbackComposer::codeCopied() {
    copiedCode_ = true;
    changed();
    // The timer holds only a weak pointer, so a closed composer is not kept alive for it. Earlier
    // timers keep running: after copies at 0 s and 1 s the first clears the flag at 1.8 s, and the
    // second finds it cleared and does not notify.
    std::weak_ptr<FeedbackComposer> weak = weak_from_this();
    platform::Dispatch::asyncAfter(platform::Dispatch::main(), platform::seconds(kCopiedSeconds),
                                   [weak] {
                                       auto self = weak.lock();
                                       if (!self || !self->copiedCode_)
                                           return;
                                       self->copiedCode_ = false;
                                       self->changed();
                                   });
}

std::optional<std::string> FeedbackComposer::howItWorksAddress() {
    return howItWorksAddress(platform::Bundle::resourcesDir() / "deployment.json");
}

std::optional<std::string>
FeedbackComposer::howItWorksAddress(const std::filesystem::path &deploymentFile) {
    auto text = platform::FileIO::read(deploymentFile, 64 * 1024);
    if (!text)
        return std::nullopt;
    // With exceptions switched off, malformed text gives a discarded value, which is not an object
    // and so fails the next check.
    auto json = nlohmann::json::parse(*text, nullptr, false);
    // The order matters: contains() comes before the [] access, which on a non-const object would
    // insert a missing member.
    if (!json.is_object() || !json.contains("feedback_rewards_page") ||
        !json["feedback_rewards_page"].is_string())
        return std::nullopt;
    std::string address = json["feedback_rewards_page"].get<std::string>();
    // The address must split into parts with the scheme https and a non-empty host; otherwise the
    // caller gets no link.
    auto parts = platform::UrlComponents::split(address);
    if (!parts || parts->scheme != "https" || !parts->host || parts->host->empty())
        return std::nullopt;
    return address;
}
