/*
 * Exercises the version store through real files: taking a snapshot of a PDF, pruning old ones,
 * sweeping a whole root, scheduling that sweep, and listing what is stored. Snapshot names carry
 * the document's modification time and size, and the tests rely on that to predict folder contents
 * exactly. Retention also depends on creation dates, so the tests either pass pruning a lookup of
 * invented dates or install a manual clock set a year ahead of files written moments ago. State
 * shared between steps lives on disk and in the QMR_ environment variables, so the fixtures reset
 * both before each test that uses them.
 */
#include "SupportTestUtil.h"
#include "app/support/ReaderLog.h"
#include "app/support/StableHash.h"
#include "app/support/VersionStore.h"

#include "platform/testing/ManualDispatcher.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Sorted because directory iteration has no defined order. The error_code overload turns a folder
// that can't be opened into an empty list, so a missing folder shows up as a failed comparison and
// not as an exception.
std::vector<std::string> namesIn(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A failed ASSERT here returns from this helper only; the calling test carries on without the
// file. Without mtime, the file keeps the time of writing.
void writeVersionFile(const fs::path &path, const std::string &bytes,
               std::optional<platform::WallTime> mtime = {}) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(platform::FileIO::writeAtomic(path, bytes).ok);
    // Must come after the write, which would otherwise set the modification time again.
    if (mtime)
        fs::last_write_time(path, std::chrono::file_clock::from_sys(*mtime));
}

// Seconds since the Unix epoch, the same number that starts a snapshot's name: at(1700000000)
// belongs to "1700000000-...".
platform::WallTime at(std::int64_t seconds) {
    return platform::WallTime(std::chrono::seconds(seconds));
}

// Clears the variables that redirect or force a sweep, so values from the developer's shell can't
// change what a test sees.
class VersionStoreTest : public SupportTest {
protected:
    void SetUp() override {
        SupportTest::SetUp();
        for (const char *v : {"QMR_TEST", "QMR_VERSIONS_ROOT", "QMR_VERSIONS_SWEEP_NOW"})
            unsetenv(v);
    }
    // Runs even when an ASSERT ends the test early, so a variable set in one test doesn't reach
    // the next.
    void TearDown() override {
        for (const char *v : {"QMR_TEST", "QMR_VERSIONS_ROOT", "QMR_VERSIONS_SWEEP_NOW"})
            unsetenv(v);
    }
};

// The hash names a document's folder on disk, so these results must stay fixed: a different result
// would look for existing snapshots in another folder. The two Doc.pdf rows show that the text is
// hashed as given, with "./" not folded away.
TEST(StableHash, Vectors) {
    struct {
        const char *text;
        const char *hash;
    } cases[] = {
        {"", "14650fb0739d0383"},
        {"a", "44bd8ad473cd9906"}, // (basis ^ 0x61) * prime mod 2^64
        {"foobar", "88fad7c0a8ff07f2"},
        {"/Users/me/Doc.pdf", "5068906981d790aa"},
        {"/Users/me/./Doc.pdf", "641879de447f22b3"},
        {"\xc3\xa9", "99850a00c486b16b"}, // UTF-8 bytes of "é"
    };
    for (const auto &c : cases)
        EXPECT_EQ(qmrStableHash(c.text), c.hash) << c.text;
}

TEST_F(VersionStoreTest, SnapshotsOnePerStateOfAPdf) {
    auto dir = qmtest::makeScratchDir("docs");
    std::string doc = (dir / "Brief.pdf").string();
    // The fixed time and the 14 bytes of text give the expected name 1700000000-14__Brief.pdf.
    writeVersionFile(doc, "%PDF-1.7 first", at(1700000000));

    EXPECT_TRUE(snapshotVersionFile(doc));
    EXPECT_FALSE(snapshotVersionFile(doc)) << "unchanged: the state is already stored";
    std::string folder = versionStoreRoot() + "/" + qmrStableHash(doc);
    EXPECT_EQ(versionStoreDir(doc), folder);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"1700000000-14__Brief.pdf"});
    EXPECT_EQ(platform::FileIO::read(folder + "/1700000000-14__Brief.pdf"), "%PDF-1.7 first");

    // Only the time moves; the bytes stay the same. The new name starts with 1700000100, so it
    // counts as another state and the first snapshot stays beside it.
    fs::last_write_time(doc, std::chrono::file_clock::from_sys(at(1700000100)));
    EXPECT_TRUE(snapshotVersionFile(doc)) << "touched: a new state";
    EXPECT_EQ(namesIn(folder),
              (std::vector<std::string>{"1700000000-14__Brief.pdf", "1700000100-14__Brief.pdf"}));
}

