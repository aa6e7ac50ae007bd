// The reader page's signature lists and the secret store, through the
// installed verbs of a reader tab: what the page hands over is stored or
// cleared, what the page hears back, what is logged (never a payload), and
// the one-way move of an old list out of the page's local storage.
#include "app/review/core/BridgeValues.h"
#include "app/review/core/tests/ReaderRoadTestUtil.h"
#include "app/review/tools/SignatureVaultBridge.h"
#include "app/signing/SignatureVault.h"
#include "platform/SystemLog.h"
#include "platform/testing/FakeSecretStore.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

// A namespace of its own: the build compiles test files together.
namespace signature_vault_bridge_tests {

using platform::ScriptResult;
using platform::SecretStatus;
using Scripts = std::vector<std::string>;
using Items = std::map<std::pair<std::string, std::string>, std::string>;
using SignatureVault::State;

// Drives the signature verbs of a reader tab against a fake secret store and a fake page, then
// compares three results: the scripts the page was asked to run, the items left in the store, and
// the text logged. A command sent by the page may run a read script, whose reply comes from the
// fixture's answers map, and the reply decides what happens to the store. The table tests share
// one tab across their cases, so the store is seeded afresh for each case and only scripts added
// since a saved count are compared.
const std::string kSvc = SignatureVault::service;
// The script constants are matched character for character, as keys of the answers map and as
// expected page scripts. If the bridge's wording changes, the lookup misses, the page answers
// undefined, and the script comparison fails too.
const std::string kListOut = "window.__qmrSigVaultOut || ''";
const std::string kSignersOut = "window.__qmrSigSignersOut || ''";
// Gives the empty string both when the item is missing and when reading localStorage throws, so
// the mover sees text in either case.
const std::string kLegacyRead =
    "(function(){try{return localStorage.getItem('qmrSignatures')||''}catch(e){return ''}})()";
const std::string kLegacyRemove = "try{localStorage.removeItem('qmrSignatures')}catch(e){}";
// The check for the function lets a page without it ignore the call, and the try keeps an error
// inside the page's handler from surfacing as a script failure.
const std::string kSavedTrue =
    "if(window.qmrSignatureVaultSaved){try{qmrSignatureVaultSaved(true)}catch(e){}}";
const std::string kSavedFalse =
    "if(window.qmrSignatureVaultSaved){try{qmrSignatureVaultSaved(false)}catch(e){}}";
// SECRETINK and OLDINK are markers inside the image data. The tests search the captured log for
// them, so a payload that leaks into a log line is noticed whatever the text around it.
const std::string kList = R"([{"img":"data:image/png;base64,SECRETINK","name":"Ann"}])";
const std::string kOldList = R"([{"img":"data:image/png;base64,OLDINK","name":"Old"}])";

class SignatureVaultBridgeTest : public ReaderRoadTest {
protected:
    // Held for the length of one test and released in TearDown before the base fixture is taken
    // down.
    std::unique_ptr<qmtest::FakeSecretStore> store;
    // What the page's reads answer, by script; a script not listed answers
    // undefined.
    std::map<std::string, ScriptResult> answers;

