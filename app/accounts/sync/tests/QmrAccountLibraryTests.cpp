// The account's library link against loopback app and sync services that
// speak the link and usage contracts over real HTTP, on the manual clock.
#include "app/accounts/pairing/LibraryId.h"
#include "app/accounts/pairing/MacPairBeacon.h"
#include "app/accounts/pairing/PairCode.h"
#include "app/accounts/sync/QmrAccountLibrary.h"
#include "app/accounts/tests/AccountTestKit.h"
#include "platform/testing/FakeAppService.h"
#include "platform/testing/FakeSyncService.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
using qmtest::FakeAppService;

// Thirty days in seconds, 30 * 86400 = 2592000. The longest stretch of clock a test here crosses
// is 599 + 599 + 1 = 1199 s, so the token from SetUp doesn't run out in the middle of one.
constexpr double kMonth = 30 * 86400;

// Drives the static QmrAccountLibrary from both ends. `app` holds the code the account carries,
// `sync` says how many documents a library has, and the recording host collects what the class
// would show or report. The class under test keeps its state between tests, so SetUp and TearDown
// both reset it.
class LibraryLinkTest : public accounttest::AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        auto &defaults = platform::Defaults::standard();
        defaults.set(QmrOnline::kEndpointKey, app.origin());
        defaults.set(QmrAccountLibrary::kSyncOriginKey, sync.origin());
        token = tokenExpiringIn(kMonth);
        storeToken(token);
        // reset() forgets the last run and the account state but leaves the host in place. Tests
        // that reset between cases rely on this, as they go on counting host callbacks without
        // setting the host again.
        QmrAccountLibrary::reset();
        QmrAccountLibrary::setHost(recordingHost());
    }
    void TearDown() override {
        // The host's callbacks capture this fixture, so they have to be withdrawn before it is
        // destroyed. Otherwise the static class would keep a pointer to a dead object.
        QmrAccountLibrary::setHost(std::nullopt);
        QmrAccountLibrary::reset();
        platform::Defaults::standard().remove(QmrAccountLibrary::kSyncOriginKey);
        AccountTest::TearDown();
    }
    // Both outcomes go into the one `feedback` list, as "ok sync" or "failed sync http_500". A
    // single comparison then checks the outcome, the reason and that nothing else was reported.
    QmrAccountLibrary::Host recordingHost() {
        QmrAccountLibrary::Host host;
        host.reloadSettingsPanelIfOpen = [this] { ++reloads; };
        host.toastInKeyWindow = [this](const std::string &text) { toasts.push_back(text); };
        host.recordUsage = [this](const std::string &event) { usage.push_back(event); };
        host.succeeded = [this](const std::string &feature) {
            feedback.push_back("ok " + feature);
        };
        host.failed = [this](const std::string &feature, const std::string &reason) {
            feedback.push_back("failed " + feature + " " + reason);
        };
        return host;
    }
    // Stores the text exactly as given, dashes and lower case included, so tests can check where a
    // code is normalised. A failed ASSERT leaves only this helper, not the test that called it.
    void setCode(const std::string &code) {
        ASSERT_TRUE(secrets->write(PairCode::kService, PairCode::kAccount, code).ok());
    }
    // Looks in the secret store itself, so the look can't create a code as a side effect. No value
    // means there is no entry at all, which differs from an entry holding empty text.
    std::optional<std::string> storedCode() const {
        auto items = secrets->items();
        auto it = items.find({PairCode::kService, PairCode::kAccount});
        if (it == items.end())
            return std::nullopt;
        return it->second;
    }
    void signOut() { secrets->remove(QmrAccount::kService, "token"); }
    // Returns copies picked from the whole test so far. Counts therefore add up across cases, and
    // back() is the latest request of that method.
    std::vector<FakeAppService::LinkRequest> sent(const std::string &method) const {
        std::vector<FakeAppService::LinkRequest> out;
        for (auto &r : app.linkRequests())
            if (r.method == method)
                out.push_back(r);
        return out;
    }
    // Runs `start` with a completion and everything it set off; the word, or
    // nothing when the completion never came.
    std::optional<std::string> runChoice(void (*start)(QmrAccountLibrary::Done)) {
        std::optional<std::string> word;
        // The completion writes to a local variable, so the dispatcher has to run until idle
        // before the return. A completion arriving later would write to a variable that is gone.
        start([&word](const std::string &w) { word = w; });
        dispatcher->runUntilIdle();
        return word;
    }
    // Returns only after the answer and any follow-up requests, such as the usage question or a
    // PUT, have been worked through. Checks can therefore follow directly.
    void reconcile(bool force) {
        QmrAccountLibrary::reconcile(force);
        dispatcher->runUntilIdle();
    }

    FakeAppService app;
    qmtest::FakeSyncService sync;
    std::string token;
    // These collect over a whole test. Where a test checks them case by case, it zeroes or clears
    // them first.
    int reloads = 0;
    std::vector<std::string> toasts, usage, feedback;
};

