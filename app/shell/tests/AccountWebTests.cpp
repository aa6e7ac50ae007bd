// The account item with real reader pages open: signing in goes through the
// person's browser (a recording one that visits the loopback account service
// and hands its redirect back to the application as a second launch does),
// every open reader's `QuillmarAccount` follows the account, and no page ever
// holds the token. A sign-in declined in the browser leaves no toast; one the
// service refuses says so in the key page's toast. The item's title follows
// each state, and signing out clears every page.
#include "app/shell/tests/AccountWebTest.h"

using qmtest::gtk::pumpUntil;

TEST_F(AccountWeb, SigningInReachesEveryReaderWithoutTheTokenAndSigningOutClearsThem) {
    ASSERT_TRUE(openReader("Lease.pdf"));
    ASSERT_TRUE(openReader("Deed.pdf"));
    ASSERT_EQ(readers().size(), 2u);
    const nlohmann::json signedOut = {false, ""};
    EXPECT_TRUE(pagesNotHolding(signedOut).empty());
    EXPECT_EQ(itemTitle(), kSignInTitle);

    ASSERT_TRUE(runItem());
    ASSERT_EQ(apps->opened.size(), 1u);
    EXPECT_EQ(apps->opened[0].rfind(service.origin() + "/native/authorize?", 0), 0u)
        << apps->opened[0];
    EXPECT_EQ(service.challenges().size(), 0u) << "the browser has not been there yet";
    browserReturns();

    const nlohmann::json signedIn = {true, service.email};
    for (const auto &off : pagesNotHolding(signedIn))
        ADD_FAILURE() << off;
    ASSERT_EQ(service.issuedTokens().size(), 1u);
    const std::string token = service.issuedTokens()[0];
    EXPECT_EQ(QmrAccount::load("token"), token);
    EXPECT_EQ(itemTitle(), "Sign Out (reader@example.test)");
    EXPECT_EQ(toastSays("Signed in as reader@example.test"), "Signed in as reader@example.test");

    // A reader opened now learns the account when its page boots.
    ASSERT_TRUE(openReader("Will.pdf"));
    ASSERT_EQ(readers().size(), 3u);
    for (const auto &off : pagesNotHolding(signedIn))
        ADD_FAILURE() << off;

    // Neither the token nor its payload is anywhere a page's script can
    // read; the e-mail address, which the pages may hold, is found.
    const std::string payload = token.substr(0, token.rfind('.'));
    ASSERT_GT(payload.size(), 16u);
    for (const auto &w : readers()) {
        const auto texts = pageTexts(*w);
        ASSERT_TRUE(anyContains(texts, service.email))
            << w->web->url() << ": the scan saw the account";
        EXPECT_FALSE(anyContains(texts, token)) << w->web->url();
        EXPECT_FALSE(anyContains(texts, payload)) << w->web->url();
    }

    // The same item now signs out, without the browser.
    ASSERT_TRUE(runItem());
    for (const auto &off : pagesNotHolding(signedOut))
        ADD_FAILURE() << off;
    EXPECT_FALSE(QmrAccount::load("token"));
    EXPECT_FALSE(QmrAccount::load("email"));
    EXPECT_EQ(apps->opened.size(), 1u);
    EXPECT_EQ(itemTitle(), kSignInTitle);
}

TEST_F(AccountWeb, ALapsedSessionOffersToSignInAgainAndTheItemSignsIn) {
    platform::SecretStore::shared().write(
        QmrAccount::kService, "token",
        qmtest::FakeAccountService::makeToken(R"({"exp":1000000000,"cid":"cid-0123456789"})"));
    platform::SecretStore::shared().write(QmrAccount::kService, "email", "old@example.test");
    ASSERT_TRUE(openReader("Lease.pdf"));
    ASSERT_TRUE(openReader("Deed.pdf"));
    for (const auto &w : readers())
        EXPECT_EQ(qmtest::evaluate(*w, "QuillmarAccount.signedIn"), false) << w->web->url();
    EXPECT_EQ(itemTitle(), "Sign In Again (session expired for old@example.test)\u2026");

    ASSERT_TRUE(runItem());
    ASSERT_EQ(apps->opened.size(), 1u) << "a lapsed session signs in, not out";
    browserReturns();
    for (const auto &off : pagesNotHolding({true, service.email}))
        ADD_FAILURE() << off;
    EXPECT_EQ(itemTitle(), "Sign Out (reader@example.test)");
}

// A sign-in that does not end signed in: declined in the browser (quietly),
// or refused by the service when the code is exchanged (the key page's toast
// says why).
TEST_F(AccountWeb, ASignInThatEndsSignedOutLeavesEveryPageSignedOut) {
    struct Case {
        const char *name;
        qmtest::FakeAccountService::Authorize authorize;
        qmtest::FakeAccountService::Token token;
        const char *keyToast; // nullptr: no toast anywhere
    };
    const Case cases[] = {
        {"declined", qmtest::FakeAccountService::Authorize::decline,
         qmtest::FakeAccountService::Token::grant, nullptr},
        {"refused", qmtest::FakeAccountService::Authorize::grant,
         qmtest::FakeAccountService::Token::refuse, "Sign-in failed: This account is suspended"},
    };
    ASSERT_TRUE(openReader("Lease.pdf"));
    auto key = openReader("Deed.pdf");
    ASSERT_TRUE(key);
    ASSERT_EQ(readers().size(), 2u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service.setAuthorize(c.authorize);
        service.setToken(c.token);
        for (const auto &w : readers())
            recordToasts(*w);
        key->window()->makeKeyAndOrderFront();
        pumpUntil([&] { return delegate->keyReviewWC() == key; }, 5);
        ASSERT_EQ(delegate->keyReviewWC(), key);

        const size_t opened = apps->opened.size();
        ASSERT_TRUE(runItem());
        ASSERT_EQ(apps->opened.size(), opened + 1);
        browserReturns();
        if (c.keyToast) {
            EXPECT_EQ(
                qmtest::settled(*key, "window.__toastsSeen", nlohmann::json::array({c.keyToast})),
                nlohmann::json::array({c.keyToast}));
        } else {
            ASSERT_TRUE(pumpUntil([] { return !QmrSignIn::isWaitingForBrowser(); }, 10));
            pumpUntil([] { return false; }, 1); // time for a toast that should not come
        }
        for (const auto &w : readers()) {
            if (w != key || !c.keyToast) {
                EXPECT_EQ(toastsOf(*w), nlohmann::json::array()) << w->web->url();
            }
        }
        for (const auto &off : pagesNotHolding({false, ""}))
            ADD_FAILURE() << off;
        EXPECT_FALSE(QmrAccount::load("token"));
        EXPECT_TRUE(service.issuedTokens().empty());
        EXPECT_EQ(itemTitle(), kSignInTitle);
    }
}
