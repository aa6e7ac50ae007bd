#include "app/accounts/QmrAccount.h"
#include "app/support/QmrTestLaunch.h"

#include "platform/testing/FakeSecretStore.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using platform::SecretStatus;

std::string base64url(const std::string &bytes) {
    static const char *alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(buffer >> bits) & 63]);
        }
    }
    if (bits > 0)
        out.push_back(alphabet[(buffer << (6 - bits)) & 63]);
    return out; // unpadded, as tokens carry it
}

// A token in the account service's shape: payload, ".", signature.
std::string tokenWith(const std::string &payloadJson) {
    return base64url(payloadJson) + ".c2lnbmF0dXJl";
}

class AccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("QMR_TEST");
        unsetenv("QMR_TEST_ACCOUNT");
        dispatcher = qmtest::ManualDispatcher::install();
        secrets = qmtest::FakeSecretStore::install();
    }
    void TearDown() override {
        unsetenv("QMR_TEST");
        unsetenv("QMR_TEST_ACCOUNT");
    }
    double now() const { return platform::secondsSince1970(platform::Dispatch::clock().wallNow()); }
    void storeToken(const std::string &token) {
        ASSERT_TRUE(secrets->write(QmrAccount::kService, "token", token).ok());
    }
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::unique_ptr<qmtest::FakeSecretStore> secrets;
};

TEST_F(AccountTest, TestLaunchIsAnyNonEmptyQmrTest) {
    EXPECT_FALSE(qmrTestLaunch());
    setenv("QMR_TEST", "", 1);
    EXPECT_FALSE(qmrTestLaunch());
    setenv("QMR_TEST", "0", 1);
    EXPECT_TRUE(qmrTestLaunch());
}

TEST_F(AccountTest, IsolationTable) {
    struct Case {
        std::map<std::string, std::string> env;
        bool isolated;
    } cases[] = {
        {{}, false},
        {{{"QMR_TEST", ""}}, false},
        {{{"QMR_TEST", "1"}}, true},
        {{{"QMR_TEST", "1"}, {"QMR_TEST_ACCOUNT", "1"}}, false},
        {{{"QMR_TEST", "1"}, {"QMR_TEST_ACCOUNT", "yes"}}, true},
        {{{"QMR_TEST_ACCOUNT", "1"}}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QmrAccount::isolated(c.env), c.isolated) << c.env.size();
}

TEST_F(AccountTest, ExpiryReadsThePayloadBeforeTheLastDot) {
    auto exp = QmrAccount::expiry(tokenWith(R"({"exp":1800000000.25,"cid":"abc"})"));
    ASSERT_TRUE(exp);
    EXPECT_DOUBLE_EQ(platform::secondsSince1970(*exp), 1800000000.25) << "fractions are kept";

    // Payload lengths that need one and two padding characters.
    EXPECT_TRUE(QmrAccount::expiry(tokenWith(R"({"exp":1})")));
    EXPECT_TRUE(QmrAccount::expiry(tokenWith(R"({"exp":12})")));
    EXPECT_TRUE(QmrAccount::expiry(tokenWith(R"({"exp":123})")));

    const std::string none[] = {
        "",
        "no-dot-at-all",
        ".eyJleHAiOjF9",                                  // the dot is the first character
        "aGVhZGVy." + tokenWith(R"({"exp":1800000000})"), // three parts: "h.p" is no base64
        tokenWith(R"({"exp":"1800000000"})"),             // text, not a number
        tokenWith(R"({"exp":true})"),
        tokenWith(R"([1800000000])"),
        tokenWith("not json"),
        "a*b.sig",
    };
    for (const auto &t : none)
        EXPECT_FALSE(QmrAccount::expiry(t)) << t;

    // A far-off expiry stays far off instead of wrapping around.
    auto far = QmrAccount::expiry(tokenWith(R"({"exp":1e300})"));
    ASSERT_TRUE(far);
    EXPECT_GT(*far, platform::Dispatch::clock().wallNow());
}

TEST_F(AccountTest, TokenIsWithheldWithinSixtySecondsOfItsExpiry) {
    EXPECT_FALSE(QmrAccount::token()) << "no item";

    struct Case {
        double secondsLeft;
        bool given;
    } cases[] = {{-10, false}, {30, false}, {60, false}, {60.5, true}, {86400, true}};
    for (const auto &c : cases) {
        std::string token = tokenWith("{\"exp\":" + std::to_string(now() + c.secondsLeft) + "}");
        storeToken(token);
        auto got = QmrAccount::token();
        EXPECT_EQ(got.has_value(), c.given) << c.secondsLeft;
        if (c.given) {
            EXPECT_EQ(*got, token);
        }
    }

    storeToken("opaque-token-without-payload");
    EXPECT_EQ(QmrAccount::token(), "opaque-token-without-payload")
        << "an unreadable payload never expires";
    storeToken("");
    EXPECT_FALSE(QmrAccount::token()) << "an empty item counts as none";
}

TEST_F(AccountTest, IsolatedLaunchesAndUnreadableStoresGiveNoToken) {
    storeToken("opaque-token-without-payload");
    setenv("QMR_TEST", "1", 1);
    EXPECT_FALSE(QmrAccount::token());
    setenv("QMR_TEST_ACCOUNT", "1", 1);
    EXPECT_EQ(QmrAccount::token(), "opaque-token-without-payload");

    for (auto status : {SecretStatus::unavailable, SecretStatus::failed}) {
        secrets->setFailure(status);
        EXPECT_FALSE(QmrAccount::token());
        EXPECT_FALSE(QmrAccount::load("email"));
    }
}

} // namespace
