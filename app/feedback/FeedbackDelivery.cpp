/*
 * Turns a person's words into a JSON report, keeps it in the outbox, posts it and sorts the answer
 * into sent, refused or failed. deliverOutcome uploads the screenshot first, since its address or
 * its error belongs in the payload. sendOutcome then builds and saves the bytes, fetches the
 * account token and passes both to postOutcome. The saved file is removed once the host answers
 * with a code; a refusal or a failed post leaves it in place.
 */
#include "app/feedback/FeedbackDelivery.h"

#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackOutbox.h"
#include "app/feedback/FeedbackScreenshot.h"
#include "app/support/OsRelease.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/crypto/Digest.h"
#include "platform/http/Http.h"
#include "platform/text/Utf8.h"

#include <cmath>

#include <sys/utsname.h>

namespace Feedback {

namespace {

using json = nlohmann::json;

constexpr auto kReportPostTimeout = std::chrono::seconds(60);
// A report's answer is a small JSON object; anything larger is not one.
constexpr size_t kMaxReportAnswerBytes = 64 * 1024;

// A missing member, one of another type and a blank one all come back as the empty string, so the
// caller needs a single test to move on to its next choice.
std::string trimmedMember(const json &object, const char *member) {
    auto it = object.find(member);
    if (it == object.end() || !it->is_string())
        return {};
    return platform::text::trimAsciiWhitespace(it->get<std::string>());
}

// Serialisable as it stands: no text that is not UTF-8, no NaN or infinity.
bool extraSerialisable(const json &value) {
    // bundle passes each extra through this check because one string that is not UTF-8 would make
    // dump() throw and fail the whole report. Containers are walked to the bottom: [1, [NaN]] is
    // turned down at its inner number.
    if (value.is_number_float())
        return std::isfinite(value.get<double>());
    if (value.is_string())
        return platform::text::isValidUtf8(value.get_ref<const std::string &>());
    if (value.is_structured()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (value.is_object() && !platform::text::isValidUtf8(it.key()))
                return false;
            if (!extraSerialisable(*it))
                return false;
        }
    }
    // Null, booleans, integers and containers whose members all passed reach this line and are
    // accepted.
    return !value.is_binary() && !value.is_discarded();
}


// A 403 counts as refused only with a non-empty string "refusal" and words to show:
// {"refusal":"x","error":" Too long "} gives "Too long", as "message" is missing and "error" is
// next. A 2xx counts as sent only when its object has a string "code". Everything else is failed.
SendOutcome reportOutcomeOf(const platform::http::Response &response) {
    if (!response.ok)
        return SendOutcome::failed();
    // With false as the last argument a malformed body gives a discarded value instead of an
    // exception; that is not an object, so it ends as failed.
    json body = json::parse(response.body, nullptr, false);
    bool object = body.is_object();
    if (response.status == 403 && object) {
        auto refusal = body.find("refusal");
        if (refusal != body.end() && refusal->is_string() && !refusal->get<std::string>().empty()) {
            std::string reply = trimmedMember(body, "message");
            if (reply.empty())
                reply = trimmedMember(body, "error");
            if (!reply.empty())
                return SendOutcome::refused(std::move(reply));
        }
        return SendOutcome::failed();
    }
    if (response.status < 200 || response.status > 299 || !object)
        return SendOutcome::failed();
    auto code = body.find("code");
    if (code == body.end() || !code->is_string())
        return SendOutcome::failed();
    return SendOutcome::sent(code->get<std::string>());
}

} // namespace

SendOutcome SendOutcome::refused(std::string reply) {
    // The constructor is private, so a refused outcome made outside the class has to pass through
    // this cut.
    return {Kind::refused, platform::text::prefixCodePoints(reply, maxRefusalCharacters)};
}

// An empty code still comes back as a value, so nullopt means that the report was not sent.
std::optional<std::string> SendOutcome::code() const {
    return kind_ == Kind::sent ? std::optional(text_) : std::nullopt;
}

std::optional<std::string> SendOutcome::refusal() const {
    return kind_ == Kind::refused ? std::optional(text_) : std::nullopt;
}

std::string operatingSystem() {
    std::string name;
    // The first file that can be read decides, even when it has no PRETTY_NAME; the second is
    // tried only when the first cannot be read.
    for (const char *file : {"/etc/os-release", "/usr/lib/os-release"})
        if (auto text = platform::FileIO::read(file, 64 * 1024)) {
            name = osReleaseValue(*text, "PRETTY_NAME").value_or("");
            break;
        }
    if (name.empty())
        name = "Linux";
    // When uname fails the name stands alone. A PRETTY_NAME of "Example 12" with release 6.1.0
    // gives "Example 12; Linux 6.1.0", and without a name the result is "Linux; Linux 6.1.0".
    struct utsname u {};
    if (uname(&u) == 0)
        name += std::string("; Linux ") + u.release;
    return name;
}