TEST_F(LibraryLinkTest, NothingIsSentWhereTheLinkMustNotRun) {
    setCode("ABCD2345");
    // The account carries the same code as this computer, so a reconcile that does run ends after
    // its GET. That makes the "before + 1" below exact.
    app.setLink("ABCD2345");
    // Each case puts one obstacle in place with `arrange` and lifts it with `undo`, so a request
    // held back can be put down to that obstacle alone.
    struct Case {
        const char *what;
        std::function<void()> arrange, undo;
    } cases[] = {
        {"signed out", [this] { signOut(); }, [this] { storeToken(token); }},
        {"test launch", [] { setenv("QMR_TEST", "1", 1); }, [] { unsetenv("QMR_TEST"); }},
        {"library sync off", [] { cfgSetBool("library_sync", false); },
         [] { cfgSetBool("library_sync", true); }},
        {"no app service",
         [] { platform::Defaults::standard().set(QmrOnline::kEndpointKey, "http://example.org"); },
         [this] { platform::Defaults::standard().set(QmrOnline::kEndpointKey, app.origin()); }},
    };
    for (const auto &c : cases) {
        const size_t before = app.linkRequests().size();
        c.arrange();
        // Forcing skips the waiting time only. It doesn't get past any of these obstacles.
        reconcile(true);
        reconcile(false);
        EXPECT_EQ(app.linkRequests().size(), before) << c.what;
        // A blocked reconcile must not count as a run. If it did, the unforced one after `undo`
        // would be held off for 600 s and the request count would stay at `before`.
        EXPECT_EQ(QmrAccountLibrary::lastRun(), std::nullopt) << c.what;
        c.undo();
        // So the first activation once it may run reconciles at once.
        reconcile(false);
        EXPECT_EQ(app.linkRequests().size(), before + 1) << c.what;
        EXPECT_TRUE(QmrAccountLibrary::lastRun().has_value()) << c.what;
        // Forgets the run just made. Otherwise the next case would start with a last run already
        // set and fail its nullopt check.
        QmrAccountLibrary::reset();
    }
    signOut();
    const size_t before = app.linkRequests().size();
    // The person's choices need a token as well. Signed out, each still calls its completion, with
    // "fail", and sends nothing.
    for (auto start : {&QmrAccountLibrary::addToAccount, &QmrAccountLibrary::useThisLibrary,
                       &QmrAccountLibrary::removeFromAccount})
        EXPECT_EQ(runChoice(start), "fail");
    EXPECT_EQ(app.linkRequests().size(), before);
}

TEST_F(LibraryLinkTest, UnforcedReconcilesAreSpacedBySixHundredSeconds) {
    setCode("ABCD2345");
    app.setLink("ABCD2345");
    // A failed answer holds the next unforced reconcile off all the same.
    app.http().answerNextWith(FakeAppService::kLinkPath, qmtest::FakeReply::json(500, "{}"));
    reconcile(false);
    // A reply queued with answerNextWith still leaves its request in the record, so the 500 counts
    // as the first GET.
    ASSERT_EQ(sent("GET").size(), 1u);
    EXPECT_EQ(sent("GET")[0].bearer, token);
    EXPECT_EQ(QmrAccountLibrary::accountState(), "") << "a 500 changes nothing";
    dispatcher->advance(599s);
    reconcile(false);
    EXPECT_EQ(sent("GET").size(), 1u) << "two activations within 600 s send one request";
    // Sent 599 s after the first run, this starts the waiting time afresh. The next unforced
    // reconcile is measured from here, not from the first one.
    reconcile(true);
    EXPECT_EQ(sent("GET").size(), 2u) << "a forced reconcile always sends";
    EXPECT_EQ(QmrAccountLibrary::accountState(), "carries");
    dispatcher->advance(599s);
    reconcile(false);
    EXPECT_EQ(sent("GET").size(), 2u) << "the forced one counts as the last run";
    // Now 599 + 1 = 600 s have passed since the forced run. Exactly 600 s is enough, so the third
    // GET goes out.
    dispatcher->advance(1s);
    reconcile(false);
    EXPECT_EQ(sent("GET").size(), 3u);
    EXPECT_TRUE(sent("PUT").empty());
    EXPECT_TRUE(sync.usageRequests().empty());
}

