// The loopback fake-service kit seen from the HTTP client: routing, the
// record of requests, and the slow, cut-off and replaced answers it can give.
#include "platform/http/Http.h"

#include "platform/testing/FakeHttpService.h"

#include <gtest/gtest.h>

namespace {

platform::http::Response call(const std::string &method, const std::string &url,
                              std::string body = {}) {
    platform::http::Request request;
    request.method = method;
    request.url = url;
    request.body = std::move(body);
    request.headers.push_back(platform::http::jsonContentType());
    request.timeout = std::chrono::seconds(10);
    return platform::http::perform(request);
}

} // namespace

TEST(FakeHttpService, RoutesByMethodAndPathAndRecordsWhatArrived) {
    qmtest::FakeHttpService service;
    EXPECT_EQ(service.origin(), "http://127.0.0.1:" + std::to_string(service.port()));
    service.route("POST", "/v1/echo", [](const qmtest::FakeRequest &r) {
        return qmtest::FakeReply::json(201, r.body + r.queryItem("q").value_or("-"));
    });
    auto posted = call("POST", service.url("/v1/echo?q=a%26b"), "{}");
    EXPECT_EQ(posted.status, 201);
    EXPECT_EQ(posted.body, "{}a&b");
    EXPECT_EQ(posted.header("content-type"), "application/json");
    EXPECT_EQ(call("GET", service.url("/v1/echo")).status, 404);
    EXPECT_EQ(call("POST", service.url("/v1/other")).status, 404);

    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/v1/echo");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].body, "{}");
    EXPECT_EQ(service.requestsTo("/v1/echo").size(), 2u);
    EXPECT_TRUE(service.waitForRequests(3, std::chrono::milliseconds(0)));
    EXPECT_FALSE(service.waitForRequests(4, std::chrono::milliseconds(10)));
}

TEST(FakeHttpService, ReplacedSlowAndCutOffAnswers) {
    qmtest::FakeHttpService service;
    service.route("GET", "/x",
                  [](const qmtest::FakeRequest &) { return qmtest::FakeReply::text(200, "fine"); });

    service.answerNextWith("/x", qmtest::FakeReply::text(500, "broken"));
    auto replaced = call("GET", service.url("/x"));
    EXPECT_EQ(replaced.status, 500);
    EXPECT_EQ(replaced.body, "broken");
    EXPECT_EQ(call("GET", service.url("/x")).body, "fine"); // used once

    auto cut = qmtest::FakeReply::text(200, "never whole");
    cut.cutOff = true;
    service.answerNextWith("/x", cut);
    auto broken = call("GET", service.url("/x"));
    EXPECT_FALSE(broken.ok);
    EXPECT_FALSE(broken.error.empty());

    // An answer held back past the client's patience never arrives.
    service.setDelay(std::chrono::milliseconds(2000));
    platform::http::Request impatient;
    impatient.url = service.url("/x");
    impatient.timeout = std::chrono::milliseconds(200);
    auto late = platform::http::perform(impatient);
    EXPECT_FALSE(late.ok);
    EXPECT_TRUE(late.timedOut);
    service.stop(); // lets the held answer go at once
}

TEST(FakeHttpService, AServiceStoppedAsSoonAsItStartsStops) {
    // Before the service waited for its accept loop, a stop that came first
    // was lost and the stop waited for ever; many rounds make that race likely.
    for (int round = 0; round < 200; ++round) {
        qmtest::FakeHttpService service;
        service.stop();
    }
    qmtest::FakeHttpService answered;
    answered.route("GET", "/ping",
                   [](const qmtest::FakeRequest &) { return qmtest::FakeReply::text(200, "pong"); });
    platform::http::Request ping;
    ping.url = answered.url("/ping");
    EXPECT_EQ(platform::http::perform(ping).body, "pong");
}
