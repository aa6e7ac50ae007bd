/*
 * Checks two texts made by QmrMeCard: the JSON of a contact card and the profile seed a page gets
 * at boot. Card tests build a vCard, let the address book's parser read it and compare the
 * resulting JSON as a parsed object. Seed tests write raw bytes to seedPath() and read them back
 * through seedJSON() or seedScript(). They share that single file on disk, so the fixture deletes
 * it before and after each test.
 */
#include "app/signing/QmrMeCard.h"
#include "platform/contacts/EdsContacts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A vCard 3.0 around the given lines, with the line ends vCards use.
std::string vcard(const std::vector<std::string> &lines) {
    std::string out = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    for (const auto &line : lines)
        out += line + "\r\n";
    return out + "END:VCARD\r\n";
}

// A vCard that fails to parse records a failure and yields JSON null, so the empty optional is not
// dereferenced. Comparing parsed JSON keeps key order out of the result.
json cardObject(const std::vector<std::string> &lines) {
    auto card = platform::EdsContacts::cardFromVCard(vcard(lines));
    EXPECT_TRUE(card);
    return card ? json::parse(QmrMeCard::json(*card)) : json();
}

TEST(QmrMeCard, CardsFromTheAddressBooksOwnParser) {
    struct Case {
        const char *what;
        std::vector<std::string> lines;
        json expected;
    };
    // ADR parts stand in a fixed order: post box, extended address, street, city, region, postal
    // code, country. The doubled backslash puts the vCard's own newline escape into the text. So
    // "1 Main St", an empty line, "Suite 4" and "Building B" give street "1 Main St" and street2
    // "Suite 4, Building B", with the empty line dropped.
    const std::vector<Case> cases = {
        {"given and family names, no middle",
         {"N:Lovelace;Ada;;;", "FN:Ada Lovelace"},
         {{"name", "Ada Lovelace"}}},
        {"all three names, title and organisation without its unit",
         {"N:Hopper;Grace;Brewster;Rear Admiral;", "FN:Grace Hopper", "TITLE:Director",
          "ORG:Navy;Computing"},
         {{"name", "Grace Brewster Hopper"}, {"title", "Director"}, {"company", "Navy"}}},
        {"the work e-mail and phone although listed second",
         {"N:Lovelace;Ada;;;", "EMAIL;TYPE=HOME:ada@home.example",
          "EMAIL;TYPE=WORK:ada@work.example", "TEL;TYPE=CELL:+44 1", "TEL;TYPE=WORK,VOICE:+44 2"},
         {{"name", "Ada Lovelace"}, {"email", "ada@work.example"}, {"phone", "+44 2"}}},
        {"only a home e-mail; a work fax is no work phone",
         {"N:Lovelace;Ada;;;", "EMAIL;TYPE=HOME:ada@home.example", "TEL;TYPE=HOME:+44 1",
          "TEL;TYPE=WORK,FAX:+44 9"},
         {{"name", "Ada Lovelace"}, {"email", "ada@home.example"}, {"phone", "+44 1"}}},
        {"three street lines in the street",
         {"N:Lovelace;Ada;;;",
          "ADR;TYPE=WORK:;;1 Main St\\n\\nSuite 4\\nBuilding B;Springfield;IL;62701;USA"},
         {{"name", "Ada Lovelace"},
          {"street", "1 Main St"},
          {"street2", "Suite 4, Building B"},
          {"city", "Springfield"},
          {"region", "IL"},
          {"postal", "62701"},
          {"country", "USA"}}},
        {"the address book editor's lines after the first, and work over an earlier home",
         {"N:Lovelace;Ada;;;", "ADR;TYPE=HOME:;;9 Home Rd;Leeds;;LS1;UK",
          "ADR;TYPE=WORK:;Suite 4\\nBuilding B;1 Main St;Springfield;;;"},
         {{"name", "Ada Lovelace"},
          {"street", "1 Main St"},
          {"street2", "Suite 4, Building B"},
          {"city", "Springfield"}}},
        {"one street line, no work address: the first",
         {"N:Lovelace;Ada;;;", "ADR;TYPE=HOME:;;9 Home Rd;Leeds;;LS1;UK",
          "ADR:;;2 Other St;York;;;"},
         {{"name", "Ada Lovelace"},
          {"street", "9 Home Rd"},
          {"city", "Leeds"},
          {"postal", "LS1"},
          {"country", "UK"}}},
        {"only an organisation: no name",
         {"N:;;;;", "FN:Acme Ltd", "ORG:Acme Ltd;", "X-EVOLUTION-FILE-AS:Acme Ltd"},
         {{"company", "Acme Ltd"}}},
    };
    for (const auto &c : cases) {
        json got = cardObject(c.lines);
        // Whole objects are compared, so an unexpected key, such as an empty "title", fails just
        // as a missing one does.
        EXPECT_EQ(got, c.expected) << c.what << ": " << got.dump();
        for (const auto &[key, value] : got.items())
            EXPECT_TRUE(value.is_string()) << c.what << ": " << key;
    }
    EXPECT_FALSE(platform::EdsContacts::cardFromVCard("not a card"));
}