TEST_F(LibraryLinkTest, TheAccountsAnswerSetsTheState) {
    // `mine` is the code stored here and `theirs` the one the account carries. Case, dashes and
    // spaces don't count in the comparison, so "abcd-2345" matches "ABCD2345". The unlinked mark
    // is stronger than a match and gives "removed".
    struct Case {
        const char *mine;
        std::string theirs;
        bool unlinked;
        std::string state;
    } cases[] = {
        {"ABCD2345", "ABCD2345", true, "removed"}, // even when the codes match
        {"ABCD2345", "abcd-2345", false, "carries"}, {"abcd 2345", "ABCD2345", false, "carries"},
        {"ABCD2345", "QRST6789", false, "other"},    {"ABCD2345", "", true, "removed"},
    };
    for (const auto &c : cases) {
        // Puts the state back to "". Each case then brings one change of state, and so exactly one
        // reload of the settings panel.
        QmrAccountLibrary::reset();
        reloads = 0;
        setCode(c.mine);
        app.setLink(c.theirs, c.unlinked);
        // Three documents keep the "other" case from adopting the account's code, which would
        // change the stored code checked below.
        sync.setUsage(*GroupIdentity::deriveLibrary(c.mine), 3);
        reconcile(true);
        EXPECT_EQ(QmrAccountLibrary::accountState(), c.state) << c.mine << " / " << c.theirs;
        EXPECT_EQ(reloads, 1) << "the settings panel shows the new state";
        EXPECT_EQ(storedCode(), c.mine) << "nothing adopted";
        reconcile(true);
        EXPECT_EQ(reloads, 1) << "the same state again reloads nothing";
    }
    EXPECT_TRUE(sent("PUT").empty());

    // Answers that are not a 200 with a JSON object change nothing.
    for (auto reply : {qmtest::FakeReply::text(200, "<html>"), qmtest::FakeReply::json(200, "[1]"),
                       qmtest::FakeReply::json(401, R"({"unlinked":true})")}) {
        // The queued reply serves one request only. The last case of the table left the state at
        // "removed", and that is the value that has to remain.
        app.http().answerNextWith(FakeAppService::kLinkPath, reply);
        reconcile(true);
        EXPECT_EQ(QmrAccountLibrary::accountState(), "removed") << reply.body;
    }

    // Without a host the answer is dropped.
    QmrAccountLibrary::reset();
    // The codes below match, so with a host the state would become "carries". It stays "" because
    // there is no host to take the answer.
    QmrAccountLibrary::setHost(std::nullopt);
    app.setLink("ABCD2345");
    setCode("ABCD2345");
    reconcile(true);
    EXPECT_EQ(QmrAccountLibrary::accountState(), "");
}

