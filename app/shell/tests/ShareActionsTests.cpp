// The three Share Online menu choices as they arrive from the menus, over a
// fake web view: signed in, signed out with the browser sign-in ending each of
// its three ways (a fake browser visits the loopback account service and
// follows its redirect back), with a folder review in front and with no
// window. Each path ends in what the page was asked to run, what was counted
// and what the page was told.
#include "app/accounts/QmrAccount.h"
#include "app/accounts/QmrOnline.h"
#include "app/accounts/QmrSignIn.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ProcessValues.h"
#include "app/support/Stats.h"
#include "platform/Defaults.h"
#include "platform/ThreadDispatcher.h"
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
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace share_actions_tests {

using Strings = std::vector<std::string>;
using Counts = std::map<std::string, long long>;
using Account = qmtest::FakeAccountService;

// These are compared character for character with what the page was given, so a change to the
// scripts in the application has to be made here too. The guard before && lets a page without the
// object ignore the call.
constexpr const char *kShare = "window.QuillmarShareOnline && QuillmarShareOnline.shareCurrent()";
constexpr const char *kShareWithSettings =
    "window.QuillmarShareOnline && QuillmarShareOnline.shareCurrent({settingsFirst:true})";
constexpr const char *kSharesList = "window.QuillmarSharesOverlay && QuillmarSharesOverlay.open()";
constexpr const char *kSharesNotOpened = "Sign-in failed: This account is suspended Your online shares "
                                         "were not opened. Choose My Online Shares\u2026 to try again.";
// The openings by which pageLog recognises a toast and an account push; the rest of such a script
// varies with its content.
constexpr const char *kToastHead = "window.__qmrToast && __qmrToast(";
constexpr const char *kPushHead = "if(window.QuillmarAccount&&QuillmarAccount._set)";

// What is in front when the command arrives: a reader, a review whose source is a folder, or no
// window at all.
enum class Front { reader, folder, none };
// How the browser sign-in ends, when one starts.
enum class End { none, signedIn, refused, declined };

// What one page was given, sorted by kind.
struct PageLog {
    Strings calls, toasts, pushes;
};

// Sorts by how each script begins. Whatever is neither toast nor push counts as a call, so an
// unexpected script shows up as a mismatch in calls instead of being lost. It relies on the web
// view being the fake one installed in SetUp.
PageLog pageLog(const ReviewWC &wc) {
    PageLog log;
    for (const auto &script : static_cast<qmtest::FakeWebView &>(*wc.web).evaluatedScripts()) {
        if (script.rfind(kToastHead, 0) == 0 && script.back() == ')') {
            // A failure's toast is marked as one: `,true)`.
            const size_t head = std::string(kToastHead).size();
            // Cuts the closing part off so that only the JSON string is left. The head is 32
            // characters: for a script ending in `"Hi",true)` the length is 42, and 42 - 32 - 6
            // leaves the 4 characters `"Hi"`. Without the failure mark the length is 37 and the
            // tail 1, leaving the same 4.
            const size_t tail = script.size() >= 6 && script.compare(script.size() - 6, 6, ",true)") == 0 ? 6 : 1;
            log.toasts.push_back(
                nlohmann::json::parse(script.substr(head, script.size() - head - tail)).get<std::string>());
        } else if (script.rfind(kPushHead, 0) == 0) {
            log.pushes.push_back(script);
        } else {
            log.calls.push_back(script);
        }
    }
    return log;
}

// Builds an AppDelegate over fakes for windows, web views, secrets and browser, with a real HTTP
// exchange against the loopback account service. A test opens windows, runs a menu command, and
// calls browserReturns if a sign-in began; queued work is run by runUntilIdle. Results are then
// read from pageLog, counted and funnel.
class ShareActions : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    qmtest::FakeApplication app;
    std::shared_ptr<ShellServices> services = std::make_shared<ShellServices>();
    std::shared_ptr<AppDelegate> delegate;
    std::unique_ptr<qmtest::FakeSecretStore> secrets;
    // SetUp gives this same object to QmrSignIn, so the addresses it was asked to open can be read
    // from its opened list.
    std::shared_ptr<qmtest::FakeDefaultApps> browser = std::make_shared<qmtest::FakeDefaultApps>();
    Account account;

    void SetUp() override {
        // A test launch keeps the account out of the keyring; these tests use a fake one.
        unsetenv("QMR_TEST");
        unsetenv("QMR_TEST_ACCOUNT");
        qmtest::resetTestHome();
        setProcessValues();
        // The usage counts keep the queue they first meet: a real one, so
        // that it outlives this test's manual dispatcher.
        platform::Dispatch::install(std::make_shared<platform::ThreadDispatcher>());
        // Has to come after the threaded dispatcher is installed and before the manual one, since
        // the counts stay with the queue they meet here.
        Stats::_resetForTests(qmtest::makeScratchDir("share-stats").string());
        // From here on, work queued for the main queue waits for runUntilIdle, which lets a test
        // look at the state before a sign-in has ended.
        dispatcher = qmtest::ManualDispatcher::install();
        secrets = qmtest::FakeSecretStore::install();
        ReviewWCHost host;
        host.webViews = std::make_shared<qmtest::FakeWebViewFactory>();
        host.tabs = std::make_shared<qmtest::FakeTabGroupHost>();
        // Must be in place before any ReviewWC is created: windows made through this host carry
        // the fake web views that pageLog casts to.
        setReviewWCHost(host);
        QmrSignIn::setBrowser([this] { return browser; });
        platform::Defaults::standard().set(QmrSignIn::kServiceOriginKey, account.origin());
        delegate = std::make_shared<AppDelegate>(app, services);
        // The page list kept by QmrOnline holds the delegate weakly, so it does not keep it alive;
        // once the delegate is gone, the list is empty.
        std::weak_ptr<AppDelegate> weak = delegate;
        QmrOnline::setPages({[weak] {
                                 auto d = weak.lock();
                                 return d ? d->reviewWebViews() : std::vector<std::shared_ptr<platform::WebView>>{};
                             },
                             nullptr});
    }
    void TearDown() override {
        // A sign-in still pending is ended and its queued work run while the browser, the page
        // list and the secret store are still there. Only then are they taken away.
        QmrSignIn::cancelBrowserSignIn();
        dispatcher->runUntilIdle();
        QmrSignIn::setBrowser(nullptr);
        QmrOnline::setPages({});
        platform::Defaults::standard().remove(QmrSignIn::kServiceOriginKey);
        delegate->windows.clear();
        setReviewWCHost({});
        secrets.reset();
    }

    void signIn() {
        const std::string token = Account::makeToken("{\"exp\":1900000000}");
        // Writes the token straight into the secret store, so being signed in this way involves no
        // browser and adds no "account.signin" count.
        ASSERT_TRUE(secrets->write(QmrAccount::kService, "token", token).ok());
    }
    // A review window made key: a reader, or a folder's review.
    std::shared_ptr<ReviewWC> open(Front front) {
        auto wc = ReviewWC::create("about:blank");
        wc->hasContent = true;
        wc->isReader = front == Front::reader;
        // The folder is really created, so the source path names an existing directory and not
        // just a string.
        if (front == Front::folder) {
            auto folder = qmtest::makeScratchDir("share-folder");
            wc->sourcePaths = {folder.string()};
        }
        delegate->windows.push_back(wc);
        wc->window()->makeKeyAndOrderFront();
        return wc;
    }
    // The person's browser: visits the authorize address and comes back.
    void browserReturns() {
        // Insists on a single opened address, so a test that starts a second sign-in must first
        // erase the earlier entry.
        ASSERT_EQ(browser->opened.size(), 1u);
        platform::http::Request visit;
        visit.url = browser->opened.back();
        // The redirect must not be followed: its location header is the callback address, which is
        // handed to handleCallback below as the desktop would do.
        visit.followRedirects = false;
        auto page = platform::http::perform(visit);
        ASSERT_EQ(page.status, 302);
        ASSERT_TRUE(QmrSignIn::handleCallback(page.header("location").value_or("")));
        // The outcome of the sign-in reaches the delegate through the queue, so it is run here
        // before the caller looks at pages or counts.
        dispatcher->runUntilIdle();
    }
    static Counts counted() {
        Counts out;
        // All counts are returned, so comparing whole maps also catches one that should not have
        // been made.
        for (const auto &stat : Stats::snapshot()) out[stat.id] = stat.count;
        return out;
    }
    // The share funnel's steps reached, with their counts.
    static Counts funnel() {
        Counts out;
        for (const auto &row : Stats::funnelReport("share"))
            if (row.count) out[row.step] = row.count;
        return out;
    }
};

