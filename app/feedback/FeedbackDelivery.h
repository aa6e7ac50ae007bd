#pragma once
// One report from the person's words to the feedback host: the payload and
// its diagnostics, the outbox copy, the post and what came of it. Nothing
// here throws or blocks the caller: every operation answers through its
// callback, on whatever thread the answer arrives.
#include "app/feedback/FeedbackIntent.h"
#include "platform/Clock.h"

namespace FeedbackOutbox {
class Copy;
}

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace Feedback {

// The result of one report post.
class SendOutcome {
public:
    enum class Kind { sent, refused, failed };

    static SendOutcome sent(std::string code) { return {Kind::sent, std::move(code)}; }
    // The reply is cut to its first 300 characters.
    static SendOutcome refused(std::string reply);
    static SendOutcome failed() { return {Kind::failed, {}}; }

    Kind kind() const { return kind_; }
    std::optional<std::string> code() const;
    std::optional<std::string> refusal() const;

    friend bool operator==(const SendOutcome &, const SendOutcome &) = default;

private:
    SendOutcome(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

inline constexpr const char *screenshotNotAttachedNote =
    "Screenshot didn't upload; your words were sent.";
// The most characters of a refusal shown to the person.
inline constexpr size_t maxRefusalCharacters = 300;

// The report payload: app_key, version, platform, product, intent, message,
// contact, screenshot_url, bundle and a new client_report_id.
nlohmann::json reportPayload(FeedbackIntent intent, const std::string &message,
                             const std::string &contact, const std::string &screenshotURL,
                             const std::optional<std::string> &screenshotError);
// The diagnostics object: app_version, ts, screenshot_upload (with an error),
// os, thermal, channel, diagnostics (hook), the extras (never over a member
// already there) and the composer's diag_code with diag_reason.
nlohmann::json bundle(const std::optional<std::string> &screenshotError, platform::WallTime now);
// "PRETTY_NAME; Linux <kernel release>" of this computer.
std::string operatingSystem();

using OutcomeReply = std::function<void(SendOutcome)>;
using CodeReply = std::function<void(std::optional<std::string> code)>;

// Posts the bytes once to the report endpoint with the ingest key and, when
// the token is not empty, "Authorization: Bearer <token>". Redirects are not
// followed, so the keys go nowhere but the configured host.
void postOutcome(std::string bytes, std::optional<std::string> token, OutcomeReply done);
void post(std::string bytes, std::optional<std::string> token, CodeReply done);

// Whether a report can be posted at all: this copy has an app key and an
// ingest key (a deployment with a feedback service).
bool canSend();

// Builds the payload, keeps a copy in the outbox, posts it with the account's
// token; a sent report leaves the outbox, tells reportSubmitted and starts
// the waiting reports on their way. Without an app key or ingest key the
// report is kept in the outbox and nothing is posted: failed. A report the
// person wrote is never dropped for want of a host. `copy`, when given, holds
// the outbox file of this report across tries (each try replaces the last).
void sendOutcome(FeedbackIntent intent, std::string message, std::string contact,
                 std::string screenshotURL, std::optional<std::string> screenshotError,
                 OutcomeReply done, std::shared_ptr<FeedbackOutbox::Copy> copy = nullptr);
void send(FeedbackIntent intent, std::string message, std::string contact,
          std::string screenshotURL, std::optional<std::string> screenshotError, CodeReply done);

// Uploads the screenshot (as "image/jpeg") when given, then sends the report.
// The note is screenshotNotAttachedNote when the report was sent but its
// screenshot did not upload.
using DeliveryReply = std::function<void(SendOutcome, std::optional<std::string> note)>;
void deliverOutcome(FeedbackIntent intent, std::string message, std::string contact,
                    std::optional<std::string> screenshot, DeliveryReply done,
                    std::shared_ptr<FeedbackOutbox::Copy> copy = nullptr);
void deliver(
    FeedbackIntent intent, std::string message, std::string contact,
    std::optional<std::string> screenshot,
    std::function<void(std::optional<std::string> code, std::optional<std::string> note)> done);

} // namespace Feedback