// The extension matches in any letter case but must be exactly "pdf" after a dot, so both
// "notes.pdfx" and a file named just "pdf" are refused. Empty and missing files give false.
TEST_F(VersionStoreTest, OnlyNonEmptyPdfsAreSnapshotted) {
    auto dir = qmtest::makeScratchDir("docs");
    struct {
        const char *name;
        const char *bytes;
        bool taken;
    } cases[] = {
        {"UPPER.PDF", "x", true}, {"mixed.Pdf", "x", true}, {"notes.pdfx", "x", false},
        {"empty.pdf", "", false}, {"text.txt", "x", false}, {"pdf", "x", false},
    };
    for (const auto &c : cases) {
        writeVersionFile(dir / c.name, c.bytes);
        EXPECT_EQ(snapshotVersionFile((dir / c.name).string()), c.taken) << c.name;
    }
    EXPECT_FALSE(snapshotVersionFile((dir / "missing.pdf").string()));
}

// A snapshot goes only if it fails both tests: its name ranks below the ten newest, and it was
// created before the cut-off.
TEST_F(VersionStoreTest, PruningKeepsTheTenNewestAndAnythingYoungerThanNinetyDays) {
    auto now = at(1800000000);
    auto yearAgo = now - 365 * 24h;
    auto yesterday = now - 24h;
    // The bound itself is still kept: with now at 1800000000 the cut-off is 1792224000, and a file
    // created at 1792223999 may go.
    auto cutoff = now - 90 * 24h;

    struct Case {
        const char *label;
        int count;
        // Ranking goes by name, not by these dates. In the third case the two lowest names have
        // the latest creation dates, yet no year-old file is removed in their place, since those
        // fill the ten newest names.
        std::map<int, platform::WallTime> createdByIndex; // index 0 = lowest name
        platform::WallTime createdOtherwise;
        std::vector<int> removed;
    } cases[] = {
        {"ten, all a year old", 10, {}, yearAgo, {}},
        {"twelve, all a year old", 12, {}, yearAgo, {0, 1}},
        {"twelve, the two lowest created yesterday",
         12,
         {{0, yesterday}, {1, yesterday}},
         yearAgo,
         {}},
        {"eleven, the lowest exactly at the cut-off", 11, {{0, cutoff}}, yearAgo, {}},
        {"eleven, the lowest a second past the cut-off", 11, {{0, cutoff - 1s}}, now, {0}},
    };
    for (const auto &c : cases) {
        auto dir = qmtest::makeScratchDir("prune");
        std::map<std::string, platform::WallTime> created;
        std::vector<std::string> names;
        for (int i = 0; i < c.count; ++i) {
            std::string name = std::to_string(1700000000 + i) + "-10__Doc.pdf";
            writeVersionFile(dir / name, "x");
            auto it = c.createdByIndex.find(i);
            created[(dir / name).string()] =
                it != c.createdByIndex.end() ? it->second : c.createdOtherwise;
            names.push_back(name);
        }
        // created.at throws for an unknown path, so pruning must ask with the same path string
        // that was stored above, and only about files this round wrote.
        int removed = pruneVersionStore(dir.string(), now,
                                        [&](const std::string &p) { return created.at(p); });
        EXPECT_EQ(removed, static_cast<int>(c.removed.size())) << c.label;
        // Checking each file catches a run that removes the right number but the wrong ones.
        for (int i = 0; i < c.count; ++i) {
            bool gone = std::find(c.removed.begin(), c.removed.end(), i) != c.removed.end();
            EXPECT_EQ(fs::exists(dir / names[i]), !gone) << c.label << " " << names[i];
        }
    }
}

