/*
 * Hands out task numbers and implements the task that records its answer for code outside a web
 * view. A response and an error take the same path, which stores whichever comes first and wakes
 * the waiting threads. The readers take the same lock and return copies, so they can be called
 * while another thread answers.
 */
#include "platform/web/SchemeHandler.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <strings.h>

namespace platform {

std::uint64_t nextSchemeTaskId() {
    // The counter starts at 1 and is atomic, so threads asking at once get different numbers.
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

struct RecordingSchemeTask::State {
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    std::optional<SchemeResponse> response;
    std::optional<SchemeError> error;
};

RecordingSchemeTask::RecordingSchemeTask(SchemeRequest request)
    : request_(std::move(request)), id_(nextSchemeTaskId()), state_(std::make_shared<State>()) {}

void RecordingSchemeTask::respond(SchemeResponse response) {
    answer([&](State& s) { s.response = std::move(response); });
}

void RecordingSchemeTask::fail(SchemeError error) {
    answer([&](State& s) { s.error = std::move(error); });
}

void RecordingSchemeTask::answer(const std::function<void(State&)>& set) {
    if (isStopped()) return;
    std::lock_guard lock(state_->mutex);
    // The first answer wins. Since the check and the store share one lock, two threads cannot both
    // get through.
    if (state_->response || state_->error) return;
    set(*state_);
    state_->cv.notify_all();
}

bool RecordingSchemeTask::answered() const {
    std::lock_guard lock(state_->mutex);
    return state_->response || state_->error;
}

bool RecordingSchemeTask::failed() const {
    std::lock_guard lock(state_->mutex);
    return state_->error.has_value();
}

SchemeResponse RecordingSchemeTask::response() const {
    std::lock_guard lock(state_->mutex);
    // Status 0 stands for no response yet, or for a failure.
    return state_->response.value_or(SchemeResponse{0, {}, {}, {}});
}

SchemeError RecordingSchemeTask::error() const {
    std::lock_guard lock(state_->mutex);
    return state_->error.value_or(SchemeError{});
}

std::string RecordingSchemeTask::header(const std::string& name) const {
    std::lock_guard lock(state_->mutex);
    if (!state_->response) return {};
    // The listed headers come first, so an explicit "Content-Type" wins over the contentType
    // field.
    for (const auto& [key, value] : state_->response->headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    if (strcasecmp(name.c_str(), "Content-Type") == 0) return state_->response->contentType;
    return {};
}

bool RecordingSchemeTask::waitForAnswer(int timeoutMs) const {
    std::unique_lock lock(state_->mutex);
    // The condition is checked before sleeping and after each wake-up, so an earlier answer
    // returns at once and a spurious wake-up does not count as one.
    return state_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return state_->response || state_->error; });
}

} // namespace platform
