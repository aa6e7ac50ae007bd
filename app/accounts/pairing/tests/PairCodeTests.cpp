/*
 * Checks the written forms of a pair code and the ways in which one comes into use. The first
 * tests hold string functions against tables. The others run on PairingTest and follow a code from
 * the environment, the secret store, the settings, generation, adoption or a page's offer,
 * checking both what is returned and what the store and settings hold afterwards. Outside a test
 * launch a stored code wins over the settings, generation and pages, while adoption replaces it. A
 * new code that the store does not take is not used.
 */
#include "app/accounts/pairing/PairCode.h"
#include "app/accounts/pairing/PairingV2.h"
#include "app/accounts/pairing/tests/PairingTestKit.h"

#include <set>
#include <vector>

using pairingtest::PairingTest;

// Length is counted after normalising, so abcd-efgh jkmn-pqrs counts as 16 characters and not 19.
// At 16 the alphabet decides between version 2 and 0, and at 17 the version is 0 again.
TEST(PairCodeForm, VersionsByNormalisedLength) {
    const struct {
        const char *code;
        int version;
    } cases[] = {
        {"ABCDE", 0},
        {"ABCDEF", 1},
        {"ABCDEFGHJKMNPQR", 1},
        {"ABCDEFGHJKMNPQRS", 2},
        {"abcd-efgh jkmn-pqrs", 2},
        // 16 characters with a letter or digit the alphabet leaves out is a
        // mistyped code, not a long version 1 code.
        {"OBCDEFGHJKMNPQRS", 0},
        {"IBCDEFGHJKMNPQRS", 0},
        {"LBCDEFGHJKMNPQRS", 0},
        {"0BCDEFGHJKMNPQRS", 0},
        {"1BCDEFGHJKMNPQRS", 0},
        {"ABCDEFGHJKMNPQRST", 0},
        {"--- -- -", 0},
        // ß upper-cases to SS: 14 characters.
        {"stra\xC3\x9F"
         "e-12345",
         1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PairingV2::version(c.code), c.version) << c.code;
}

// Upper-casing has to come before the filter. ß becomes SS, two Latin letters that are kept, while
// é becomes É and is dropped, so five characters before the dash in the café row leave only CAF.
TEST(PairCodeForm, NormalisationUpperCasesFullyAndKeepsOnlyLatinLettersAndDigits) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"abcd-efgh", "ABCDEFGH"},
        {" AbCd EfGh\t\n", "ABCDEFGH"},
        {"stra\xC3\x9F"
         "e",
         "STRASSE"},
        {"caf\xC3\xA9-42", "CAF42"}, // É is not A to Z
        {"\xEF\xBC\xA1\xEF\xBC\x91"
         "b2",
         "B2"}, // full-width A and 1 are dropped
        {"\xFF\xFE"
         "ab",
         "AB"}, // bytes that are not UTF-8 are dropped
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PairingV2::norm(c.in), c.out) << c.in;
}

TEST(PairCodeForm, LooseFormKeepsEveryLetterAndNumber) {
    EXPECT_EQ(PairCode::looseNorm("ab-12 cd"), "AB12CD");
    EXPECT_EQ(PairCode::looseNorm("stra\xC3\x9F"
                                  "e"),
              "STRASSE");
    // Here É stays, whereas PairingV2::norm drops it. The two forms therefore differ for the same
    // input and cannot stand in for each other.
    EXPECT_EQ(PairCode::looseNorm("caf\xC3\xA9_!?"), "CAF\xC3\x89");
    EXPECT_EQ(PairCode::looseNorm("\xD9\xA1\xD9\xA2-x"),
              "\xD9\xA1\xD9\xA2X"); // Arabic-Indic digits
    EXPECT_EQ(PairCode::looseNorm("- / ."), "");
}

// Only lengths of 8 and 16 are split. CAFÉBCDE is 8 characters but 9 bytes, so counting bytes
// would leave it whole or cut it in the wrong place. Other lengths come back as they were given,
// including a dash already in them.
TEST(PairCodeForm, GroupedInRunsOfFourForEightAndSixteen) {
    EXPECT_EQ(PairCode::grouped("ABCDEFGH"), "ABCD-EFGH");
    EXPECT_EQ(PairCode::grouped("ABCDEFGHJKMNPQRS"), "ABCD-EFGH-JKMN-PQRS");
    EXPECT_EQ(PairCode::grouped("CAF\xC3\x89"
                                "BCDE"),
              "CAF\xC3\x89-BCDE"); // by character
    EXPECT_EQ(PairCode::grouped("ABCDEFG"), "ABCDEFG");
    EXPECT_EQ(PairCode::grouped("ab-cd"), "ab-cd");
}

