// The account item and the Settings panel's library rows over an in-memory
// secret store, the loopback app service's library link, scripted kit
// dialogs and the manual clock: what each path shows (a toast in the key
// review window, an "account-library" card, or nothing), what it asks, what
// it sends and what it changes.
#include "app/accounts/QmrAccount.h"
#include "app/accounts/QmrOnline.h"
#include "app/accounts/QmrSignIn.h"
#include "app/accounts/pairing/MacPairBeacon.h"
#include "app/accounts/pairing/PairCode.h"
#include "app/accounts/sync/QmrAccountLibrary.h"
#include "app/menus/menubar/MenuValidation.h"
#include "app/notices/QMMenuKit.h"
#include "app/notices/QuillmarNotice.h"
#include "app/notices/VKNotice.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ConfigDocument.h"
#include "app/support/ProcessValues.h"
#include "app/support/Stats.h"
#include "app/shell/ShellPanels.h"
#include "platform/Defaults.h"
#include "platform/ThreadDispatcher.h"
#include "platform/testing/FakeAccountService.h"
#include "platform/testing/FakeAppService.h"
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

namespace {

using qmtest::FakeAppService;

// Codes are compared without regard to case or dashes: the JoinOwnCode row stores this one and
// sets the beacon to "abcd-2345", and the two must count as the same library.
constexpr const char *kMine = "ABCD2345";
constexpr const char *kTheirs = "WXYZ6789";
constexpr const char *kEmail = "reader@example.test";

// The shell's services as the desktop has them, with the panel reloads and
// forced reconciles counted; the reconcile notes the pair code it would
// compare against.
struct WatchedServices : ShellServices {
    int reloads = 0;
    std::vector<std::string> reconciledWith;
    std::optional<std::string> beacon; // set: the beacon as read, not the store
    void reloadSettingsPanelIfOpen() override { ++reloads; }
    void libraryReconcile(bool force) override {
        // PairCode::get runs at the moment of the call, so the list records which code was in the
        // store when the reconcile was asked for. That makes the order of store and reconcile
        // testable. Unforced calls leave no trace, and the base class's reconcile is not run.
        if (force) reconciledWith.push_back(PairCode::get(false));
    }
    std::optional<std::string> beaconRead() override {
        // Without an override value the base class reads the beacon, so tests that call setBeacon
        // go through the fake store. The override serves the row in which that store fails.
        return beacon ? beacon : ShellServices::beaconRead();
    }
};

// The card a row expects. Its id is no field here, since the test holds every card to the same
// "account-library".
struct Card {
    std::string title, body;
    VKNoticeTone tone;
};

// Public: the table's arrangements below reach into it.
class AccountActions : public ::testing::Test {
public:
    // Declared first, so the manual dispatcher is installed before the members below are built and
    // is released after them. The order of the members matters: they are destroyed in reverse, the
    // delegate before the services and the application it was given.
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher = qmtest::ManualDispatcher::install();
    qmtest::FakeApplication app;
    std::shared_ptr<WatchedServices> services = std::make_shared<WatchedServices>();
    std::shared_ptr<AppDelegate> delegate;
    std::unique_ptr<qmtest::FakeSecretStore> secrets;
    std::shared_ptr<qmtest::FakeDefaultApps> browser = std::make_shared<qmtest::FakeDefaultApps>();
    FakeAppService appService;
    // Only the expired-token test points the sign-in origin at this service. The other tests leave
    // the origin unset, while the app service's origin is set for all of them in SetUp.
    qmtest::FakeAccountService accountService;
    std::vector<VKDialogContent> asked;
    // The answer every kit dialog gets. The modal hook reads it when a dialog is shown, so a test
    // can change it at any time before the action; left alone, it confirms.
    VKDialogResult reply = VKDialogResult::confirmed(std::nullopt);
    // Null until openReader is called. Tests that skip that call run without a review window, and
    // toasts() then returns an empty list.
    std::shared_ptr<ReviewWC> key;

