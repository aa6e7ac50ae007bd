// The diagnostics bundle that goes with the first failure batch of a run.
#include "app/support/FailureRecords.h"
#include "app/support/FailureRecordsShared.h"
#include "app/support/FeedbackSettings.h"

#include <memory>

using json = nlohmann::json;

namespace FailureRecords {

// Gives true to the first caller and false to every later one. The test and the set happen under
// one lock, so two threads cannot both find done_ unset.
bool Once::claim() {
    std::lock_guard lock(lock_);
    if (done_)
        return false;
    done_ = true;
    return true;
}

// Puts the bundle's own fields on top of the body shared with the batch. The journey is an empty
// array here; the steps travel in the batch that follows.
json bundleBody(const std::string& reason, const std::vector<Entry>& events) {
    json body = detail::reportBody("notedock.failure-bundle.v1", events, detail::currentCounts());
    body["app"] = Feedback::appKey.get();
    body["reason"] = reason;
    body["journey"] = json::array();
    return body;
}

void diagnosticsBundle(const std::string& reason, const std::vector<Entry>& events,
                       std::function<void(std::optional<std::string>)> done) {
    // Two callbacks may hold the completion, the hook's answer and the timer, so it is shared and
    // not moved into one of them.
    auto reply = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));

    if (auto hook = Feedback::diagnosticsUploader.get()) {
        // The hook's answer and the 20 s limit race; the first one wins.
        auto once = std::make_shared<Once>();
        // The hook gets the reason but not the events, and its code is passed on as it comes, even
        // when empty.
        hook(reason, [once, reply](std::optional<std::string> code) {
            if (once->claim())
                (*reply)(std::move(code));
        });
        // The timer is not cancelled when the hook answers first; it then fires, fails to claim
        // and does nothing.
        platform::Dispatch::asyncAfter(platform::Dispatch::global(platform::QoS::Default),
                                       platform::seconds(20), [once, reply] {
                                           if (once->claim())
                                               (*reply)(std::nullopt);
                                       });
        return;
    }

    std::string body = detail::compactText(bundleBody(reason, events));
    platform::http::Request request;
    request.method = "POST";
    request.url = diagnosticsEndpoint();
    request.timeout = platform::seconds(20);
    request.headers = {platform::http::jsonContentType(),
                       {"X-App", Feedback::appKey.get()},
                       {"X-App-Version", Feedback::version() + " (" + Feedback::build() + ")"},
                       {"X-Platform", Device::platform()},
                       {"X-Diag-Reason", "failure"}};
    request.body = std::move(body);
    Feedback::send(std::move(request), [reply](platform::http::Response response) {
        // A failed request, unreadable JSON or an unfit code leaves this empty, and the reply
        // still runs, so the waiting upload can go on.
        std::optional<std::string> code;
        if (response.isSuccess()) {
            // With exceptions switched off, malformed text gives a discarded value, which
            // is_object() turns down.
            json answer = json::parse(response.body, nullptr, false);
            if (answer.is_object()) {
                auto it = answer.find("code");
                if (it != answer.end() && it->is_string() && !it->get<std::string>().empty())
                    code = it->get<std::string>();
            }
        }
        (*reply)(std::move(code));
    });
}

} // namespace FailureRecords
