#pragma once
// A small HTTP/1.1 server on a loopback address for tests: it records every request and
// answers from a script of responses (in order), then from a handler, else 404.
// One connection per request (Connection: close).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qmtest {

struct RecordedRequest {
    std::string method;
    std::string target; // path and query as sent
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string header(const std::string& name) const;
};

struct ScriptedResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Waits this long before answering (for time-out tests).
    std::chrono::milliseconds delay{0};
    // Closes the connection without answering.
    bool dropConnection = false;
};

class LoopbackHttpServer {
public:
    // Starts listening on `address` (an IPv4 address of 127.0.0.0/8) at a
    // port the system chooses.
    explicit LoopbackHttpServer(const std::string& address = "127.0.0.1");
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    // "http://<address>:<port>" followed by path.
    std::string url(const std::string& path = "/") const;

    void enqueue(ScriptedResponse response);
    void setHandler(std::function<ScriptedResponse(const RecordedRequest&)> handler);

    std::vector<RecordedRequest> requests() const;
    size_t requestCount() const;
    // Waits until at least n requests have arrived; false on time-out.
    bool waitForRequests(size_t n, std::chrono::milliseconds timeout);

    // Stops listening and waits for open connections to finish.
    void stop();

private:
    void acceptLoop();
    void serve(int fd);
    ScriptedResponse answerFor(const RecordedRequest& request);

    std::string address_;
    int listenFd_ = -1;
    int port_ = 0;
    bool stopping_ = false;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<RecordedRequest> requests_;
    std::vector<ScriptedResponse> script_;
    size_t scriptNext_ = 0;
    std::function<ScriptedResponse(const RecordedRequest&)> handler_;
    std::thread acceptThread_;
    std::vector<std::thread> connections_;
};

} // namespace qmtest