json bundle(const std::optional<std::string> &screenshotError, platform::WallTime now) {
    json b = json::object();
    b["app_version"] = versionAndBuild();
    b["ts"] = platform::isoStampUTC(now);
    if (screenshotError)
        b["screenshot_upload"] = "failed: " + *screenshotError;
    b["os"] = operatingSystem();
    b["thermal"] = 0;         // no thermal state is reported here
    b["channel"] = "unknown"; // no store receipt on this computer
    if (auto attachment = diagnosticsAttachment.get())
        if (auto text = attachment())
            b["diagnostics"] = *text;
    // Extras are merged one by one, so a clashing or unserialisable member is left out without
    // losing the others: {"os":"x","n":1} adds only "n", because "os" is already set.
    if (auto extras = bundleExtras.get()) {
        json more = extras();
        if (more.is_object())
            for (auto it = more.begin(); it != more.end(); ++it)
                if (!b.contains(it.key()) && platform::text::isValidUtf8(it.key()) &&
                    extraSerialisable(*it))
                    b[it.key()] = *it;
    }
    // An extra may have brought its own diag_code. The composer's code then stays out along with
    // "user-report", so that reason is not attached to a code from elsewhere.
    if (b.contains("diag_code"))
        return b;
    if (auto code = composerDiagCode.get(); code && !code->empty()) {
        b["diag_code"] = *code;
        b["diag_reason"] = "user-report";
    }
    return b;
}

json reportPayload(FeedbackIntent intent, const std::string &message, const std::string &contact,
                   const std::string &screenshotURL,
                   const std::optional<std::string> &screenshotError) {
    // The report id is drawn on each call. The outbox keeps the very bytes that are posted, so the
    // kept copy has the same id as the post, while another call of sendOutcome gets a new one.
    return json{
        {"app_key", appKey.get()},
        {"version", version()},
        {"platform", "linux"},
        {"product", productName()},
        {"intent", std::string(rawValue(intent))},
        {"message", message},
        {"contact", contact},
        {"screenshot_url", screenshotURL},
        {"bundle", bundle(screenshotError, platform::Dispatch::clock().wallNow())},
        {"client_report_id", platform::crypto::randomUUID()},
    };
}

void postOutcome(std::string bytes, std::optional<std::string> token, OutcomeReply done) {
    platform::http::Request request;
    request.method = "POST";
    request.url = endpoint(kReportPath);
    request.timeout = kReportPostTimeout;
    request.followRedirects = false;
    request.maxResponseBytes = kMaxReportAnswerBytes;
    request.headers = {platform::http::jsonContentType(), {"x-fb-key", ingestKey.get()}};
    // No token and an empty token are treated alike: the report goes out without the Authorization
    // header, so an account is not required.
    if (token && !token->empty())
        request.headers.emplace_back("Authorization", "Bearer " + *token);
    request.body = std::move(bytes);
    Feedback::send(std::move(request), [done = std::move(done)](platform::http::Response r) {
        // Only the status or the transport's reason: never a header or the body.
        log(r.ok ? "feedback: report answered HTTP " + std::to_string(r.status)
                 : "feedback: report not delivered (" + r.error + ")");
        done(reportOutcomeOf(r));
    });
}

// Refused and failed both reach the callback as nullopt; a caller that needs the refusal's words
// has to use postOutcome.
void post(std::string bytes, std::optional<std::string> token, CodeReply done) {
    postOutcome(std::move(bytes), std::move(token),
                [done = std::move(done)](SendOutcome outcome) { done(outcome.code()); });
}

bool canSend() { return !appKey.get().empty() && !ingestKey.get().empty(); }

