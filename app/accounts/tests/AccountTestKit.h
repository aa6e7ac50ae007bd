#pragma once
// What the account tests share: tokens in the account service's shape and a
// fixture with the manual clock, an in-memory secret store and no service
// settings.
#include "app/accounts/QmrAccount.h"
#include "app/accounts/QmrOnline.h"
#include "app/support/ConfigDocument.h"
#include "app/support/ProcessValues.h"
#include "platform/Defaults.h"
#include "platform/testing/FakeAccountService.h"
#include "platform/testing/FakeSecretStore.h"
#include "platform/testing/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace accounttest {

inline std::string base64url(const std::string &bytes) {
    return qmtest::FakeAccountService::base64url(bytes);
}

// A token in the account service's shape: payload, ".", signature.
inline std::string tokenWith(const std::string &payloadJson) {
    return qmtest::FakeAccountService::makeToken(payloadJson);
}

class AccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("QMR_TEST");
        unsetenv("QMR_TEST_ACCOUNT");
        dispatcher = qmtest::ManualDispatcher::install();
        secrets = qmtest::FakeSecretStore::install();
        setProcessValues(); // the configuration document's place in the test home
        clearSettings();
        QmrAccount::resetRenewAttemptForTests();
    }
    void TearDown() override {
        unsetenv("QMR_TEST");
        unsetenv("QMR_TEST_ACCOUNT");
        clearSettings();
        QmrOnline::setPages({});
    }
    static void clearSettings() {
        auto &defaults = platform::Defaults::standard();
        for (const char *key :
             {QmrAccount::kServiceOriginKey, QmrOnline::kEndpointKey, QmrOnline::kShareHostKey})
            defaults.remove(key);
        saveConfig(nlohmann::json::object());
    }
    double now() const { return platform::secondsSince1970(platform::Dispatch::clock().wallNow()); }
    // A token expiring `seconds` from now.
    std::string tokenExpiringIn(double seconds, const std::string &extra = "") const {
        return tokenWith("{\"exp\":" + std::to_string(now() + seconds) + extra + "}");
    }
    void storeToken(const std::string &token) {
        ASSERT_TRUE(secrets->write(QmrAccount::kService, "token", token).ok());
    }
    void storeEmail(const std::string &email) {
        ASSERT_TRUE(secrets->write(QmrAccount::kService, "email", email).ok());
    }
    std::optional<std::string> stored(const std::string &account) const {
        auto items = secrets->items();
        auto it = items.find({QmrAccount::kService, account});
        if (it == items.end())
            return std::nullopt;
        return it->second;
    }
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::unique_ptr<qmtest::FakeSecretStore> secrets;
};

} // namespace accounttest