TEST_F(PairingTest, ATestLaunchTakesTheCodeFromTheEnvironmentOnly) {
    saveConfig({{"pair_code", "ABCD-1234"}});
    // Both the settings and the store hold a code, so a test launch that looked at either would
    // return it or move it, and the checks below would show that.
    secrets->write(PairCode::kService, PairCode::kAccount, "STORED99");
    setenv("QMR_TEST", "1", 1);
    // Unset: no code, even when one is asked for; nothing read or written.
    EXPECT_EQ(PairCode::get(true), "");
    EXPECT_EQ(PairCode::get(false), "");
    setenv("QMR_TEST_PAIR_CODE", "wxyz-98 76", 1);
    EXPECT_EQ(PairCode::get(true), "WXYZ9876");
    EXPECT_EQ(loadConfig().value("pair_code", ""), "ABCD-1234");
    // One item means that nothing was added beside STORED99 and that the settings code was not
    // moved in.
    EXPECT_EQ(secrets->items().size(), 1u);
    EXPECT_EQ(storedCode(), "STORED99");
}

TEST_F(PairingTest, AStoredCodeIsGivenAsStored) {
    EXPECT_EQ(PairCode::get(false), "");
    EXPECT_TRUE(secrets->items().empty());
    // The value is planted in lower case with a dash, so that a get which normalised it would be
    // noticed.
    secrets->write(PairCode::kService, PairCode::kAccount, "abcd-ef23");
    EXPECT_EQ(PairCode::get(false), "abcd-ef23");
    EXPECT_EQ(PairCode::get(true), "abcd-ef23"); // never replaced by generation
}

TEST_F(PairingTest, GeneratedCodesAreEightAlphabetCharactersKeptInTheStore) {
    const std::string alphabet = PairingV2::alphabet;
    std::set<char> seen;
    std::set<std::string> codes;
    for (int i = 0; i < 200; ++i) {
        // Without the removal, get would return the code of the round before and nothing new would
        // be drawn.
        secrets->remove(PairCode::kService, PairCode::kAccount);
        std::string code = PairCode::get(true);
        ASSERT_EQ(code.size(), 8u);
        for (char c : code) {
            ASSERT_NE(alphabet.find(c), std::string::npos) << code;
            seen.insert(c);
        }
        EXPECT_EQ(storedCode(), code);
        // The second call has to find the stored code. A get that generated each time would almost
        // surely give another one.
        EXPECT_EQ(PairCode::get(true), code);
        codes.insert(code);
    }
    // 1600 draws: every symbol turns up, and codes do not repeat.
    EXPECT_EQ(seen.size(), alphabet.size());
    EXPECT_EQ(codes.size(), 200u);
    EXPECT_FALSE(loadConfig().contains("pair_code"));
}

TEST_F(PairingTest, ACodeTheStoreRefusesIsNeverUsed) {
    {
        // The inner block limits the refusing store's life: its destructor installs the fake
        // again, and the checks after the block run against that.
        pairingtest::WriteRefusingStore refusing(*secrets);
        EXPECT_EQ(PairCode::get(true), "");
        EXPECT_EQ(PairCode::get(true), "");
        // Two calls give two refused writes, so the first failure is not remembered and no unsaved
        // code is handed out by the second call.
        EXPECT_EQ(refusing.refused, 2);
    }
    EXPECT_TRUE(secrets->items().empty());
    EXPECT_EQ(PairCode::get(false), "");
    EXPECT_FALSE(loadConfig().contains("pair_code"));
    std::string log = readerLog();
    EXPECT_NE(log.find("pair code: the keyring did not keep a new code, so none is used: The "
                       "secret was not stored: the keyring said no."),
              std::string::npos);
}

TEST_F(PairingTest, AKeyringThatCannotBeReadGetsNoNewCode) {
    // It may hold a code already (locked, or its service not running): no
    // code is made over it, and a page cannot hand one in.
    secrets->write(PairCode::kService, PairCode::kAccount, "MINE1234");
    for (auto status : {platform::SecretStatus::failed, platform::SecretStatus::unavailable}) {
        secrets->setFailure(status);
        // An empty result here means that the read failed, not that no code exists. Generating one
        // at this point could replace MINE1234 once the store works again.
        EXPECT_EQ(PairCode::get(true), "");
        secrets->setFailure(platform::SecretStatus::ok);
        EXPECT_EQ(storedCode(), "MINE1234");
    }
    // With the entry gone, the unreadable store is the only thing left that can stop the offer,
    // which is otherwise a good version 1 code.
    secrets->remove(PairCode::kService, PairCode::kAccount);
    secrets->setFailure(platform::SecretStatus::unavailable);
    int asked = 0;
    EXPECT_FALSE(PairCode::offerFromPage("abcd-ef23", [&](const std::string &) {
        ++asked;
        return true;
    }));
    secrets->setFailure(platform::SecretStatus::ok);
    // The person is not asked at all, since an agreed code could not be kept.
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(secrets->items().empty());
    EXPECT_NE(readerLog().find("pair code: the keyring could not be read, so no new code is made"),
              std::string::npos);
}

