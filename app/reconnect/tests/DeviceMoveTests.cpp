// The device record: fingerprint, file round trip, damaged files read as no
// record, silent write failures, the record's place and the move check.
#include "app/reconnect/VKDeviceMove.h"

#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>

namespace fs = std::filesystem;
namespace DM = VKDeviceMove;

namespace {

// Every test here works on a single file in a scratch folder. The override makes save, load and
// detect use that path whatever slug they are given, so the slug "demo" affects only the
// fingerprint. The override and the two readers outlive a test, so TearDown has to undo all three.
class DeviceRecordFixture : public ::testing::Test {
protected:
    fs::path folder;
    fs::path file;

    void SetUp() override {
        folder = qmtest::makeScratchDir("device-record");
        file = folder / "device.json";
        DM::recordURLOverride() = file;
    }
    void TearDown() override {
        DM::recordURLOverride().reset();
        DM::setRawDeviceIDReader({});
        DM::setDeviceNameReader({});
    }

    // Truncating lets a table of cases reuse one path without leaving the tail of a longer text
    // behind. The stream closes on return, so a load that follows sees the whole text.
    void writeFile(const std::string &text) const {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    static DM::Record sampleRecord() {
        DM::Record record;
        record.fingerprint = DM::fingerprint("AAAA-1111", "demo");
        record.deviceName = "Test User\u2019s Laptop";
        // Whole seconds since 1970. This value is 2027-01-15T08:00:00Z, the exact text the
        // round-trip test looks for in the file.
        record.lastSeen = 1'800'000'000;
        record.lastConnected = {{"account", "Signed in as a@example.com"},
                                {"signatures", "2 saved"}};
        return record;
    }
};

TEST(VKDeviceMoveClassify, FirstRunSameDeviceAndMoves) {
    DM::Record mine;
    mine.fingerprint = "aaaaaaaaaaaaaaaaaaaaaaaa";
    DM::Record named;
    named.fingerprint = "bbbbbbbbbbbbbbbbbbbbbbbb";
    named.deviceName = "Old Laptop";
    DM::Record unnamed;
    unnamed.fingerprint = "bbbbbbbbbbbbbbbbbbbbbbbb";
    // A name that is present but empty must stay apart from no name at all: the table expects
    // moved("") here and moved(nullopt) for the unnamed record.
    DM::Record emptyName = named;
    emptyName.deviceName = "";

    struct Case {
        std::optional<DM::Record> stored;
        DM::Result expected;
    } cases[] = {
        {std::nullopt, DM::Result::firstRun()},   {mine, DM::Result::sameDevice()},
        {named, DM::Result::moved("Old Laptop")}, {unnamed, DM::Result::moved(std::nullopt)},
        {emptyName, DM::Result::moved("")},
    };
    // The second argument equals only the fingerprint of `mine`. The fingerprint alone decides
    // between same device and move, and the stored name is just carried into the result.
    for (const auto &c : cases)
        EXPECT_EQ(DM::classify(c.stored, "aaaaaaaaaaaaaaaaaaaaaaaa"), c.expected);
    // A move without a name is still not the same as a move from a named computer.
    EXPECT_NE(DM::Result::moved(std::nullopt), DM::Result::moved("Old Laptop"));
}

// The fingerprint must be repeatable, because a stored one is compared with one computed at a
// later launch. It must also depend on both inputs. If slug and id were joined bare, slug "ab"
// with id "x" and slug "a" with id "bx" would both give "abx", which is the pair the last check
// uses.
TEST(VKDeviceMoveFingerprint, TwentyFourHexDigitsThatHideTheIdAndDifferBySlugAndId) {
    const std::string a = DM::fingerprint("AAAA-1111", "demo");
    const std::string b = DM::fingerprint("BBBB-2222", "demo");
    const std::string c = DM::fingerprint("AAAA-1111", "other");
    for (const std::string &f : {a, b, c}) {
        ASSERT_EQ(f.size(), 24u) << f;
        EXPECT_EQ(f.find_first_not_of("0123456789abcdef"), std::string::npos) << f;
        // The inputs are fixed, so these searches give the same answer on every run, even though a
        // run such as "aaaa" is possible in hex digits in general.
        EXPECT_EQ(f.find("AAAA"), std::string::npos);
        EXPECT_EQ(f.find("aaaa"), std::string::npos);
        EXPECT_EQ(f.find("1111"), std::string::npos);
    }
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(b, c);
    EXPECT_EQ(a, DM::fingerprint("AAAA-1111", "demo"));
    // The separators keep slug and id apart: moving a character across them
    // changes the text that is hashed.
    EXPECT_NE(DM::fingerprint("x", "ab"), DM::fingerprint("bx", "a"));
}

TEST_F(DeviceRecordFixture, SavedRecordLoadsEqualWrittenPrivateWithSortedKeys) {
    const DM::Record record = sampleRecord();
    DM::save(record, "demo");
    const auto loaded = DM::load("demo");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, record);

