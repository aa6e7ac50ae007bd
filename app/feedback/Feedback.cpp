#include "app/feedback/Feedback.h"

#include "platform/Bundle.h"

#include <memory>

namespace Feedback {

SharedSetting<std::string> appKey;

const std::string& version() {
    static const std::string v = platform::Bundle::shortVersion();
    return v;
}

const std::string& build() {
    static const std::string b = platform::Bundle::buildNumber();
    return b;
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

namespace {
bool isTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
} // namespace

void currentAccountToken(TokenReply reply) {
    AccountTokenProvider provider = accountToken.get();
    if (!provider) {
        reply(std::nullopt);
        return;
    }
    // A provider that answers twice must not start a second upload.
    auto once = std::make_shared<FailureRecords::Once>();
    provider([reply = std::move(reply), once](std::optional<std::string> token) {
        if (!once->claim())
            return;
        if (!token)
            return reply(std::nullopt);
        std::string t = *token;
        size_t first = 0, last = t.size();
        while (first < last && isTrimmed(t[first]))
            ++first;
        while (last > first && isTrimmed(t[last - 1]))
            --last;
        if (first == last)
            return reply(std::nullopt);
        reply(t.substr(first, last - first));
    });
}

void send(platform::http::Request request, std::function<void(platform::http::Response)> done) {
    if (Session s = session.get())
        return s(std::move(request), std::move(done));
    platform::http::Response none;
    none.error = "no session to send through";
    done(std::move(none));
}

void log(const std::string& line) {
    if (LogHandler handler = logHandler.get())
        handler(line);
}

} // namespace Feedback