TEST_F(LibraryLinkTest, AnotherLibraryIsAdoptedOnlyWhenThisOneIsEmpty) {
    // `theirs` is the link "qrst-uvwx-2345-6789" in normal form, upper case without dashes.
    // Adoption stores this form, not the text the service sent.
    const std::string mine = "ABCD2345", theirs = "QRSTUVWX23456789";
    const std::string library = *GroupIdentity::deriveLibrary(mine);
    app.setLink("qrst-uvwx-2345-6789");

    // 3 documents: this computer keeps its code.
    setCode(mine);
    sync.setUsage(library, 3);
    reconcile(true);
    EXPECT_EQ(QmrAccountLibrary::accountState(), "other");
    EXPECT_EQ(storedCode(), mine);
    EXPECT_TRUE(toasts.empty());
    ASSERT_EQ(sync.usageRequests(), std::vector<std::string>{library})
        << "the usage request's credential is this computer's library id";

    // The usage service failing: nothing either.
    sync.setUsageStatus(503);
    reconcile(true);
    EXPECT_EQ(storedCode(), mine);
    // Adoption needs a usage answer, so the service has to work again before the empty library is
    // tried.
    sync.setUsageStatus(200);

    // Empty: the account's library is taken, the person told.
    sync.setUsage(library, 0);
    // The state is already "other" here, and the same state again reloads nothing. The single
    // reload counted below therefore comes from the adoption.
    reloads = 0;
    reconcile(true);
    EXPECT_EQ(storedCode(), theirs);
    EXPECT_EQ(toasts, std::vector<std::string>{"This computer now uses your account's library"});
    EXPECT_EQ(usage, std::vector<std::string>{"sync.accountjoin"});
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(QmrAccountLibrary::accountState(), "other") << "until the next reconcile";
    // The stored code now equals the account's, so this GET finds a match and the state moves on
    // from "other".
    reconcile(true);
    EXPECT_EQ(QmrAccountLibrary::accountState(), "carries");
    EXPECT_TRUE(sent("PUT").empty());
}

TEST_F(LibraryLinkTest, AdoptionYieldsToACodeThatChangedMeanwhileAndToNoSyncService) {
    const std::string mine = "ABCD2345";
    app.setLink("QRST6789");
    setCode(mine);
    // With no documents, this library would be given up for QRST6789. Only the change of code made
    // below prevents it.
    sync.setUsage(*GroupIdentity::deriveLibrary(mine), 0);
    // The person joins another library while the usage question is out.
    sync.http().onArrival([this](const qmtest::FakeRequest &) {
        // Runs when the usage request arrives, after the reconcile has read ABCD2345 and before it
        // learns that the library is empty. The stored code has to be compared again before it is
        // replaced, or QRST6789 would overwrite the library just joined.
        secrets->write(PairCode::kService, PairCode::kAccount, "JOINED23");
    });
    reconcile(true);
    EXPECT_EQ(storedCode(), "JOINED23");
    EXPECT_TRUE(toasts.empty());
    // Takes the hook away, so that a later usage request can't replace the code set below.
    sync.http().onArrival({});

    setCode(mine);
    platform::Defaults::standard().set(QmrAccountLibrary::kSyncOriginKey, "http://example.org");
    reconcile(true);
    // The one request is from the first reconcile. Without a usage answer the library isn't known
    // to be empty, so the code stays.
    EXPECT_EQ(sync.usageRequests().size(), 1u) << "no sync service, no usage request";
    EXPECT_EQ(storedCode(), mine);
}

TEST_F(LibraryLinkTest, AnAccountWithoutALibraryGetsThisComputersWhenItIsLongEnough) {
    // Here the account has no library and no unlinked mark either. With the mark, as in the state
    // table, an empty link means "removed" and nothing is put.
    app.setLink("");
    // Six and seven characters are too few to link, although a library id can be derived from six
    // on. The limit is eight, counted without dashes, so "abcd-2345" passes.
    for (const char *shortCode : {"ABC234", "ABCD234"}) {
        setCode(shortCode);
        reconcile(true);
        EXPECT_TRUE(sent("PUT").empty()) << shortCode;
    }
    setCode("abcd-2345");
    reconcile(true);
    ASSERT_EQ(sent("PUT").size(), 1u);
    auto put = sent("PUT")[0];
    EXPECT_EQ(put.bearer, token);
    // The whole body is compared, which also shows that the automatic link sends no "relink". That
    // key goes out only when the person chooses.
    EXPECT_EQ(nlohmann::json::parse(put.body),
              (nlohmann::json{{"code", "ABCD2345"}, {"device", "Mac"}}));
    EXPECT_EQ(app.http().requestsTo(FakeAppService::kLinkPath).back().header("content-type"),
              "application/json");
    EXPECT_EQ(QmrAccountLibrary::accountState(), "carries");
    EXPECT_EQ(usage, std::vector<std::string>{"sync.accountlink"});
    EXPECT_EQ(feedback, std::vector<std::string>{"ok sync"});
    EXPECT_EQ(app.carried(), "ABCD2345");

    // A computer without a code gets one here, and the account gets it.
    secrets->remove(PairCode::kService, PairCode::kAccount);
    app.setLink("");
    reconcile(true);
    // Stops the test here if no code was made, as the lines below read the value without checking.
    ASSERT_TRUE(storedCode().has_value());
    EXPECT_EQ(storedCode()->size(), 8u);
    EXPECT_EQ(app.carried(), *storedCode());
}

