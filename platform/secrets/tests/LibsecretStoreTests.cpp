// The Secret Service backend against a real keyring of the test's own
// (qmtest::PrivateKeyring): the user's keyring and session bus are never
// reached.
#include "platform/secrets/LibsecretStore.h"

#include "platform/testing/PrivateKeyring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

using platform::SecretStatus;

namespace {

// Runs the suite against one private bus and keyring, started once and shared by the tests. Items
// therefore outlive the test that wrote them, and a new test should use a service and account of
// its own.
class KeyringTest : public ::testing::Test {
protected:
    static inline qmtest::PrivateKeyring *keyring = nullptr;
    static inline std::string skipReason;
    static inline platform::LibsecretStore *store = nullptr;
    static inline platform::SecretRead beforeDaemonRead;
    static inline platform::SecretResult beforeDaemonWrite;

    // The order matters: the bus comes up first, the store is tried while no Secret Service owns
    // the name, and the keyring starts last. Those early results are kept for the first test,
    // since the state cannot be had again once the keyring runs.
    static void SetUpTestSuite() {
        store = new platform::LibsecretStore;
        keyring = new qmtest::PrivateKeyring;
        if (!keyring->startBus()) {
            // A reason recorded here makes SetUp() skip each test, so none of them runs without a
            // bus or keyring.
            skipReason = keyring->skipReason;
            return;
        }
        // No Secret Service on the bus yet: the no-fallback case.
        beforeDaemonRead = store->read("com.example.test", "token");
        beforeDaemonWrite = store->write("com.example.test", "token", "x");
        if (!keyring->startKeyring(*store))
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

// Checks the results saved by SetUpTestSuite(); by now the service is running, which the last read
// relies on to get notFound rather than unavailable.
TEST_F(KeyringTest, WithNoSecretServiceReadsGiveNothingAndWritesFailSayingWhy) {
    EXPECT_EQ(beforeDaemonRead.status, SecretStatus::unavailable);
    EXPECT_FALSE(beforeDaemonRead.value.has_value());
    EXPECT_NE(beforeDaemonRead.error.find("no Secret Service"), std::string::npos)
        << beforeDaemonRead.error;
    EXPECT_EQ(beforeDaemonWrite.status, SecretStatus::unavailable);
    EXPECT_FALSE(beforeDaemonWrite.ok());
    EXPECT_EQ(beforeDaemonWrite.error,
              "The secret was not stored: no Secret Service (such as GNOME Keyring or KWallet) is "
              "running in this session.");
    // Nothing was stored anywhere once the service came up either.
    EXPECT_EQ(store->read("com.example.test", "token").status, SecretStatus::notFound);
}

TEST_F(KeyringTest, ItemsRoundTripByServiceAndAccount) {
    const std::string svc = "com.lumevaro.quillmar.account";
    EXPECT_EQ(store->read(svc, "token").status, SecretStatus::notFound);

    // The length 10 is needed because the literal holds a NUL: without it the string would stop
    // after "eyJ". Three letters, the NUL, "exp", a quote and the two bytes of an accented e make
    // 10, and the filler brings the value to 5010 bytes.
    std::string bytes = std::string("eyJ\0exp\"\xc3\xa9", 10) + std::string(5000, 'z');
    ASSERT_TRUE(store->write(svc, "token", bytes).ok());
    ASSERT_TRUE(store->write(svc, "email", "a@example.com").ok());
    // The neighbours each share one attribute with the first item, so a lookup that ignored the
    // service or the account could return the wrong value.
    ASSERT_TRUE(store->write("other.service", "token", "other").ok());

    auto got = store->read(svc, "token");
    ASSERT_EQ(got.status, SecretStatus::ok) << got.error;
    EXPECT_EQ(got.value, bytes);
    EXPECT_EQ(store->read(svc, "email").value, "a@example.com");
    EXPECT_EQ(store->read("other.service", "token").value, "other");

    // A second write replaces the item rather than adding one beside it.
    ASSERT_TRUE(store->write(svc, "token", "second").ok());
    EXPECT_EQ(store->read(svc, "token").value, "second");

    EXPECT_TRUE(store->remove(svc, "token").ok());
    EXPECT_EQ(store->read(svc, "token").status, SecretStatus::notFound);
    EXPECT_TRUE(store->remove(svc, "token").ok()) << "removing a missing item is no error";
    // Both neighbours must survive two removals, the second of which had nothing to match.
    EXPECT_EQ(store->read(svc, "email").value, "a@example.com");
    EXPECT_EQ(store->read("other.service", "token").value, "other");
}

} // namespace