    // The mask drops the file type bits that st_mode also holds and leaves the permission bits.
    // 0600 means the owner reads and writes, and group and others get nothing.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto text = platform::FileIO::read(file);
    ASSERT_TRUE(text.has_value());
    // Byte offsets stand for key order. A missing key gives npos, the largest size_t, so a missing
    // fingerprint would fail the comparison that has it on the left.
    const size_t name = text->find("\"deviceName\"");
    const size_t fingerprint = text->find("\"fingerprint\"");
    const size_t connected = text->find("\"lastConnected\"");
    const size_t seen = text->find("\"lastSeen\"");
    ASSERT_NE(name, std::string::npos);
    EXPECT_LT(name, fingerprint);
    EXPECT_LT(fingerprint, connected);
    EXPECT_LT(connected, seen);
    EXPECT_NE(text->find("\"2027-01-15T08:00:00Z\""), std::string::npos) << *text;
    EXPECT_NE(text->find('\n'), std::string::npos) << "pretty-printed";
}

// A missing name is left out of the file, while an empty label map is still written as {}. The map
// cannot be dropped in the same way, since load refuses a file without lastConnected.
TEST_F(DeviceRecordFixture, RecordWithoutNameAndLabelsRoundTripsWithEmptyObject) {
    DM::Record record;
    record.fingerprint = DM::fingerprint("id", "demo");
    record.lastSeen = 1'700'000'000;
    DM::save(record, "demo");
    const auto json = nlohmann::json::parse(*platform::FileIO::read(file));
    EXPECT_FALSE(json.contains("deviceName"));
    EXPECT_TRUE(json.at("lastConnected").is_object());
    EXPECT_TRUE(json.at("lastConnected").empty());
    // An optional equals a plain record only when it holds one, so this also fails if load returns
    // nothing.
    EXPECT_EQ(DM::load("demo"), record);
}

// Most rejected rows differ from the complete record in one field, so a failing row names the rule
// that changed. The pieces below are valid on their own. Extra keys must be accepted, so a record
// with fields this code does not know can still be read.
TEST_F(DeviceRecordFixture, DamagedFilesReadAsNoRecordExtraKeysRead) {
    const std::string fp = "\"fingerprint\": \"0123456789abcdef01234567\"";
    const std::string seen = "\"lastSeen\": \"2026-12-16T18:04:05Z\"";
    const std::string connected = "\"lastConnected\": {\"account\": \"Signed in\"}";
    struct Case {
        const char *what;
        std::string text;
        bool reads;
    } cases[] = {
        {"complete", "{" + fp + "," + seen + "," + connected + "}", true},
        {"extra key", "{" + fp + "," + seen + "," + connected + ", \"future\": [1, 2]}", true},
        {"lastSeen as a number", "{" + fp + ", \"lastSeen\": 1800000000," + connected + "}", false},
        {"lastSeen with fractions",
         "{" + fp + ", \"lastSeen\": \"2026-12-16T18:04:05.5Z\"," + connected + "}", false},
        {"lastSeen with an offset",
         "{" + fp + ", \"lastSeen\": \"2026-12-16T18:04:05+01:00\"," + connected + "}", false},
        {"lastSeen not a date", "{" + fp + ", \"lastSeen\": \"yesterday\"," + connected + "}",
         false},
        {"missing lastConnected", "{" + fp + "," + seen + "}", false},
        {"missing fingerprint", "{" + seen + "," + connected + "}", false},
        {"fingerprint a number", "{\"fingerprint\": 7," + seen + "," + connected + "}", false},
        {"lastConnected an array", "{" + fp + "," + seen + ", \"lastConnected\": []}", false},
        {"label not a string", "{" + fp + "," + seen + ", \"lastConnected\": {\"account\": 1}}",
         false},
        {"deviceName a number", "{\"deviceName\": 3," + fp + "," + seen + "," + connected + "}",
         false},
        {"not JSON", "device: yes", false},
        {"a JSON array", "[]", false},
        {"empty", "", false},
        {"oversized",
         "{" + fp + "," + seen + "," + connected + ", \"pad\": \"" + std::string(70 * 1024, 'x') +
             "\"}",
         false},
    };
    // The cases share one file, and each write replaces the text of the case before it.
    for (const auto &c : cases) {
        writeFile(c.text);
        const auto loaded = DM::load("demo");
        EXPECT_EQ(loaded.has_value(), c.reads) << c.what;
        // Fields are examined only for rows that should read. A row that is wrongly accepted is
        // reported once by the check above, and at("account") cannot throw on a map without that
        // key.
        if (loaded && c.reads) {
            EXPECT_EQ(loaded->fingerprint, "0123456789abcdef01234567") << c.what;
            EXPECT_EQ(loaded->lastConnected.at("account"), "Signed in") << c.what;
            EXPECT_FALSE(loaded->deviceName.has_value()) << c.what;
        }
    }
    fs::remove(file);
    EXPECT_FALSE(DM::load("demo").has_value()) << "missing file";
}

TEST_F(DeviceRecordFixture, UncreatableFolderLeavesNoFileAndDoesNotThrow) {
    // A plain file in the middle of the path makes creating the folder fail for any user, where
    // permission bits would not stop a privileged one.
    const fs::path blocker = folder / "plain-file";
    std::ofstream(blocker) << "not a folder";
    const fs::path target = blocker / "inner" / "device.json";
    DM::recordURLOverride() = target;
    EXPECT_NO_THROW(DM::save(sampleRecord(), "demo"));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(DM::load("demo").has_value());
}

// The three answers need this order: detect before any file exists, then with a record of this
// machine, then with the same record read under another machine id.
TEST_F(DeviceRecordFixture, DetectTellsFirstRunSameDeviceAndMove) {
    DM::setRawDeviceIDReader([] { return std::optional<std::string>("AAAA-1111"); });
    const std::string mine = DM::fingerprint("AAAA-1111", "demo");

    auto [first, current] = DM::detect("demo");
    EXPECT_EQ(first, DM::Result::firstRun());
    EXPECT_EQ(current, mine);

    DM::Record record = sampleRecord();
    record.fingerprint = mine;
    DM::save(record, "demo");
    EXPECT_EQ(DM::detect("demo").first, DM::Result::sameDevice());

    // Swapping the reader plays the change of computer. The file still holds the fingerprint of
    // AAAA-1111 while detect now computes the one of BBBB-2222, and the name in the result comes
    // from the stored record.
    DM::setRawDeviceIDReader([] { return std::optional<std::string>("BBBB-2222"); });
    auto [moved, elsewhere] = DM::detect("demo");
    EXPECT_EQ(moved, DM::Result::moved("Test User\u2019s Laptop"));
    EXPECT_EQ(elsewhere, DM::fingerprint("BBBB-2222", "demo"));

    const auto text = platform::FileIO::read(file);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find("AAAA"), std::string::npos) << "the machine id never reaches the file";
}