// ---- Each path to what the page ran, what was counted and what it was told.

struct Path {
    const char *name;
    const char *command;
    Front front;
    bool signedIn;
    // End::none means that no browser may open, either because the person is signed in already or
    // because the command does nothing in that situation.
    End end;
    Strings calls;      // page calls of the window in front
    Counts atChoice;    // counted when the choice arrives, before any sign-in ends
    Counts atEnd;       // counted in all once the sign-in ended
    Counts funnel;      // the share funnel's steps
    Strings toasts;
};

// Without this, GoogleTest would print a failing parameter as raw bytes. It is found through the
// namespace of Path, so it has to stay in the same one.
void PrintTo(const Path &path, std::ostream *os) { *os << path.name; }

class ShareActionPaths : public ShareActions, public ::testing::WithParamInterface<Path> {};

TEST_P(ShareActionPaths, RunsCountsAndTells) {
    const Path &p = GetParam();
    if (p.signedIn) signIn();
    // The fake service is told how to answer before the command runs, because the browser visit
    // and the token request come later.
    if (p.end == End::refused) account.setToken(Account::Token::refuse);
    if (p.end == End::declined) account.setAuthorize(Account::Authorize::decline);
    auto wc = p.front == Front::none ? nullptr : open(p.front);

    EXPECT_TRUE(delegate->runMenuCommand(p.command, std::nullopt));
    dispatcher->runUntilIdle();
    // Read before the browser comes back, so that counts made by the choice are kept apart from
    // those made by the end of the sign-in.
    EXPECT_EQ(counted(), p.atChoice) << "when the choice arrives";
    ASSERT_EQ(browser->opened.size(), p.end == End::none ? 0u : 1u) << "browser sign-ins started";
    if (p.end != End::none) {
        EXPECT_EQ(browser->opened[0].rfind(account.origin() + "/native/authorize?", 0), 0u);
        browserReturns();
    }

    EXPECT_EQ(counted(), p.atEnd);
    EXPECT_EQ(funnel(), p.funnel);
    // With no window there is no page to examine; the counts and the funnel above are the whole
    // check.
    if (!wc) return;
    const PageLog log = pageLog(*wc);
    EXPECT_EQ(log.calls, p.calls);
    EXPECT_EQ(log.toasts, p.toasts);
    // Every end of a sign-in tells the pages who is signed in now.
    EXPECT_EQ(log.pushes, p.end == End::none ? Strings{} : Strings{QmrOnline::pushTokenJS()});
}

