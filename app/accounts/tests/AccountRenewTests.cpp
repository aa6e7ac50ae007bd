// Renewal of the account token against a loopback account service that
// speaks the renew contract over real HTTP, on the manual clock.
#include "AccountTestKit.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using accounttest::AccountTest;
using accounttest::tokenWith;
using namespace std::chrono_literals;

// One day in seconds, the unit tokenExpiringIn takes, so 9 * kDay is a token with nine days left.
constexpr double kDay = 86400;

// Renewals run against `service`, whose replies each test scripts, while `page` stands in for an
// open page and records what it is told. Outcomes are read from the secret store, the page and the
// reader log.
class RenewTest : public AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        platform::Defaults::standard().set(QmrAccount::kServiceOriginKey, service.url(""));
        // Gives QmrOnline the one fake page, so the size of its `evaluations` shows whether a
        // renewal was announced.
        QmrOnline::setPages(
            {[this] { return std::vector<std::shared_ptr<platform::WebView>>{page}; }, {}});
        // The log file may already hold lines from earlier tests. Remembering its length lets
        // newLog() return only what this test added.
        logStart = readerLog().size();
    }
    // Runs a renewal to its end; the completion's answer, nothing when it
    // never came.
    std::optional<bool> renew(bool force) {
        // Stays without a value if the completion never comes. Comparing it with false then fails,
        // so "not renewed" can't be confused with "no answer".
        std::optional<bool> answer;
        QmrAccount::renewIfDue(force, [&answer](bool renewed) { answer = renewed; });
        dispatcher->runUntilIdle();
        return answer;
    }
    static std::string readerLog() {
        return platform::FileIO::read(platform::Paths::logsDir() / "reader.log").value_or("");
    }
    // What the reader log gained since the test started.
    std::string newLog() const { return readerLog().substr(logStart); }

    qmtest::LoopbackHttpServer service;
    std::shared_ptr<qmtest::FakeWebView> page = std::make_shared<qmtest::FakeWebView>();
    size_t logStart = 0;
};

TEST_F(RenewTest, ARequestGoesOutOnlyWhenDueOrForced) {
    // An unforced renewal needs less than ten days left, so exactly ten isn't due. It also needs
    // more than an hour since the last try: 60 min is held back and 61 min is sent. Forcing skips
    // both conditions.
    struct Case {
        bool force;
        double daysLeft;
        std::optional<std::chrono::minutes> lastTryAgo; // none: never tried
        bool sent;
    } cases[] = {
        {true, 20, std::nullopt, true}, {true, 20, 59min, true},
        {true, 9, 59min, true},         {false, 20, std::nullopt, false},
        {false, 20, 61min, false},      {false, 10, std::nullopt, false}, // exactly the window
        {false, 9, std::nullopt, true}, {false, 9, 61min, true},
        {false, 9, 60min, false},       {false, 9, 59min, false},
    };
    // Failing each time keeps the service from replacing the token, so a case sends its request
    // with the token it stored.
    service.setHandler([](const qmtest::RecordedRequest &) {
        return qmtest::ScriptedResponse{500, {}, R"({"error":"busy"})"};
    });
    for (const auto &c : cases) {
        // The time of the last try outlasts a case. Without this reset, "never tried" would be
        // measured from the case before.
        QmrAccount::resetRenewAttemptForTests();
        if (c.lastTryAgo) {
            // Makes a real, failed try and then moves the clock on. For 59 min, the renewal under
            // test runs 59 min after that try.
            storeToken(tokenExpiringIn(9 * kDay));
            ASSERT_EQ(renew(true), false);
            dispatcher->advance(*c.lastTryAgo);
        }
        // Taken after the preparing try, so that request doesn't count towards the case.
        const size_t before = service.requestCount();
        // The expiry is set from the clock as it now stands. That keeps the ten-day case exactly
        // on the limit, although earlier cases have moved the clock.
        const std::string token = tokenExpiringIn(c.daysLeft * kDay);
        storeToken(token);
        EXPECT_EQ(renew(c.force), false);
        const std::string what =
            std::string(c.force ? "forced, " : "") + std::to_string(c.daysLeft) +
            " days, last try " +
            (c.lastTryAgo ? std::to_string(c.lastTryAgo->count()) + " min ago" : "never");
        ASSERT_EQ(service.requestCount(), before + (c.sent ? 1 : 0)) << what;
        if (c.sent) {
            auto request = service.requests().back();
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.target, "/native/renew");
            EXPECT_EQ(request.header("authorization"), "Bearer " + token);
            EXPECT_EQ(request.header("content-type"), "application/json");
            EXPECT_EQ(nlohmann::json::parse(request.body), (nlohmann::json{{"app", "quillmar"}}));
        }
        EXPECT_EQ(stored("token"), token) << what << ": a failed renewal keeps the token";
    }
}

