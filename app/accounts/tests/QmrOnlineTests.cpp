/*
 * Checks the JavaScript that tells the web pages about the account and the online settings: the
 * boot script, and the two broadcasts for a changed sign-in and a changed share choice. The
 * fixture registers two fake windows and a spare page, which record the scripts they are given.
 * Inputs come from the defaults, the configuration document and the stored account. Expected
 * scripts are compared as literal text, so a change to their wording has to be made here too. The
 * token must not appear in what a page receives.
 */
#include "AccountTestKit.h"
#include "app/accounts/QmrOnline.h"
#include "app/support/ConfigDocument.h"
#include "platform/ScriptValue.h"
#include "platform/testing/FakeWebView.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace {

using accounttest::AccountTest;

// Gives a mismatch that can be read line by line. getline yields no extra entry for a final line
// feed, so the end of the script has to be checked separately.
std::vector<std::string> linesOf(const std::string &script) {
    std::vector<std::string> lines;
    std::istringstream in(script);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The pages are registered as functions that read the fixture's members when called, so a test can
// drop the spare later. They capture this, and the inherited TearDown unregisters them before the
// fixture is destroyed.
class OnlineTest : public AccountTest {
protected:
    void SetUp() override {
        // Has to come first, because the base SetUp removes the same settings that are written
        // below.
        AccountTest::SetUp();
        auto &defaults = platform::Defaults::standard();
        defaults.set(QmrOnline::kEndpointKey, "https://app.example.org/");
        defaults.set(QmrOnline::kShareHostKey, "share.example.org");
        for (int i = 0; i < 2; ++i)
            windows.push_back(std::make_shared<qmtest::FakeWebView>());
        // The windows are copied into a new vector because a vector of derived pointers does not
        // convert to a vector of base pointers.
        QmrOnline::setPages({[this] {
                                 std::vector<std::shared_ptr<platform::WebView>> out(
                                     windows.begin(), windows.end());
                                 return out;
                             },
                             [this] { return spare; }});
    }
    std::vector<std::shared_ptr<qmtest::FakeWebView>> windows;
    std::shared_ptr<qmtest::FakeWebView> spare = std::make_shared<qmtest::FakeWebView>();
};

TEST_F(OnlineTest, BootScriptSignedOutAndSignedInNeverCarriesTheToken) {
    saveConfig({{"share_changed_doc", "update"}, {"share_changed_doc_at", 1765843200123LL}});
    const std::string name = QmrOnline::macName();
    // The name differs from machine to machine, so the expected literal is built with scriptValue
    // instead of being written out.
    const std::string nameLiteral = platform::scriptValue(nlohmann::json(name));
    // These lines do not depend on the sign-in. The endpoint was set with a final slash and
    // appears here without it.
    const std::vector<std::string> common = {
        "window.QuillmarNative = Object.assign(window.QuillmarNative || {}, { platform: 'mac', "
        "oauth: true });",
        "window.QUILLMAR = window.QUILLMAR || {};",
        "window.QUILLMAR.online = { enabled: true, endpoint: 'https://app.example.org', shareHost: "
        "'share.example.org', maxBytes: 50000000, changedHost: true, watchHost: true, changed: "
        "'update', changedAt: 1765843200123 };",
    };

    std::vector<std::string> signedOut = common;
    signedOut.push_back("window.__QMR_ACCT_BOOT = { token: \"\", email: \"\", macName: " +
                        nameLiteral + ", signedIn: false };");
    std::string script = QmrOnline::bootJS();
    EXPECT_EQ(linesOf(script), signedOut);
    EXPECT_NE(script.back(), '\n');

    const std::string token = tokenExpiringIn(86400, R"(,"cid":"abcdEFGH")");
    QmrAccount::storeSignIn(token, "ann</script>@example.org");
    std::vector<std::string> signedIn = common;
    signedIn.push_back(
        R"(window.__QMR_ACCT_BOOT = { token: "", email: "ann\u003c\/script>@example.org", macName: )" +
        nameLiteral + ", signedIn: true };");
    script = QmrOnline::bootJS();
    EXPECT_EQ(linesOf(script), signedIn);
    // Payload and signature are searched for separately, so neither part can slip in without the
    // other.
    EXPECT_EQ(script.find(token.substr(0, token.find('.'))), std::string::npos);
    EXPECT_EQ(script.find(token.substr(token.rfind('.'))), std::string::npos);

    // A lapsed sign-in keeps its address but is not signed in.
    storeToken(tokenExpiringIn(30));
    // Only the token item was replaced, so the address of the earlier sign-in is still stored.
    EXPECT_NE(QmrOnline::bootJS().find(R"(email: "ann\u003c\/script>@example.org", macName: )" +
                                       nameLiteral + ", signedIn: false };"),
              std::string::npos);
}

TEST_F(OnlineTest, UnsetOrUnsafeServiceSettingsLeaveTheirMembersEmpty) {
    saveConfig({{"share_changed_doc", "sometimes"}, {"share_changed_doc_at", "yesterday"}});
    auto &defaults = platform::Defaults::standard();
    defaults.set(QmrOnline::kEndpointKey, "http://app.example.org");
    defaults.set(QmrOnline::kShareHostKey, "share.example.org'};alert(1);//");
    // Index 2 is the line with the online settings. The quote in the share host would close the
    // literal it stands in, so the whole value is dropped, as is the plain http endpoint. The
    // unknown choice and the text given as its time become '' and 0.
    EXPECT_EQ(linesOf(QmrOnline::bootJS())[2],
              "window.QUILLMAR.online = { enabled: true, endpoint: '', shareHost: '', maxBytes: "
              "50000000, "
              "changedHost: true, watchHost: true, changed: '', changedAt: 0 };");
    // A share host may carry a port and may be a bracketed IPv6 address, but it has no scheme.
    for (const std::string host : {"127.0.0.1:8081", "[::1]:8081", "share.example.org"}) {
        defaults.set(QmrOnline::kShareHostKey, host);
        EXPECT_EQ(QmrOnline::shareHost(), host);
    }
    for (const std::string host : {"https://share.example.org", "share.example.org/x", "", "a b"}) {
        defaults.set(QmrOnline::kShareHostKey, host);
        EXPECT_EQ(QmrOnline::shareHost(), "") << host;
    }
    defaults.remove(QmrOnline::kEndpointKey);
    EXPECT_EQ(QmrOnline::endpoint(), "");
}

// The value and its time are judged separately: a valid "new" stays even when its time is unusable
// and reads as 0. A fraction is cut off, so 1765843200123.9 gives 1765843200123. 1e300 gives 0,
// while the largest unsigned 64-bit number is limited to the largest signed one.
TEST_F(OnlineTest, ChangedChoiceReadsOnlyItsTwoValuesAndANumber) {
    struct Case {
        nlohmann::json config;
        std::string value;
        std::int64_t at;
    } cases[] = {
        {nlohmann::json::object(), "", 0},
        {{{"share_changed_doc", "new"}, {"share_changed_doc_at", 5}}, "new", 5},
        {{{"share_changed_doc", "update"}, {"share_changed_doc_at", 1765843200123.9}},
         "update",
         1765843200123},
        {{{"share_changed_doc", "Update"}}, "", 0},
        {{{"share_changed_doc", true}, {"share_changed_doc_at", "12"}}, "", 0},
        {{{"share_changed_doc", "new"}, {"share_changed_doc_at", 1e300}}, "new", 0},
        {{{"share_changed_doc", "new"}, {"share_changed_doc_at", 18446744073709551615ULL}},
         "new",
         std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto &c : cases) {
        saveConfig(c.config);
        auto choice = QmrOnline::changedChoice();
        EXPECT_EQ(choice.value, c.value) << c.config.dump();
        EXPECT_EQ(choice.at, c.at) << c.config.dump();
    }
}

TEST_F(OnlineTest, ChangedChoiceReachesEveryWindowAndTheSpareOnlyForItsTwoValues) {
    for (const char *value : {"", "sometimes", "NEW"}) {
        // The time is valid in each round, so only the value can be what holds the broadcast back.
        saveConfig({{"share_changed_doc", value}, {"share_changed_doc_at", 7}});
        QmrOnline::broadcastChanged();
    }
    saveConfig(nlohmann::json::object());
    QmrOnline::broadcastChanged();
    for (const auto &web : windows)
        EXPECT_TRUE(web->evaluations.empty());
    EXPECT_TRUE(spare->evaluations.empty());

    saveConfig({{"share_changed_doc", "new"}, {"share_changed_doc_at", 1765843200123LL}});
    QmrOnline::broadcastChanged();
    // The script serves two page states. If the page's share object has its _hostChanged function,
    // that is called; otherwise the choice is written into the online settings, provided they
    // exist.
    const std::string expected =
        "if(window.QuillmarShareOnline&&QuillmarShareOnline._hostChanged){QuillmarShareOnline._"
        "hostChanged("
        "'new',1765843200123)}else "
        "if(window.QUILLMAR&&QUILLMAR.online){QUILLMAR.online.changed='new';"
        "QUILLMAR.online.changedAt=1765843200123}";
    for (const auto &web : windows)
        EXPECT_EQ(web->evaluatedScripts(), std::vector<std::string>{expected});
    EXPECT_EQ(spare->evaluatedScripts(), std::vector<std::string>{expected});

    // Without a spare the windows still get it.
    spare.reset();
    saveConfig({{"share_changed_doc", "update"}});
    QmrOnline::broadcastChanged();
    // One script from each of the two valid broadcasts. The missing spare must not stop the
    // windows from being served.
    EXPECT_EQ(windows[1]->evaluations.size(), 2u);
}

// Unlike the share choice, this push goes to the windows alone; the spare is expected to have
// received nothing.
TEST_F(OnlineTest, TokenPushTellsWindowsTheStateButNeverTheTokenAndSkipsTheSpare) {
    const std::string token = tokenExpiringIn(86400);
    QmrAccount::storeSignIn(token, "ann@example.org");
    QmrOnline::broadcastToken();
    QmrAccount::signOut();
    QmrOnline::broadcastToken();
    // The first argument stays empty in both states. The address and the signed-in flag follow,
    // and after the sign-out the address is empty too.
    const std::vector<std::string> expected = {
        R"(if(window.QuillmarAccount&&QuillmarAccount._set)QuillmarAccount._set("","ann@example.org",true);)",
        R"(if(window.QuillmarAccount&&QuillmarAccount._set)QuillmarAccount._set("","",false);)",
    };
    for (const auto &web : windows)
        EXPECT_EQ(web->evaluatedScripts(), expected);
    EXPECT_TRUE(spare->evaluations.empty());

    QmrOnline::setPages({});
    QmrOnline::broadcastToken(); // nobody to tell: nothing happens
    // Still the two scripts from before, so the push without registered pages reached no window.
    EXPECT_EQ(windows[0]->evaluations.size(), 2u);
}

} // namespace