// The funnel's "signin" step means having an account, not having just signed in: a person already
// signed in reaches it too, while a refused or declined sign-in stops at "invoked". Refusal gives
// a toast and no further count; declining a share gives "share.signin_cancelled" and no toast.
// From a folder review the two share commands do nothing, yet the list of shares still opens. The
// list commands never touch the funnel.
const Path kPaths[] = {
    {"ShareSignedIn", "shareOnline", Front::reader, true, End::none, {kShare},
     {{"share.menu", 1}}, {{"share.menu", 1}}, {{"invoked", 1}, {"signin", 1}}, {}},
    {"ShareWithSettingsSignedIn", "shareOnlineWithSettings", Front::reader, true, End::none,
     {kShareWithSettings}, {{"share.menu", 1}}, {{"share.menu", 1}}, {{"invoked", 1}, {"signin", 1}}, {}},
    {"ShareFromAFolderReview", "shareOnline", Front::folder, true, End::none, {}, {}, {}, {}, {}},
    {"ShareWithSettingsFromAFolderReviewSignedOut", "shareOnlineWithSettings", Front::folder, false,
     End::none, {}, {}, {}, {}, {}},
    {"ShareWithNoWindow", "shareOnline", Front::none, false, End::none, {}, {}, {}, {}, {}},

    {"ShareSignsInFirst", "shareOnline", Front::reader, false, End::signedIn, {kShare},
     {{"share.menu", 1}, {"share.signin_required", 1}},
     {{"share.menu", 1}, {"share.signin_required", 1}, {"share.signin_done", 1}, {"account.signin", 1}},
     {{"invoked", 1}, {"signin", 1}}, {}},
    {"ShareWithSettingsSignsInFirst", "shareOnlineWithSettings", Front::reader, false, End::signedIn,
     {kShareWithSettings}, {{"share.menu", 1}, {"share.signin_required", 1}},
     {{"share.menu", 1}, {"share.signin_required", 1}, {"share.signin_done", 1}, {"account.signin", 1}},
     {{"invoked", 1}, {"signin", 1}}, {}},
    {"ShareSignInRefused", "shareOnline", Front::reader, false, End::refused, {},
     {{"share.menu", 1}, {"share.signin_required", 1}}, {{"share.menu", 1}, {"share.signin_required", 1}},
     {{"invoked", 1}},
     {"Sign-in failed: This account is suspended The document was not shared online. Choose Share "
      "Online\u2026 to try again."}},
    {"ShareSignInDeclined", "shareOnlineWithSettings", Front::reader, false, End::declined, {},
     {{"share.menu", 1}, {"share.signin_required", 1}},
     {{"share.menu", 1}, {"share.signin_required", 1}, {"share.signin_cancelled", 1}}, {{"invoked", 1}}, {}},

    {"SharesSignedIn", "myOnlineShares", Front::reader, true, End::none, {kSharesList},
     {{"shares.open", 1}}, {{"shares.open", 1}}, {}, {}},
    {"SharesFromAFolderReview", "myOnlineShares", Front::folder, true, End::none, {kSharesList},
     {{"shares.open", 1}}, {{"shares.open", 1}}, {}, {}},
    {"SharesSignsInFirst", "myOnlineShares", Front::folder, false, End::signedIn, {kSharesList},
     {{"shares.open", 1}}, {{"shares.open", 1}, {"account.signin", 1}}, {}, {}},
    {"SharesSignInRefused", "myOnlineShares", Front::reader, false, End::refused, {},
     {{"shares.open", 1}}, {{"shares.open", 1}}, {}, {kSharesNotOpened}},
    {"SharesSignInDeclined", "myOnlineShares", Front::reader, false, End::declined, {},
     {{"shares.open", 1}}, {{"shares.open", 1}}, {}, {}},
    {"SharesWithNoWindow", "myOnlineShares", Front::none, false, End::none, {}, {}, {}, {}, {}},
};