TEST_F(LibraryLinkTest, ThePersonsChoicesPutThisLibraryAndReadTheAnswer) {
    setCode("abcd-2345");
    // `state` is what the account state becomes from "". "removed" and "conflict" are real answers
    // from the service, so they set a state and report no failure. An HTTP error leaves "" and
    // reports its status.
    struct Case {
        std::optional<FakeAppService::Put> answer; // none: a bare 409
        std::string word, state, feedback;
    } cases[] = {
        {FakeAppService::Put::accept, "ok", "carries", "ok sync"},
        {FakeAppService::Put::unlinked, "removed", "removed", ""},
        {FakeAppService::Put::conflict, "conflict", "other", ""},
        {FakeAppService::Put::serverError, "fail", "", "failed sync http_500"},
        {std::nullopt, "fail", "", "failed sync http_409"},
    };
    for (const auto &c : cases) {
        for (bool replace : {false, true}) {
            // Without this, a failing case would still show the state of the case before it
            // instead of "".
            QmrAccountLibrary::reset();
            feedback.clear();
            // setPut stays in force until it is changed, while answerNextWith covers a single
            // request. The bare 409 therefore has to be queued again for each of the two choices.
            if (c.answer)
                app.setPut(*c.answer);
            else
                app.http().answerNextWith(FakeAppService::kLinkPath,
                                          qmtest::FakeReply::json(409, R"({"other":true})"));
            auto word = runChoice(replace ? &QmrAccountLibrary::useThisLibrary
                                          : &QmrAccountLibrary::addToAccount);
            EXPECT_EQ(word, c.word) << c.word << (replace ? " (use this library)" : "");
            EXPECT_EQ(QmrAccountLibrary::accountState(), c.state) << c.word;
            EXPECT_EQ(feedback, c.feedback.empty() ? std::vector<std::string>{}
                                                   : std::vector<std::string>{c.feedback})
                << c.word;
            auto put = sent("PUT").back();
            // Both choices send "relink", as the person asked for the link. Only useThisLibrary
            // adds "replace", and addToAccount must not send it even as false, since the bodies
            // are compared whole.
            nlohmann::json expected = {{"code", "ABCD2345"}, {"device", "Mac"}, {"relink", true}};
            if (replace)
                expected["replace"] = true;
            EXPECT_EQ(nlohmann::json::parse(put.body), expected);
        }
    }

    // No HTTP answer at all: the connection closes before the answer is whole.
    auto cut = qmtest::FakeReply::json(200, R"({"ok":true})");
    // The status is 200 but the body is incomplete. This is reported as "network", not as an HTTP
    // status.
    cut.cutOff = true;
    app.http().answerNextWith(FakeAppService::kLinkPath, cut);
    feedback.clear();
    EXPECT_EQ(runChoice(&QmrAccountLibrary::addToAccount), "fail");
    EXPECT_EQ(feedback, std::vector<std::string>{"failed sync network"});

    // Nothing goes out for a code under 8 characters or without a host.
    const size_t before = app.linkRequests().size();
    setCode("ABCD234");
    EXPECT_EQ(runChoice(&QmrAccountLibrary::addToAccount), "fail");
    setCode("ABCD2345");
    QmrAccountLibrary::setHost(std::nullopt);
    EXPECT_EQ(runChoice(&QmrAccountLibrary::useThisLibrary), "fail");
    EXPECT_EQ(app.linkRequests().size(), before);
    // An empty completion is allowed.
    QmrAccountLibrary::setHost(recordingHost());
    // The null completion must not be called when the answer arrives. The count below shows that
    // the request is sent all the same.
    QmrAccountLibrary::useThisLibrary(nullptr);
    dispatcher->runUntilIdle();
    EXPECT_EQ(app.linkRequests().size(), before + 1);
}

