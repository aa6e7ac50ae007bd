/*
 * Gives each pairing test the same starting point and the means to look behind the code under
 * test. SetUp installs the fake store that process-wide calls then reach, and the tests read its
 * items, the settings and the log directly to see what a call really left behind.
 * WriteRefusingStore can be laid over the fake for part of a test, so that reads succeed while
 * changes fail.
 */
#pragma once
// What the pairing tests share: an in-memory secret store, an empty
// configuration document in the test home, no test-launch variables, and the
// reader log's text.
#include "app/accounts/pairing/PairCode.h"
#include "app/support/ConfigDocument.h"
#include "app/support/ProcessValues.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/FakeSecretStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace pairingtest {

// A keyring that reads (through the fake) but refuses every change.
class WriteRefusingStore final : public platform::SecretStore {
public:
    // Keeps only a reference, so the store passed in has to outlive this object.
    explicit WriteRefusingStore(platform::SecretStore &reads) : reads_(reads) {
        platform::SecretStore::install(this);
    }
    // Installs the store it reads through, whatever was installed before, so objects of this type
    // should be nested, not overlapped.
    ~WriteRefusingStore() override { platform::SecretStore::install(&reads_); }
    platform::SecretRead read(const std::string &service, const std::string &account) override {
        return reads_.read(service, account);
    }
    platform::SecretResult write(const std::string &, const std::string &,
                                 const std::string &) override {
        // Refused writes and refused removals share one counter.
        ++refused;
        return {platform::SecretStatus::failed, "The secret was not stored: the keyring said no."};
    }
    platform::SecretResult remove(const std::string &, const std::string &) override {
        ++refused;
        return {platform::SecretStatus::failed, "The secret was not removed: the keyring said no."};
    }
    int refused = 0;

private:
    platform::SecretStore &reads_;
};

class PairingTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearEnv();
        secrets = qmtest::FakeSecretStore::install();
        setProcessValues();
        saveConfig(nlohmann::json::object());
    }
    void TearDown() override {
        clearEnv();
        saveConfig(nlohmann::json::object());
    }
    static void clearEnv() {
        unsetenv("QMR_TEST");
        unsetenv("QMR_TEST_PAIR_CODE");
    }
    // Looks in the fake's items instead of calling its read. An absent entry gives nothing, which
    // stays distinct from an entry holding an empty string.
    std::optional<std::string> stored(const char *service, const char *account) const {
        auto items = secrets->items();
        auto it = items.find({service, account});
        if (it == items.end())
            return std::nullopt;
        return it->second;
    }
    std::optional<std::string> storedCode() const {
        return stored(PairCode::kService, PairCode::kAccount);
    }
    // A log that cannot be read counts as empty text, so a check that some text is absent also
    // passes when nothing was logged.
    static std::string readerLog() {
        return platform::FileIO::read(platform::Paths::logsDir() / "reader.log").value_or("");
    }

    // Owned by the fixture, so the fake is still there during TearDown and goes with the fixture
    // object.
    std::unique_ptr<qmtest::FakeSecretStore> secrets;
};

} // namespace pairingtest