TEST_F(PairingTest, ACodeInTheSettingsMovesIntoTheStoreOnce) {
    saveConfig({{"pair_code", "ab-12 cd"}, {"library_sync", false}});
    // The store refuses: the code stays in use from the file, which keeps it.
    secrets->setFailure(platform::SecretStatus::unavailable);
    EXPECT_EQ(PairCode::get(false), "ab-12 cd");
    EXPECT_EQ(loadConfig().value("pair_code", ""), "ab-12 cd");
    secrets->setFailure(platform::SecretStatus::ok);
    // The failed move left nothing behind in the store, so the next get starts it afresh.
    EXPECT_TRUE(secrets->items().empty());

    EXPECT_EQ(PairCode::get(false), "ab-12 cd");
    EXPECT_EQ(storedCode(), "ab-12 cd");
    ConfigDict after = loadConfig();
    EXPECT_FALSE(after.contains("pair_code"));
    // The default given is true, so false proves that the other setting survived the rewrite of
    // the file.
    EXPECT_EQ(after.value("library_sync", true), false);
    EXPECT_EQ(PairCode::get(true), "ab-12 cd");

    // A leftover beside a stored code goes; the stored one stays in use.
    saveConfig({{"pair_code", "OLDER-CODE"}});
    // The two places now disagree on purpose. The stored code is returned, and the settings entry
    // is removed rather than moved over it.
    EXPECT_EQ(PairCode::get(false), "ab-12 cd");
    EXPECT_FALSE(loadConfig().contains("pair_code"));
}

TEST_F(PairingTest, AdoptionReplacesTheCodeOnlyWhenTheStoreTakesIt) {
    secrets->write(PairCode::kService, PairCode::kAccount, "MINE1234");
    EXPECT_TRUE(PairCode::adopt("THEIRS99"));
    EXPECT_EQ(PairCode::get(false), "THEIRS99");
    secrets->setFailure(platform::SecretStatus::failed);
    // A refused write has to leave the earlier code in place, which storedCode confirms once the
    // store works again.
    EXPECT_FALSE(PairCode::adopt("OTHER777"));
    secrets->setFailure(platform::SecretStatus::ok);
    EXPECT_EQ(storedCode(), "THEIRS99");
    EXPECT_FALSE(PairCode::adopt(""));
}

// Each row is one offer. The question is put only for a code of version 1 or 2, with none stored
// and outside a test launch, and it names the normalised code in groups: abcd-ef23 is asked about
// as ABCD-EF23 and stored as ABCDEF23.
TEST_F(PairingTest, APageOffersACodeOnlyWhereNoneIsKeptAndThePersonAgrees) {
    const struct {
        const char *name;
        const char *existing; // stored before, or null
        bool testLaunch;
        const char *offered;
        bool agree;
        const char *asked; // the grouped code the question names, or null: not asked
        const char *after; // stored after, or null
    } cases[] = {
        {"joined", nullptr, false, "abcd-ef23", true, "ABCD-EF23", "ABCDEF23"},
        {"joined v2", nullptr, false, "abcd efgh jkmn pqrs", true, "ABCD-EFGH-JKMN-PQRS",
         "ABCDEFGHJKMNPQRS"},
        {"declined", nullptr, false, "abcd-ef23", false, "ABCD-EF23", nullptr},
        {"existing kept", "MINE1234", false, "abcd-ef23", true, nullptr, "MINE1234"},
        {"version 0: too short", nullptr, false, "ab-cd", true, nullptr, nullptr},
        {"version 0: mistyped", nullptr, false, "OBCD-EFGH-JKMN-PQRS", true, nullptr, nullptr},
        {"version 0: empty", nullptr, false, "- -", true, nullptr, nullptr},
        {"test launch", nullptr, true, "abcd-ef23", true, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        secrets->remove(PairCode::kService, PairCode::kAccount);
        if (c.existing)
            secrets->write(PairCode::kService, PairCode::kAccount, c.existing);
        if (c.testLaunch)
            setenv("QMR_TEST", "1", 1);
        // The callback records what it was asked, so the check covers both the wording and the
        // number of questions. An empty list means that the offer was turned down before the
        // person saw it.
        std::vector<std::string> asked;
        bool storedIt = PairCode::offerFromPage(c.offered, [&](const std::string &grouped) {
            asked.push_back(grouped);
            return c.agree;
        });
        // Unset before the checks and the next row, so that the test launch does not spill over
        // into rows that expect a normal one.
        unsetenv("QMR_TEST");
        EXPECT_EQ(asked, c.asked ? std::vector<std::string>{c.asked} : std::vector<std::string>{});
        EXPECT_EQ(storedCode(), c.after ? std::optional<std::string>(c.after) : std::nullopt);
        // True is expected only if this offer stored the code. In the row with MINE1234 an entry
        // exists afterwards, but it was there before, so the result is false.
        EXPECT_EQ(storedIt, c.after && !c.existing);
        EXPECT_FALSE(loadConfig().contains("pair_code"));
    }
}

TEST_F(PairingTest, ACodeSetWhileThePersonDecidesWins) {
    // The callback stores a code between the question and the write. The offer passed its first
    // look at an empty store, so it has to look again after the answer or it would overwrite
    // MADE1234.
    bool stored = PairCode::offerFromPage("abcd-ef23", [&](const std::string &) {
        secrets->write(PairCode::kService, PairCode::kAccount, "MADE1234");
        return true;
    });
    EXPECT_FALSE(stored);
    EXPECT_EQ(storedCode(), "MADE1234");
}
