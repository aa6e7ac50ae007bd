/*
 * Checks the rules that turn a stored token and e-mail address into an account state: when a token
 * is given out, when a sign-in has lapsed, which client ids and service origins are accepted, and
 * when two accounts are the same. The fixture tests call QmrAccount's functions against an
 * in-memory secret store and a manual clock, so the stored items, two environment variables and
 * the defaults are their shared state. Several walk a table of cases and overwrite the same item
 * or setting in each round. The fixture clears the variables and settings before and after, so a
 * test may leave them changed.
 */
#include "AccountTestKit.h"
#include "app/accounts/AccountRule.h"
#include "app/accounts/QmrAccount.h"
#include "app/support/QmrTestLaunch.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace {

using accounttest::AccountTest;
using accounttest::tokenWith;
using platform::SecretStatus;

// What counts is that the variable is non-empty, not what it says: "0" still makes a test launch,
// while an empty string is the same as unset. The first expectation relies on SetUp having removed
// the variable.
TEST_F(AccountTest, TestLaunchIsAnyNonEmptyQmrTest) {
    EXPECT_FALSE(qmrTestLaunch());
    setenv("QMR_TEST", "", 1);
    EXPECT_FALSE(qmrTestLaunch());
    setenv("QMR_TEST", "0", 1);
    EXPECT_TRUE(qmrTestLaunch());
}

// isolated() takes the environment as a map, so these cases need no setenv. A non-empty QMR_TEST
// turns isolation on. Of the two values tried for QMR_TEST_ACCOUNT, "1" lifts it again and "yes"
// does not.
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
    // A quarter is exact in binary, so this comparison tests whether the fraction survives and not
    // how it is rounded.
    auto exp = QmrAccount::expiry(tokenWith(R"({"exp":1800000000.25,"cid":"abc"})"));
    ASSERT_TRUE(exp);
    EXPECT_DOUBLE_EQ(platform::secondsSince1970(*exp), 1800000000.25) << "fractions are kept";

    // Payload lengths that need one and two padding characters.
    EXPECT_TRUE(QmrAccount::expiry(tokenWith(R"({"exp":1})")));
    // The payload {"exp":1} above has 9 bytes and fills whole groups of three. This one has 10
    // bytes and needs two padding characters; the next has 11 and needs one.
    EXPECT_TRUE(QmrAccount::expiry(tokenWith(R"({"exp":12})")));
    EXPECT_TRUE(QmrAccount::expiry(tokenWith(R"({"exp":123})")));

    // No result means no readable expiry, and token() gives such a token out without a time limit,
    // so this list matters beyond parsing. A JSON true is not taken as the number 1, and valid
    // JSON that is no object is refused as well.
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
    // 1e300 seconds fits no 64-bit count, so the conversion has to be limited. An overflow could
    // land in the past and make a long-lived token look expired.
    ASSERT_TRUE(far);
    EXPECT_GT(*far, platform::Dispatch::clock().wallNow());
}