    void SetUp() override {
        unsetenv("QMR_TEST");
        unsetenv("QMR_TEST_ACCOUNT");
        qmtest::resetTestHome();
        setProcessValues();
        saveConfig(nlohmann::json::object());
        // The usage counts keep the queue they first meet: a real one, so
        // that it outlives this test's manual dispatcher.
        platform::Dispatch::install(std::make_shared<platform::ThreadDispatcher>());
        Stats::_resetForTests(qmtest::makeScratchDir("stats").string());
        // The fixture's construction had already installed the manual dispatcher, and the threaded
        // one above took its place. It has to be put back before the delegate is built and the
        // test begins, or runUntilIdle would drain a queue that new work no longer reaches.
        platform::Dispatch::install(dispatcher);
        VKNotice::resetForTesting();
        QuillmarNotice::resetForTesting();
        secrets = qmtest::FakeSecretStore::install();
        ReviewWCHost host;
        host.webViews = std::make_shared<qmtest::FakeWebViewFactory>();
        host.tabs = std::make_shared<qmtest::FakeTabGroupHost>();
        setReviewWCHost(host);
        // This hook and the modal hook below capture the fixture and live in static state, so
        // TearDown must clear both before the fixture goes away.
        QmrSignIn::setBrowser([this] { return browser; });
        platform::Defaults::standard().set(QmrOnline::kEndpointKey, appService.origin());
        QmrAccountLibrary::reset();
        QmrAccountLibrary::setHost(QmrAccountLibrary::Host{});
        QMMenuKit::runModal = [this](const VKDialogContent &content, const VKMenuStyle &, void *) {
            asked.push_back(content);
            return reply;
        };
        delegate = std::make_shared<AppDelegate>(app, services);
        // The page list stays registered beyond this function. A weak pointer keeps it from
        // holding the delegate alive, and a call that comes after the delegate is gone gets an
        // empty list instead of a dangling object.
        std::weak_ptr<AppDelegate> weak = delegate;
        QmrOnline::setPages({[weak] {
                                 auto d = weak.lock();
                                 return d ? d->reviewWebViews() : std::vector<std::shared_ptr<platform::WebView>>{};
                             },
                             nullptr});
    }
    void TearDown() override {
        // Cancelling comes first and the queue is drained next, so that whatever a pending sign-in
        // still reports finds the delegate, the store and the hooks in place. Only then are the
        // hooks taken down.
        QmrSignIn::cancelBrowserSignIn();
        dispatcher->runUntilIdle();
        QmrSignIn::setBrowser(nullptr);
        QMMenuKit::runModal = nullptr;
        QmrOnline::setPages({});
        QmrAccountLibrary::setHost(std::nullopt);
        QmrAccountLibrary::reset();
        // Defaults are shared by the tests. A sign-in origin left over from the expired-token test
        // could give SignInNotSetUp a service to reach, and that row relies on there being none.
        for (const char *setting : {QmrSignIn::kServiceOriginKey, QmrOnline::kEndpointKey})
            platform::Defaults::standard().remove(setting);
        // The delegate's list and key both own the window, so both must let go of it before the
        // host with the fake web views and tabs is replaced by an empty one.
        delegate->windows.clear();
        key.reset();
        setReviewWCHost({});
        QuillmarNotice::resetForTesting();
        VKNotice::resetForTesting();
    }

