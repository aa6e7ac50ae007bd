// The saved-signature vault over a scripted secret store: what each answer of
// the store means, replacement, removal, the failure lines (never the
// payload), and the self-test leaving the person's item as it found it.
#include "app/signing/SignatureVault.h"

#include "platform/SystemLog.h"
#include "platform/testing/FakeSecretStore.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// A namespace of its own: the build compiles test files together.
namespace signature_vault_tests {

using platform::SecretStatus;
using SignatureVault::State;

const std::string kSvc = SignatureVault::service;
const std::string kProbe = R"([{"img":"data:image/png;base64,PROBE","name":"probe"}])";

// The store answers every call with a chosen status, or plays a keyring that
// reads fine but refuses writes.
class ScriptedStore final : public platform::SecretStore {
public:
    // A status other than ok takes precedence over the value: read() then returns that status even
    // if an item is held. notFound needs no status of its own, since it follows from ok with no
    // value.
    SecretStatus readStatus = SecretStatus::ok;
    SecretStatus writeStatus = SecretStatus::ok;
    // One slot for every account: the account name is recorded in calls but does not select an
    // item, so a test that needs two items at once cannot use this store.
    std::optional<std::string> value;
    std::vector<std::string> calls;

    platform::SecretRead read(const std::string &, const std::string &account) override {
        calls.push_back("read " + account);
        if (readStatus != SecretStatus::ok)
            return {readStatus, std::nullopt, "scripted"};
        if (!value)
            return {SecretStatus::notFound, std::nullopt, {}};
        return {SecretStatus::ok, value, {}};
    }
    platform::SecretResult write(const std::string &, const std::string &account,
                                 const std::string &v) override {
        calls.push_back("write " + account);
        // A refused write leaves value alone, yet it has already been recorded in calls. Both
        // refusals carry the same detail text, which lets a test see when the vault uses that text
        // and when it uses its own.
        if (writeStatus != SecretStatus::ok)
            return {writeStatus,
                    "The secret was not stored: Cannot create an item in a locked collection."};
        value = v;
        return {SecretStatus::ok, {}};
    }
    // Removal succeeds whatever the two statuses say, so a vault write that removes first still
    // gets as far as the refused write.
    platform::SecretResult remove(const std::string &, const std::string &account) override {
        calls.push_back("remove " + account);
        value.reset();
        return {SecretStatus::ok, {}};
    }
};

// What the vault logged while `run` ran.
template <class F> std::string logged(F run) {
    // Echo puts the log on stderr, where the capture can pick it up. It is on only around the run
    // and is switched off again so that later tests do not print their log lines.
    platform::SystemLog::setEcho(true);
    ::testing::internal::CaptureStderr();
    run();
    std::string text = ::testing::internal::GetCapturedStderr();
    platform::SystemLog::setEcho(false);
    return text;
}

// The lines are the return value, so the outcome comes back through the pointer, which must not be
// null.
std::vector<std::string> selftestLines(SignatureVault::SelftestOutcome *outcome) {
    std::vector<std::string> lines;
    *outcome = SignatureVault::selftest([&](const std::string &line) { lines.push_back(line); });
    return lines;
}

TEST(SignatureVault, EachAnswerOfTheStoreIsOneState) {
    struct Case {
        SecretStatus status;
        std::optional<std::string> value;
        State want;
    } cases[] = {
        {SecretStatus::ok, std::string(R"([{"img":"x","name":"A"}])"),
         State::found(R"([{"img":"x","name":"A"}])")},
        // Present but empty, or not text: the store holds something nobody
        // can use, which is not the same as holding nothing.
        {SecretStatus::ok, std::string(), State::unknown()},
        {SecretStatus::ok, std::string("\xff\xfe[]"), State::unknown()},
        {SecretStatus::notFound, std::nullopt, State::empty()},
        {SecretStatus::unavailable, std::nullopt, State::unknown()},
        {SecretStatus::failed, std::nullopt, State::unknown()}, // locked
    };
    ScriptedStore store;
    platform::SecretStore::install(&store);
    for (const auto &c : cases) {
        // notFound is played by an empty slot: readStatus becomes ok, value is nullopt, and read()
        // reaches its own notFound branch. The other statuses are passed on as they are.
        store.readStatus = c.status == SecretStatus::notFound ? SecretStatus::ok : c.status;
        store.value = c.value;
        // The trace prints the status as a number. The three ok rows share it, so the payload in
        // the failure text tells them apart.
        SCOPED_TRACE(static_cast<int>(c.status));
        EXPECT_EQ(SignatureVault::state(SignatureVault::account), c.want);
        // read() gives the list only when it is found.
        EXPECT_EQ(SignatureVault::read(),
                  c.want.kind == State::Kind::found ? std::optional(c.want.payload) : std::nullopt);
    }
    // The installed store is a local of this test, so it is taken out before it goes out of scope.
    platform::SecretStore::install(nullptr);
}

TEST(SignatureVault, WriteReplacesTheItemAndClearTakesNothingAsDone) {
    auto store = qmtest::FakeSecretStore::install();
    EXPECT_TRUE(SignatureVault::clear(SignatureVault::account)) << "nothing to remove is done";
    EXPECT_EQ(SignatureVault::state(SignatureVault::account), State::empty());

    ASSERT_TRUE(SignatureVault::write(R"([{"img":"a","name":"First"}])"));
    ASSERT_TRUE(SignatureVault::write(R"([{"img":"b","name":"Second"}])"));
    ASSERT_TRUE(SignatureVault::write(R"({"Ann":"sig"})", SignatureVault::signersAccount));
    // Comparing the whole map shows two things at once: the second write replaced the first rather
    // than adding to it, and the signers went under a key of their own.
    EXPECT_EQ(store->items(), (std::map<std::pair<std::string, std::string>, std::string>{
                                  {{kSvc, "signatures-v1"}, R"([{"img":"b","name":"Second"}])"},
                                  {{kSvc, "signers-v1"}, R"({"Ann":"sig"})"},
                              }));

    EXPECT_TRUE(SignatureVault::clear(SignatureVault::account));
    EXPECT_EQ(SignatureVault::state(SignatureVault::account), State::empty());
    EXPECT_EQ(SignatureVault::state(SignatureVault::signersAccount),
              State::found(R"({"Ann":"sig"})"));

    // A failing store makes clear() return false, unlike the missing item above, which counted as
    // done. The failure is lifted before the item is looked at again, so the state below is the
    // store's real answer and shows that nothing was removed.
    store->setFailure(SecretStatus::failed);
    EXPECT_FALSE(SignatureVault::clear(SignatureVault::signersAccount));
    store->setFailure(SecretStatus::ok);
    EXPECT_EQ(SignatureVault::state(SignatureVault::signersAccount),
              State::found(R"({"Ann":"sig"})"));
}

TEST(SignatureVault, WriteRemovesTheOldItemBeforeAddingAndLogsFailuresWithoutThePayload) {
    ScriptedStore store;
    platform::SecretStore::install(&store);
    store.value = "old";
    ASSERT_TRUE(SignatureVault::write("new"));
    // The order is the point: the old item goes before the new one is added. The exact list also
    // shows that write() does not read first.
    EXPECT_EQ(store.calls,
              (std::vector<std::string>{"remove signatures-v1", "write signatures-v1"}));

    const std::string secret = R"([{"img":"data:image/png;base64,SECRETINK","name":"Mine"}])";
    // unavailable is logged with a fixed sentence and the store's detail is dropped; failed is
    // logged with the detail appended. The scripted detail is the same in both cases, so the
    // difference comes from the vault.
    struct Case {
        SecretStatus status;
        std::string line;
    } cases[] = {
        {SecretStatus::unavailable,
         "[qmr] signature vault write failed: no keychain accepted the item"},
        {SecretStatus::failed,
         "[qmr] signature vault write failed: The secret was not stored: Cannot "
         "create an item in a locked collection."},
    };
    for (const auto &c : cases) {
        store.writeStatus = c.status;
        // Starts as true so that the false expected below can only come from write().
        bool stored = true;
        std::string log =
            logged([&] { stored = SignatureVault::write(secret, SignatureVault::signersAccount); });
        EXPECT_FALSE(stored);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // SECRETINK occurs only in the payload, so finding it in the log would mean that the image
        // data had leaked.
        EXPECT_EQ(log.find("SECRETINK"), std::string::npos) << log;
    }
    platform::SecretStore::install(nullptr);
}

TEST(SignatureVaultSelftest, LeavesAFoundOrEmptyItemAsItWas) {
    const std::vector<std::string> passLines = {
        "  ok    secretService keychain: wrote, read back, deleted",
        "  ok    state(): no item reports .empty, not .unknown",
        "  ok    state(): item present reports .found",
        "  ok    state(): .unknown is by-construction (no synthetic case; see state())",
    };
    for (bool hadList : {true, false}) {
        SCOPED_TRACE(hadList ? "a saved list" : "no saved list");
        auto store = qmtest::FakeSecretStore::install();
        const std::string mine = R"([{"img":"data:image/png;base64,MINE","name":"Me"}])";
        if (hadList)
            store->write(kSvc, "signatures-v1", mine);
        // The signers are present in both rounds although the checks concern the other account, so
        // a self-test that cleared too much would show up in the map.
        store->write(kSvc, "signers-v1", "{\"A\":1}");
        // A snapshot of the whole store: a probe left behind would be an extra entry, and a lost
        // or altered item a difference.
        const auto before = store->items();

        SignatureVault::SelftestOutcome outcome;
        EXPECT_EQ(selftestLines(&outcome), passLines);
        EXPECT_EQ(outcome, SignatureVault::SelftestOutcome::passed);
        EXPECT_EQ(store->items(), before) << "the probe gone, the person's items as they were";
    }
}

TEST(SignatureVaultSelftest, AnUnreadableItemIsNotMeasuredAndNotTouched) {
    auto store = qmtest::FakeSecretStore::install();
    store->write(kSvc, "signatures-v1", ""); // present, but nothing that could be put back
    const auto before = store->items();
    SignatureVault::SelftestOutcome outcome;
    std::vector<std::string> lines = selftestLines(&outcome);
    EXPECT_EQ(outcome, SignatureVault::SelftestOutcome::notMeasured);
    // An ASSERT, because the lines below index the vector. Two lines also mean that the self-test
    // stopped at the unreadable item: the probe passed, and no state() check was reported after
    // it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "  ok    secretService keychain: wrote, read back, deleted");
    EXPECT_NE(lines[1].find("NOT MEASURED"), std::string::npos) << lines[1];
    EXPECT_EQ(store->items(), before);
}

TEST(SignatureVaultSelftest, AStoreThatRefusesFailsAtTheProbe) {
    auto store = qmtest::FakeSecretStore::install();
    store->write(kSvc, "signatures-v1", "[1]");
    store->setFailure(SecretStatus::unavailable);
    SignatureVault::SelftestOutcome outcome;
    // One line and no more: after a refused probe the self-test does not go on to the person's
    // item, which is still "[1]" below.
    EXPECT_EQ(selftestLines(&outcome),
              std::vector<std::string>{"FAIL: no keychain accepted the probe item"});
    EXPECT_EQ(outcome, SignatureVault::SelftestOutcome::failed);
    store->setFailure(SecretStatus::ok);
    EXPECT_EQ(store->items().at({kSvc, "signatures-v1"}), "[1]");
}

TEST(SignatureVaultSelftest, AFailingCheckStillPutsTheItemBack) {
    // Reads of the person's item fail only once it has been cleared: the
    // .empty check fails, and the saved list is written back anyway.
    class Forgetful final : public platform::SecretStore {
    public:
        std::map<std::string, std::string> items;
        // Stays true once set, even after the list has been written back, so every later read of
        // that account fails as well.
        bool cleared = false;
        platform::SecretRead read(const std::string &, const std::string &a) override {
            if (a == "signatures-v1" && cleared)
                return {SecretStatus::failed, std::nullopt, "locked"};
            auto it = items.find(a);
            if (it == items.end())
                return {SecretStatus::notFound, std::nullopt, {}};
            return {SecretStatus::ok, it->second, {}};
        }
        platform::SecretResult write(const std::string &, const std::string &a,
                                     const std::string &v) override {
            items[a] = v;
            return {SecretStatus::ok, {}};
        }
        platform::SecretResult remove(const std::string &, const std::string &a) override {
            // Only removing the person's item sets the flag. Removing the probe leaves it as it
            // was, so the probe part of the self-test passes.
            cleared |= a == "signatures-v1";
            items.erase(a);
            return {SecretStatus::ok, {}};
        }
    } store;
    store.items["signatures-v1"] = "[\"kept\"]";
    platform::SecretStore::install(&store);
    SignatureVault::SelftestOutcome outcome;
    // The list is found and then cleared; the next read answers failed, which state() reports as
    // unknown where the check wants empty. That gives the FAIL line, and the write that follows
    // restores the list.
    std::vector<std::string> lines = selftestLines(&outcome);
    // Uninstalled before the checks, since a failed ASSERT returns from the test at once and would
    // leave a pointer to the local store installed.
    platform::SecretStore::install(nullptr);
    EXPECT_EQ(outcome, SignatureVault::SelftestOutcome::failed);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "FAIL: state() did not report .empty with no item present");
    // The map holds the restored list and nothing else, so the probe was removed on the failing
    // path too.
    EXPECT_EQ(store.items, (std::map<std::string, std::string>{{"signatures-v1", "[\"kept\"]"}}));
}

} // namespace signature_vault_tests
