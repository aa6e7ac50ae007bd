/*
 * Holds the process-wide settings and hooks that the failure records read, with the small calls
 * that use them. Each call copies its hook into a local before testing and running it, so
 * replacing the hook meanwhile does not disturb a call under way. A hook that is not set leads to
 * a plain result: no token, an error response or a dropped line. Version and build start from the
 * bundle and can be replaced by non-empty text.
 */
#include "app/support/FeedbackSettings.h"

#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/text/Utf8.h"

#include <memory>
#include <utility>

namespace Feedback {

SharedSetting<std::string> appKey;

namespace {

// A function-local static reads the bundle on first use, not during static initialization, and the
// language makes that first use thread-safe.
SharedSetting<std::string> &versionSetting() {
    static SharedSetting<std::string> v(platform::Bundle::shortVersion());
    return v;
}

SharedSetting<std::string> &buildSetting() {
    static SharedSetting<std::string> b(platform::Bundle::buildNumber());
    return b;
}

} // namespace

std::string version() {
    return versionSetting().get();
}

std::string build() {
    return buildSetting().get();
}

void setVersion(std::string version) {
    if (!version.empty())
        versionSetting() = std::move(version);
}

void setBuild(std::string build) {
    if (!build.empty())
        buildSetting() = std::move(build);
}

SharedSetting<Session> session{Session(
    [](platform::http::Request request, std::function<void(platform::http::Response)> done) {
        platform::http::send(std::move(request), platform::Dispatch::global(platform::QoS::Utility),
                             std::move(done));
    })};
SharedSetting<LogHandler> logHandler;
SharedSetting<std::function<void()>> accountTokenRefused;
SharedSetting<DiagnosticsUploader> diagnosticsUploader;
SharedSetting<AccountTokenProvider> accountToken;

void currentAccountToken(TokenReply reply) {
    AccountTokenProvider provider = accountToken.get();
    if (!provider) {
        reply(std::nullopt);
        return;
    }
    // A provider that answers twice must not start a second upload.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    provider([reply = std::move(reply), answered](std::optional<std::string> token) {
        // exchange returns the previous value, so the first answer alone gets past this line, even
        // with two threads answering.
        if (answered->exchange(true))
            return;
        if (!token)
            return reply(std::nullopt);
        // A token of " abc\n" is passed on as "abc"; one of white space alone counts as no token.
        std::string t = platform::text::trimAsciiWhitespace(*token);
        if (t.empty())
            return reply(std::nullopt);
        reply(std::move(t));
    });
}

void send(platform::http::Request request, std::function<void(platform::http::Response)> done) {
    if (Session s = session.get())
        return s(std::move(request), std::move(done));
    // With no session, done runs on the caller's thread before send returns.
    platform::http::Response none;
    none.error = "no session to send through";
    done(std::move(none));
}

void log(const std::string &line) {
    if (LogHandler handler = logHandler.get())
        handler(line);
}

std::atomic<bool> recordsEnabled{true};
std::atomic<bool> tracksSuccess{false};
SharedSetting<std::function<Counts()>> recordCounts;

} // namespace Feedback