    // The fake store is in place before the bridge's verbs are installed, so no verb can run
    // against another store.
    void SetUp() override {
        ReaderRoadTest::SetUp();
        store = qmtest::FakeSecretStore::install();
        SignatureVaultBridge::install();
    }
    void TearDown() override {
        store.reset();
        ReaderRoadTest::TearDown();
    }
    std::shared_ptr<ReviewWC> tab() {
        auto wc = readerTab();
        // The responder looks in the answers map when a script runs, not when the tab is made.
        // That is why a test may reassign the map between commands on the same tab.
        page(*wc).evaluateResponder = [this](const std::string &script) {
            auto it = answers.find(script);
            return it == answers.end() ? ScriptResult::success(nullptr) : it->second;
        };
        return wc;
    }
    void send(ReviewWC &wc, const std::string &verb) {
        // The command takes the same navigation path as a link followed in the page. Running until
        // idle finishes the queued work, so callers can check the page and the store as soon as
        // this returns.
        wc.decidePolicyFor(command("qeliz://" + verb));
        d->runUntilIdle();
    }
    static Scripts since(ReviewWC &wc, size_t from) {
        // A copy of the list, so both iterators below belong to the same vector. The start is
        // clamped to its size: a count beyond the end gives an empty result instead of an invalid
        // range.
        auto all = page(wc).evaluatedScripts();
        return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
    }
    static size_t count(ReviewWC &wc) { return page(wc).evaluatedScripts().size(); }
    // What was logged while `run` ran.
    template <class F> static std::string logged(F run) {
        // Echo is on just around the run, so that log lines reach the captured stderr. The capture
        // must be ended before the text can be read, and one capture cannot be nested in another.
        platform::SystemLog::setEcho(true);
        ::testing::internal::CaptureStderr();
        run();
        std::string text = ::testing::internal::GetCapturedStderr();
        platform::SystemLog::setEcho(false);
        return text;
    }
    void put(const std::string &account, const std::string &value) {
        // Goes through the store's ordinary write, so a failure set on the store applies here as
        // well. Tests set the status to ok before seeding.
        store->write(kSvc, account, value);
    }
};

// The reply to the read splits the cases. Blank text, a failed read or a value that isn't text
// leaves the store alone and sends the page nothing. Real text always brings an answer, true or
// false by the store's result. The list "[]" removes the item instead of storing two characters,
// so the expected items are then an empty map.
TEST_F(SignatureVaultBridgeTest, SavingTheListStoresOrClearsAndAnswersOnlyWhenThePageGaveText) {
    struct Case {
        const char *label;
        ScriptResult out;   // the page's answer to the read
        SecretStatus store; // how the store behaves meanwhile
        Items want;         // the items afterwards
        Scripts page;       // what the page got after the read
        std::string log;    // a line that must be logged
    } cases[] = {
        {"no list function on the page",
         ScriptResult::success(""),
         SecretStatus::ok,
         {{{kSvc, "signatures-v1"}, kOldList}},
         {}},
        {"the read failed",
         ScriptResult::failure("ReferenceError"),
         SecretStatus::ok,
         {{{kSvc, "signatures-v1"}, kOldList}},
         {}},
        {"not text",
         ScriptResult::success(nlohmann::json::array()),
         SecretStatus::ok,
         {{{kSvc, "signatures-v1"}, kOldList}},
         {}},
        {"an empty list clears", ScriptResult::success("[]"), SecretStatus::ok, {}, {kSavedTrue}},
        {"a list replaces",
         ScriptResult::success(kList),
         SecretStatus::ok,
         {{{kSvc, "signatures-v1"}, kList}},
         {kSavedTrue}},
        {"a locked store keeps the old list",
         ScriptResult::success(kList),
         SecretStatus::failed,
         {{{kSvc, "signatures-v1"}, kOldList}},
         {kSavedFalse},
         "[qmr] signature vault write FAILED, the legacy copy is deliberately left in place"},
        {"a clear that fails says so",
         ScriptResult::success("[]"),
         SecretStatus::failed,
         {{{kSvc, "signatures-v1"}, kOldList}},
         {kSavedFalse},
         "[qmr] signature vault write FAILED, the legacy copy is deliberately left in place"},
    };
    auto wc = tab();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Seeding needs a working store; with a failure still set, the old list could not be put
        // in place and the case would start from the wrong items.
        store->setFailure(SecretStatus::ok);
        store->remove(kSvc, "signatures-v1");
        put("signatures-v1", kOldList);
        store->setFailure(c.store);
        // Replaces the whole map, so the list read is the one script with a prepared reply.
        answers = {{kListOut, c.out}};
        size_t n = count(*wc);
        std::string log = logged([&] { send(*wc, "sigvaultsave"); });
        store->setFailure(SecretStatus::ok);
        // The read comes first in each case, even where nothing follows it. The page's own answers
        // are appended, which makes the comparison check their order as well as their presence.
        Scripts want = {kListOut};
        want.insert(want.end(), c.page.begin(), c.page.end());
        EXPECT_EQ(since(*wc, n), want);
        EXPECT_EQ(store->items(), c.want);
        // A case without a log text demands no particular line; it does not claim that nothing was
        // logged. The payload check below runs for each case regardless.
        if (!c.log.empty()) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("SECRETINK"), std::string::npos) << log;
    }
}

