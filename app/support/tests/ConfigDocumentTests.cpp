/*
 * Checks the settings document on a real file under a test home: reading it over the defaults,
 * changing single members, and refusing what cannot be read or stored. Each test puts raw text at
 * kConfigPath, calls the loading or saving functions, then inspects the returned values, the files
 * in that folder and the reader log. The file is the state these calls share, so a test's steps
 * build on one another and their order matters. A failed read yields the defaults and leaves the
 * file where it is, while a refused save leaves its bytes unchanged.
 */
#include "app/support/ConfigDocument.h"
#include "platform/testing/ManualDispatcher.h"
#include "SupportTestUtil.h"

#include <cmath>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

class ConfigDocumentTest : public SupportTest {
protected:
    // Creates the parent folder first, because a test may start without one. The ASSERT ends only
    // this helper on failure; the calling test goes on.
    void writeConfig(const std::string& text) {
        fs::create_directories(fs::path(kConfigPath).parent_path());
        ASSERT_TRUE(platform::FileIO::writeAtomic(kConfigPath, text).ok);
    }
    // Picks out the copies by file name prefix, since rfind with position 0 matches only at the
    // start. The folder must exist, as directory_iterator throws otherwise, so call writeConfig
    // before this.
    std::vector<fs::path> setAsideFiles() {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(fs::path(kConfigPath).parent_path()))
            if (e.path().filename().string().rfind("config.json.unreadable-", 0) == 0) out.push_back(e.path());
        return out;
    }
};

TEST_F(ConfigDocumentTest, NoFileGivesExactlyTheFourDefaultsAndCreatesNothing) {
    ConfigDict c = loadConfig();
    // Compares the whole document, so a fifth default would fail here as surely as a missing one.
    EXPECT_EQ(c, (ConfigDict{{"max_depth", 2}, {"ignore_archive_folders", true},
                             {"output_copy_dir", ""}, {"viewer", "app"}}));
    // A key that is neither stored nor among the defaults gives the caller's fallback.
    EXPECT_TRUE(cfgBool("auto_refresh", true));
    EXPECT_FALSE(fs::exists(kConfigPath));
    EXPECT_TRUE(readerLogLines().empty());
}

TEST_F(ConfigDocumentTest, FileMembersLieOverTheDefaults) {
    writeConfig(R"({"max_depth": 5, "viewer": null, "extra": [1]})");
    ConfigDict c = loadConfig();
    EXPECT_EQ(c["max_depth"], 5);
    EXPECT_TRUE(c["viewer"].is_null()) << "a null member is kept as null";
    EXPECT_EQ(c["ignore_archive_folders"], true);
    EXPECT_EQ(c["output_copy_dir"], "");
    EXPECT_EQ(c["extra"], ConfigDict::array({1}));
}

TEST_F(ConfigDocumentTest, CfgBoolReadsEachKindOfValue) {
    // Text counts as true only when it is exactly "1" or "true", and numbers when they are not
    // zero, so 0.5 is true. The fallback passed below is true, so each false row proves that the
    // stored value decided; the rows for null, [] and {} give the same result as the fallback.
    const std::pair<const char*, bool> cases[] = {
        {"true", true},  {"1", true},     {"2", true},     {"\"1\"", true},  {"\"true\"", true},
        {"\"TRUE\"", false}, {"\"yes\"", false}, {"0", false}, {"0.5", true}, {"null", true},
        {"2.0", true},   {"0.0", false},  {"[]", true},    {"{}", true},     {"false", false},
    };
    for (auto [stored, expected] : cases) {
        writeConfig(std::string(R"({"k": )") + stored + "}");
        EXPECT_EQ(cfgBool("k", true), expected) << stored;
    }
}

TEST_F(ConfigDocumentTest, UnparsableDocumentIsSetAsideOncePerMinute) {
    // The manual clock moves only through advance, so the calls below cannot slip into a new
    // minute by themselves.
    auto d = qmtest::ManualDispatcher::install();
    // An empty array is valid JSON but not an object, and it is handled like text that does not
    // parse.
    writeConfig("[]");
    EXPECT_EQ(loadConfig()["viewer"], "app");
    auto kept = setAsideFiles();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(platform::FileIO::read(kept[0]).value(), "[]");
    // The suffix is whole minutes since the epoch by integer division: 125 seconds gives 2, and so
    // does 179. That shared name is what limits the copies to one a minute.
    long long minutes = std::chrono::duration_cast<std::chrono::seconds>(
                            d->clock().wallNow().time_since_epoch()).count() / 60;
    EXPECT_EQ(kept[0].filename().string(), "config.json.unreadable-" + std::to_string(minutes));
    auto lines = readerLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(messageOf(lines[0]), "settings: config.json did not parse (2 bytes); kept as " +
                                       kept[0].filename().string() + ", defaults in use");

    loadConfig();
    EXPECT_EQ(setAsideFiles().size(), 1u) << "same minute: nothing more";
    EXPECT_EQ(readerLogLines().size(), 1u);
    EXPECT_EQ(platform::FileIO::read(kConfigPath).value(), "[]") << "the broken file stays in place";

    // Sixty seconds raises the minute number by exactly one wherever in the minute the clock
    // stood, so the next copy gets a name of its own.
    d->advance(platform::seconds(60));
    loadConfig();
    EXPECT_EQ(setAsideFiles().size(), 2u) << "a new minute keeps another copy";
}