TEST_F(LibraryLinkTest, RemovalNamesTheLibraryAndReadsTheAnswer) {
    setCode("abcd-2345");
    app.setLink("ABCD2345");
    EXPECT_EQ(runChoice(&QmrAccountLibrary::removeFromAccount), "ok");
    auto request = sent("DELETE").back();
    EXPECT_EQ(request.bearer, token);
    // The stored code is "abcd-2345", yet the id equals the one derived from "ABCD2345". Both
    // spellings name the same library.
    EXPECT_EQ(request.lib, GroupIdentity::deriveLibrary("ABCD2345"));
    EXPECT_EQ(QmrAccountLibrary::accountState(), "removed");
    EXPECT_EQ(usage, std::vector<std::string>{"sync.accountremove"});

    // A code under 6 characters has no library id: the request goes without.
    setCode("ABC23");
    EXPECT_EQ(runChoice(&QmrAccountLibrary::removeFromAccount), "ok");
    EXPECT_EQ(sent("DELETE").back().lib, std::nullopt);
    // The id travels in the query. Without one the parameter is left out altogether, not sent
    // empty.
    EXPECT_EQ(app.http().requestsTo(FakeAppService::kLinkPath).back().query.size(), 0u);

    // The account moved on meanwhile: a forced reconcile follows.
    setCode("ABCD2345");
    app.setLink("QRST6789");
    // The reconcile that follows finds another library on the account. Three documents here keep
    // it from adopting that one, so the state ends as "other".
    sync.setUsage(*GroupIdentity::deriveLibrary("ABCD2345"), 3);
    app.setDelete(FakeAppService::Delete::changed);
    const size_t gets = sent("GET").size();
    EXPECT_EQ(runChoice(&QmrAccountLibrary::removeFromAccount), "changed");
    EXPECT_EQ(sent("GET").size(), gets + 1);
    EXPECT_EQ(QmrAccountLibrary::accountState(), "other");

    // A 409 alone doesn't mean "changed", and neither does that word as plain text. These replies
    // give "fail" and leave the state as it was.
    for (auto reply : {qmtest::FakeReply::json(409, "{}"), qmtest::FakeReply::json(500, "{}"),
                       qmtest::FakeReply::text(409, "changed")}) {
        app.http().answerNextWith(FakeAppService::kLinkPath, reply);
        EXPECT_EQ(runChoice(&QmrAccountLibrary::removeFromAccount), "fail") << reply.body;
    }
    EXPECT_EQ(QmrAccountLibrary::accountState(), "other");
    EXPECT_TRUE(feedback.empty()) << "removal records no feedback";
}

TEST_F(LibraryLinkTest, TheSyncStatusRecord) {
    auto status = [] { return nlohmann::json::parse(QmrAccountLibrary::syncStatusJSON()); };
    // Signed in but not yet reconciled, the record has an empty "account". Signed out, further
    // down, the key is missing altogether.
    EXPECT_EQ(status(), (nlohmann::json{{"code", ""}, {"account", ""}, {"standing", "none"}}));
    EXPECT_EQ(storedCode(), std::nullopt) << "reading the status generates nothing";

    setCode("abcd-2345");
    EXPECT_EQ(status()["standing"], "alone");
    ASSERT_EQ(MacPairBeacon::publish("ABCD2345", false), MacPairBeacon::kOk);
    // "code" is shown as stored, dash and lower case included, while "standing" compares normal
    // forms. "abcd-2345" and the published "ABCD2345" therefore count as joined.
    EXPECT_EQ(status(),
              (nlohmann::json{{"code", "abcd-2345"}, {"account", ""}, {"standing", "joined"}}));
    ASSERT_EQ(MacPairBeacon::publish("QRST6789", true), MacPairBeacon::kOk);
    EXPECT_EQ(status()["standing"], "split");

    app.setLink("ABCD2345");
    reconcile(true);
    EXPECT_EQ(status()["account"], "carries");
    signOut();
    EXPECT_EQ(status(), (nlohmann::json{{"code", "abcd-2345"}, {"standing", "split"}}))
        << "signed out, the record has no account";

    // The literal is split because C and D are hex digits. Written in one piece, "\xfeCD" would be
    // read as a single, overlong escape.
    setCode("AB\xff\xfe"
            "CD2345");
    EXPECT_EQ(QmrAccountLibrary::syncStatusJSON(), "{}") << "a code that is not UTF-8";
}

} // namespace
