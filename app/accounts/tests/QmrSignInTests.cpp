/*
 * Follows a browser sign-in from its random state and code challenge, through the authorize
 * address and the callback, to the token exchange and the stored account. The basic fixture has a
 * browser that merely records addresses; the derived one adds a fake service reached over HTTP.
 * signIn opens an address, handleCallback ends the wait when the state matches, and the completion
 * must then be called exactly once. QmrSignIn itself holds the one waiting sign-in, so it outlives
 * a fixture unless TearDown ends it. Some completions are posted, so tests run the manual
 * dispatcher before they read the outcome.
 */
#include "app/accounts/QmrSignIn.h"

#include "app/accounts/QmrAccount.h"
#include "platform/Defaults.h"
#include "platform/http/Http.h"
#include "platform/url/UrlComponents.h"

#include "platform/testing/FakeAccountService.h"
#include "platform/testing/FakeDefaultApps.h"
#include "platform/testing/FakeSecretStore.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

namespace {

using Item = platform::QueryItem;

// Empty both for an address that cannot be split and for one without a query, so a caller cannot
// tell these apart.
std::vector<Item> itemsOf(const std::string &url) {
    auto parts = platform::UrlComponents::split(url);
    if (!parts)
        return {};
    return parts->queryItems().value_or(std::vector<Item>{});
}

// The first item of that name wins if there are several.
std::optional<std::string> itemOf(const std::string &url, const std::string &name) {
    for (const auto &item : itemsOf(url))
        if (item.name == name)
            return item.value;
    return std::nullopt;
}

// Also true for an empty text, so callers check the length as well. The unsigned char parameter
// matters because isalnum is undefined for negative values.
bool isBase64Url(const std::string &text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

// What one sign-in's completion received; `calls` counts the calls.
struct Outcome {
    int calls = 0;
    // Token and message both absent after a call means an end with nothing to report: declined,
    // cancelled, replaced by a newer sign-in, or timed out.
    std::optional<std::string> token;
    std::optional<std::string> message;
};

// The completion shares ownership of the outcome, because TearDown may still run it after the test
// body and its variables are gone.
QmrSignIn::Completion recordInto(std::shared_ptr<Outcome> outcome) {
    return [outcome](std::optional<std::string> token, std::optional<std::string> message) {
        ++outcome->calls;
        outcome->token = std::move(token);
        outcome->message = std::move(message);
    };
}

// Runs sign-ins on the manual dispatcher with secrets kept in memory. The waiting sign-in and the
// browser hook live in QmrSignIn and not in this object, so both must be cleared before the next
// test.
class SignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("QMR_TEST");
        unsetenv("QMR_TEST_ACCOUNT");
        dispatcher = qmtest::ManualDispatcher::install();
        secrets = qmtest::FakeSecretStore::install();
        browser = std::make_shared<qmtest::FakeDefaultApps>();
        QmrSignIn::setBrowser([this] { return browser; });
        // Names under .invalid never resolve, so a test that went to the network by mistake would
        // find no server.
        setOrigin("https://accounts.invalid");
    }
    void TearDown() override {
        // Cancelling posts the completion instead of calling it, so the queue has to run
        // afterwards while the fixture's members still exist.
        QmrSignIn::cancelBrowserSignIn();
        dispatcher->runUntilIdle();
        QmrSignIn::setBrowser(nullptr);
        platform::Defaults::standard().remove(QmrSignIn::kServiceOriginKey);
    }
    void setOrigin(const std::string &origin) {
        platform::Defaults::standard().set(QmrSignIn::kServiceOriginKey, origin);
    }
    // Starts a sign-in and gives the state the browser was sent with.
    std::string start(std::shared_ptr<Outcome> outcome) {
        // Counts from the present size because a test may start several sign-ins. ASSERT macros
        // need a void function, so a failure is noted with EXPECT and the function returns before
        // back() could touch an empty list.
        size_t before = browser->opened.size();
        QmrSignIn::signIn(recordInto(outcome));
        EXPECT_EQ(browser->opened.size(), before + 1);
        if (browser->opened.size() != before + 1)
            return {};
        return itemOf(browser->opened.back(), "state").value_or("");
    }
    std::optional<std::string> stored(const std::string &account) {
        auto items = secrets->items();
        auto it = items.find({QmrAccount::kService, account});
        return it == items.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::unique_ptr<qmtest::FakeSecretStore> secrets;
    std::shared_ptr<qmtest::FakeDefaultApps> browser;
};

TEST_F(SignInTest, RandomValuesAreBase64UrlOfTheirLength) {
    auto state = QmrSignIn::randomURLSafe(24);
    auto verifier = QmrSignIn::randomURLSafe(48);
    ASSERT_TRUE(state && verifier);
    // Base64 turns 3 bytes into 4 characters, so 24 bytes give 32 and 48 give 64. Both are
    // multiples of three and need no padding.
    EXPECT_EQ(state->size(), 32u);
    EXPECT_EQ(verifier->size(), 64u);
    EXPECT_TRUE(isBase64Url(*state)) << *state;
    EXPECT_TRUE(isBase64Url(*verifier)) << *verifier;
    EXPECT_NE(*QmrSignIn::randomURLSafe(24), *state);
    // Over many draws every one of the 64 characters turns up, none other.
    std::set<char> seen;
    // 200 draws of 64 characters make 12800, about 200 for each of the 64 possible ones, so a
    // character missing by chance is practically ruled out.
    for (int i = 0; i < 200; ++i) {
        std::string draw = QmrSignIn::randomURLSafe(48).value_or("");
        seen.insert(draw.begin(), draw.end());
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST_F(SignInTest, ChallengeIsTheS256OfTheVerifier) {
    // The worked example of RFC 7636, appendix B.
    EXPECT_EQ(QmrSignIn::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // A SHA-256 hash has 32 bytes whatever the input, which is 43 base64url characters once the
    // padding is left off.
    EXPECT_EQ(QmrSignIn::challenge("").size(), 43u);
}

TEST_F(SignInTest, AuthorizeURLNamesItsItemsInOrder) {
    auto url = QmrSignIn::authorizeURL("https://accounts.example:8443/", "st&=x", "ver");
    ASSERT_TRUE(url);
    // rfind with position 0 tests for a prefix. The final slash of the origin must not be doubled
    // in front of the path.
    EXPECT_EQ(url->rfind("https://accounts.example:8443/native/authorize?", 0), 0u) << *url;
    // The items are compared after decoding. The state "st&=x" would fall apart into more items if
    // its "&" and "=" were not escaped in the address.
    std::vector<Item> expected = {
        {"app", std::string("quillmar")},
        {"callback", std::string("quillmar://auth")},
        {"state", std::string("st&=x")},
        {"code_challenge", QmrSignIn::challenge("ver")},
        {"code_challenge_method", std::string("S256")},
    };
    EXPECT_EQ(itemsOf(*url), expected) << *url;
}

// A refused setting gives no value at all, not an empty string. Loopback names are matched as
// whole hosts, so 127.0.0.1.example.com may not use plain http, and a path, query or user name
// rules out an https address too.
TEST_F(SignInTest, OnlyHttpsOrLoopbackHttpOriginsAreUsed) {
    struct {
        const char *setting;
        std::optional<std::string> origin;
    } cases[] = {
        {"https://accounts.example", "https://accounts.example"},
        {"https://accounts.example/", "https://accounts.example"},
        {"HTTPS://accounts.example:444", "https://accounts.example:444"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://localhost:9", "http://localhost:9"},
        {"http://accounts.example", std::nullopt},
        {"http://127.0.0.1.example.com", std::nullopt},
        {"ftp://accounts.example", std::nullopt},
        {"https://accounts.example/base", std::nullopt},
        {"https://accounts.example?x=1", std::nullopt},
        {"https://user@accounts.example", std::nullopt},
        {"accounts.example", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QmrSignIn::acceptableOrigin(c.setting), c.origin) << c.setting;
}

TEST_F(SignInTest, WithoutAServiceNothingOpens) {
    for (const char *setting : {"", "http://accounts.example"}) {
        setOrigin(setting);
        auto outcome = std::make_shared<Outcome>();
        QmrSignIn::signIn(recordInto(outcome));
        // The dispatcher has not run, so the completion must have been called before signIn
        // returned.
        EXPECT_EQ(outcome->calls, 1) << setting;
        EXPECT_EQ(outcome->message, std::string(QmrSignIn::kNotSetUp)) << setting;
        EXPECT_FALSE(QmrSignIn::isWaitingForBrowser());
    }
    EXPECT_TRUE(browser->opened.empty());
}

TEST_F(SignInTest, BrowserThatCannotOpenEndsTheSignIn) {
    browser->failWith = "no browser";
    auto outcome = std::make_shared<Outcome>();
    QmrSignIn::signIn(recordInto(outcome));
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_EQ(outcome->message, std::string("Could not open the browser for sign-in"));
    EXPECT_FALSE(QmrSignIn::isWaitingForBrowser());
    // Moves past the time limit to show that the failed start left no timer behind that would call
    // the completion a second time.
    dispatcher->advance(QmrSignIn::kBrowserTimeout);
    EXPECT_EQ(outcome->calls, 1);
}

// Claimed means that the address belongs to sign-in, not that it matched: no sign-in is waiting
// here, and even a broken escape such as %zz is claimed. Scheme and host are compared without
// regard to case. Other addresses return false, which leaves them to other handlers.
TEST_F(SignInTest, OnlyAuthAddressesAreClaimed) {
    struct {
        const char *url;
        bool claimed;
    } cases[] = {
        {"quillmar://pair?code=123", false},
        {"qeliz://finder", false},
        {"https://auth/?state=x", false},
        {"quillmar://share/AbC", false},
        {"quillmar://auth?code=x&state=nobody", true},
        {"QuillMar://AUTH?code=x&state=nobody", true},
        {"quillmar://auth", true},
        {"quillmar://auth?state=%zz", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QmrSignIn::handleCallback(c.url), c.claimed) << c.url;
}

// The callbacks that must leave a waiting sign-in waiting, and those that end it.
TEST_F(SignInTest, CallbacksThatDoNotMatchLeaveTheSignInWaiting) {
    auto outcome = std::make_shared<Outcome>();
    std::string state = start(outcome);
    ASSERT_EQ(state.size(), 32u);
    // Other programs can open such an address as well, so nothing but the exact state may end the
    // wait. The list covers a state that is missing, empty, one character short or one too long.
    // In the last entry the right state follows a wrong one, and that is ignored too.
    const std::string ignored[] = {
        "quillmar://auth?error=access_denied",
        "quillmar://auth?code=abc",
        "quillmar://auth?code=abc&state=",
        "quillmar://auth?code=abc&state=" + state.substr(1),
        "quillmar://auth?code=abc&state=" + state + "x",
        "quillmar://auth?state=other&state=" + state + "&code=abc",
    };
    for (const auto &url : ignored) {
        EXPECT_TRUE(QmrSignIn::handleCallback(url)) << url;
        EXPECT_TRUE(QmrSignIn::isWaitingForBrowser()) << url;
    }
    // Runs the queue in case one of the ignored callbacks posted something instead of calling the
    // completion directly.
    dispatcher->runUntilIdle();
    EXPECT_EQ(outcome->calls, 0);
}

// An error item means declined, even when it is empty or comes with a code, and a decline carries
// no message. Without an error, a missing or empty code ends the sign-in with a message, because
// there is nothing to exchange.
TEST_F(SignInTest, MatchingCallbacksEndTheWait) {
    struct {
        const char *query; // after the state
        std::optional<std::string> message;
    } cases[] = {
        {"&error=access_denied", std::nullopt},
        {"&error=access_denied&code=abc", std::nullopt}, // both: declined
        {"&code=abc&error=", std::nullopt},
        {"", std::string("Sign-in could not be verified")},
        {"&code=", std::string("Sign-in could not be verified")},
    };
    for (const auto &c : cases) {
        auto outcome = std::make_shared<Outcome>();
        std::string state = start(outcome);
        EXPECT_TRUE(QmrSignIn::handleCallback("quillmar://auth?state=" + state + c.query));
        EXPECT_FALSE(QmrSignIn::isWaitingForBrowser()) << c.query;
        // Checked before the queue runs: a callback that ends the sign-in calls the completion in
        // place, unlike a cancel.
        EXPECT_EQ(outcome->calls, 1) << c.query;
        EXPECT_FALSE(outcome->token) << c.query;
        EXPECT_EQ(outcome->message, c.message) << c.query;
        // Once ended, the same callback is only a stale one.
        EXPECT_TRUE(QmrSignIn::handleCallback("quillmar://auth?state=" + state + "&code=abc"));
        // Had the stale callback started an exchange for its code, the result would arrive in this
        // run and raise the count.
        dispatcher->runUntilIdle();
        EXPECT_EQ(outcome->calls, 1) << c.query;
    }
    EXPECT_FALSE(stored("token"));
}

TEST_F(SignInTest, ASecondSignInEndsTheFirst) {
    auto first = std::make_shared<Outcome>();
    auto second = std::make_shared<Outcome>();
    std::string firstState = start(first);
    std::string secondState = start(second);
    ASSERT_NE(firstState, secondState);
    // The queue runs before the first outcome is read, since its completion may still be waiting
    // there.
    dispatcher->runUntilIdle();
    EXPECT_EQ(first->calls, 1);
    EXPECT_FALSE(first->token || first->message);

    // The first state is stale by now. Its callback is claimed, but it must neither end the second
    // sign-in nor report to the first one again.
    EXPECT_TRUE(
        QmrSignIn::handleCallback("quillmar://auth?error=access_denied&state=" + firstState));
    EXPECT_TRUE(QmrSignIn::isWaitingForBrowser());
    EXPECT_EQ(second->calls, 0);
    EXPECT_TRUE(
        QmrSignIn::handleCallback("quillmar://auth?error=access_denied&state=" + secondState));
    EXPECT_EQ(second->calls, 1);
    EXPECT_EQ(first->calls, 1);
}

TEST_F(SignInTest, CancelThenAStaleCallbackChangesNothing) {
    auto outcome = std::make_shared<Outcome>();
    std::string state = start(outcome);
    QmrSignIn::cancelBrowserSignIn();
    // The wait is over at once, although the completion is still in the queue.
    EXPECT_FALSE(QmrSignIn::isWaitingForBrowser());
    EXPECT_EQ(outcome->calls, 0); // posted, not called in place
    dispatcher->runUntilIdle();
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_FALSE(outcome->token || outcome->message);
    // The state is the right one, but no sign-in is waiting for it any more, so the code must not
    // be exchanged.
    EXPECT_TRUE(QmrSignIn::handleCallback("quillmar://auth?code=abc&state=" + state));
    dispatcher->runUntilIdle();
    EXPECT_EQ(outcome->calls, 1);
}

TEST_F(SignInTest, TheWaitEndsAfterTenMinutesAndALateCallbackIsIgnored) {
    auto outcome = std::make_shared<Outcome>();
    std::string state = start(outcome);
    // Stops one second short of the limit, then takes the last second separately, so the wait is
    // shown to end at the limit and not earlier.
    dispatcher->advance(QmrSignIn::kBrowserTimeout - std::chrono::seconds(1));
    EXPECT_TRUE(QmrSignIn::isWaitingForBrowser());
    EXPECT_EQ(outcome->calls, 0);
    dispatcher->advance(std::chrono::seconds(1));
    EXPECT_FALSE(QmrSignIn::isWaitingForBrowser());
    // advance() itself runs the timer that has come due, so no further run of the queue is needed
    // here.
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_FALSE(outcome->token || outcome->message);
    EXPECT_TRUE(QmrSignIn::handleCallback("quillmar://auth?code=abc&state=" + state));
    dispatcher->runUntilIdle();
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_FALSE(stored("token"));
}

TEST_F(SignInTest, SelftestPassesOnTheLiveState) {
    // An empty result is a pass. The run that follows lets anything the self-test posted finish
    // inside this test.
    EXPECT_TRUE(QmrSignIn::callbackSelftest().empty());
    dispatcher->runUntilIdle();
}

// The whole road over real HTTP: the browser fetches the authorize address
// from the fake service and follows its redirect back into the application.
class SignInExchangeTest : public SignInTest {
protected:
    void SetUp() override {
        SignInTest::SetUp();
        // Must follow the base SetUp, which sets the origin that leads nowhere and would otherwise
        // overwrite this one.
        setOrigin(service.origin());
    }
    // Starts a sign-in, lets the browser visit the service and hands the
    // address it was sent back to to the application.
    std::shared_ptr<Outcome> signInThroughBrowser() {
        auto outcome = std::make_shared<Outcome>();
        // The returned state is not needed: it travels through the service and comes back in the
        // redirect, as with a real browser.
        start(outcome);
        platform::http::Request visit;
        visit.url = browser->opened.back();
        // The redirect leads to a quillmar address, which an HTTP client cannot fetch. It has to
        // be read from the location header instead.
        visit.followRedirects = false;
        auto page = platform::http::perform(visit);
        EXPECT_EQ(page.status, 302);
        std::string location = page.header("location").value_or("");
        EXPECT_EQ(location.rfind("quillmar://auth?", 0), 0u) << location;
        // This begins the exchange of the code for a token. Callers have to run the dispatcher
        // before the outcome is complete.
        EXPECT_TRUE(QmrSignIn::handleCallback(location));
        return outcome;
    }
    qmtest::FakeAccountService service;
};

TEST_F(SignInExchangeTest, AGoodTokenIsStoredWithTheEmail) {
    auto outcome = signInThroughBrowser();
    // The wait for the browser ends with the accepted callback, while the exchange is still to be
    // finished by the dispatcher.
    EXPECT_FALSE(QmrSignIn::isWaitingForBrowser());
    dispatcher->runUntilIdle();
    ASSERT_EQ(outcome->calls, 1);
    ASSERT_EQ(service.issuedTokens().size(), 1u);
    EXPECT_EQ(outcome->token, service.issuedTokens()[0]);
    EXPECT_FALSE(outcome->message);
    EXPECT_EQ(stored("token"), service.issuedTokens()[0]);
    EXPECT_EQ(stored("email"), service.email);
    // Reading through QmrAccount shows that the sign-in stores its token where the account code
    // looks for it.
    EXPECT_EQ(QmrAccount::token(), service.issuedTokens()[0]);
    EXPECT_EQ(service.rejectedExchanges(), 0);

    // The service saw the challenge of the verifier it was later sent.
    auto tokenRequests = service.http().requestsTo("/native/token");
    ASSERT_EQ(tokenRequests.size(), 1u);
    auto body = nlohmann::json::parse(tokenRequests[0].body);
    EXPECT_EQ(body["app"], "quillmar");
    EXPECT_EQ(tokenRequests[0].header("content-type"), "application/json");
    // The request carries no authorization header; what ties it to the browser visit is the
    // verifier in its body.
    EXPECT_TRUE(tokenRequests[0].header("authorization").empty());
    ASSERT_EQ(service.challenges().size(), 1u);
    EXPECT_EQ(QmrSignIn::challenge(body["code_verifier"]), service.challenges()[0]);
    EXPECT_EQ(body["code_verifier"].get<std::string>().size(), 64u);
}

// The HTTP status plays no part: a 500 whose body holds a token signs in, and a 200 whose body
// holds an error does not. The error text of the body becomes the message, and an unreadable body
// gets a fixed one.
TEST_F(SignInExchangeTest, RepliesDecideByTheirBodyAlone) {
    using T = qmtest::FakeAccountService::Token;
    struct {
        const char *what;
        T answer;
        bool signedIn;
        std::optional<std::string> message;
    } cases[] = {
        {"500 with a token", T::serverErrorToken, true, std::nullopt},
        {"200 with an error", T::refuse, false, std::string("This account is suspended")},
        {"unreadable body", T::unreadable, false,
         std::string("The account service returned an unreadable response")},
        {"500 with an error", T::serverError, false, std::string("internal")},
    };
    for (const auto &c : cases) {
        // An earlier token is put back in each round. A failed sign-in has to leave it alone, and
        // a successful one has to replace it.
        secrets->write(QmrAccount::kService, "token", "earlier-token");
        service.setToken(c.answer);
        auto outcome = signInThroughBrowser();
        dispatcher->runUntilIdle();
        ASSERT_EQ(outcome->calls, 1) << c.what;
        EXPECT_EQ(outcome->token.has_value(), c.signedIn) << c.what;
        EXPECT_EQ(outcome->message, c.message) << c.what;
        if (c.signedIn)
            EXPECT_EQ(stored("token"), service.issuedTokens().back()) << c.what;
        else
            EXPECT_EQ(stored("token"), std::string("earlier-token")) << c.what;
    }
    // The service turned down no code or verifier, so the failures above come from the chosen
    // answers and not from a faulty request.
    EXPECT_EQ(service.rejectedExchanges(), 0);
}

TEST_F(SignInExchangeTest, BrokenAndOversizedRepliesFailAndStoreNothing) {
    // Taken whole, this body would hold a token and an address. The failure must therefore come
    // from the reply being cut off.
    qmtest::FakeReply cut =
        qmtest::FakeReply::json(200, R"({"account_token":"a.b","email":"x@y"})");
    cut.cutOff = true;
    // The token text alone is as long as the limit, so the JSON around it pushes the reply over.
    // It is well formed, which leaves its size as the reason to refuse it.
    std::string huge =
        R"({"account_token":")" + std::string(QmrSignIn::kMaxReplyBytes, 'a') + R"(.b"})";
    for (const auto &reply : {cut, qmtest::FakeReply::json(200, huge)}) {
        service.http().answerNextWith("/native/token", reply);
        auto outcome = signInThroughBrowser();
        dispatcher->runUntilIdle();
        ASSERT_EQ(outcome->calls, 1);
        EXPECT_FALSE(outcome->token);
        // A message is required, but its wording is left open here.
        ASSERT_TRUE(outcome->message);
        EXPECT_FALSE(outcome->message->empty());
        EXPECT_FALSE(stored("token"));
    }
}

TEST_F(SignInExchangeTest, CancelDuringASlowExchangeStoresNoLateToken) {
    // The delay holds the answer back long enough for the cancel to be handled first.
    service.setTokenDelay(std::chrono::milliseconds(300));
    // The person cancels while the service is still working on the answer.
    service.http().onArrival([](const qmtest::FakeRequest &request) {
        // The cancel is posted to the main dispatcher instead of being called here, because this
        // hook runs while the service is still handling the request.
        if (request.path == "/native/token")
            platform::Dispatch::main()->async([] { QmrSignIn::cancelBrowserSignIn(); });
    });
    auto outcome = signInThroughBrowser();
    dispatcher->runUntilIdle();
    EXPECT_EQ(service.issuedTokens().size(), 1u); // the answer did come, late
    // The one call comes from the cancel. The late answer must neither call the completion again
    // nor write to the store.
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_FALSE(outcome->token || outcome->message);
    EXPECT_FALSE(stored("token"));
    EXPECT_FALSE(stored("email"));
}

TEST_F(SignInExchangeTest, DeclinedInTheBrowserAsksForNoToken) {
    service.setAuthorize(qmtest::FakeAccountService::Authorize::decline);
    auto outcome = signInThroughBrowser();
    dispatcher->runUntilIdle();
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_FALSE(outcome->token || outcome->message);
    // A decline ends at the callback, so the token address is not contacted at all.
    EXPECT_TRUE(service.http().requestsTo("/native/token").empty());
}

} // namespace