TEST_F(ConfigDocumentTest, EmptyFileAndBareValuesAreHandledAsTheyShouldBe) {
    writeConfig("");
    EXPECT_EQ(loadConfig().size(), 4u);
    EXPECT_TRUE(setAsideFiles().empty()) << "an empty file is not set aside";
    writeConfig("\"text\"");
    EXPECT_EQ(loadConfig().size(), 4u);
    // The count is one because the empty file above added none.
    EXPECT_EQ(setAsideFiles().size(), 1u) << "a bare top-level value is a parse error";
}

TEST_F(ConfigDocumentTest, CfgSetBoolWritesSortedKeysAndKeepsUnknownMembers) {
    writeConfig(R"({"zz_unknown": {"nested": 1}, "appearance": "dark"})");
    // Changing one flag rewrites the whole document: the stored members are laid over the
    // defaults, the flag is set, and the result is saved. Members the program does not know must
    // survive this.
    cfgSetBool("pageops_skip_rotate", true);
    std::string text = platform::FileIO::read(kConfigPath).value();
    auto parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed["pageops_skip_rotate"], true);
    EXPECT_TRUE(parsed["pageops_skip_rotate"].is_boolean());
    EXPECT_EQ(parsed["zz_unknown"]["nested"], 1);
    EXPECT_EQ(parsed["max_depth"], 2) << "the defaults reach the file on save";
    std::vector<size_t> positions;
    // The keys are listed in alphabetical order, so their offsets in the text must rise. A missing
    // key gives npos, the largest value, which breaks the order unless it is the last one;
    // zz_unknown has already been checked through the parsed document.
    for (const char* key : {"appearance", "ignore_archive_folders", "max_depth", "output_copy_dir",
                            "pageops_skip_rotate", "viewer", "zz_unknown"})
        positions.push_back(text.find(std::string("\"") + key + "\""));
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << text;
    EXPECT_NE(text.find('\n'), std::string::npos) << "pretty-printed";
}

TEST_F(ConfigDocumentTest, ValuesWithoutJsonFormLeaveTheFileUnchanged) {
    writeConfig(R"({"keep": 1})");
    // JSON has no NaN or infinity, and the bytes ff fe are not valid UTF-8. The last case hides
    // the bad number one level down, so looking at the top-level members is not enough. nlohmann's
    // dump writes such numbers as null instead of failing, so a refusal needs more than a dump
    // that succeeds.
    for (ConfigDict bad : {ConfigDict{{"n", std::nan("")}}, ConfigDict{{"s", std::string("\xff\xfe")}},
                           ConfigDict{{"deep", {{"inf", INFINITY}}}}}) {
        saveConfig(bad);
        EXPECT_EQ(platform::FileIO::read(kConfigPath).value(), R"({"keep": 1})");
    }
    auto lines = readerLogLines();
    // Each refused save logs its own line, even though the three messages are identical.
    ASSERT_EQ(lines.size(), 3u);
    for (auto& l : lines) EXPECT_EQ(messageOf(l), "settings: not saved, the values do not serialize");
}

TEST_F(ConfigDocumentTest, AtomicWriteFailureIsLoggedAndReported) {
    // A file where the folder should be: fails for every user, root included.
    fs::create_directories(platform::Paths::dataHome());
    // The settings file lives inside this path, so with a plain file here no folder can be made
    // for it.
    platform::FileIO::writeAtomic(platform::Paths::supportDir(), "not a folder");
    EXPECT_FALSE(qmrWriteAtomic("{}", kConfigPath, "settings"));
    auto lines = readerLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(messageOf(lines[0]), "settings: write failed for config.json: Not a directory");
    EXPECT_EQ(platform::FileIO::read(platform::Paths::supportDir()).value(), "not a folder");
}

TEST_F(ConfigDocumentTest, ConcurrentUpdatesLoseNoChange) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // The 80 keys are all different, yet every call reads and rewrites the same document.
            // If two calls interleaved between read and write, the later write would drop the
            // other's key.
            for (int i = 0; i < 10; ++i) cfgSetBool("key_" + std::to_string(t) + "_" + std::to_string(i), true);
        });
    for (auto& th : threads) th.join();
    ConfigDict c = loadConfig();
    // Indexing a lost key yields null, which is not equal to true, so each lost update shows up
    // separately.
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 10; ++i) EXPECT_EQ(c["key_" + std::to_string(t) + "_" + std::to_string(i)], true);
}

TEST_F(ConfigDocumentTest, LegacySupportFolderMovesOnlyWhenAlone) {
    fs::path base = platform::Paths::dataHome();
    fs::create_directories(base / "QEL Visualize");
    platform::FileIO::writeAtomic(base / "QEL Visualize" / "config.json", "{}");
    // Only the old folder holds anything now, so it is moved as a whole, with its file inside.
    migrateLegacySupportDir();
    EXPECT_FALSE(fs::exists(base / "QEL Visualize"));
    EXPECT_TRUE(fs::exists(base / "Quillmar" / "config.json"));

    // Recreating the old name gives the second call both folders. Merging or replacing could lose
    // settings, so both must remain.
    fs::create_directories(base / "QEL Visualize");
    migrateLegacySupportDir();
    EXPECT_TRUE(fs::exists(base / "QEL Visualize")) << "both present: neither is touched";
    EXPECT_TRUE(fs::exists(base / "Quillmar" / "config.json"));
}