TEST_F(RenewTest, NothingIsSentWithoutARenewableTokenOrAService) {
    // No token, a token without a payload, and a payload without an expiry. They are tried with
    // force, so not being due can't be what holds the request back.
    const std::string none[] = {"", "opaque-token-without-payload",
                                tokenWith(R"({"cid":"abcdEFGH"})")};
    for (const auto &token : none) {
        if (token.empty())
            secrets->remove(QmrAccount::kService, "token");
        else
            storeToken(token);
        EXPECT_EQ(renew(true), false) << token;
    }
    // Within 60 s of its expiry a token is not revived.
    storeToken(tokenExpiringIn(60));
    // Exactly 60 s left already counts as too late, and forcing doesn't change that.
    EXPECT_EQ(renew(true), false);
    // A token that could be renewed, so from here on only the service address stands in the way.
    storeToken(tokenExpiringIn(9 * kDay));
    for (const std::string origin : {"", "http://accounts.example.org"}) {
        platform::Defaults::standard().set(QmrAccount::kServiceOriginKey, origin);
        EXPECT_EQ(renew(true), false) << origin;
    }
    EXPECT_EQ(service.requestCount(), 0u);
    setenv("QMR_TEST", "1", 1);
    // The address works again, which leaves QMR_TEST as the only thing that can stop the request.
    platform::Defaults::standard().set(QmrAccount::kServiceOriginKey, service.url(""));
    EXPECT_EQ(renew(true), false) << "an isolated launch has no token to renew";
    EXPECT_EQ(service.requestCount(), 0u);
}

TEST_F(RenewTest, RepliesRenewKeepOrEndTheSession) {
    const std::string fresh = tokenExpiringIn(40 * kDay);
    // `renewed` and `tokenKept` give three outcomes: a new token is stored, the old one stays, or
    // the token is removed and the session ends. Only a 401 with one of two known reasons ends it,
    // so a 401 with another reason or an unreadable body keeps the token.
    struct Case {
        const char *what;
        qmtest::ScriptedResponse reply;
        bool renewed;
        bool tokenKept;      // the old token stays (when not renewed)
        // Looked for as part of the new log text, so entries may stop before a part that varies.
        // "HTTP 0" stands for no usable reply. The oversized one has 1024 * 1024 + 10 spaces
        // before its JSON, which JSON allows, so its size is what rules it out.
        std::string logLine; // the line the reader log gains
    } cases[] = {
        {"200 with a token",
         {200, {}, nlohmann::json{{"account_token", fresh}}.dump()},
         true,
         false,
         "[qmr] account token renewed; new expiry "},
        {"200 without a token",
         {200, {}, "{}"},
         false,
         true,
         "[qmr] account token renew skipped: HTTP 200 \n"},
        {"200 with an empty token",
         {200, {}, R"({"account_token":""})"},
         false,
         true,
         "[qmr] account token renew skipped: HTTP 200 \n"},
        {"401 max_session_age",
         {401, {}, R"({"reason":"max_session_age"})"},
         false,
         false,
         "[qmr] account token not renewable (max_session_age); signed out\n"},
        {"401 session_revoked",
         {401, {}, R"({"reason":"session_revoked"})"},
         false,
         false,
         "[qmr] account token not renewable (session_revoked); signed out\n"},
        {"401 another reason",
         {401, {}, R"({"reason":"rate_limited"})"},
         false,
         true,
         "[qmr] account token renew skipped: HTTP 401 \n"},
        {"401 unreadable",
         {401, {}, "<html>"},
         false,
         true,
         "[qmr] account token renew skipped: HTTP 401 \n"},
        {"500 with an error",
         {500, {}, R"({"error":"upstream_down"})"},
         false,
         true,
         "[qmr] account token renew skipped: HTTP 500 upstream_down\n"},
        {"a reply over 1 MiB",
         {200, {}, std::string(1024 * 1024 + 10, ' ') + R"({"account_token":"x.y"})"},
         false,
         true,
         "[qmr] account token renew skipped: HTTP 0 "},
        {"no answer",
         {200, {}, "", 0ms, true},
         false,
         true,
         "[qmr] account token renew skipped: HTTP 0 "},
    };
    for (const auto &c : cases) {
        // Signs in afresh because the case before may have ended the session. The generation is
        // read after this, so the sign-in itself isn't counted.
        QmrAccount::storeSignIn(tokenExpiringIn(9 * kDay), "ann@example.org");
        const std::string old = *stored("token");
        const long long generation = QmrAccount::signInGeneration();
        // Cleared after the sign-in, so only what the renewal tells the page is counted.
        page->evaluations.clear();
        const size_t logBefore = readerLog().size();
        service.enqueue(c.reply);
        // Forced, because the clock stands still between cases and the hour since the last try
        // never passes.
        EXPECT_EQ(renew(true), c.renewed) << c.what;
        if (c.renewed)
            EXPECT_EQ(stored("token"), fresh) << c.what;
        else if (c.tokenKept)
            EXPECT_EQ(stored("token"), old) << c.what;
        else
            EXPECT_FALSE(stored("token")) << c.what;
        EXPECT_EQ(stored("email"), "ann@example.org") << c.what << ": the address always stays";
        const bool ended = !c.renewed && !c.tokenKept;
        // A session ended by the service moves the generation on by two. A renewal leaves it
        // alone, so it counts as the same sign-in with a newer token.
        EXPECT_EQ(QmrAccount::signInGeneration(), generation + (ended ? 2 : 0)) << c.what;
        // Only a renewal tells the pages; an ended session waits for the next push.
        EXPECT_EQ(page->evaluations.size(), c.renewed ? 1u : 0u) << c.what;
        const std::string line = readerLog().substr(logBefore);
        EXPECT_NE(line.find(c.logLine), std::string::npos) << c.what << ": " << line;
        // Looks for the first twenty characters only, so a token cut short after them would be
        // found too.
        EXPECT_EQ(line.find(old.substr(0, 20)), std::string::npos)
            << c.what << ": the token is never logged";
        EXPECT_EQ(line.find(fresh.substr(0, 20)), std::string::npos) << c.what;
    }
    // The renewed token's expiry in the log line: 40 days after the clock's 2027-01-15 08:00.
    EXPECT_NE(newLog().find("new expiry 2027-02-24 08:00:00 +0000\n"), std::string::npos)
        << newLog();
}

