// The account item of the menus: signed out it signs in through the browser
// (here a fake one that visits the loopback account service and follows its
// redirect back) and says how it went in the key review window; signed in it
// signs out.
#include "app/accounts/QmrAccount.h"
#include "app/accounts/QmrSignIn.h"
#include "app/menus/menubar/MenuValidation.h"
#include "app/notices/QuillmarNotice.h"
#include "app/notices/VKNotice.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ProcessValues.h"
#include "platform/Defaults.h"
#include "platform/http/Http.h"
#include "platform/testing/FakeAccountService.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeDefaultApps.h"
#include "platform/testing/FakeSecretStore.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Runs the one menu command, signOutAccount, against a delegate whose browser, secret store, tabs
// and web views are fakes, then checks the item's title, the stored token and the scripts sent to
// a reader window. A sign-in takes two steps: the command hands an address to the fake browser,
// and browserReturns visits it and passes the redirect to QmrSignIn. The dispatcher is drained
// with runUntilIdle before results are read. SetUp installs process-wide hooks and settings, and
// TearDown takes the browser, review host and service origin away again.
class AccountMenuItem : public ::testing::Test {
protected:
    // Members are built in declaration order and destroyed in reverse, so the dispatcher is
    // installed before the other members exist and outlasts them.
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher = qmtest::ManualDispatcher::install();
    qmtest::FakeApplication app;
    std::shared_ptr<ShellServices> services = std::make_shared<ShellServices>();
    std::shared_ptr<AppDelegate> delegate;
    std::unique_ptr<qmtest::FakeSecretStore> secrets;
    std::shared_ptr<qmtest::FakeDefaultApps> browser = std::make_shared<qmtest::FakeDefaultApps>();
    qmtest::FakeAccountService service;

    void SetUp() override {
        unsetenv("QMR_TEST");
        unsetenv("QMR_TEST_ACCOUNT");
        qmtest::resetTestHome();
        setProcessValues();
        VKNotice::resetForTesting();
        QuillmarNotice::resetForTesting();
        secrets = qmtest::FakeSecretStore::install();
        ReviewWCHost host;
        host.webViews = std::make_shared<qmtest::FakeWebViewFactory>();
        host.tabs = std::make_shared<qmtest::FakeTabGroupHost>();
        setReviewWCHost(host);
        // The lambda holds this fixture's pointer, so the hook must be cleared in TearDown before
        // the fixture is destroyed.
        QmrSignIn::setBrowser([this] { return browser; });
        delegate = std::make_shared<AppDelegate>(app, services);
    }
    void TearDown() override {
        // Cancelling and draining come first, while the browser hook and review host are still
        // this test's fakes; a sign-in left pending would otherwise reach into the next test.
        QmrSignIn::cancelBrowserSignIn();
        dispatcher->runUntilIdle();
        QmrSignIn::setBrowser(nullptr);
        // WithoutAServiceItSaysSoAndOpensNothing depends on this key being absent.
        platform::Defaults::standard().remove(QmrSignIn::kServiceOriginKey);
        setReviewWCHost({});
        QuillmarNotice::resetForTesting();
        VKNotice::resetForTesting();
    }
    // Sets the reader flags by hand instead of loading a document, then lists the window with the
    // delegate and makes it key, since the sign-in's outcome is reported in the key review window.
    std::shared_ptr<ReviewWC> readerWindow() {
        auto wc = ReviewWC::create("about:blank");
        wc->isReader = true;
        wc->hasContent = true;
        delegate->windows.push_back(wc);
        wc->window()->makeKeyAndOrderFront();
        return wc;
    }
    // Joins every script the page was sent since it was created, so a match may come from any
    // earlier step. The cast holds only because SetUp's host makes FakeWebView objects.
    static std::string sentText(ReviewWC &wc) {
        std::string all;
        for (const auto &script : static_cast<qmtest::FakeWebView &>(*wc.web).evaluatedScripts())
            all += script + "\n";
        return all;
    }
    // The person's browser: visits the authorize address and comes back.
    void browserReturns() {
        ASSERT_FALSE(browser->opened.empty());
        platform::http::Request visit;
        visit.url = browser->opened.back();
        // The redirect itself is what the test needs: following it would lose the 302 and its
        // location header.
        visit.followRedirects = false;
        auto page = platform::http::perform(visit);
        ASSERT_EQ(page.status, 302);
        ASSERT_TRUE(QmrSignIn::handleCallback(page.header("location").value_or("")));
        dispatcher->runUntilIdle();
    }
    std::string itemTitle() {
        delegate->refreshMenuAccount();
        return menubar::validate("signOutAccount", delegate->menuState()).title.value_or("");
    }
};

} // namespace

TEST_F(AccountMenuItem, SignsInThroughTheBrowserThenSignsOut) {
    platform::Defaults::standard().set(QmrSignIn::kServiceOriginKey, service.origin());
    auto wc = readerWindow();
    EXPECT_EQ(itemTitle(), "Sign In to Lumevaro Account\u2026");
    ASSERT_TRUE(delegate->runMenuCommand("signOutAccount", std::nullopt));
    ASSERT_EQ(browser->opened.size(), 1u);
    // Searching backwards from position 0 makes this a prefix test: the result is 0 if the address
    // starts with the text and npos otherwise.
    EXPECT_EQ(browser->opened[0].rfind(service.origin() + "/native/authorize?", 0), 0u);
    browserReturns();

    EXPECT_NE(sentText(*wc).find("Signed in as reader@example.test"), std::string::npos)
        << sentText(*wc);
    EXPECT_EQ(QmrAccount::load("token"), service.issuedTokens().at(0));
    EXPECT_EQ(itemTitle(), "Sign Out (reader@example.test)");

    ASSERT_TRUE(delegate->runMenuCommand("signOutAccount", std::nullopt));
    dispatcher->runUntilIdle();
    EXPECT_FALSE(QmrAccount::token());
    // The count is still 1 from the sign-in, which shows that signing out opened no browser.
    EXPECT_EQ(browser->opened.size(), 1u);
    EXPECT_EQ(itemTitle(), "Sign In to Lumevaro Account\u2026");
}

TEST_F(AccountMenuItem, WithoutAServiceItSaysSoAndOpensNothing) {
    auto wc = readerWindow();
    // No service origin is set here. The command still returns true, because the failure is
    // reported in the window and not through the return value.
    ASSERT_TRUE(delegate->runMenuCommand("signOutAccount", std::nullopt));
    dispatcher->runUntilIdle();
    EXPECT_TRUE(browser->opened.empty());
    EXPECT_NE(sentText(*wc).find("Sign-in failed: Sign-in is not set up on this computer."),
              std::string::npos)
        << sentText(*wc);
}

TEST_F(AccountMenuItem, ADeclinedSignInShowsNoToast) {
    platform::Defaults::standard().set(QmrSignIn::kServiceOriginKey, service.origin());
    service.setAuthorize(qmtest::FakeAccountService::Authorize::decline);
    auto wc = readerWindow();
    ASSERT_TRUE(delegate->runMenuCommand("signOutAccount", std::nullopt));
    browserReturns();
    // The bare "Sign" rules out both outcomes at once, "Signed in as" and "Sign-in failed:".
    EXPECT_EQ(sentText(*wc).find("Sign"), std::string::npos) << sentText(*wc);
    EXPECT_FALSE(QmrAccount::load("token"));
}