TEST_F(VersionStoreTest, PruningTouchesOnlySnapshotFilesAndKeepsUnknownDates) {
    auto dir = qmtest::makeScratchDir("prune");
    auto now = at(1800000000);
    for (int i = 0; i < 12; ++i)
        writeVersionFile(dir / (std::to_string(1700000000 + i) + "-10__Doc.pdf"), "x");
    // None of these is a snapshot: never removed, never ranked among the ten.
    writeVersionFile(dir / "0000-notes.txt", "mine");
    writeVersionFile(dir / ".hidden", "x");
    // Starts like a snapshot name and sorts below all twelve real ones, so ranking by name alone
    // would make it a first candidate for removal.
    fs::create_directories(dir / "1-1__folder");
    writeVersionFile(qmtest::makeScratchDir("elsewhere") / "target.pdf", "keep");
    fs::create_symlink(dir.parent_path() / "x", dir / "1-1__link.pdf");

    auto lowest = (dir / "1700000000-10__Doc.pdf").string();
    // Two of the twelve rank below the newest ten: 1700000000 has no known date and stays,
    // 1700000001 is dated 1970 and goes. Hence one removal.
    int removed = pruneVersionStore(dir.string(), now,
                                    [&](const std::string &p) -> std::optional<platform::WallTime> {
                                        if (p == lowest)
                                            return std::nullopt; // unreadable date: kept
                                        return at(0);
                                    });
    EXPECT_EQ(removed, 1);
    EXPECT_TRUE(fs::exists(lowest));
    EXPECT_FALSE(fs::exists(dir / "1700000001-10__Doc.pdf"));
    for (const char *kept : {"0000-notes.txt", ".hidden", "1-1__folder"})
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    // is_symlink looks at the link itself, while exists would follow it and report on the target.
    EXPECT_TRUE(fs::is_symlink(dir / "1-1__link.pdf"));
}

TEST_F(VersionStoreTest, RealCreationDatesDrivePruningAfterASnapshot) {
    auto created = versionFileCreationDate(qmtest::makeScratchDir("x").string());
    ASSERT_TRUE(created);
    auto realNow = std::chrono::system_clock::now();
    // The creation date comes from the file system, so the check allows a minute of slack.
    EXPECT_LT(std::chrono::abs(*created - realNow), 60s) << "a folder made just now";
    EXPECT_FALSE(versionFileCreationDate("/no/such/file"));

    // Twelve old states on disk; the next snapshot prunes with the clock a
    // year ahead, so only the ten newest names stay.
    auto clock = qmtest::ManualDispatcher::install();
    // The files below get real creation dates of about now. Moving the clock 366 days on puts them
    // past the 90 days without altering them.
    clock->manualClock().setWall(realNow + 366 * 24h);
    auto docs = qmtest::makeScratchDir("docs");
    std::string doc = (docs / "Doc.pdf").string();
    std::string folder = versionStoreDir(doc);
    for (int i = 0; i < 12; ++i)
        writeVersionFile(folder + "/" + std::to_string(1600000000 + i) + "-3__Doc.pdf", "old");
    writeVersionFile(doc, "new", at(1700000000));
    ASSERT_TRUE(snapshotVersionFile(doc));
    // Thirteen names exist once the snapshot is taken. The new one and 1600000003 to 1600000011
    // make ten, so 1600000000 to 1600000002 are pruned.
    auto names = namesIn(folder);
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names.front(), "1600000003-3__Doc.pdf");
    EXPECT_EQ(names.back(), "1700000000-3__Doc.pdf");
    platform::Dispatch::install(nullptr);
}

// Adds a manual clock and a scratch root. The root takes effect only when a test puts it in
// QMR_VERSIONS_ROOT, so a test can also work on the normal root.
class SweepTest : public VersionStoreTest {
protected:
    void SetUp() override {
        VersionStoreTest::SetUp();
        clock = qmtest::ManualDispatcher::install();
        clock->manualClock().setWall(std::chrono::system_clock::now() + 366 * 24h);
        root = qmtest::makeScratchDir("versions").string();
    }
    // Uninstalls the manual dispatcher even after a failed ASSERT, so later tests don't run on its
    // clock.
    void TearDown() override {
        platform::Dispatch::install(nullptr);
        VersionStoreTest::TearDown();
    }
    // A document folder of twelve year-old snapshots (by the clock above).
    std::string makeDocument(const std::string &inRoot, const std::string &docPath) {
        // The path is only hashed; no such document needs to exist.
        std::string folder = inRoot + "/" + qmrStableHash(docPath);
        for (int i = 0; i < 12; ++i)
            writeVersionFile(folder + "/" + std::to_string(1600000000 + i) + "-3__Doc.pdf", "old");
        return folder;
    }
    std::shared_ptr<qmtest::ManualDispatcher> clock;
    std::string root;
};