TEST_F(SignatureVaultBridgeTest, SignerSignaturesLoadTellEmptyFromUnreadable) {
    const std::string signers =
        R"({"Ann <ann@example.com>":"data:image/png;base64,AA","x":"</script>"})";
    struct Case {
        const char *label;
        // No value leaves the item out of the store, while a value of no length creates an item.
        // The two expect different flags: absent is a good read of nothing, an item without
        // content counts as unreadable.
        std::optional<std::string> stored;
        SecretStatus store;
        // The second argument tells the page whether the read can be relied on. Both "none stored"
        // and "locked" send "{}", and true or false is all that separates them.
        std::string script;
    } cases[] = {
        {"stored", signers, SecretStatus::ok,
         R"(if(window.qmrSignerSignaturesLoad){try{qmrSignerSignaturesLoad("{\"Ann \u003cann@example.com>\":\"data:image\/png;base64,AA\",\"x\":\"\u003c\/script>\"}",true)}catch(e){}})"},
        {"none stored", std::nullopt, SecretStatus::ok,
         R"(if(window.qmrSignerSignaturesLoad){try{qmrSignerSignaturesLoad("{}",true)}catch(e){}})"},
        {"locked", signers, SecretStatus::failed,
         R"(if(window.qmrSignerSignaturesLoad){try{qmrSignerSignaturesLoad("{}",false)}catch(e){}})"},
        {"no secret service", std::nullopt, SecretStatus::unavailable,
         R"(if(window.qmrSignerSignaturesLoad){try{qmrSignerSignaturesLoad("{}",false)}catch(e){}})"},
        {"an empty item", std::string(), SecretStatus::ok,
         R"(if(window.qmrSignerSignaturesLoad){try{qmrSignerSignaturesLoad("{}",false)}catch(e){}})"},
    };
    auto wc = tab();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        store->setFailure(SecretStatus::ok);
        store->remove(kSvc, "signers-v1");
        if (c.stored)
            put("signers-v1", *c.stored);
        // Set after seeding, so in the locked case the item really exists and the verb still has
        // to report it as unreadable.
        store->setFailure(c.store);
        size_t n = count(*wc);
        send(*wc, "sigsignersload");
        // Exactly one script is expected: loading asks the page for nothing before it answers.
        EXPECT_EQ(since(*wc, n), Scripts{c.script});
    }
}

