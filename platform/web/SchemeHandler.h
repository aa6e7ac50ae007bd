#pragma once
// Custom URL schemes served by the native side ("xqengine", "xqpdf",
// "xqpage"). A web view's configuration names each scheme with the handler
// that answers it; every web view gets its own handler objects.
//
// A request reaches start() on the main thread. The handler answers through
// the task, at once or later from any thread: exactly one of respond() or
// fail(), after which the task ignores further answers. When the page gives
// up on the request (navigation away, the view closed) stop() is called on
// the main thread and the task's answers are dropped from then on; a handler
// that renders in the background may check isStopped() to skip the work.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
    std::string url;    // the full address as the page asked for it
    std::string method; // "GET" unless the page said otherwise
    HeaderList headers;
    // The address of the main document of the view that asked (empty when
    // the view has none yet).
    std::string viewUrl;
};

struct SchemeResponse {
    int status = 200;
    std::string contentType; // also sent as "Content-Type" when not empty
    HeaderList headers;      // sent as given; "Content-Type" here wins
    std::string body;        // bytes
};

// A failure is an error domain and code (e.g. "xqpage", 2); the page sees a
// network error.
struct SchemeError {
    std::string domain;
    int code = 0;
    std::string message;
};

class SchemeTask {
public:
    virtual ~SchemeTask() = default;
    virtual const SchemeRequest& request() const = 0;
    // Thread-safe. Answers after stop() or after a first answer are dropped.
    virtual void respond(SchemeResponse response) = 0;
    virtual void fail(SchemeError error) = 0;
    virtual bool isStopped() const = 0;
    // A number unique within the process, for logs and stopped-sets.
    virtual std::uint64_t id() const = 0;
};

class SchemeHandler {
public:
    virtual ~SchemeHandler() = default;
    // Main thread. The handler may keep the task to answer later.
    virtual void start(std::shared_ptr<SchemeTask> task) = 0;
    // Main thread. The task is already marked stopped when this runs.
    virtual void stop(const std::shared_ptr<SchemeTask>& task) { (void)task; }
};

// A plain task for code that answers requests outside a web view (self-tests,
// unit tests): it keeps the first answer. Thread-safe.
class RecordingSchemeTask final : public SchemeTask {
public:
    explicit RecordingSchemeTask(SchemeRequest request);
    const SchemeRequest& request() const override { return request_; }
    void respond(SchemeResponse response) override;
    void fail(SchemeError error) override;
    bool isStopped() const override { return stopped_.load(); }
    std::uint64_t id() const override { return id_; }
    void markStopped() { stopped_.store(true); }

    // What the handler answered so far: none, a response or an error.
    bool answered() const;
    bool failed() const;
    SchemeResponse response() const;
    SchemeError error() const;
    // The value of a response header (the first of that name, compared
    // without regard to case), or "" when absent.
    std::string header(const std::string& name) const;
    // Blocks up to `timeoutMs` for an answer; true when one came.
    bool waitForAnswer(int timeoutMs) const;

private:
    struct State;
    void answer(const std::function<void(State&)>& set);
    SchemeRequest request_;
    std::uint64_t id_;
    std::atomic<bool> stopped_{false};
    std::shared_ptr<State> state_;
};

// A new process-wide task number.
std::uint64_t nextSchemeTaskId();

} // namespace platform
