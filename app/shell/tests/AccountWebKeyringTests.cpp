// The account item's sign-in and sign-out with open readers, the account kept
// in a keyring of the test's own (a private bus and gnome-keyring daemon),
// started before the toolkit so that the whole process uses that bus.
#include "app/shell/tests/AccountWebTest.h"
#include "platform/secrets/SecretStore.h"
#include "platform/testing/PrivateKeyring.h"

namespace {

// Signs in and out once through the account item and reads the token and e-mail straight from the
// shared secret store after each step. The environment starts the bus and keyring before any test
// runs and leaves the reason for a failure in this string. The fixture's SetUp reads it and skips
// the test when it is not empty.
std::string keyringSkipReason;

class PrivateKeyringEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The keyring is tried only once the bus is up. The fallback text keeps the reason from
        // being empty after a failure, which would read as success.
        if (!keyring.startBus() || !keyring.startKeyring(platform::SecretStore::shared()))
            keyringSkipReason = keyring.skipReason.empty() ? "no keyring" : keyring.skipReason;
    }
    void TearDown() override { keyring.stop(); }

private:
    qmtest::PrivateKeyring keyring;
};

// The initializer registers the environment before main runs; GoogleTest then owns and deletes it.
[[maybe_unused]] const auto *const environment =
    ::testing::AddGlobalTestEnvironment(new PrivateKeyringEnvironment);

class AccountWebKeyring : public AccountWeb {
protected:
    void SetUp() override {
        if (!keyringSkipReason.empty())
            GTEST_SKIP() << keyringSkipReason;
        // Must come before AccountWeb::SetUp, which reads this flag to decide whether to install
        // the fake store.
        fakeStore = false;
        AccountWeb::SetUp();
    }
};

} // namespace

TEST_F(AccountWebKeyring, TheItemSignsInAndOutWithTheAccountInTheKeyring) {
    auto &store = platform::SecretStore::shared();
    ASSERT_EQ(store.read(QmrAccount::kService, "token").status, platform::SecretStatus::notFound);
    ASSERT_TRUE(openReader("Lease.pdf"));
    ASSERT_TRUE(openReader("Deed.pdf"));
    EXPECT_EQ(itemTitle(), kSignInTitle);

    ASSERT_TRUE(runItem());
    browserReturns();
    // Waits up to 15 seconds for the pages to agree, and each page still wrong becomes its own
    // failure.
    for (const auto &off : pagesNotHolding({true, service.email}))
        ADD_FAILURE() << off;
    ASSERT_EQ(service.issuedTokens().size(), 1u);
    EXPECT_EQ(store.read(QmrAccount::kService, "token").value, service.issuedTokens()[0]);
    EXPECT_EQ(store.read(QmrAccount::kService, "email").value, service.email);
    EXPECT_EQ(itemTitle(), "Sign Out (reader@example.test)");

    ASSERT_TRUE(runItem());
    for (const auto &off : pagesNotHolding({false, ""}))
        ADD_FAILURE() << off;
    EXPECT_EQ(store.read(QmrAccount::kService, "token").status, platform::SecretStatus::notFound);
    EXPECT_EQ(store.read(QmrAccount::kService, "email").status, platform::SecretStatus::notFound);
    EXPECT_EQ(itemTitle(), kSignInTitle);
}