TEST(QmrMeCard, ACardThatCannotBeWrittenIsAnEmptyObject) {
    platform::ContactCard card;
    card.givenName = "Ada";
    EXPECT_EQ(QmrMeCard::json(card), "{\"name\":\"Ada\"}");
    // The bytes FF and FE occur nowhere in UTF-8. The whole card then becomes {}, and the valid
    // given name is not kept on its own.
    card.familyName = "\xff\xfe";
    EXPECT_EQ(QmrMeCard::json(card), "{}");
    EXPECT_EQ(QmrMeCard::json(platform::ContactCard{}), "{}");
}

// Removing the file in SetUp as well covers one left by a run that stopped before TearDown.
// fs::remove on a missing file is no error.
class QmrMeCardSeed : public ::testing::Test {
protected:
    void SetUp() override { fs::remove(QmrMeCard::seedPath()); }
    void TearDown() override { fs::remove(QmrMeCard::seedPath()); }
    static void writeSeed(const std::string &bytes) {
        // The stream is a temporary, closed at the end of the statement below, so the bytes are on
        // disk before a test reads the seed.
        fs::create_directories(QmrMeCard::seedPath().parent_path());
        std::ofstream(QmrMeCard::seedPath(), std::ios::binary | std::ios::trunc) << bytes;
    }
    static json seed() { return json::parse(QmrMeCard::seedJSON()); }
};

TEST_F(QmrMeCardSeed, KeepsOnlyKnownKeysWithStringOrBooleanValues) {
    std::string e300;
    for (int i = 0; i < 300; ++i)
        e300 += "\xc3\xa9"; // é: characters are cut, not bytes
    json addresses = json::array();
    // Thirteen addresses are one more than the seed keeps. In each, "zip" is dropped although its
    // value is a string, and the numeric postal and the null country are dropped for their types.
    for (int i = 0; i < 13; ++i)
        addresses.push_back({{"id", "a" + std::to_string(i)},
                             {"street", "1 Main St"},
                             {"zip", "x"},
                             {"postal", 62701},
                             {"country", nullptr}});
    json file = {{"profiles",
                  {{{"id", "p1"},
                    {"name", e300},
                    {"aliases", {"Ada", "A. L."}},
                    {"active", true},
                    {"defaultAddress", false},
                    {"phone", 4401},
                    {"title", nullptr},
                    {"company", {{"name", "x"}}},
                    {"secret", "kept out"},
                    {"addresses", addresses}},
                   {{"id", "p2"}, {"aliases", "Grace"}, {"addresses", json::array()}},
                   {{"id", "p3"}, {"addresses", {{{"id", "a"}}, "not an address"}}}}}};
    writeSeed(file.dump());

    json got = seed();
    // Ends the test when the seed came back as null; the indexing below needs a real profile list.
    ASSERT_TRUE(got.is_object()) << got.dump();
    ASSERT_EQ(got["profiles"].size(), 3u);
    const json &first = got["profiles"][0];
    // 200 of these characters take 400 bytes, so a cut at 200 bytes would leave only 100 and fail.
    std::string e200;
    for (int i = 0; i < 200; ++i)
        e200 += "\xc3\xa9";
    json expectedFirst = {
        {"id", "p1"}, {"name", e200}, {"active", true}, {"defaultAddress", false}};
    json expectedAddresses = json::array();
    // a0 to a11 stay in order and a12 goes.
    for (int i = 0; i < 12; ++i)
        expectedAddresses.push_back({{"id", "a" + std::to_string(i)}, {"street", "1 Main St"}});
    expectedFirst["addresses"] = expectedAddresses;
    EXPECT_EQ(first, expectedFirst);
    // The same key "aliases" is kept here as a string but dropped from the first profile as a
    // list. An empty address list stays as an empty list.
    EXPECT_EQ(got["profiles"][1],
              (json{{"id", "p2"}, {"aliases", "Grace"}, {"addresses", json::array()}}));
    EXPECT_EQ(got["profiles"][2], (json{{"id", "p3"}})); // addresses that are not all objects
}