// The limit itself is on the withheld side: with exactly 60 seconds left no token is given, with
// 60.5 it is. The manual clock stands still between storing and reading, which is what makes the
// exact boundary testable.
TEST_F(AccountTest, TokenIsWithheldWithinSixtySecondsOfItsExpiry) {
    EXPECT_FALSE(QmrAccount::token()) << "no item";

    struct Case {
        double secondsLeft;
        bool given;
    } cases[] = {{-10, false}, {30, false}, {60, false}, {60.5, true}, {86400, true}};
    for (const auto &c : cases) {
        std::string token = tokenWith("{\"exp\":" + std::to_string(now() + c.secondsLeft) + "}");
        // Storing replaces the item of the round before, so the table needs no clean-up between
        // cases.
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

// The stored token has no readable expiry and so never runs out. When it is not given, the reason
// can only be isolation or the store.
TEST_F(AccountTest, IsolatedLaunchesAndUnreadableStoresGiveNoToken) {
    storeToken("opaque-token-without-payload");
    setenv("QMR_TEST", "1", 1);
    EXPECT_FALSE(QmrAccount::token());
    // The same token is back once isolation is lifted, so isolation hides the item and does not
    // delete it.
    setenv("QMR_TEST_ACCOUNT", "1", 1);
    EXPECT_EQ(QmrAccount::token(), "opaque-token-without-payload");

    // Both variables are still set, so isolation is off here. A store that cannot be read gives
    // the same answer as a missing item, and callers cannot tell the two apart.
    for (auto status : {SecretStatus::unavailable, SecretStatus::failed}) {
        secrets->setFailure(status);
        EXPECT_FALSE(QmrAccount::token());
        EXPECT_FALSE(QmrAccount::load("email"));
    }
}

// An id is accepted with 8 to 128 letters, digits, "-" or "_". Anything else reads as an empty
// string and is never shortened to fit: 7 and 129 characters both give "". The \n in the raw
// string is a JSON escape, so that id really ends in a line feed and fails on its ninth character.
TEST_F(AccountTest, ClientIdIsReadOnlyInItsOwnShape) {
    EXPECT_EQ(QmrAccount::cid(), "") << "no token";
    struct Case {
        std::string token;
        std::string cid;
    } cases[] = {
        {tokenWith(R"({"exp":1e12,"cid":"abcdEFGH"})"), "abcdEFGH"},
        {tokenWith(R"({"cid":"a_b-c_d-0123"})"), "a_b-c_d-0123"},
        {tokenWith(R"({"cid":"abcdefg"})"), ""},   // seven characters
        {tokenWith(R"({"cid":"abcd.efgh"})"), ""}, // a dot
        {tokenWith(R"({"cid":"abcd efgh"})"), ""},
        {tokenWith(R"({"cid":"abcdefgh\n"})"), ""},
        {tokenWith("{\"cid\":\"" + std::string(128, 'x') + "\"}"), std::string(128, 'x')},
        {tokenWith("{\"cid\":\"" + std::string(129, 'x') + "\"}"), ""},
        {tokenWith(R"({"cid":12345678})"), ""},
        {"aGVhZGVy." + tokenWith(R"({"cid":"abcdEFGH"})"), ""}, // three parts
        {"opaque", ""},
    };
    for (const auto &c : cases) {
        storeToken(c.token);
        EXPECT_EQ(QmrAccount::cid(), c.cid) << c.token;
    }
}

// Signed in needs a token with more than sixty seconds left; lapsed needs a token at or past that
// limit and also an address. The two are therefore never true together, and an expired token
// without an address counts as neither.
TEST_F(AccountTest, SignedInAndLapsedFollowTheStoredItems) {
    struct Case {
        const char *what;
        std::optional<double> tokenSecondsLeft; // none: no token item
        std::string email;
        bool signedIn;
        bool lapsed;
    } cases[] = {
        {"signed out", std::nullopt, "", false, false},
        {"e-mail only (a session the service ended)", std::nullopt, "a@example.org", false, false},
        {"signed in", 86400, "a@example.org", true, false},
        {"signed in without an e-mail", 86400, "", true, false},
        {"expiring in 30 s", 30, "a@example.org", false, true},
        {"expired", -3600, "a@example.org", false, true},
        {"expired, token only", -3600, "", false, false},
    };
    for (const auto &c : cases) {
        // Both items go first because a row stores only what it names. Without this, the row
        // without an e-mail would still read the address of the row before it.
        secrets->remove(QmrAccount::kService, "token");
        secrets->remove(QmrAccount::kService, "email");
        if (c.tokenSecondsLeft)
            storeToken(tokenExpiringIn(*c.tokenSecondsLeft));
        if (!c.email.empty())
            storeEmail(c.email);
        EXPECT_EQ(QmrAccount::signedIn(), c.signedIn) << c.what;
        EXPECT_EQ(QmrAccount::lapsed(), c.lapsed) << c.what;
        // The address is reported whatever the state of the token, even when there is no token.
        EXPECT_EQ(QmrAccount::email(), c.email) << c.what;
    }
}

TEST_F(AccountTest, SignOutDeletesBothItemsAndMovesTheGenerationTwice) {
    QmrAccount::storeSignIn(tokenExpiringIn(86400), "a@example.org");
    ASSERT_TRUE(QmrAccount::signedIn());
    // The fixture does not reset this counter, so only differences from a value read here mean
    // anything.
    const long long before = QmrAccount::signInGeneration();
    QmrAccount::signOut();
    EXPECT_EQ(QmrAccount::signInGeneration(), before + 2);
    EXPECT_TRUE(secrets->items().empty());
    EXPECT_FALSE(QmrAccount::signedIn());
    EXPECT_FALSE(QmrAccount::lapsed());

    // A sign-in with an empty e-mail leaves no empty item behind.
    QmrAccount::storeSignIn("opaque", "");
    // The sign-in adds two steps just as the sign-out did, which makes four since the first
    // reading.
    EXPECT_EQ(QmrAccount::signInGeneration(), before + 4);
    EXPECT_EQ(stored("token"), "opaque");
    EXPECT_FALSE(stored("email"));
}

// Signs in with isolation off, then switches it on over the same store. The account must look
// signed out while its items stay, and lifting isolation at the end must bring back the first
// account.
TEST_F(AccountTest, AnIsolatedLaunchNeitherSeesNorChangesTheAccount) {
    QmrAccount::storeSignIn(tokenExpiringIn(86400, R"(,"cid":"abcdEFGH")"), "a@example.org");
    platform::Defaults::standard().set(QmrAccount::kServiceOriginKey,
                                       "https://accounts.example.org");
    setenv("QMR_TEST", "1", 1);
    EXPECT_FALSE(QmrAccount::signedIn());
    EXPECT_EQ(QmrAccount::email(), "");
    EXPECT_EQ(QmrAccount::cid(), "");
    // The hub comes from the defaults and not from the account, so it shows even while isolated.
    // Comparing parsed JSON leaves the order of members out of the test.
    EXPECT_EQ(nlohmann::json::parse(QmrAccount::accountStatusJSON()),
              (nlohmann::json{
                  {"signedIn", false}, {"email", ""}, {"hub", "https://accounts.example.org"}}));
    QmrAccount::signOut();
    QmrAccount::storeSignIn("other", "b@example.org");
    EXPECT_EQ(stored("email"), "a@example.org") << "nothing written while isolated";

    setenv("QMR_TEST_ACCOUNT", "1", 1);
    EXPECT_TRUE(QmrAccount::signedIn());
    EXPECT_EQ(nlohmann::json::parse(QmrAccount::accountStatusJSON()),
              (nlohmann::json{{"signedIn", true},
                              {"email", "a@example.org"},
                              {"hub", "https://accounts.example.org"}}));
}

TEST_F(AccountTest, StatusRecordShowsALapsedSignInAsSignedOut) {
    // The exact text can be compared because nlohmann's default object keeps its keys sorted:
    // email, hub, signedIn.
    EXPECT_EQ(QmrAccount::accountStatusJSON(), R"({"email":"","hub":"","signedIn":false})");
    const std::string token = tokenExpiringIn(30);
    storeToken(token);
    storeEmail("Ann \"Q\" <a@example.org>");
    auto record = nlohmann::json::parse(QmrAccount::accountStatusJSON());
    EXPECT_EQ(record["signedIn"], false);
    EXPECT_EQ(record["email"], "Ann \"Q\" <a@example.org>");
    // Looks for the last dot and the signature instead of the whole token, so a copy of the end
    // alone would be found too.
    EXPECT_EQ(record.dump().find(token.substr(token.rfind('.'))), std::string::npos)
        << "never the token";
    // Text that is not UTF-8 cannot be written as JSON.
    storeEmail("bad \xff byte");
    // An empty object comes back instead of nlohmann's exception, so a reader must cope with a
    // record that has no members.
    EXPECT_EQ(QmrAccount::accountStatusJSON(), "{}");
}

// An accepted origin is a scheme, a host and an optional port; the scheme is lower-cased and a
// final slash dropped. Plain http is limited to loopback hosts, compared as a whole, so
// 127.0.0.1.example.org does not pass. A path, query, user name or quote makes the setting
// unusable, and hub() then returns an empty string.
TEST_F(AccountTest, ServiceOriginsAreHttpsOrALoopbackTestRig) {
    struct Case {
        std::string setting;
        std::string origin;
    } cases[] = {
        {"", ""},
        {"https://accounts.example.org", "https://accounts.example.org"},
        {"https://accounts.example.org/", "https://accounts.example.org"},
        {"https://accounts.example.org:8443", "https://accounts.example.org:8443"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://localhost:9", "http://localhost:9"},
        {"http://[::1]:9", "http://[::1]:9"},
        {"http://accounts.example.org", ""}, // plain http off the machine
        {"http://127.0.0.1.example.org", ""},
        {"HTTPS://accounts.example.org", "https://accounts.example.org"},
        {"ftp://accounts.example.org", ""},
        {"https://accounts.example.org/api", ""},
        {"https://accounts.example.org?x=1", ""},
        {"https://user@accounts.example.org", ""},
        {"https://a.example.org'+alert(1)+'", ""},
        {"accounts.example.org", ""},
    };
    for (const auto &c : cases) {
        platform::Defaults::standard().set(QmrAccount::kServiceOriginKey, c.setting);
        EXPECT_EQ(QmrAccount::hub(), c.origin) << c.setting;
    }
}

// The remembered id counts when the address it was remembered for equals the remembered e-mail,
// ignoring letter case. It then decides alone and case matters, so in the first row the same id
// wins over a different current address. Otherwise the addresses are compared, again ignoring
// case.
TEST(AccountRuleTest, SameAccountByClientIdWhenItBelongsToTheAddressElseByAddress) {
    using O = std::optional<std::string>;
    struct Case {
        O cid, cidFor, email;
        std::string currentCid, currentEmail;
        bool same;
    } cases[] = {
        // The remembered id belongs to the remembered address: the id decides.
        {"cid-AAAA-1", "Ann@Example.org", "ann@example.org", "cid-AAAA-1", "other@example.org",
         true},
        {"cid-AAAA-1", "ann@example.org", "ann@example.org", "cid-BBBB-2", "ann@example.org",
         false},
        {"cid-AAAA-1", "ann@example.org", "ann@example.org", "CID-AAAA-1", "ann@example.org",
         false},
        // An id remembered for another address, or without one: the address decides.
        {"cid-AAAA-1", "bob@example.org", "ann@example.org", "cid-BBBB-2", "ANN@example.org", true},
        {"cid-AAAA-1", std::nullopt, "ann@example.org", "cid-BBBB-2", "ann@example.org", true},
        {"cid-AAAA-1", "", "ann@example.org", "cid-AAAA-1", "bob@example.org", false},
        {"", "ann@example.org", "ann@example.org", "", "ann@example.org", true},
        // No remembered address is never the same account.
        {std::nullopt, std::nullopt, std::nullopt, "", "", false},
        {std::nullopt, std::nullopt, "", "", "", false},
        {"cid-AAAA-1", "", std::nullopt, "cid-AAAA-1", "", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AccountRule::sameAccount(c.cid, c.cidFor, c.email, c.currentCid, c.currentEmail),
                  c.same)
            << c.cid.value_or("-") << " / " << c.cidFor.value_or("-") << " / "
            << c.email.value_or("-");
}

// Here the current side comes from the store: the id out of the token's payload and the address
// out of the e-mail item.
TEST_F(AccountTest, SameAccountComparesWithTheStoredAccount) {
    QmrAccount::storeSignIn(tokenExpiringIn(86400, R"(,"cid":"cid-AAAA-1")"), "Ann@Example.org");
    EXPECT_TRUE(QmrAccount::sameAccount("cid-AAAA-1", "ann@example.org", "ann@example.org"));
    EXPECT_FALSE(QmrAccount::sameAccount("cid-BBBB-2", "ann@example.org", "ann@example.org"));
    EXPECT_TRUE(QmrAccount::sameAccount(std::nullopt, std::nullopt, "ANN@example.org"));
    QmrAccount::signOut();
    // After the sign-out there is no current address left, so a remembered one matches nothing.
    EXPECT_FALSE(QmrAccount::sameAccount(std::nullopt, std::nullopt, "ann@example.org"));
}

} // namespace
