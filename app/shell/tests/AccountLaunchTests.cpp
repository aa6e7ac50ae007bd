// The account item of the real application, driven from outside as a person
// drives it: the item (an application action, as the menu sends it) opens
// the desktop's default browser on the loopback account service; the
// browser follows the service back to "quillmar://auth?…" by starting
// `quillmar` again with that address, and that second launch hands it to the
// running application, which finishes the sign-in. Everything runs on a
// private bus with a keyring the test starts, in a home of its own.
#include "app/accounts/QmrAccount.h"
#include "app/accounts/QmrSignIn.h"
#include "app/shell/tests/AppLaunch.h"
#include "platform/Defaults.h"
#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/secrets/SecretStore.h"
#include "platform/testing/FakeAccountService.h"
#include "platform/testing/PrivateKeyring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char *kAppId = "com.lumevaro.quillmar";

fs::path envPath(const char *name) {
    const char *value = std::getenv(name);
    return value ? fs::path(value) : fs::path();
}

// Makes the fake browser the home's handler of http and https addresses.
void installFakeBrowser() {
    const fs::path entry = envPath("XDG_DATA_HOME") / "applications" / "qm-fake-browser.desktop";
    fs::create_directories(entry.parent_path());
    ASSERT_TRUE(
        platform::FileIO::writeAtomic(
            entry,
            std::string("[Desktop Entry]\nType=Application\nName=Fake Browser\nNoDisplay=true\n"
                        "Exec=\"") +
                QM_FAKE_BROWSER + "\" \"" + QM_QUILLMAR +
                "\" %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
            .ok);
    const fs::path choices = envPath("XDG_CONFIG_HOME") / "mimeapps.list";
    fs::create_directories(choices.parent_path());
    ASSERT_TRUE(platform::FileIO::writeAtomic(choices,
                                              "[Default Applications]\n"
                                              "x-scheme-handler/http=qm-fake-browser.desktop\n"
                                              "x-scheme-handler/https=qm-fake-browser.desktop\n")
                    .ok);
}

std::string browserLog() {
    return platform::FileIO::read(envPath("HOME") / "fake-browser.log").value_or("");
}

// The account item, as the menu bar sends it: the application's action over
// the bus (gdbus, the bus tool of GLib). False, with the reason, when the call
// did not go through.
bool runAccountItem(std::string &error) {
    platform::ProcessSpec call;
    call.argv = {"gdbus", "call", "--session", "--dest", kAppId, "--object-path",
                 "/com/lumevaro/quillmar", "--method", "org.freedesktop.Application.ActivateAction",
                 "signOutAccount", "[]", "{}"};
    call.timeout = std::chrono::seconds(10);
    const auto result = platform::Process::run(call);
    if (!result.succeeded())
        error = result.startError + result.err;
    return result.succeeded();
}

class AccountLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
        // The toolkit would start an accessibility bus that can outlive the private one.
        setenv("GTK_A11Y", "none", 1);
        if (!keyring.startBus() || !keyring.startKeyring(store()))
            GTEST_SKIP() << (keyring.skipReason.empty() ? "no keyring" : keyring.skipReason);
        platform::Defaults::standard().set(QmrSignIn::kServiceOriginKey, service.origin());
        installFakeBrowser();
    }
    static platform::SecretStore &store() { return platform::SecretStore::shared(); }
    platform::SecretStatus item(const char *account) {
        return store().read(QmrAccount::kService, account).status;
    }

    qmtest::PrivateKeyring keyring;
    qmtest::FakeAccountService service;
};

} // namespace

TEST_F(AccountLaunch, TheBrowsersReturnThroughASecondLaunchSignsInAndTheItemSignsOut) {
    ASSERT_EQ(item("token"), platform::SecretStatus::notFound);
    qmtest::AppLaunch app(QM_QUILLMAR);
    ASSERT_TRUE(app.awaitReady()) << app.log();

    std::string error;
    ASSERT_TRUE(runAccountItem(error)) << error;
    // The token and the e-mail are two items, written one after the other.
    ASSERT_TRUE(qmtest::waitUntil(
        [&] {
            return (item("token") == platform::SecretStatus::ok && item("email") == platform::SecretStatus::ok) ||
                   !app.alive();
        },
        60))
        << "not signed in; browser:\n"
        << browserLog() << "reader.log:\n"
        << app.log();

    // One visit to the service's authorize page, whose return the second
    // launch handed over and then ended (the browser notes that last).
    qmtest::waitUntil([] { return browserLog().find("handed over: ") != std::string::npos; }, 30);
    const std::string visits = browserLog();
    EXPECT_EQ(visits.rfind("visited " + service.origin() + "/native/authorize?", 0), 0u) << visits;
    EXPECT_EQ(visits.find("visited ", 1), std::string::npos) << visits;
    EXPECT_NE(visits.find("handed over: 0\n"), std::string::npos) << visits;
    ASSERT_EQ(service.challenges().size(), 1u);
    ASSERT_EQ(service.issuedTokens().size(), 1u);
    EXPECT_EQ(service.rejectedExchanges(), 0);
    EXPECT_EQ(store().read(QmrAccount::kService, "token").value, service.issuedTokens()[0]);
    EXPECT_EQ(store().read(QmrAccount::kService, "email").value, service.email);
    // Neither the token nor the return address is written down.
    EXPECT_EQ(app.log().find(service.issuedTokens()[0]), std::string::npos);
    EXPECT_EQ(app.log().find("quillmar://auth"), std::string::npos);

    // Signed in, the same item signs out.
    ASSERT_TRUE(runAccountItem(error)) << error;
    EXPECT_TRUE(
        qmtest::waitUntil([&] { return item("token") == platform::SecretStatus::notFound; }, 30));
    EXPECT_EQ(item("email"), platform::SecretStatus::notFound);
    EXPECT_EQ(service.issuedTokens().size(), 1u) << "signing out asks the service for nothing";
    EXPECT_TRUE(app.alive());
    EXPECT_EQ(app.end(), 0) << app.log();
}
