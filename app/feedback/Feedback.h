#pragma once
// The facade through which the application records failures, tries and
// successes in the failure records. The kit's settings, hooks and services
// (the master switch, the account token, the session, ...) come with it from
// app/support/FeedbackSettings.h; they are set once at launch by the
// application's feedback set-up. Every member is callable from any thread.
#include "app/support/DrovixFeature.h"
#include "app/support/FailureRecords.h"
#include "app/support/FeedbackSettings.h"

#include <optional>
#include <string>
#include <string_view>

namespace Feedback {

// What went wrong, for failed(). The reason wins over the error when both are given.
struct FailureDetails {
    std::optional<std::string> reason;
    std::optional<FailureRecords::ErrorInfo> error;
    std::string event = "action_failed";
    std::optional<std::string> account;
    long long count = 1;
};

// Starts the records: stamps opened once and asks for an upload 5 s later.
void startRecords();
// Records one failure of a feature. Returns at once; the store is written on
// the records queue.
void failed(std::string_view feature, const FailureDetails &details = {});
// Stamps first_action / first_success once (not gated by tracksSuccess).
void tried(std::string_view feature);
void succeeded(std::string_view feature);

template <RawValueFeature F> void failed(F feature, const FailureDetails &details = {}) {
    failed(std::string_view(rawValue(feature)), details);
}
template <RawValueFeature F> void tried(F feature) {
    tried(std::string_view(rawValue(feature)));
}
template <RawValueFeature F> void succeeded(F feature) {
    succeeded(std::string_view(rawValue(feature)));
}

} // namespace Feedback
