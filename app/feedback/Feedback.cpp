/*
 * Hands failures, first tries and first successes of a feature to FailureRecords, each stamped
 * with the platform clock's wall time.
 */
#include "app/feedback/Feedback.h"

#include "platform/Dispatch.h"

namespace Feedback {

void startRecords() {
    if (recordsEnabled)
        FailureRecords::start(platform::Dispatch::clock().wallNow());
}

void failed(std::string_view feature, const FailureDetails &details) {
    if (!recordsEnabled)
        return;
    // A given reason is sanitized before it becomes the code; without one the code comes from the
    // error, which may itself be absent, as with default details.
    std::string code = details.reason ? FailureRecords::sanitize(*details.reason)
                                      : FailureRecords::code(details.error);
    FailureRecords::record(details.event, std::string(feature), details.account, details.count,
                           code, platform::Dispatch::clock().wallNow());
}

void tried(std::string_view feature) {
    FailureRecords::step(JourneyStep::first_action, std::string(feature),
                         platform::Dispatch::clock().wallNow());
}

void succeeded(std::string_view feature) {
    FailureRecords::step(JourneyStep::first_success, std::string(feature),
                         platform::Dispatch::clock().wallNow());
}

} // namespace Feedback