    void openReader() {
        key = ReviewWC::create("about:blank");
        // The blank page loads no document, so the two flags that mark a reader window with
        // content are set by hand. The window must also be in the delegate's list and be the key
        // window, since the toasts under test go to the key review window.
        key->isReader = true;
        key->hasContent = true;
        delegate->windows.push_back(key);
        key->window()->makeKeyAndOrderFront();
    }
    // Takes the time from the installed dispatcher, which is the manual clock here, so a token's
    // remaining life does not shrink while a slow test runs.
    double now() const { return platform::secondsSince1970(platform::Dispatch::clock().wallNow()); }
    // Writes a token whose exp claim lies expiresIn seconds ahead; the default of 30 * 86400 is
    // 2,592,000 seconds, or 30 days. The ASSERT in this and the next helpers leaves only the
    // helper, so a failed write marks the test as failed but the test body goes on.
    void signIn(double expiresIn = 30 * 86400) {
        const std::string token = qmtest::FakeAccountService::makeToken(
            "{\"exp\":" + std::to_string(now() + expiresIn) + "}");
        ASSERT_TRUE(secrets->write(QmrAccount::kService, "token", token).ok());
    }
    void storeEmail() { ASSERT_TRUE(secrets->write(QmrAccount::kService, "email", kEmail).ok()); }
    void setCode(const std::string &code) {
        ASSERT_TRUE(secrets->write(PairCode::kService, PairCode::kAccount, code).ok());
    }
    void setBeacon(const std::string &code) {
        ASSERT_TRUE(secrets->write(MacPairBeacon::kService, MacPairBeacon::kAccount, code).ok());
    }
    // Tells a missing item from an empty one: nullopt means there is no entry, while a stored
    // empty string still counts as present. EXPECT_FALSE on the result therefore checks for
    // deletion.
    std::optional<std::string> item(const char *service, const std::string &account) const {
        auto items = secrets->items();
        auto it = items.find({service, account});
        return it == items.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

    // The toasts the key review window's page was given, in order.
    std::vector<std::string> toasts() const {
        static const std::string head = "window.__qmrToast && __qmrToast(";
        std::vector<std::string> out;
        if (!key) return out;
        // A toast reaches the page as a script with one JSON string as argument. The head is 32
        // characters, so for a 37-character script ending in ("Hi") the substr takes 37 - 32 - 1 =
        // 4 characters, the quoted "Hi", and parsing removes the quotes and escapes. Other
        // scripts, such as token pushes, are skipped.
        for (const auto &script : static_cast<qmtest::FakeWebView &>(*key->web).evaluatedScripts())
            if (script.rfind(head, 0) == 0 && script.back() == ')')
                out.push_back(nlohmann::json::parse(script.substr(head.size(), script.size() - head.size() - 1))
                                  .get<std::string>());
        return out;
    }
    std::optional<VKNoticeContent> card() {
        // Drains the queue first, so a card still waiting to be shown is counted. Calling this
        // therefore moves the test forward; it is more than a look at the state.
        dispatcher->runUntilIdle();
        return VKNotice::lastShown();
    }
    std::vector<std::string> linkMethods() const {
        std::vector<std::string> out;
        for (const auto &r : appService.linkRequests()) out.push_back(r.method);
        return out;
    }
    long long counted(const std::string &id) {
        // An event that was never counted has no entry in the snapshot and comes out as 0, which
        // lets tests assert that something did not happen.
        for (const auto &stat : Stats::snapshot())
            if (stat.id == id) return stat.count;
        return 0;
    }
};

// ---- Each path to what the person is shown.

struct Path {
    // Also becomes the test's name in GoogleTest, so it must be unique and made of letters and
    // digits only.
    const char *name;
    // Runs after the reader window is open and before the action, with the whole fixture at hand.
    // This is where a row fills the store, scripts the service or changes the dialog's answer.
    std::function<void(AccountActions &)> arrange;
    void (AppDelegate::*action)();
    int asks;                          // kit dialogs shown
    std::vector<std::string> requests; // library-link methods sent
    // An empty toast or card is an expectation too: the test fails if one appears that the row
    // does not name.
    std::optional<std::string> toast;
    std::optional<Card> card;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure
// messages; without it the struct would be dumped as raw bytes.
void PrintTo(const Path &path, std::ostream *os) { *os << path.name; }

class AccountActionPaths : public AccountActions, public ::testing::WithParamInterface<Path> {};

TEST_P(AccountActionPaths, ShowsItsOutcomeAndNothingElse) {
    const Path &p = GetParam();
    openReader();
    p.arrange(*this);
    (delegate.get()->*p.action)();
    dispatcher->runUntilIdle();

    EXPECT_EQ(asked.size(), static_cast<size_t>(p.asks));
    EXPECT_EQ(linkMethods(), p.requests);
    EXPECT_EQ(toasts(), p.toast ? std::vector<std::string>{*p.toast} : std::vector<std::string>{});
    auto shown = card();
    // ASSERT rather than EXPECT, because the lines below dereference shown and may do so only when
    // a card is really there.
    ASSERT_EQ(shown.has_value(), p.card.has_value()) << (shown ? shown->title : "no card");
    if (p.card) {
        EXPECT_EQ(shown->title, p.card->title);
        EXPECT_EQ(shown->body, p.card->body);
        EXPECT_EQ(shown->tone, p.card->tone);
        EXPECT_EQ(shown->id.value_or(""), "account-library");
    }
}

void signedInWithCode(AccountActions &t) {
    t.signIn();
    t.setCode(kMine);
}

// Sign-out rows share one action with sign-in: with a token stored it signs out, and without one
// it tries to sign in, which fails here as no origin is set. Join rows send no library request
// even when confirmed, and add rows never ask.
const Path kPaths[] = {
    {"SignOutNamesTheEmail", [](AccountActions &t) { t.signIn(), t.storeEmail(); },
     &AppDelegate::signOutAccount, 0, {}, "Signed out of reader@example.test", std::nullopt},
    {"SignOutWithoutEmail", [](AccountActions &t) { t.signIn(); }, &AppDelegate::signOutAccount, 0,
     {}, "Signed out of your Lumevaro account", std::nullopt},
    {"SignInNotSetUp", [](AccountActions &) {}, &AppDelegate::signOutAccount, 0, {},
     "Sign-in failed: Sign-in is not set up on this computer.", std::nullopt},

    {"JoinConfirmed",
     [](AccountActions &t) {
         t.setCode(kMine);
         t.setBeacon(kTheirs);
     },
     &AppDelegate::joinAccountLibrary, 1, {}, "This computer now uses your account's library",
     std::nullopt},
    {"JoinWithoutBeacon", [](AccountActions &t) { t.setCode(kMine); },
     &AppDelegate::joinAccountLibrary, 0, {}, std::nullopt, std::nullopt},
    {"JoinOwnCode",
     [](AccountActions &t) {
         t.setCode(kMine);
         t.setBeacon("abcd-2345");
     },
     &AppDelegate::joinAccountLibrary, 0, {}, std::nullopt, std::nullopt},
    {"JoinDeclined",
     [](AccountActions &t) {
         t.setCode(kMine);
         t.setBeacon(kTheirs);
         t.reply = VKDialogResult::canceled();
     },
     &AppDelegate::joinAccountLibrary, 1, {}, std::nullopt, std::nullopt},
    {"JoinTheKeyringRefuses",
     [](AccountActions &t) {
         // The beacon is supplied directly because the store is about to fail; read from there it
         // could not lead to the question. The one dialog shows that the question comes before the
         // write that fails.
         t.services->beacon = kTheirs;
         t.secrets->setFailure(platform::SecretStatus::failed);
     },
     &AppDelegate::joinAccountLibrary, 1, {}, std::nullopt,
     Card{"Quillmar could not switch libraries",
          "This computer keeps its own library. Try again in a moment.", VKNoticeTone::negative}},

    {"PublishConfirmed", signedInWithCode, &AppDelegate::publishThisLibrary, 1, {"PUT"},
     "New devices will join this computer's library", std::nullopt},
    {"PublishWithoutCode", [](AccountActions &t) { t.signIn(); }, &AppDelegate::publishThisLibrary, 0,
     {}, std::nullopt, std::nullopt},
    {"PublishDeclined",
     [](AccountActions &t) {
         signedInWithCode(t);
         t.reply = VKDialogResult::canceled();
     },
     &AppDelegate::publishThisLibrary, 1, {}, std::nullopt, std::nullopt},

    {"RemoveOk", signedInWithCode, &AppDelegate::removeLibraryFromAccount, 1, {"DELETE"},
     "Your account no longer carries this library", std::nullopt},
    {"RemoveChanged",
     [](AccountActions &t) {
         signedInWithCode(t);
         // Another device linked its library meanwhile; the forced reconcile asks.
         t.appService.setLink(kTheirs);
         t.appService.setDelete(FakeAppService::Delete::changed);
     },
     &AppDelegate::removeLibraryFromAccount, 1, {"DELETE", "GET"}, std::nullopt,
     Card{"Your account changed on another device", "Settings now shows the library it carries.",
          VKNoticeTone::neutral}},
    {"RemoveFails",
     [](AccountActions &t) {
         signedInWithCode(t);
         // A server error ends after the single DELETE. The changed answer above is followed by a
         // GET and a neutral card, this one by a negative card alone.
         t.appService.setDelete(FakeAppService::Delete::serverError);
     },
     &AppDelegate::removeLibraryFromAccount, 1, {"DELETE"}, std::nullopt,
     Card{"Quillmar could not reach your account", "Try again in a moment.", VKNoticeTone::negative}},
    {"RemoveDeclined",
     [](AccountActions &t) {
         signedInWithCode(t);
         t.reply = VKDialogResult::canceled();
     },
     &AppDelegate::removeLibraryFromAccount, 1, {}, std::nullopt, std::nullopt},

    {"AddOk",
     [](AccountActions &t) {
         signedInWithCode(t);
         t.appService.setLink(kMine, true);
     },
     &AppDelegate::addLibraryToAccount, 0, {"PUT"}, "Your account carries this library again",
     std::nullopt},
    {"AddConflict",
     [](AccountActions &t) {
         signedInWithCode(t);
         t.appService.setPut(FakeAppService::Put::conflict);
     },
     &AppDelegate::addLibraryToAccount, 0, {"PUT"}, std::nullopt,
     Card{"Your account carries another library now",
          "Another device added its library. Settings shows the choice.", VKNoticeTone::neutral}},
    {"AddRefused",
     [](AccountActions &t) {
         // The card is the same as in AddSignedOut. What separates the two rows is the request
         // list: a refused add has sent its PUT, a signed-out one sends nothing.
         signedInWithCode(t);
         t.appService.setPut(FakeAppService::Put::unlinked);
     },
     &AppDelegate::addLibraryToAccount, 0, {"PUT"}, std::nullopt,
     Card{"Quillmar could not add this library to your account", "Try again in a moment.",
          VKNoticeTone::negative}},
    {"AddSignedOut", [](AccountActions &t) { t.setCode(kMine); }, &AppDelegate::addLibraryToAccount,
     0, {}, std::nullopt,
     Card{"Quillmar could not add this library to your account", "Try again in a moment.",
          VKNoticeTone::negative}},
};

// Each row becomes a test of its own that can be picked with a filter, for example
// Each/AccountActionPaths.ShowsItsOutcomeAndNothingElse/JoinDeclined.
INSTANTIATE_TEST_SUITE_P(Each, AccountActionPaths, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<Path> &info) { return info.param.name; });

// ---- What the paths change.

TEST_F(AccountActions, SignOutForgetsTheAccountAndItsLibraryLinkEvenWithoutAWindow) {
    signIn();
    storeEmail();
    setCode(kMine);
    appService.setLink(kMine);
    // Gives the link a state to lose, so the empty accountState after the sign-out is a real
    // change and not just what SetUp left behind.
    QmrAccountLibrary::markCarries();
    // The store was filled behind the delegate's back, hence the explicit refresh. After the
    // sign-out the title has to change without one.
    delegate->refreshMenuAccount();
    ASSERT_EQ(menubar::validate("signOutAccount", delegate->menuState()).title,
              "Sign Out (reader@example.test)");

    delegate->signOutAccount();
    dispatcher->runUntilIdle();
    EXPECT_FALSE(item(QmrAccount::kService, "token"));
    EXPECT_FALSE(item(QmrAccount::kService, "email"));
    EXPECT_EQ(QmrAccountLibrary::accountState(), "");
    EXPECT_FALSE(QmrAccountLibrary::lastRun());
    EXPECT_EQ(item(PairCode::kService, PairCode::kAccount), kMine) << "the library stays";
    EXPECT_EQ(counted("account.signout"), 1);
    EXPECT_EQ(services->reloads, 1);
    EXPECT_EQ(menubar::validate("signOutAccount", delegate->menuState()).title,
              "Sign In to Lumevaro Account\u2026");
    EXPECT_TRUE(browser->opened.empty());
    EXPECT_FALSE(card()) << "no window: nothing is shown";

    // A page open at sign-out hears that nobody is signed in.
    signIn();
    storeEmail();
    openReader();
    // The script depends on who is signed in when it is made, so it is taken once before and once
    // after the sign-out. If both were equal, finding the second among the page's scripts would
    // prove nothing, hence the ASSERT_NE.
    const std::string signedInPush = QmrOnline::pushTokenJS();
    delegate->signOutAccount();
    const std::string signedOutPush = QmrOnline::pushTokenJS();
    ASSERT_NE(signedOutPush, signedInPush);
    const auto &scripts = static_cast<qmtest::FakeWebView &>(*key->web).evaluatedScripts();
    // The queue is not drained after this sign-out: the push and the toast must both have reached
    // the page by the time signOutAccount returns.
    EXPECT_NE(std::find(scripts.begin(), scripts.end(), signedOutPush), scripts.end());
    EXPECT_EQ(toasts(), std::vector<std::string>{"Signed out of reader@example.test"});
}

TEST_F(AccountActions, AnExpiredTokenStartsASignInInsteadOfASignOut) {
    // Without an origin the action would end in the "not set up" failure and never open the
    // browser.
    platform::Defaults::standard().set(QmrSignIn::kServiceOriginKey, accountService.origin());
    signIn(30); // within a minute of expiry
    storeEmail();
    openReader();
    delegate->signOutAccount();
    dispatcher->runUntilIdle();
    ASSERT_EQ(browser->opened.size(), 1u);
    EXPECT_EQ(browser->opened[0].rfind(accountService.origin() + "/native/authorize?", 0), 0u);
    EXPECT_TRUE(item(QmrAccount::kService, "token")) << "nothing was signed out";
    EXPECT_EQ(counted("account.signout"), 0);
    // The sign-in is still waiting for the browser to come back, so the panel reload belongs to
    // its end and not to its start.
    EXPECT_EQ(services->reloads, 0);

    // Cancelled: the panel reloads and the page shows nothing.
    QmrSignIn::cancelBrowserSignIn();
    dispatcher->runUntilIdle();
    EXPECT_EQ(services->reloads, 1);
    EXPECT_TRUE(toasts().empty());
}

TEST_F(AccountActions, JoinStoresTheBeaconsCodeBeforeTheForcedReconcile) {
    signIn();
    setCode(kMine);
    setBeacon(kTheirs);
    QmrAccountLibrary::markCarries();
    openReader();
    // No queue is drained before the checks below: question, store, reconcile and reload are all
    // done when the call returns.
    delegate->joinAccountLibrary();

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Use your other device\u2019s library on this computer?");
    EXPECT_EQ(asked[0].message,
              "This computer will read and write the same library as your other devices, so the "
              "documents you have been reading there show up here.\n\nAnything this computer "
              "uploaded to its own library stays there. You can come back to it by entering its "
              "code again.");
    EXPECT_EQ(asked[0].confirm, "Use That Library");
    EXPECT_EQ(asked[0].cancel, "Cancel");
    EXPECT_TRUE(asked[0].cautious);
    EXPECT_FALSE(asked[0].destructive);

    // kMine in this list would mean that the reconcile ran before the new code was stored and
    // compared against the old library.
    EXPECT_EQ(services->reconciledWith, std::vector<std::string>{kTheirs});
    EXPECT_EQ(QmrAccountLibrary::accountState(), "") << "the link state was reset";
    EXPECT_EQ(item(PairCode::kService, PairCode::kAccount), kTheirs);
    EXPECT_FALSE(loadConfig().contains("pair_code")) << "the code never goes into config.json";
    EXPECT_EQ(counted("sync.joinlibrary"), 1);
    EXPECT_EQ(services->reloads, 1);
}

TEST_F(AccountActions, PublishOverwritesAnotherDevicesBeaconAndReplacesTheAccountsLibrary) {
    signIn();
    setCode(kMine);
    setBeacon(kTheirs);
    appService.setLink(kTheirs);
    delegate->publishThisLibrary();
    dispatcher->runUntilIdle();

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Make this computer\u2019s library the one new devices join?");
    EXPECT_EQ(asked[0].message,
              "A new phone, tablet or computer signing in to your account will join THIS "
              "computer's library instead of the one it would have joined.\n\nDevices already "
              "paired do not move; this only changes what happens next.");
    EXPECT_EQ(asked[0].confirm, "Use This Computer\u2019s Library");
    EXPECT_TRUE(asked[0].cautious);

    EXPECT_EQ(item(MacPairBeacon::kService, MacPairBeacon::kAccount), kMine);
    EXPECT_EQ(item(PairCode::kService, PairCode::kAccount), kMine);
    ASSERT_EQ(appService.linkRequests().size(), 1u);
    const auto body = nlohmann::json::parse(appService.linkRequests()[0].body);
    // value() with a default turns a missing field into a failed comparison instead of an
    // exception. The replace flag matters because the account already carries kTheirs.
    EXPECT_EQ(body.value("code", ""), kMine);
    EXPECT_EQ(body.value("replace", false), true);
    EXPECT_EQ(appService.carried(), kMine);
    EXPECT_EQ(counted("sync.publishlibrary"), 1);
    EXPECT_EQ(services->reloads, 1);
}

TEST_F(AccountActions, RemoveAsksFirstAndADeclineChangesNothing) {
    signIn();
    setCode(kMine);
    setBeacon(kTheirs);
    appService.setLink(kMine);
    // Comparing the whole store with this copy catches any write, deletion or new item, not only
    // changes to the codes.
    const auto before = secrets->items();
    reply = VKDialogResult::canceled();
    // Remove goes first, so asked[0] is its question. The wording of the other two is checked in
    // the tests that confirm them.
    delegate->removeLibraryFromAccount();
    delegate->joinAccountLibrary();
    delegate->publishThisLibrary();
    dispatcher->runUntilIdle();

    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].title, "Remove your library from your account?");
    EXPECT_EQ(asked[0].message,
              "Your documents stay on this computer and on every device paired with it. New "
              "devices that sign in will no longer join this library by themselves.\n\nYou can "
              "add it back here any time.");
    EXPECT_EQ(asked[0].confirm, "Remove");
    EXPECT_TRUE(asked[0].cautious);
    EXPECT_FALSE(asked[0].destructive);

