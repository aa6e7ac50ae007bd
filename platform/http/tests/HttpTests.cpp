/*
 * Exercises the HTTP client against real loopback servers that answer from a queue of scripted
 * responses or from a handler. Most tests call perform on the test thread, then compare the
 * response with the script and with what the server recorded. Failures are provoked with a closed
 * port, delayed answers, an oversized body and unsupported schemes. The send test needs a
 * dispatcher installed first, and the proxy test changes the process environment for its duration.
 */
#include "platform/http/Http.h"
#include "platform/Semaphore.h"
#include "platform/ThreadDispatcher.h"
#include "platform/testing/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace platform;
using qmtest::LoopbackHttpServer;
using qmtest::ScriptedResponse;

TEST(Http, PostsHeadersAndBodyAndReadsTheAnswer) {
    LoopbackHttpServer server;
    server.enqueue({201, {{"X-Reply", "yes"}, {"Content-Type", "application/json"}}, R"({"ok":true})"});
    http::Request req;
    req.method = "POST";
    req.url = server.url("/api/app/struggle?x=1");
    req.headers = {http::jsonContentType(), {"Authorization", "Bearer abc"}};
    req.body = R"({"records":[]})";
    auto r = http::perform(req);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 201);
    EXPECT_TRUE(r.isSuccess());
    // Found in lower case although the server sent "X-Reply", since response header names are
    // stored that way.
    EXPECT_EQ(r.header("x-reply"), "yes");
    EXPECT_EQ(r.body, R"({"ok":true})");

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/app/struggle");
    // The server splits the target at the question mark, so path and query are checked apart.
    EXPECT_EQ(seen[0].query, "x=1");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer abc");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].body, R"({"records":[]})");
}

TEST(Http, StatusesAreAnswersNotTransportErrors) {
    LoopbackHttpServer server;
    // Answers are queued in the order the next loop asks for them, so each request meets its own
    // status.
    for (int status : {400, 401, 413, 500}) server.enqueue({status, {}, "no"});
    for (int status : {400, 401, 413, 500}) {
        auto r = http::perform({.url = server.url("/x")});
        EXPECT_TRUE(r.ok);
        EXPECT_FALSE(r.isSuccess());
        EXPECT_EQ(r.status, status);
    }
}

TEST(Http, TransportFailuresAreReportedWithAReason) {
    int closedPort;
    {
        LoopbackHttpServer gone;
        // The server is destroyed at the end of this block, leaving a port number on which nothing
        // listens, so connecting is refused.
        closedPort = gone.port();
    }
    auto refused = http::perform({.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/"});
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.error.empty());

    LoopbackHttpServer slow;
    slow.enqueue({.status = 200, .body = "late", .delay = std::chrono::milliseconds(1500)});
    // The answer is held for 1500 ms against a limit of 200 ms, so the whole-exchange timeout
    // fires first.
    auto late = http::perform({.url = slow.url("/"), .timeout = std::chrono::milliseconds(200)});
    EXPECT_FALSE(late.ok);
    EXPECT_TRUE(late.timedOut);
    // Nothing arriving for the idle span ends it long before the whole limit.
    slow.enqueue({.status = 200, .body = "late", .delay = std::chrono::milliseconds(3500)});
    // The answer takes 3.5 seconds, well inside the 60 second limit, so only the one second idle
    // limit can end this request.
    auto stalled = http::perform(
        {.url = slow.url("/"), .timeout = std::chrono::seconds(60), .idleTimeout = std::chrono::seconds(1)});
    EXPECT_FALSE(stalled.ok);
    EXPECT_TRUE(stalled.timedOut) << stalled.error;

    LoopbackHttpServer big;
    big.enqueue({200, {}, std::string(4096, 'x')});
    auto capped = http::perform({.url = big.url("/"), .maxResponseBytes = 1024});
    // A body of 4096 bytes against a cap of 1024 fails the request outright; it is not passed off
    // as a shortened success.
    EXPECT_FALSE(capped.ok);
    EXPECT_EQ(capped.error, "the answer was larger than allowed");

    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "no-scheme"}) {
        auto r = http::perform({.url = url});
        EXPECT_FALSE(r.ok) << url;
        // The same message for all three: an address without a scheme is refused just like one
        // with a foreign scheme.
        EXPECT_EQ(r.error, "only http and https addresses are allowed");
    }
}

TEST(Http, SendAnswersOnTheGivenQueue) {
    auto d = std::make_shared<ThreadDispatcher>();
    // Has to come before Dispatch::serial and http::send, which both depend on the installed
    // dispatcher.
    Dispatch::install(d);
    LoopbackHttpServer server;
    server.setHandler([](const qmtest::RecordedRequest& r) { return ScriptedResponse{200, {}, "echo " + r.path}; });
    auto queue = Dispatch::serial("test.answers");
    Semaphore done(0);
    http::Response got;
    bool onQueue = false;
    http::send({.url = server.url("/ping")}, queue, [&](http::Response r) {
        got = std::move(r);
        onQueue = queue->isCurrent();
        // Signalled last, so got and onQueue are fully written before the waiting test thread
        // reads them.
        done.signal();
    });
    ASSERT_TRUE(done.wait(std::chrono::seconds(20)));
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(got.body, "echo /ping");
}

TEST(Http, LoopbackRecognition) {
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8080/v1", true},   {"https://localhost/x", true},
        {"http://[::1]:9/", true},            {"http://127.1.2.3/", true},
        {"http://LOCALHOST:1", true},         {"http://128.0.0.1/", false},
        {"http://127.0.0.1.evil.com/", false}, {"http://user@127.0.0.1/", false},
        {"http://10.0.0.1/", false},          {"file:///tmp/x", false},
        {"http://localhost.example/", false}, {"http://127.0.0.256/", false},
    };
    for (auto [url, expected] : cases) EXPECT_EQ(http::isLoopbackUrl(url), expected) << url;
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied before the variable changes, because setenv or unsetenv may invalidate the
        // pointer getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        // A null value means the variable is to be absent during the scope, which differs from
        // being set to an empty string.
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    // Empty when the variable did not exist before; the destructor then unsets it again.
    std::optional<std::string> old_;
};

TEST(Http, LoopbackRequestsNeverGoThroughAProxy) {
    int deadPort;
    {
        LoopbackHttpServer gone;
        // With this server gone, a request sent through the proxy address would fail, so a success
        // proves the connection was direct.
        deadPort = gone.port();
    }
    const std::string proxy = "http://127.0.0.1:" + std::to_string(deadPort);
    ScopedEnv http("http_proxy", proxy.c_str());
    ScopedEnv https("HTTPS_PROXY", proxy.c_str());
    ScopedEnv all("ALL_PROXY", proxy.c_str());
    // Both spellings are cleared so that an exemption already in the environment cannot make the
    // test pass; the client itself has to bypass the proxy.
    ScopedEnv none("no_proxy", nullptr);
    ScopedEnv noneUpper("NO_PROXY", nullptr);

    for (const char* address : {"127.0.0.1", "127.0.0.2", "127.45.6.7"}) {
        LoopbackHttpServer server(address);
        ASSERT_GT(server.port(), 0) << address;
        server.enqueue({200, {}, "direct"});
        auto r = http::perform({.url = server.url("/x"), .timeout = std::chrono::seconds(10)});
        EXPECT_TRUE(r.ok) << address << ": " << r.error;
        EXPECT_EQ(r.body, "direct") << address;
        EXPECT_EQ(server.requestCount(), 1u) << address;
    }
}
