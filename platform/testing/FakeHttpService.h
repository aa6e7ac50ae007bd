#pragma once
// A fake online service for tests, served over real HTTP/1.1 on 127.0.0.1 at a
// port the system chooses. Handlers are routed by method and path; every
// request is recorded before it is answered. Any answer can be held back for
// a while, cut off (the connection closes before the body is complete) or
// replaced for the next requests to a path, so clients meet slow, broken and
// wrong answers over a real socket.
//
//   qmtest::FakeHttpService service;
//   service.route("POST", "/v1/thing", [](const qmtest::FakeRequest& r) {
//       return qmtest::FakeReply::json(200, R"({"ok":true})");
//   });
//   client.send(service.url("/v1/thing"));
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qmtest {

struct FakeRequest {
    std::string method;
    std::string path;
    // Decoded query items; for a name given twice, the first.
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string header(const std::string &name) const;
    std::optional<std::string> queryItem(const std::string &name) const;
};

struct FakeReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string contentType = "application/json";
    // Held back this long before the answer goes out.
    std::chrono::milliseconds delay{0};
    // The status line and headers go out, then the connection closes before
    // any of the body does.
    bool cutOff = false;

    static FakeReply json(int status, std::string body);
    static FakeReply text(int status, std::string body);
    // A redirect to `location`.
    static FakeReply redirect(std::string location, int status = 302);
};

class FakeHttpService {
public:
    using Handler = std::function<FakeReply(const FakeRequest &)>;

    // Binds 127.0.0.1 on a free port and starts serving at once.
    FakeHttpService();
    ~FakeHttpService();
    FakeHttpService(const FakeHttpService &) = delete;
    FakeHttpService &operator=(const FakeHttpService &) = delete;

    int port() const;
    // "http://127.0.0.1:<port>".
    std::string origin() const;
    std::string url(const std::string &path) const { return origin() + path; }

    // Answers `method` requests to `path` (exact, without the query). A path
    // with no route answers 404.
    void route(const std::string &method, const std::string &path, Handler handler);

    // The next request to `path` gets `reply` instead of its handler's answer
    // (still recorded). Several queue up, used in order.
    void answerNextWith(const std::string &path, FakeReply reply);
    // Every answer from now on is held back by `delay` (on top of its own).
    void setDelay(std::chrono::milliseconds delay);
    // Called on the serving thread as each request arrives, before it is answered.
    void onArrival(std::function<void(const FakeRequest &)> observer);

    std::vector<FakeRequest> requests() const;
    // Requests to `path` so far.
    std::vector<FakeRequest> requestsTo(const std::string &path) const;
    // Waits until at least n requests have arrived; false on time-out.
    bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;

    // Stops serving; answers being held back are let go at once. The
    // destructor calls it.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qmtest