// Without a machine id there is nothing to compare, so detect must not report a move even though a
// record exists. The empty second value tells the caller there is no fingerprint to store.
TEST_F(DeviceRecordFixture, NoMachineIdIsSameDeviceWithoutFingerprint) {
    DM::setRawDeviceIDReader([] { return std::optional<std::string>(); });
    DM::Record record = sampleRecord();
    DM::save(record, "demo"); // another computer's record is there
    const auto [result, current] = DM::detect("demo");
    EXPECT_EQ(result, DM::Result::sameDevice());
    EXPECT_FALSE(current.has_value());
}

TEST_F(DeviceRecordFixture, NameSeamIsReadAndRestored) {
    DM::setDeviceNameReader([] { return std::optional<std::string>("Desk"); });
    EXPECT_EQ(DM::deviceName(), "Desk");
    DM::setDeviceNameReader([] { return std::optional<std::string>(); });
    EXPECT_FALSE(DM::deviceName().has_value());
    // An empty reader brings back the system lookup. Its answer depends on the host, so the test
    // accepts no name or a non-empty one, but not an empty string.
    DM::setDeviceNameReader({});
    const auto system = DM::deviceName();
    if (system) {
        EXPECT_FALSE(system->empty());
    }
}

// This test does not use the fixture, so it clears the override itself at both ends. With an
// override set, the slug would play no part in the path.
TEST(VKDeviceMoveRecordURL, SupportFolderOtherProductsFolderOrANewOne) {
    DM::recordURLOverride().reset();
    const fs::path data = platform::Paths::dataHome();
    EXPECT_EQ(DM::recordURL("quillmar"), platform::Paths::supportDir() / "device.json");
    EXPECT_EQ(DM::recordURL("QuillMar"), platform::Paths::supportDir() / "device.json");

    // An existing folder is matched without regard to case and its own spelling is kept, so "demo
    // tool" resolves into "Demo Tool". With no match, the slug itself becomes the folder name.
    fs::create_directories(data / "Demo Tool");
    EXPECT_EQ(DM::recordURL("demo tool"), data / "Demo Tool" / "device.json");
    EXPECT_EQ(DM::recordURL("fresh-product"), data / "fresh-product" / "device.json");

    // The override wins even over the application's own slug, and the path need not exist.
    DM::recordURLOverride() = fs::path("/elsewhere/own.json");
    EXPECT_EQ(DM::recordURL("quillmar"), fs::path("/elsewhere/own.json"));
    DM::recordURLOverride().reset();
}

} // namespace