TEST_F(RenewTest, ASignOutOrNewSignInWhileTheRequestIsOutWins) {
    const std::string mine = tokenExpiringIn(9 * kDay);
    const std::string fresh = tokenExpiringIn(40 * kDay);
    // The different "cid" makes this the token of another account, so it can't be taken for a
    // renewal of `mine`.
    const std::string bobs = tokenExpiringIn(30 * kDay, R"(,"cid":"bob-0000-1")");

    // Signed out while the service works on the renewal: its new token is dropped.
    QmrAccount::storeSignIn(mine, "ann@example.org");
    // The handler runs while the request is out and signs out before it replies. The account has
    // therefore always changed by the time the answer is read.
    service.setHandler([&](const qmtest::RecordedRequest &) {
        QmrAccount::signOut();
        return qmtest::ScriptedResponse{200, {}, nlohmann::json{{"account_token", fresh}}.dump()};
    });
    EXPECT_EQ(renew(true), false);
    // A sign-out clears the address too, so nothing may be left. A session ended by the service,
    // as in the test above, keeps the address.
    EXPECT_TRUE(secrets->items().empty()) << "the sign-out stands";
    EXPECT_TRUE(page->evaluations.empty());
    EXPECT_NE(
        newLog().find("[qmr] account token renew reply dropped: the account changed meanwhile"),
        std::string::npos);

    // Another account signed in meanwhile: an ending reply leaves it alone.
    QmrAccount::storeSignIn(mine, "ann@example.org");
    service.setHandler([&](const qmtest::RecordedRequest &) {
        QmrAccount::storeSignIn(bobs, "bob@example.org");
        return qmtest::ScriptedResponse{401, {}, R"({"reason":"session_revoked"})"};
    });
    // The revoked session is the first account's. Acting on the reply without checking who is
    // signed in now would remove the second account's token.
    EXPECT_EQ(renew(true), false);
    EXPECT_EQ(stored("token"), bobs);
    EXPECT_EQ(stored("email"), "bob@example.org");

    // And a renewal reply never replaces it either.
    QmrAccount::storeSignIn(mine, "ann@example.org");
    service.setHandler([&](const qmtest::RecordedRequest &) {
        QmrAccount::storeSignIn(bobs, "bob@example.org");
        return qmtest::ScriptedResponse{200, {}, nlohmann::json{{"account_token", fresh}}.dump()};
    });
    EXPECT_EQ(renew(true), false);
    EXPECT_EQ(stored("token"), bobs);
    // One request for each of the three scenes. A dropped reply isn't followed by another try.
    EXPECT_EQ(service.requestCount(), 3u);
}

} // namespace