void sendOutcome(FeedbackIntent intent, std::string message, std::string contact,
                 std::string screenshotURL, std::optional<std::string> screenshotError,
                 OutcomeReply done, std::shared_ptr<FeedbackOutbox::Copy> copy) {
    std::string bytes;
    try {
        // Both the building and the dump sit inside the try. It comes before the save, so a report
        // that cannot be serialised leaves no outbox file and `copy` keeps what it held.
        bytes = reportPayload(intent, message, contact, screenshotURL, screenshotError).dump();
    } catch (const json::exception &) {
        // Text that is not UTF-8 cannot go into a JSON report.
        return done(SendOutcome::failed());
    }
    // Saved before the token is fetched or anything is posted, so the words are already on disk if
    // the process ends while waiting for an answer.
    std::optional<std::filesystem::path> file = FeedbackOutbox::save(bytes);
    // Done whether or not the save worked; `file` is empty when the outbox could not keep the
    // report.
    if (copy)
        copy->replaceWith(file);
    if (!canSend()) {
        // No host to post to in this copy: the words wait in the outbox for
        // one that has a feedback service.
        log(file ? "feedback: no feedback service set up; the report waits in the outbox"
                 : "feedback: no feedback service set up, and the outbox could not keep the report");
        return done(SendOutcome::failed());
    }
    // The lambda is mutable so that the bytes can be moved on to the post. It holds `file` and
    // `copy` by value because sendOutcome may have returned long before the token arrives.
    currentAccountToken([bytes = std::move(bytes), file, copy,
                         done = std::move(done)](std::optional<std::string> token) mutable {
        postOutcome(std::move(bytes), std::move(token),
                    [file, copy, done = std::move(done)](SendOutcome outcome) {
                        if (outcome.kind() == SendOutcome::Kind::sent) {
                            FeedbackOutbox::remove(file);
                            // The file has just been removed, so `copy` must stop naming it.
                            if (copy)
                                copy->replaceWith(std::nullopt);
                            if (auto submitted = reportSubmitted.get())
                                submitted(platform::Dispatch::clock().wallNow());
                            // The host answers: reports kept from earlier tries go too.
                            flushWaitingReports();
                        }
                        // Called last, so the outbox and `copy` are already settled when the
                        // caller hears the outcome and perhaps starts another try.
                        done(std::move(outcome));
                    });
    });
}

void send(FeedbackIntent intent, std::string message, std::string contact,
          std::string screenshotURL, std::optional<std::string> screenshotError, CodeReply done) {
    sendOutcome(intent, std::move(message), std::move(contact), std::move(screenshotURL),
                std::move(screenshotError),
                [done = std::move(done)](SendOutcome outcome) { done(outcome.code()); });
}

void deliverOutcome(FeedbackIntent intent, std::string message, std::string contact,
                    std::optional<std::string> screenshot, DeliveryReply done,
                    std::shared_ptr<FeedbackOutbox::Copy> copy) {
    // The shared last step with or without a screenshot. It moves its captures out, so it can be
    // called only once.
    auto sendWith = [intent, message = std::move(message), contact = std::move(contact),
                     done = std::move(done), copy](std::string address,
                                             std::optional<std::string> error) mutable {
        // Noted before `error` is moved into the call below.
        bool screenshotFailed = error.has_value();
        sendOutcome(intent, std::move(message), std::move(contact), std::move(address),
                    std::move(error),
                    [screenshotFailed, done = std::move(done)](SendOutcome outcome) {
                        std::optional<std::string> note;
                        // The note says that the words were sent, so it must not go with a refused
                        // or failed report.
                        if (screenshotFailed && outcome.kind() == SendOutcome::Kind::sent)
                            note = screenshotNotAttachedNote;
                        done(std::move(outcome), std::move(note));
                    },
                    copy);
    };
    // An empty address without an error means that there was no screenshot: screenshot_url is
    // empty and the bundle has no screenshot_upload.
    if (!screenshot)
        return sendWith({}, std::nullopt);
    // A failed upload does not hold back the report. It goes out with an empty screenshot_url, and
    // a summary of "timeout" would appear in the bundle as "failed: timeout".
    uploadScreenshotResult(std::move(*screenshot), "image/jpeg",
                           [sendWith = std::move(sendWith)](ScreenshotUploadResult result) mutable {
                               if (auto *address = std::get_if<std::string>(&result))
                                   sendWith(std::move(*address), std::nullopt);
                               else
                                   sendWith({}, std::get<ScreenshotUploadError>(result).summary());
                           });
}

void deliver(FeedbackIntent intent, std::string message, std::string contact,
             std::optional<std::string> screenshot,
             std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
    deliverOutcome(intent, std::move(message), std::move(contact), std::move(screenshot),
                   [done = std::move(done)](SendOutcome outcome, std::optional<std::string> note) {
                       // Refused and failed look the same to this callback: no code and no note.
                       if (outcome.kind() != SendOutcome::Kind::sent)
                           return done(std::nullopt, std::nullopt);
                       done(outcome.code(), std::move(note));
                   });
}

} // namespace Feedback