// Unlike the list save, this verb gives the page no result, so a failed write shows only in the
// log and in the unchanged item. An empty object removes the item, as "[]" does for the list.
TEST_F(SignatureVaultBridgeTest, SavingSignerSignaturesStoresOrClearsAndTellsThePageNothing) {
    const std::string signers = R"({"Ann":"data:image/png;base64,SECRETINK"})";
    struct Case {
        const char *label;
        ScriptResult out;
        SecretStatus store;
        Items want;
        // Compared in both directions: the failure line must appear when this is true and must be
        // absent when it is false.
        bool logsFailure;
    } cases[] = {
        {"nothing from the page",
         ScriptResult::success(""),
         SecretStatus::ok,
         {{{kSvc, "signers-v1"}, "{\"old\":1}"}},
         false},
        {"an empty object clears", ScriptResult::success("{}"), SecretStatus::ok, {}, false},
        {"an object replaces",
         ScriptResult::success(signers),
         SecretStatus::ok,
         {{{kSvc, "signers-v1"}, signers}},
         false},
        {"a locked store",
         ScriptResult::success(signers),
         SecretStatus::failed,
         {{{kSvc, "signers-v1"}, "{\"old\":1}"}},
         true},
    };
    auto wc = tab();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        store->setFailure(SecretStatus::ok);
        store->remove(kSvc, "signers-v1");
        put("signers-v1", "{\"old\":1}");
        store->setFailure(c.store);
        answers = {{kSignersOut, c.out}};
        size_t n = count(*wc);
        std::string log = logged([&] { send(*wc, "sigsignerssave"); });
        store->setFailure(SecretStatus::ok);
        // The read is the whole exchange, also when the write failed; a saved callback sent by
        // mistake would show up here as a second script.
        EXPECT_EQ(since(*wc, n), Scripts{kSignersOut});
        EXPECT_EQ(store->items(), c.want);
        EXPECT_EQ(log.find("[qmr] signer signature vault write FAILED") != std::string::npos,
                  c.logsFailure)
            << log;
        EXPECT_EQ(log.find("SECRETINK"), std::string::npos) << log;
    }
}

// The move depends on the state handed in. Unknown stops it before the page is even read, empty
// allows a write, and found keeps the stored list. The page's copy is removed only once the store
// holds a list, either the one just written or the one found, so no step leaves the user without
// both.
TEST_F(SignatureVaultBridgeTest, TheLegacyListMovesOnlyWhereNothingCanBeOverwritten) {
    struct Case {
        const char *label;
        std::optional<std::string> vault; // the stored list before
        SecretStatus store;               // the store while the move runs
        // Passed separately from the store's behaviour, so the two can disagree. The last case
        // says empty while the store refuses writes, as when it locks between the load and the
        // move.
        State state;                      // the state the load read
        ScriptResult legacy;              // the page's local-storage list
        bool reads, removes;              // the page's local storage read, its copy removed
        std::optional<std::string> after; // the stored list after
        std::string log;
    } cases[] = {
        {"unreadable: skipped", std::nullopt, SecretStatus::failed, State::unknown(),
         ScriptResult::success(kOldList), false, false, std::nullopt,
         "[qmr] legacy signature migration SKIPPED: vault state unknown (locked or unreadable), "
         "not "
         "risking an overwrite"},
        {"empty: written, then removed", std::nullopt, SecretStatus::ok, State::empty(),
         ScriptResult::success(kOldList), true, true, kOldList,
         "[qmr] legacy signatures migrated out of localStorage (" +
             std::to_string(kOldList.size()) + " bytes)"},
        {"found: the store wins, the copy goes", kList, SecretStatus::ok, State::found(kList),
         ScriptResult::success(kOldList), true, true, kList,
         "[qmr] legacy signatures migrated out of localStorage"},
        {"an empty legacy list stays", std::nullopt, SecretStatus::ok, State::empty(),
         ScriptResult::success("[]"), true, false, std::nullopt, ""},
        {"no legacy list", std::nullopt, SecretStatus::ok, State::empty(),
         ScriptResult::success(""), true, false, std::nullopt, ""},
        {"a failed write keeps the copy", std::nullopt, SecretStatus::failed, State::empty(),
         ScriptResult::success(kOldList), true, false, std::nullopt,
         "[qmr] legacy signature migration: vault write FAILED, leaving the plaintext copy in "
         "place"},
    };
    auto wc = tab();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        store->setFailure(SecretStatus::ok);
        store->remove(kSvc, "signatures-v1");
        if (c.vault)
            put("signatures-v1", *c.vault);
        store->setFailure(c.store);
        // The removal script has no entry and so gets undefined; the move does not need a reply to
        // it.
        answers = {{kLegacyRead, c.legacy}};
        size_t n = count(*wc);
        std::string log = logged([&] { wc->migrateLegacySignatures(c.state); });
        store->setFailure(SecretStatus::ok);
        // Removal can only be expected after a read, and the comparison keeps that order.
        Scripts want;
        if (c.reads)
            want.push_back(kLegacyRead);
        if (c.removes)
            want.push_back(kLegacyRemove);
        EXPECT_EQ(since(*wc, n), want);
        // Kept in a variable because the found iterator and end() must come from the same map.
        auto stored = store->items();
        auto it = stored.find({kSvc, "signatures-v1"});
        EXPECT_EQ(it == stored.end() ? std::nullopt : std::optional(it->second), c.after);
        if (!c.log.empty()) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("OLDINK"), std::string::npos) << log;
    }
}

