/*
 * Runs an HTTP server on its own thread and answers from routes and queued replies that the test
 * may change while it runs. Each request is converted, recorded under the mutex, shown to the
 * observer, then answered by a queued reply, its route or a 404, in that order of preference. The
 * same mutex and condition variable serve tests waiting for arrivals and answers being held back.
 * Shutdown first releases held answers, then stops the server and joins its thread.
 */
#include "platform/testing/FakeHttpService.h"

#include "platform/testing/HttplibRunning.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qmtest {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::string FakeRequest::header(const std::string &name) const {
    // Names were stored in lower case on arrival, so lowering the argument makes the lookup
    // case-insensitive. A missing header and an empty one both give an empty string.
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

std::optional<std::string> FakeRequest::queryItem(const std::string &name) const {
    auto it = query.find(name);
    if (it == query.end())
        return std::nullopt;
    return it->second;
}

FakeReply FakeReply::json(int status, std::string body) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

FakeReply FakeReply::text(int status, std::string body) {
    FakeReply reply = json(status, std::move(body));
    reply.contentType = "text/plain";
    return reply;
}

FakeReply FakeReply::redirect(std::string location, int status) {
    FakeReply reply;
    reply.status = status;
    reply.contentType = "text/plain";
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

// State shared by the serving side and the test. The mutex guards the fields declared after it;
// the port is set before the serving thread starts and only read afterwards.
struct FakeHttpService::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    std::map<std::string, std::deque<FakeReply>> overrides;
    std::chrono::milliseconds delay{0};
    std::function<void(const FakeRequest &)> observer;
    std::vector<FakeRequest> recorded;

    void serve(const httplib::Request &in, httplib::Response &out);
    // Waits up to `d`; returns early when the service stops.
    void hold(std::chrono::milliseconds d) {
        // Waiting releases the mutex, so other requests can still be recorded meanwhile. Because
        // the predicate is checked first, a hold that begins after stopping was set returns at
        // once.
        std::unique_lock lock(mutex);
        changed.wait_for(lock, d, [&] { return stopping; });
    }
};

void FakeHttpService::Impl::serve(const httplib::Request &in, httplib::Response &out) {
    FakeRequest request;
    request.method = in.method;
    request.path = in.path;
    // emplace leaves an existing key alone, which is what keeps the first of repeated query items;
    // repeated headers are treated likewise.
    for (const auto &[name, value] : in.params)
        request.query.emplace(name, value);
    for (const auto &[name, value] : in.headers)
        request.headers.emplace(lower(name), value);
    request.body = in.body;

    Handler handler;
    std::optional<FakeReply> replacement;
    std::function<void(const FakeRequest &)> watch;
    std::chrono::milliseconds extraDelay{0};
    {
        // Everything needed from shared state is copied out in this one locked block. The observer
        // and the handler then run unlocked, so they may call route, requests or answerNextWith;
        // holding this non-recursive mutex across them would deadlock.
        std::lock_guard lock(mutex);
        recorded.push_back(request);
        auto route = routes.find({request.method, request.path});
        if (route != routes.end())
            handler = route->second;
        // A queued reply matches by path alone, whatever the method, and is used up even when a
        // route exists. The handler is then not called.
        auto queued = overrides.find(request.path);
        if (queued != overrides.end() && !queued->second.empty()) {
            replacement = std::move(queued->second.front());
            queued->second.pop_front();
        }
        watch = observer;
        extraDelay = delay;
    }
    // The request is already recorded here, so a woken waitForRequests sees it even while its
    // answer is still held back.
    changed.notify_all();
    if (watch)
        watch(request);

    FakeReply reply;
    if (replacement)
        reply = std::move(*replacement);
    else if (handler)
        reply = handler(request);
    else
        reply = FakeReply::text(404, "no route");

    // The two delays add up: a reply delay of 20 ms with a service delay of 30 ms holds for 50 ms.
    // With both at zero the wait is skipped.
    if (reply.delay + extraDelay > std::chrono::milliseconds(0))
        hold(reply.delay + extraDelay);

    out.status = reply.status;
    for (const auto &[name, value] : reply.headers)
        out.set_header(name, value);
    if (reply.cutOff) {
        // At least one byte is promised, so that even an empty body counts as incomplete when the
        // connection closes.
        size_t promised = std::max<size_t>(reply.body.size(), 1);
        // Returning false makes the server abandon the body without writing any of it.
        out.set_content_provider(promised, reply.contentType,
                                 [](size_t, size_t, httplib::DataSink &) { return false; });
        return;
    }
    out.set_content(reply.body, reply.contentType);
}

FakeHttpService::FakeHttpService() : impl_(std::make_unique<Impl>()) {
    // The handlers and the thread capture the Impl, not the service object. It lives on the heap
    // and is destroyed only after the destructor's stop has joined the thread.
    Impl *impl = impl_.get();
    auto handler = [impl](const httplib::Request &in, httplib::Response &out) {
        impl->serve(in, out);
    };
    impl->server.Get(".*", handler);
    impl->server.Post(".*", handler);
    impl->server.Put(".*", handler);
    impl->server.Patch(".*", handler);
    impl->server.Delete(".*", handler);
    impl->server.Options(".*", handler); // pages' CORS preflights
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    if (impl->port <= 0)
        throw std::runtime_error("FakeHttpService: could not bind 127.0.0.1");
    // The socket already listens, so a request sent before the thread runs waits in the backlog.
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    // A stop before the loop runs would be lost (the server only stops a
    // running loop) and the join would wait for ever: start counts once it runs.
    awaitServerRunning(impl->server);
}

FakeHttpService::~FakeHttpService() {
    stop();
}

void FakeHttpService::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        // The flag is set under the mutex so that a hold cannot miss it between checking its
        // predicate and going to sleep. It must come before the join, which would otherwise wait
        // out every held delay.
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    impl_->server.stop();
    // The check lets stop be called by the test and again by the destructor, since a joined thread
    // cannot be joined twice.
    if (impl_->thread.joinable())
        impl_->thread.join();
}

int FakeHttpService::port() const {
    return impl_->port;
}

std::string FakeHttpService::origin() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeHttpService::route(const std::string &method, const std::string &path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    // Routing the same method and path again replaces the earlier handler.
    impl_->routes[{method, path}] = std::move(handler);
}

void FakeHttpService::answerNextWith(const std::string &path, FakeReply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->overrides[path].push_back(std::move(reply));
}

void FakeHttpService::setDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mutex);
    impl_->delay = delay;
}

void FakeHttpService::onArrival(std::function<void(const FakeRequest &)> observer) {
    std::lock_guard lock(impl_->mutex);
    impl_->observer = std::move(observer);
}

std::vector<FakeRequest> FakeHttpService::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

std::vector<FakeRequest> FakeHttpService::requestsTo(const std::string &path) const {
    std::vector<FakeRequest> out;
    // requests returns a copy, so moving entries out of it leaves the record intact.
    for (auto &request : requests())
        if (request.path == path)
            out.push_back(std::move(request));
    return out;
}

bool FakeHttpService::waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // The count covers all requests since the service started, not just those after this call. If
    // enough have already arrived it returns without waiting.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= n; });
}

} // namespace qmtest
