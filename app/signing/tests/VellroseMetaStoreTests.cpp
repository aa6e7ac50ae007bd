// The pairing's stores and stamps: the meta file on disk (its path, its shape,
// its mode), the token item in a fake secret store, machine stamps whatever
// the locale, the phrases of humanStamp on a manual clock, and the
// configured service origin.
#include "app/signing/SigningService.h"
#include "app/signing/VellroseKeychain.h"
#include "app/signing/VellroseMetaStore.h"
#include "app/signing/VellrosePairing.h"

#include "platform/Defaults.h"
#include "platform/Paths.h"
#include "platform/testing/FakeSecretStore.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>

// A namespace of its own: the build compiles test files together.
namespace vellrose_meta_store_tests {

namespace fs = std::filesystem;
using json = nlohmann::json;
using MetaStore = VellrosePairing::MetaStore;
using Keychain = VellrosePairing::Keychain;

// Reads the bytes untranslated, so line endings and UTF-8 are compared just as stored. A file that
// can't be opened gives an empty string, the same as an empty file.
std::string contentOf(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class VellroseMetaStoreTest : public ::testing::Test {
protected:
    // The "sub" folder doesn't exist yet, so a successful write has to create its parent. Setting
    // the variable before each test body keeps the store inside the scratch folder.
    void SetUp() override {
        folder = qmtest::makeScratchDir("vellrose-meta");
        metaPath = folder / "sub" / "meta.json";
        ::setenv(MetaStore::pathVariable, metaPath.c_str(), 1);
    }
    // Unsets the variable without restoring an earlier value, so a later test sees the default
    // path unless it sets its own.
    void TearDown() override { ::unsetenv(MetaStore::pathVariable); }

    fs::path folder;
    fs::path metaPath;
};

TEST_F(VellroseMetaStoreTest, TheFileIsSortedIndentedPrivateAndHoldsWhatWasWritten) {
    EXPECT_EQ(MetaStore::path(), metaPath.string());
    EXPECT_FALSE(MetaStore::read());
    // The members are given out of order: the file must come out sorted by key, while the scopes
    // array keeps the order it was given. The accented letter is expected as raw UTF-8, not as an
    // escape.
    const json meta = {{"scopes", {"library:read", "envelopes:send"}},
                       {"pairing_id", "p-1"},
                       {"device_name", "Desk \u00e9"},
                       {"paired_at", "2027-01-15T08:00:00Z"},
                       {"last_synced", "2027-01-15T09:00:00Z"}};
    MetaStore::write(meta);
    EXPECT_EQ(contentOf(metaPath), "{\n"
                                   "  \"device_name\": \"Desk \u00e9\",\n"
                                   "  \"last_synced\": \"2027-01-15T09:00:00Z\",\n"
                                   "  \"paired_at\": \"2027-01-15T08:00:00Z\",\n"
                                   "  \"pairing_id\": \"p-1\",\n"
                                   "  \"scopes\": [\n"
                                   "    \"library:read\",\n"
                                   "    \"envelopes:send\"\n"
                                   "  ]\n"
                                   "}\n");
    struct stat info {};
    ASSERT_EQ(::stat(metaPath.c_str(), &info), 0);
    // The mask drops the file-type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(MetaStore::read(), meta);
    // Nothing but the file at the chosen path.
    EXPECT_FALSE(fs::exists(platform::Paths::supportDir() / "vellrose.json"));

    // A file an older writer left readable by others becomes private.
    ::chmod(metaPath.c_str(), 0644);
    // The mode has to be set on a rewrite too, not just when the file is first made. The write
    // also replaces the whole object: none of the earlier members is merged in.
    MetaStore::write(json{{"pairing_id", "p-2"}});
    ASSERT_EQ(::stat(metaPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(MetaStore::read(), (json{{"pairing_id", "p-2"}}));

    MetaStore::remove();
    EXPECT_FALSE(fs::exists(metaPath));
    MetaStore::remove(); // no file: nothing to say
}

TEST_F(VellroseMetaStoreTest, WhatDoesNotReadAsAnObjectIsNoFile) {
    // This test writes the file directly instead of through MetaStore::write, so it must make the
    // parent folder itself.
    fs::create_directories(metaPath.parent_path());
    // Three of these texts are valid JSON but not objects; the empty one and the cut-off one don't
    // parse. read() must give the same empty result for all five, without throwing.
    for (const std::string text : {"", "[1,2]", "\"text\"", "{\"a\":", "null"}) {
        std::ofstream(metaPath, std::ios::binary | std::ios::trunc) << text;
        EXPECT_FALSE(MetaStore::read()) << text;
    }
    // A value JSON cannot carry leaves the old file as it was.
    std::ofstream(metaPath, std::ios::binary | std::ios::trunc) << R"({"pairing_id":"old"})";
    // These bytes aren't valid UTF-8, which nlohmann::json refuses to serialise by default.
    // write() must swallow that error, and must not truncate the old file before the new text
    // exists.
    MetaStore::write(json{{"device_name", std::string("\xff\xfe")}});
    EXPECT_EQ(MetaStore::read(), (json{{"pairing_id", "old"}}));
}

TEST_F(VellroseMetaStoreTest, WithoutTheVariableTheFileIsInTheSupportFolder) {
    ::unsetenv(MetaStore::pathVariable);
    // Only the path is worked out here; nothing is written to the support folder.
    EXPECT_EQ(MetaStore::path(), (platform::Paths::supportDir() / "vellrose.json").string());
    EXPECT_EQ(platform::Paths::supportDir(), qmtest::testHome() / ".local/share/Quillmar");
}

TEST_F(VellroseMetaStoreTest, TouchSyncedWithoutAMetaFileMakesNone) {
    auto dispatcher = qmtest::ManualDispatcher::install();
    auto secrets = qmtest::FakeSecretStore::install();
    ASSERT_TRUE(Keychain::write("tok"));
    // The live Env works on the same MetaStore and Keychain that the test calls directly. Only
    // send is replaced, so the request gets a canned answer.
    VellrosePairing::Env env = VellrosePairing::Env::live("https://sign.example.com");
    env.send = [](const std::string &, const std::string &, const std::optional<std::string> &,
                  const std::optional<json> &) {
        return VellrosePairing::Response{200, "[]"};
    };
    VellrosePairing pairing(env);
    // A token and no meta file is no pairing; the list is still asked for.
    EXPECT_FALSE(pairing.isConnected());
    // The token alone lets the request go out. A 200 with an empty list would stamp "last_synced",
    // but without a meta object there is nothing to add it to, so neither file nor folder may
    // appear.
    EXPECT_TRUE(pairing.actionItems().empty());
    EXPECT_FALSE(fs::exists(metaPath));
    EXPECT_FALSE(fs::exists(metaPath.parent_path()));

    // With one, "last_synced" is added and every other member kept.
    MetaStore::write(json{{"pairing_id", "p"}, {"unknown", 3}});
    pairing.actionItems();
    EXPECT_EQ(MetaStore::read(),
              (json{{"pairing_id", "p"}, {"unknown", 3}, {"last_synced", "2027-01-15T08:00:00Z"}}));
}

// --- the token item -------------------------------------------------------------

TEST(VellroseKeychainTest, TheTokenItemIsReplacedAndReadBack) {
    auto secrets = qmtest::FakeSecretStore::install();
    EXPECT_FALSE(Keychain::read());
    EXPECT_TRUE(Keychain::write("first"));
    EXPECT_TRUE(Keychain::write("second"));
    EXPECT_EQ(Keychain::read(), "second");
    // Comparing the whole map shows that the second write replaced the first: one item under one
    // key, not two.
    EXPECT_EQ(secrets->items(),
              (std::map<std::pair<std::string, std::string>, std::string>{
                  {{"com.lumevaro.quillmar.vellrose", "vellrose-pairing-token"}, "second"}}));
    Keychain::remove();
    EXPECT_FALSE(Keychain::read());
    // Removing an item that is already gone must pass quietly.
    Keychain::remove();

    // An empty value is no token.
    EXPECT_TRUE(Keychain::write(""));
    EXPECT_FALSE(Keychain::read());
}

TEST(VellroseKeychainTest, AStoreThatCannotKeepTheTokenSaysSo) {
    for (auto status : {platform::SecretStatus::unavailable, platform::SecretStatus::failed}) {
        // Each status gets a new store, so a failure set in one round doesn't carry over into the
        // next.
        auto secrets = qmtest::FakeSecretStore::install();
        ASSERT_TRUE(Keychain::write("earlier"));
        secrets->setFailure(status);
        EXPECT_FALSE(Keychain::write("new"));
        // The failure is still set during this read, so the check doesn't tell whether "earlier"
        // is still stored.
        EXPECT_FALSE(Keychain::read());
    }
}

// --- stamps -----------------------------------------------------------------------

class VellroseStampTest : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        // The pointer from getenv may not survive the setenv in setZone, so the value is copied
        // first. nullopt records that TZ was unset, which TearDown must tell apart from an empty
        // value.
        const char *tz = std::getenv("TZ");
        oldTZ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setZone("UTC0");
    }
    void TearDown() override {
        if (oldTZ)
            ::setenv("TZ", oldTZ->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // Takes POSIX zone strings, whose sign counts hours west of Greenwich: "JST-9" is nine hours
    // ahead of UTC and "EST5" five behind. tzset makes the C library pick up the change.
    void setZone(const char *zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // The stamp of the manual clock's now minus `seconds`.
    std::string ago(long seconds) {
        // Winds the wall clock back, takes a stamp and puts the clock back, so humanStamp later
        // measures exactly `seconds` of age. A negative argument gives a stamp in the future.
        auto &clock = dispatcher->manualClock();
        const auto now = clock.wallNow();
        clock.setWall(now - std::chrono::seconds(seconds));
        std::string stamp = VellrosePairing::stamp();
        clock.setWall(now);
        return stamp;
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::optional<std::string> oldTZ;
};

TEST_F(VellroseStampTest, StampsAreGregorianUtcWhateverTheLocale) {
    EXPECT_EQ(VellrosePairing::stamp(), "2027-01-15T08:00:00Z");
    // A locale with another calendar or digits, when the machine has one.
    for (const char *name : {"th_TH.UTF-8", "fa_IR.UTF-8", "ar_SA.UTF-8"}) {
        // setlocale returns null for a locale that isn't installed, so on a bare machine this loop
        // may check nothing.
        if (!std::setlocale(LC_ALL, name))
            continue;
        EXPECT_EQ(VellrosePairing::stamp(), "2027-01-15T08:00:00Z") << name;
        EXPECT_EQ(VellrosePairing::humanStamp(ago(3 * 86400)), "on Jan 12 at 8:00am") << name;
    }
    // The locale belongs to the whole process, so it is reset before later checks and tests run.
    std::setlocale(LC_ALL, "C");
    // This is 43,199 seconds into 29 February 2000, hence 11:59:59. It checks the leap day of a
    // century year that 400 divides.
    dispatcher->manualClock().setWall(platform::WallTime(std::chrono::seconds(951825599)));
    EXPECT_EQ(VellrosePairing::stamp(), "2000-02-29T11:59:59Z");
    EXPECT_EQ(VellrosePairing::humanStamp(VellrosePairing::stamp()), "just now");
}

// Age alone picks the phrase: under 60 seconds, under an hour, under 86,400 seconds, or older.
// Minutes round down, so 119 seconds is still one minute, and a future stamp counts as "just now".
// At 8 hours and 1 minute the time is 11:59pm of the day before, yet no date is shown.
TEST_F(VellroseStampTest, HumanStampPhrases) {
    struct Case {
        long age;
        std::string phrase;
    } cases[] = {
        {-600, "just now"},
        {0, "just now"},
        {59, "just now"},
        {60, "1 minute ago"},
        {61, "1 minute ago"},
        {119, "1 minute ago"},
        {120, "2 minutes ago"},
        {3599, "59 minutes ago"},
        {3600, "at 7:00am"},
        {2 * 3600, "at 6:00am"},
        {8 * 3600 + 60, "at 11:59pm"},
        {86399, "at 8:00am"},
        {86400, "on Jan 14 at 8:00am"},
        {3 * 86400, "on Jan 12 at 8:00am"},
        {20 * 86400 + 8 * 3600, "on Dec 26 at 12:00am"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VellrosePairing::humanStamp(ago(c.age)), c.phrase) << c.age;
}

TEST_F(VellroseStampTest, HumanStampShowsTheLocalTimeZone) {
    setZone("JST-9");
    EXPECT_EQ(VellrosePairing::humanStamp(ago(2 * 3600)), "at 3:00pm");
    EXPECT_EQ(VellrosePairing::humanStamp(ago(3 * 86400)), "on Jan 12 at 5:00pm");
    // Ten hours old and from the local day before: still "at", by age alone.
    setZone("EST5");
    // It is 3:00am local time on 15 January; ten hours earlier is 5:00pm on the 14th.
    EXPECT_EQ(VellrosePairing::humanStamp(ago(10 * 3600)), "at 5:00pm");
}

// The whole text must match the stamp's shape and name a real time: 30 February, hour 24 and a
// trailing space fail. "+027" has the right length, so a number parser that accepts a sign would
// let it through.
TEST_F(VellroseStampTest, WhatIsNotAStampReadsAsNothing) {
    for (const std::optional<std::string> &text :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("yesterday"), std::optional<std::string>("2027-01-15"),
          std::optional<std::string>("2027-01-15T08:00:00"),
          std::optional<std::string>("2027-01-15 08:00:00Z"),
          std::optional<std::string>("2027-02-30T08:00:00Z"),
          std::optional<std::string>("2027-01-15T24:00:00Z"),
          std::optional<std::string>("2027-01-15T08:00:00Z "),
          std::optional<std::string>("+027-01-15T08:00:00Z")})
        EXPECT_EQ(VellrosePairing::humanStamp(text), "") << text.value_or("none");
}

// --- the configured origin ----------------------------------------------------------

TEST(VellroseOriginTest, TheServiceOriginIsHttpsOrPlainHttpOnThisComputer) {
    auto &defaults = platform::Defaults::standard();
    struct Case {
        std::string setting;
        std::string base; // defaultBase(): empty when not accepted
    } cases[] = {
        {"https://sign.example.com/", "https://sign.example.com"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.9.9.9", "http://127.9.9.9"},
        {"http://localhost:4000/", "http://localhost:4000"},
        {"http://[::1]:4000", "http://[::1]:4000"},
        {"http://sign.example.com", ""},
        {"http://128.0.0.1", ""},
        {"http://localhost.example.com", ""},
        {"http://me@127.0.0.1", ""},
        {"http://127.0.0.1/app", ""},
        {"ftp://127.0.0.1", ""},
        {"", ""},
    };
    // One trailing slash is dropped from an accepted origin. Plain http passes for localhost,
    // [::1] and 127.x.x.x addresses, but a host that merely starts with "localhost", a user name
    // or a path makes it refused. campaignsURL() then has no value instead of a broken address.
    for (const auto &c : cases) {
        defaults.set(SigningService::kOriginKey, c.setting);
        EXPECT_EQ(VellrosePairing::defaultBase(), c.base) << c.setting;
        EXPECT_EQ(SigningService::campaignsURL(),
                  c.base.empty() ? std::nullopt
                                 : std::optional<std::string>(c.base + "/app/campaigns"))
            << c.setting;
    }
    // These defaults are shared by the process, so the key is removed to keep the last setting
    // from reaching other tests.
    defaults.remove(SigningService::kOriginKey);
}

} // namespace vellrose_meta_store_tests
