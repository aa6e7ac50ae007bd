// The saved-signature vault against a real keyring of the test's own
// (qmtest::PrivateKeyring): the application's self-test runs in this process
// and as "quillmar --selftest-vault" on that bus. The user's keyring and
// session bus are never reached.
#include "app/signing/SignatureVault.h"

#include "platform/Process.h"
#include "platform/secrets/SecretStore.h"
#include "platform/testing/PrivateKeyring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

using platform::SecretStatus;

namespace {

// The bus and the keyring start once for the whole suite, so an item outlives the test that wrote
// it, and each test first writes or clears the list it depends on. The outcome of that start is
// static too: SetUp looks at skipReason before each test and skips it if the start failed.
class VaultKeyringTest : public ::testing::Test {
protected:
    static inline qmtest::PrivateKeyring *keyring = nullptr;
    static inline std::string skipReason;
    // The process's own store: the Secret Service backend (no fake installed).
    static inline platform::SecretStore *store = nullptr;

    // install(nullptr) comes before shared(), so the store taken here is the process's own and not
    // a fake. The || stops at the first step that fails, so the keyring is not started without a
    // bus, and the reason is copied out for SetUp.
    static void SetUpTestSuite() {
        platform::SecretStore::install(nullptr);
        store = &platform::SecretStore::shared();
        keyring = new qmtest::PrivateKeyring;
        if (!keyring->startBus() || !keyring->startKeyring(*store))
            skipReason = keyring->skipReason;
    }

    static void TearDownTestSuite() {
        delete keyring;
        keyring = nullptr;
    }

    void SetUp() override {
        if (!skipReason.empty())
            GTEST_SKIP() << skipReason;
    }
};

const std::string kSvc = SignatureVault::service;
const std::vector<std::string> kPassLines = {
    "  ok    secretService keychain: wrote, read back, deleted",
    "  ok    state(): no item reports .empty, not .unknown",
    "  ok    state(): item present reports .found",
    "  ok    state(): .unknown is by-construction (no synthetic case; see state())",
};

// Splits at each newline. A final newline adds no empty last line, but a blank line in the middle
// is kept: "a\n\nb\n" gives "a", "" and "b". A last line without a newline still counts.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// "quillmar --selftest-vault" on the test's bus (inherited from this process).
platform::ProcessResult runSelftestMode() {
    platform::ProcessSpec spec;
    spec.argv = {QM_QUILLMAR, "--selftest-vault"};
    spec.timeout = std::chrono::seconds(60);
    return platform::Process::run(spec);
}

} // namespace

TEST_F(VaultKeyringTest, TheSelftestLeavesASavedListAsItWas) {
    const std::string mine = R"([{"img":"data:image/png;base64,iVBORmine","name":"Ann \u00e9"}])";
    ASSERT_TRUE(SignatureVault::write(mine));
    ASSERT_TRUE(SignatureVault::write(R"({"Bo":"x"})", SignatureVault::signersAccount));

    std::vector<std::string> printed;
    auto outcome =
        SignatureVault::selftest([&](const std::string &line) { printed.push_back(line); });
    EXPECT_EQ(outcome, SignatureVault::SelftestOutcome::passed);
    EXPECT_EQ(printed, kPassLines);
    // Checked before the child process starts, so that damage done by the run in this process is
    // not blamed on the child.
    EXPECT_EQ(SignatureVault::state(SignatureVault::account), SignatureVault::State::found(mine));

    auto run = runSelftestMode();
    ASSERT_TRUE(run.started) << run.startError;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(lines(run.out), kPassLines) << run.err;
    EXPECT_EQ(SignatureVault::state(SignatureVault::account), SignatureVault::State::found(mine));
    EXPECT_EQ(SignatureVault::state(SignatureVault::signersAccount),
              SignatureVault::State::found(R"({"Bo":"x"})"));
    EXPECT_EQ(store->read(kSvc, "selftest-probe").status, SecretStatus::notFound);
}

TEST_F(VaultKeyringTest, TheSelftestLeavesNoListWhereThereWasNone) {
    // The keyring is shared, so a list from an earlier test may still be there.
    ASSERT_TRUE(SignatureVault::clear(SignatureVault::account));
    ASSERT_EQ(SignatureVault::state(SignatureVault::account), SignatureVault::State::empty());

    auto run = runSelftestMode();
    ASSERT_TRUE(run.started) << run.startError;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(lines(run.out), kPassLines) << run.err;
    EXPECT_EQ(store->read(kSvc, "signatures-v1").status, SecretStatus::notFound);
    EXPECT_EQ(store->read(kSvc, "selftest-probe").status, SecretStatus::notFound);
}

TEST_F(VaultKeyringTest, AnEmptyItemIsNotMeasuredExitsTwoAndStays) {
    // Present but empty: nothing that could be put back after the checks.
    ASSERT_TRUE(store->write(kSvc, "signatures-v1", "").ok());
    auto run = runSelftestMode();
    ASSERT_TRUE(run.started) << run.startError;
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_NE(run.out.find("NOT MEASURED"), std::string::npos) << run.out;
    auto kept = store->read(kSvc, "signatures-v1");
    // ok with an empty value means the item still exists; had the self-test deleted it, the status
    // would be notFound.
    EXPECT_EQ(kept.status, SecretStatus::ok);
    EXPECT_EQ(kept.value, std::string());
    // The empty item would otherwise stay in the shared keyring for whichever test runs next.
    ASSERT_TRUE(store->remove(kSvc, "signatures-v1").ok());
}