    EXPECT_EQ(secrets->items(), before);
    EXPECT_EQ(appService.carried(), kMine);
    EXPECT_TRUE(services->reconciledWith.empty());
    EXPECT_EQ(services->reloads, 0);
    for (const char *event : {"sync.joinlibrary", "sync.publishlibrary", "sync.accountremove"})
        EXPECT_EQ(counted(event), 0) << event;
}

TEST_F(AccountActions, TheMenusAndThePanelReachTheActions) {
    signIn();
    setCode(kMine);
    setBeacon(kTheirs);
    // Declining keeps each step independent. A confirmed join would store the beacon's code as
    // this computer's own, and the panel's join would then ask nothing, as in JoinOwnCode.
    reply = VKDialogResult::canceled();
    EXPECT_TRUE(delegate->runMenuCommand("joinAccountLibrary", std::nullopt));
    EXPECT_TRUE(delegate->runMenuCommand("publishThisLibrary", std::nullopt));
    ShellPanelCommands panel(delegate);
    panel.joinAccountLibrary();
    panel.publishThisLibrary();
    panel.removeLibraryFromAccount();
    panel.addLibraryToAccount();
    dispatcher->runUntilIdle();
    std::vector<std::string> verbs;
    for (const auto &question : asked) verbs.push_back(question.confirm);
    // The first two answers come from the menu commands and the other three from the panel. Adding
    // leaves no entry, and its PUT is the only request, since all the declined actions send none.
    EXPECT_EQ(verbs, (std::vector<std::string>{"Use That Library", "Use This Computer\u2019s Library",
                                               "Use That Library", "Use This Computer\u2019s Library",
                                               "Remove"}));
    EXPECT_EQ(linkMethods(), std::vector<std::string>{"PUT"}) << "add asks nothing";
}

} // namespace
