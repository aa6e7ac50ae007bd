/*
 * Checks how a pair code is published to one entry of the secret store, read back from it and
 * compared with a device's own code. The tests plant a raw value with setBeacon, call publish,
 * read or standing, and use beacon() where the stored text itself matters, because read would hide
 * its spelling behind the normalised form. All of them share the fake store that the base fixture
 * installs, and setFailure on it makes the store's calls fail until the status is set back.
 */
#include "app/accounts/pairing/MacPairBeacon.h"
#include "app/accounts/pairing/tests/PairingTestKit.h"

using pairingtest::PairingTest;
using Kind = MacPairBeacon::Standing::Kind;

namespace {

class PairBeaconTest : public PairingTest {
protected:
    void setBeacon(const std::string &value) {
        secrets->write(MacPairBeacon::kService, MacPairBeacon::kAccount, value);
    }
    std::optional<std::string> beacon() const {
        return stored(MacPairBeacon::kService, MacPairBeacon::kAccount);
    }
};

} // namespace

TEST_F(PairBeaconTest, ReadGivesAUsableNormalisedCodeOnly) {
    EXPECT_FALSE(MacPairBeacon::read());
    setBeacon("abcd-ef23");
    EXPECT_EQ(MacPairBeacon::read(), "ABCDEF23");
    // The first value normalises to ABCDE, one character short of the six a version 1 code needs.
    // The second holds eight good characters behind two bytes that are not UTF-8, and it is
    // refused whole rather than read as ABCDEF23.
    for (const char *unusable : {"ab-cde",
                                 "\xFF\xFE"
                                 "ABCDEF23",
                                 ""}) {
        setBeacon(unusable);
        EXPECT_FALSE(MacPairBeacon::read()) << unusable;
    }
    setBeacon("ABCDEF23");
    // The entry now holds a good code, so an empty result can only come from the failing read.
    secrets->setFailure(platform::SecretStatus::unavailable);
    EXPECT_FALSE(MacPairBeacon::read());
}

TEST_F(PairBeaconTest, PublishingWritesTheNormalisedCodeWhereNoneIsUsable) {
    EXPECT_EQ(MacPairBeacon::publish("abcd-ef23", false), MacPairBeacon::kOk);
    EXPECT_EQ(beacon(), "ABCDEF23");
    // A beacon of 5 characters counts as none and is replaced without force.
    setBeacon("ab-cde");
    EXPECT_EQ(MacPairBeacon::publish("wxyz-9876", false), MacPairBeacon::kOk);
    EXPECT_EQ(beacon(), "WXYZ9876");
}

TEST_F(PairBeaconTest, TheSameCodeInAnotherSpellingWritesNothing) {
    setBeacon("abcd-ef23"); // as another build wrote it: a write would normalise it
    for (const char *spelling : {"ABCDEF23", "abcd ef23", "AbCd-Ef23"}) {
        EXPECT_EQ(MacPairBeacon::publish(spelling, false), MacPairBeacon::kOk) << spelling;
        // Force makes no difference here: the comparison comes first, and an equal code ends the
        // call before any write.
        EXPECT_EQ(MacPairBeacon::publish(spelling, true), MacPairBeacon::kOk) << spelling;
        EXPECT_EQ(beacon(), "abcd-ef23");
    }
}

TEST_F(PairBeaconTest, AShortCodeIsRefusedAndLeavesTheBeacon) {
    setBeacon("ABCDEF23");
    // This normalises to ABCDE, five characters. Force overrides another device's code but not the
    // length rule.
    EXPECT_EQ(MacPairBeacon::publish("ab-cd e", true), MacPairBeacon::kParamError);
    EXPECT_EQ(beacon(), "ABCDEF23");
    secrets->remove(MacPairBeacon::kService, MacPairBeacon::kAccount);
    EXPECT_EQ(MacPairBeacon::publish("ABCDE", false), MacPairBeacon::kParamError);
    EXPECT_FALSE(beacon());
}

TEST_F(PairBeaconTest, AnotherCodeIsReplacedOnlyWithForce) {
    setBeacon("ABCDEF23");
    EXPECT_EQ(MacPairBeacon::publish("wxyz-9876", false), MacPairBeacon::kDuplicate);
    EXPECT_EQ(beacon(), "ABCDEF23");
    EXPECT_NE(readerLog().find("Quillmar pair beacon: another device already published a "
                               "different library; not overwriting"),
              std::string::npos);
    EXPECT_EQ(MacPairBeacon::publish("wxyz-9876", true), MacPairBeacon::kOk);
    EXPECT_EQ(beacon(), "WXYZ9876");
    // Neither the stored code nor the offered one may appear in the log, since library ids and
    // keys are derived from the code alone.
    EXPECT_EQ(readerLog().find("ABCDEF23"), std::string::npos);
    EXPECT_EQ(readerLog().find("WXYZ9876"), std::string::npos);
}

TEST_F(PairBeaconTest, AFailedWriteIsLoggedWithTheStoresReason) {
    // A store that reads but refuses writes: the fake refuses everything, so
    // the beacon is absent and the write fails.
    secrets->setFailure(platform::SecretStatus::failed);
    EXPECT_EQ(MacPairBeacon::publish("QRST-2345", false), MacPairBeacon::kWriteFailed);
    secrets->setFailure(platform::SecretStatus::ok);
    EXPECT_FALSE(beacon());
    std::string log = readerLog();
    EXPECT_NE(
        log.find("Quillmar pair beacon publish failed: The secret was not stored: fake failure."),
        std::string::npos);
    // Both spellings are looked for, because the log could leak the code as given or as
    // normalised.
    EXPECT_EQ(log.find("QRST2345"), std::string::npos);
    EXPECT_EQ(log.find("QRST-2345"), std::string::npos);
}

TEST_F(PairBeaconTest, StandingComparesNormalisedCodes) {
    using MacPairBeacon::Standing;
    EXPECT_EQ(MacPairBeacon::standing("abcd-ef23"), (Standing{Kind::absent, {}}));
    setBeacon("ABCDEF23");
    EXPECT_EQ(MacPairBeacon::standing("abcd-ef23"), (Standing{Kind::mine, {}}));
    // For another library the result carries the code in the store, not the one that was asked
    // about.
    EXPECT_EQ(MacPairBeacon::standing("wxyz-9876"), (Standing{Kind::other, "ABCDEF23"}));
    EXPECT_NE(MacPairBeacon::standing("wxyz-9876"), (Standing{Kind::other, "WXYZ9876"}));
    EXPECT_EQ(MacPairBeacon::standing(""), (Standing{Kind::other, "ABCDEF23"}));
}