TEST_F(SweepTest, SweepsEveryDocumentFolderAndLogsTheTotals) {
    setenv("QMR_VERSIONS_ROOT", root.c_str(), 1);
    std::string a = makeDocument(root, "/a.pdf");
    std::string b = makeDocument(root, "/b.pdf");
    // Not document folders: a plain name, and a link to a document folder elsewhere.
    std::string stray = makeDocument(root, "/c.pdf");
    // Still holds twelve prunable snapshots, so only its name, which is no document hash, keeps
    // the sweep out.
    fs::rename(stray, root + "/Stray");
    std::string outside = makeDocument(qmtest::makeScratchDir("outside").string(), "/d.pdf");
    // Here the name is a proper hash, so the link itself must be what stops the sweep.
    fs::create_directory_symlink(outside, root + "/" + qmrStableHash("/e.pdf"));

    sweepVersionStore();
    EXPECT_EQ(namesIn(a).size(), 10u);
    EXPECT_EQ(namesIn(b).size(), 10u);
    EXPECT_EQ(namesIn(root + "/Stray").size(), 12u);
    EXPECT_EQ(namesIn(outside).size(), 12u) << "links are never followed";
    EXPECT_TRUE(fs::exists(root + "/.last-sweep"));
    // The marker carries no text; its modification time records the last sweep.
    EXPECT_EQ(fs::file_size(root + "/.last-sweep"), 0u);
    auto lines = readerLogLines();
    ASSERT_EQ(lines.size(), 1u);
    // Two folders of twelve, each cut to ten, give the 4 removals.
    EXPECT_EQ(messageOf(lines[0]),
              "version store sweep: 2 documents, removed 4 snapshots (keep newest 10 or 90 days)");
}

TEST_F(SweepTest, MarkerHoldsTheNextSweepForADayUnlessSweepNow) {
    setenv("QMR_VERSIONS_ROOT", root.c_str(), 1);
    std::string a = makeDocument(root, "/a.pdf");
    auto wall = clock->manualClock().wallNow();
    // Dated by the manual clock, which the sweep compares against; by real time this marker would
    // lie almost a year ahead.
    writeVersionFile(root + "/.last-sweep", "", wall - 23h);
    sweepVersionStore();
    EXPECT_EQ(namesIn(a).size(), 12u);
    EXPECT_TRUE(readerLogLines().empty());

    setenv("QMR_VERSIONS_SWEEP_NOW", "true", 1); // only "1" counts
    sweepVersionStore();
    EXPECT_EQ(namesIn(a).size(), 12u);

    setenv("QMR_VERSIONS_SWEEP_NOW", "1", 1);
    sweepVersionStore();
    EXPECT_EQ(namesIn(a).size(), 10u);

    // Must be unset first, or the override would run the last sweep whatever the marker's age.
    unsetenv("QMR_VERSIONS_SWEEP_NOW");
    makeDocument(root, "/a.pdf"); // back to twelve
    writeVersionFile(root + "/.last-sweep", "", wall - 24h - 1s);
    sweepVersionStore();
    EXPECT_EQ(namesIn(a).size(), 10u) << "a marker over a day old lets the sweep run";
}