TEST_F(QmrMeCardSeed, HoldsTheFirstTwentyProfiles) {
    json profiles = json::array();
    for (int i = 0; i < 25; ++i)
        profiles.push_back({{"id", "p" + std::to_string(i)}});
    // Too many profiles shorten the list instead of voiding the seed: p20 to p24 are cut from the
    // end.
    writeSeed(json{{"profiles", profiles}}.dump());
    json got = seed();
    ASSERT_EQ(got["profiles"].size(), 20u);
    EXPECT_EQ(got["profiles"][0]["id"], "p0");
    EXPECT_EQ(got["profiles"][19]["id"], "p19");
}

TEST_F(QmrMeCardSeed, AnythingButAProfileListOfUsableSizeIsNoSeed) {
    // Trailing spaces are legal JSON whitespace, so the padded cases differ in size alone. The
    // size must be at least the text's 25 bytes, or the unsigned subtraction wraps round.
    auto padded = [](size_t size) {
        std::string text = R"({"profiles":[{"id":"p"}]})";
        return text + std::string(size - text.size(), ' ');
    };
    struct Case {
        const char *what;
        std::optional<std::string> bytes; // none: no file
        bool seeded;
    };
    // A single profile that is not an object voids the whole seed, whereas a bad entry among the
    // addresses costs that profile only its address list.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, false},
        {"an empty file", "", false},
        {"one byte under 64 KiB", padded(65535), true},
        {"exactly 64 KiB", padded(65536), false},
        {"damaged JSON", R"({"profiles":[{"id":"p"})", false},
        {"not an object", R"([{"id":"p"}])", false},
        {"no profiles", R"({"profile":[{"id":"p"}]})", false},
        {"an empty list", R"({"profiles":[]})", false},
        {"a profile that is not an object", R"({"profiles":[{"id":"p"},"q"]})", false},
        {"profiles not a list", R"({"profiles":{"id":"p"}})", false},
        {"text that is not UTF-8", "{\"profiles\":[{\"id\":\"\xff\"}]}", false},
    };
    for (const auto &c : cases) {
        // SetUp runs once for the whole table, so each case clears the file of the case before it.
        fs::remove(QmrMeCard::seedPath());
        if (c.bytes)
            writeSeed(*c.bytes);
        std::string got = QmrMeCard::seedJSON();
        // The expected text has no padding: the seed is written out anew from the parsed JSON, not
        // copied from the file.
        if (c.seeded)
            EXPECT_EQ(got, R"({"profiles":[{"id":"p"}]})") << c.what;
        else
            EXPECT_EQ(got, "null") << c.what;
    }
}

TEST_F(QmrMeCardSeed, TheBootScriptWritesTheSeedSafely) {
    // Without a seed the script still assigns null, so the variable is defined either way.
    EXPECT_EQ(QmrMeCard::seedScript(), "window.__QMR_PROFILE_SEED = null;");
    writeSeed(R"({"profiles":[{"label":"</script><script>alert(1)</script>\u2028"}]})");
    // With "<" and the slash after it escaped, no "</script>" is left to end the script element
    // early. The line separator must come out escaped again, since older JavaScript ends a line
    // there inside a string literal. JavaScript reads each escape back as the original character.
    EXPECT_EQ(
        QmrMeCard::seedScript(),
        "window.__QMR_PROFILE_SEED = {\"profiles\":[{\"label\":\"\\u003c\\/script>\\u003cscript>"
        "alert(1)\\u003c\\/script>\\u2028\"}]};");
}

} // namespace