// Uses each row's name as the test's suffix, so names must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Each, ShareActionPaths, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<Path> &info) { return info.param.name; });

// ---- Where a sign-in's end goes.

TEST_F(ShareActions, TheSignInsEndGoesToTheWindowThatAskedNotTheOneInFront) {
    auto asked = open(Front::reader);
    ASSERT_TRUE(delegate->runMenuCommand("shareOnlineWithSettings", std::nullopt));
    auto later = open(Front::reader);
    // Confirms that the other window really is in front before the sign-in ends; otherwise the
    // test could not tell the asking window from the front one.
    ASSERT_TRUE(later->window()->isKey());
    browserReturns();
    EXPECT_EQ(pageLog(*asked).calls, Strings{kShareWithSettings});
    EXPECT_TRUE(pageLog(*later).calls.empty());
    EXPECT_EQ(pageLog(*later).pushes, Strings{QmrOnline::pushTokenJS()}) << "every page hears of it";

    account.setToken(Account::Token::refuse);
    // The first half left a token behind. Without removing it the next command would find the
    // person signed in and start no browser.
    ASSERT_TRUE(secrets->remove(QmrAccount::kService, "token").ok());
    asked->window()->makeKeyAndOrderFront();
    ASSERT_TRUE(delegate->runMenuCommand("myOnlineShares", std::nullopt));
    later->window()->makeKeyAndOrderFront();
    browser->opened.erase(browser->opened.begin());
    browserReturns();
    EXPECT_EQ(pageLog(*asked).toasts, Strings{kSharesNotOpened});
    EXPECT_TRUE(pageLog(*later).toasts.empty());
}