// The page is answered from the store before the move starts, so the first load reports "[]"
// although an old list exists. The moved list reaches the page with the next load.
TEST_F(SignatureVaultBridgeTest, LoadingTheListSendsItThenMovesTheLegacyCopy) {
    auto wc = tab();
    answers = {{kLegacyRead, ScriptResult::success(kOldList)}};
    size_t n = count(*wc);
    send(*wc, "sigvaultload");
    EXPECT_EQ(
        since(*wc, n),
        (Scripts{R"(if(window.qmrSignaturesLoad){try{qmrSignaturesLoad("[]",true)}catch(e){}})",
                 kLegacyRead, kLegacyRemove}));
    EXPECT_EQ(store->items(), (Items{{{kSvc, "signatures-v1"}, kOldList}}));

    // The next load finds the moved list, and the page no longer has one.
    answers = {{kLegacyRead, ScriptResult::success("")}};
    // Counted again, so the scripts of the first load don't enter this comparison. The read still
    // happens when the store has a list, but with nothing to move no removal follows.
    n = count(*wc);
    send(*wc, "sigvaultload");
    EXPECT_EQ(since(*wc, n), (Scripts{"if(window.qmrSignaturesLoad){try{qmrSignaturesLoad(" +
                                          BridgeValues::quote(kOldList) + ",true)}catch(e){}}",
                                      kLegacyRead}));

    // A locked store: an empty list marked unreadable, and no move at all.
    store->setFailure(SecretStatus::failed);
    // The legacy read still has a prepared reply here, so its absence from the scripts shows that
    // the move stopped before asking the page.
    n = count(*wc);
    send(*wc, "sigvaultload");
    EXPECT_EQ(
        since(*wc, n),
        Scripts{R"(if(window.qmrSignaturesLoad){try{qmrSignaturesLoad("[]",false)}catch(e){}})"});
}

TEST_F(SignatureVaultBridgeTest, OnlyTheTabsOwnPageReachesTheStore) {
    auto wc = tab();
    put("signers-v1", R"({"Ann":"x"})");
    qmtest::FakeWebView other;
    // Replies to any script, so a verb that wrongly turned to this view would get usable text and
    // could act on it.
    other.evaluateResponder = [](const std::string &) { return ScriptResult::success("[]"); };
    size_t n = count(*wc);
    // Dispatched directly, since sending through the tab's navigation would name the tab's own
    // view. Here the command carries the tab together with a foreign view, the mismatch the verbs
    // must refuse.
    for (const char *verb : {"sigvaultload", "sigvaultsave", "sigsignersload", "sigsignerssave"})
        ReviewVerbs::dispatch(ReviewCommand{std::string("qeliz://") + verb, verb, wc.get(), &other},
                              {});
    // Queued work has to finish first; otherwise the empty results below could just mean that
    // nothing had run yet.
    d->runUntilIdle();
    EXPECT_EQ(since(*wc, n), Scripts{});
    EXPECT_EQ(other.evaluatedScripts(), Scripts{});
    EXPECT_EQ(store->items(), (Items{{{kSvc, "signers-v1"}, R"({"Ann":"x"})"}}));
}

} // namespace signature_vault_bridge_tests