// With QMR_TEST set and no root given, a sweep leaves no trace: no removal, marker or log line.
TEST_F(SweepTest, TestLaunchesSweepOnlyAGivenRoot) {
    std::string normal = makeDocument(versionStoreRoot(), "/a.pdf");
    setenv("QMR_TEST", "1", 1);
    // Rules out the daily marker as the reason nothing is swept.
    setenv("QMR_VERSIONS_SWEEP_NOW", "1", 1);
    sweepVersionStore();
    EXPECT_EQ(namesIn(normal).size(), 12u);
    EXPECT_FALSE(fs::exists(versionStoreRoot() + "/.last-sweep"));
    EXPECT_TRUE(readerLogLines().empty());

    std::string given = makeDocument(root, "/a.pdf");
    setenv("QMR_VERSIONS_ROOT", root.c_str(), 1);
    sweepVersionStore();
    EXPECT_EQ(namesIn(given).size(), 10u);
    EXPECT_EQ(namesIn(normal).size(), 12u);

    unsetenv("QMR_TEST");
    unsetenv("QMR_VERSIONS_ROOT");
    sweepVersionStore();
    EXPECT_EQ(namesIn(normal).size(), 10u) << "an ordinary launch sweeps the normal root";
}

// The marker's appearance stands for the sweep having run. The steps bracket each delay: 29.9 then
// 30.1 seconds, and 1.9 then 2.1.
TEST_F(SweepTest, ScheduledThirtySecondsAfterLaunchOrTwoWithSweepNow) {
    makeDocument(versionStoreRoot(), "/a.pdf");
    std::string marker = versionStoreRoot() + "/.last-sweep";
    scheduleVersionStoreSweep();
    clock->advance(platform::seconds(29.9));
    EXPECT_FALSE(fs::exists(marker));
    clock->advance(platform::seconds(0.2));
    EXPECT_TRUE(fs::exists(marker));

    // Removed so that its return proves a second sweep.
    fs::remove(marker);
    // Set before scheduling, since the shorter delay has to be chosen at that point.
    setenv("QMR_VERSIONS_SWEEP_NOW", "1", 1);
    scheduleVersionStoreSweep();
    clock->advance(platform::seconds(1.9));
    EXPECT_FALSE(fs::exists(marker));
    clock->advance(platform::seconds(0.2));
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(VersionStoreTest, ListingParsesNamesNewestFirst) {
    std::string doc = "/docs/Contract.pdf";
    // The document isn't on disk; listing works from its path alone.
    EXPECT_TRUE(listVersionSnapshots(doc).empty());
    std::string folder = versionStoreRoot() + "/" + qmrStableHash(doc);
    EXPECT_TRUE(fs::is_directory(folder)) << "listing leaves an empty document folder behind";

    // Five of the nine parse. The others lack a numeric date, a numeric size, any size, or the
    // "__" separator. The part after "__" need not match the document's name.
    for (const char *name : {"1700000000-10__Contract.pdf", "1700000200-30__Contract.pdf",
                             "1700000100-20__Contract_v2.pdf", "1700000100-21__Contract.pdf",
                             "17.5e2-5__odd.pdf", "abc-10__bad.pdf", "1700000000-x__bad.pdf",
                             "1700000000__nosize.pdf", "1700000000-10-notes.txt"})
        writeVersionFile(folder + "/" + name, "x");
    auto list = listVersionSnapshots(doc);
    std::vector<std::pair<std::string, std::int64_t>> got;
    // Sizes come from the names: each file holds a single byte, yet the first entry reports 30.
    for (const auto &s : list)
        got.emplace_back(fs::path(s.path).filename().string(), s.size);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(got[0], (std::pair<std::string, std::int64_t>{"1700000200-30__Contract.pdf", 30}));
    EXPECT_EQ(list[0].mtime, at(1700000200));
    EXPECT_EQ(list[0].path, folder + "/1700000200-30__Contract.pdf");
    // Equal dates keep their listing order, so only check the pair as a set.
    std::vector<std::string> middle{got[1].first, got[2].first};
    std::sort(middle.begin(), middle.end());
    EXPECT_EQ(middle, (std::vector<std::string>{"1700000100-20__Contract_v2.pdf",
                                                "1700000100-21__Contract.pdf"}));
    EXPECT_EQ(got[3].first, "1700000000-10__Contract.pdf");
    EXPECT_EQ(got[4].first, "17.5e2-5__odd.pdf");
    // The date is read as a decimal number with an exponent: 17.5e2 is 1750 seconds, the oldest
    // entry and so the last.
    EXPECT_EQ(list[4].mtime, at(1750));
}

} // namespace