TEST_F(ShareActions, AWindowClosedDuringTheSignInStillCountsItAndRunsNothing) {
    auto wc = open(Front::reader);
    ASSERT_TRUE(delegate->runMenuCommand("shareOnline", std::nullopt));
    // Keeps the web view alive past its window, so that the scripts it was given can still be read
    // at the end.
    auto web = wc->web;
    delegate->windows.clear();
    // The delegate's list and this local pointer both hold the window, so both are let go before
    // the browser returns.
    wc.reset();
    browserReturns();
    EXPECT_EQ(counted()["share.signin_done"], 1);
    EXPECT_EQ(funnel(), (Counts{{"invoked", 1}, {"signin", 1}}));
    // Not even the account push may appear: a closed window's page is no longer among those told
    // about a sign-in.
    EXPECT_EQ(static_cast<qmtest::FakeWebView &>(*web).evaluatedScripts(), Strings{});
}

TEST_F(ShareActions, ASecondShareReplacesTheFirstsSignIn) {
    auto wc = open(Front::reader);
    ASSERT_TRUE(delegate->runMenuCommand("shareOnline", std::nullopt));
    ASSERT_TRUE(delegate->runMenuCommand("shareOnlineWithSettings", std::nullopt));
    // Runs the queued end of the replaced sign-in, so that its cancellation is counted before the
    // check.
    dispatcher->runUntilIdle();
    EXPECT_EQ(counted()["share.signin_cancelled"], 1) << "the first sign-in ended unfinished";
    browser->opened.erase(browser->opened.begin());
    browserReturns();
    EXPECT_EQ(pageLog(*wc).calls, Strings{kShareWithSettings}) << "only the second request's share runs";
    // Both requests count as invoked, but just the second gets past sign-in, hence 2 and 1.
    EXPECT_EQ(funnel(), (Counts{{"invoked", 2}, {"signin", 1}}));
}

// Without an account service on this computer, each online command says what
// did not happen and what to do instead, and no browser opens.
TEST_F(ShareActions, WithoutSignInSetUpEachCommandSaysWhatWasNotDoneAndWhatToDo) {
    // Takes away the address that SetUp stored, which leaves sign-in with no service to use.
    platform::Defaults::standard().remove(QmrSignIn::kServiceOriginKey);
    struct Case {
        const char *command;
        const char *toast;
    };
    const Case cases[] = {
        {"shareOnline", "Sign-in failed: Sign-in is not set up on this computer. \u201cLease 4.pdf\u201d was not "
                        "shared online. Email\u2026 or Copy File under Share sends it another way."},
        {"myOnlineShares", "Sign-in failed: Sign-in is not set up on this computer. Your online shares were not "
                           "opened."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // A new window for each case, so its toasts are those of one command alone.
        auto wc = open(Front::reader);
        // The file name matters because the share toast quotes it; the test writes no such file.
        wc->sourcePaths = {(qmtest::makeScratchDir("share-doc") / "Lease 4.pdf").string()};
        ASSERT_TRUE(delegate->runMenuCommand(c.command, std::nullopt));
        dispatcher->runUntilIdle();
        EXPECT_EQ(pageLog(*wc).toasts, Strings{c.toast});
        const auto scripts = static_cast<qmtest::FakeWebView &>(*wc->web).evaluatedScripts();
        // pageLog strips the failure mark when it takes out the text, so the raw scripts are
        // searched for it here.
        EXPECT_TRUE(std::any_of(scripts.begin(), scripts.end(),
                                [](const std::string &s) { return s.find(",true)") != std::string::npos; }))
            << "shown as a failure, long enough to read";
    }
    EXPECT_TRUE(browser->opened.empty());
}

} // namespace share_actions_tests
