/*
 * Drives HistoryStore through a dispatcher with a hand-moved clock and compares its answers with
 * the JSON files it writes. Recordings are queued and change the rows only once the dispatcher
 * runs; the history file follows four seconds later or at `flushNow`. Favorites and pins have
 * files of their own and are written at once. Resetting the store stands for a restart, since the
 * next call reads the files again. Damaged files, a blocked write and the row limit are covered as
 * well.
 */
#include "app/library/history/HistoryStore.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class HistoryStoreTest : public ::testing::Test {
protected:
    // The store is static and outlives each test, so it is reset after the home and the dispatcher
    // have been replaced; otherwise rows of the test before would show up here.
    void SetUp() override {
        qmtest::resetTestHome();
        dispatcher = qmtest::ManualDispatcher::install();
        HistoryStore::resetForTesting();
        support = platform::Paths::supportDir();
        docs = qmtest::makeScratchDir("docs");
    }
    void TearDown() override { HistoryStore::resetForTesting(); }

    fs::path file(const std::string& name) const { return support / name; }
    fs::path makeDoc(const std::string& name, const std::string& bytes) const {
        std::ofstream(docs / name, std::ios::binary) << bytes;
        return docs / name;
    }
    // Creates the folder first, because a test may plant a file before the store has written
    // anything, or after removing the folder.
    void writeStore(const std::string& name, const std::string& bytes) const {
        fs::create_directories(support);
        std::ofstream(support / name, std::ios::binary) << bytes;
    }
    // Empty when there is no such file. Malformed content makes the parser throw, which fails the
    // test.
    std::optional<json> stored(const std::string& name) const {
        auto bytes = platform::FileIO::read(file(name));
        if (!bytes) return std::nullopt;
        return json::parse(*bytes);
    }
    // Loads what earlier tests' files left by making the store read afresh.
    void reopen() { HistoryStore::resetForTesting(); }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    fs::path support, docs;
};

// Points into `rows`, so the vector must outlive the result; null when the path is missing.
const HistoryRow* find(const std::vector<HistoryRow>& rows, const std::string& path) {
    for (const auto& row : rows)
        if (row.path == path) return &row;
    return nullptr;
}

TEST_F(HistoryStoreTest, RecordingKeepsFirstCountsAndStandardizes) {
    auto doc = makeDoc("Brief.PDF", "12345");
    HistoryStore::record(doc.string(), false, "recent", 100);
    HistoryStore::record(doc.string(), false, "open", 200);
    // Standardizing resolves ".." and drops the last slash, which gives "/a/c".
    HistoryStore::record("/a/b/../c/", true, "open", 300);
    // An empty path is ignored, so four calls leave only two rows.
    HistoryStore::record("", false, "open", 400);
    dispatcher->runUntilIdle();

    auto rows = HistoryStore::all();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].path, "/a/c"); // newest first
    EXPECT_EQ(rows[0].name, "c");
    EXPECT_EQ(rows[0].folder, "/a");
    const HistoryRow* brief = find(rows, doc.string());
    ASSERT_NE(brief, nullptr);
    // The second recording keeps the first time, 100, and replaces the last time and the mode; the
    // extension is stored in lower case although the file is called Brief.PDF.
    EXPECT_EQ(brief->first, 100);
    EXPECT_EQ(brief->last, 200);
    EXPECT_EQ(brief->count, 2);
    EXPECT_EQ(brief->mode, "open");
    EXPECT_EQ(brief->ext, "pdf");
    EXPECT_EQ(brief->size, 5);
    EXPECT_EQ(brief->folder, docs.string());
}

TEST_F(HistoryStoreTest, EmptyFilesAndFoldersKeepTheEarlierSize) {
    auto doc = makeDoc("notes.txt", "abcdef");
    HistoryStore::record(doc.string(), false, "open", 1);
    dispatcher->runUntilIdle();
    // The file now has 0 bytes, but the 6 recorded earlier must survive the second opening.
    fs::resize_file(doc, 0);
    HistoryStore::record(doc.string(), false, "open", 2);
    // A folder never reads a size: one that was a file row keeps its size.
    HistoryStore::record(docs.string(), true, "open", 3);
    dispatcher->runUntilIdle();

    auto rows = HistoryStore::all();
    EXPECT_EQ(find(rows, doc.string())->size, 6);
    EXPECT_EQ(find(rows, docs.string())->size, 0);
}

TEST_F(HistoryStoreTest, OneWritePerFlushWindow) {
    auto doc = makeDoc("a.pdf", "x");
    // The added digit makes five different paths, hence five rows. After the fifth round the clock
    // stands at 5 x 700 = 3500 ms.
    for (int i = 0; i < 5; ++i) {
        HistoryStore::record(doc.string() + std::to_string(i), false, "open");
        dispatcher->advance(std::chrono::milliseconds(700));
    }
    // 3.5 s after the first recording: nothing written yet.
    EXPECT_FALSE(fs::exists(file("history.json")));
    // Now at 4000 ms, four seconds after the first recording. Had each recording restarted the
    // wait, the one at 2800 ms would have put the write off to 6800 ms.
    dispatcher->advance(std::chrono::milliseconds(500));
    auto first = stored("history.json");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["rows"].size(), 5u);
    EXPECT_EQ((*first)["v"], 1);

    HistoryStore::record(doc.string(), false, "open");
    // A recording after the write opens a new window of its own: nothing more at 3900 ms, the
    // sixth row at 4000 ms.
    dispatcher->advance(std::chrono::milliseconds(3900));
    EXPECT_EQ((*stored("history.json"))["rows"].size(), 5u);
    dispatcher->advance(std::chrono::milliseconds(100));
    EXPECT_EQ((*stored("history.json"))["rows"].size(), 6u);
    // The write leaves no timer behind; the next one is set by the next change.
    EXPECT_EQ(dispatcher->pendingTimers(), 0u);
}

TEST_F(HistoryStoreTest, FileRoundTripsAndForgetOfAnUnknownPathStillFlushes) {
    auto doc = makeDoc("a.pdf", "xyz");
    HistoryStore::record(doc.string(), false, "open", 50);
    HistoryStore::flushNow(); // nothing recorded on the queue yet: no file
    EXPECT_FALSE(fs::exists(file("history.json")));
    dispatcher->runUntilIdle();
    HistoryStore::flushNow();
    auto before = platform::FileIO::read(file("history.json"));
    ASSERT_TRUE(before);
    const auto row = json::parse(*before)["rows"][0];
    // Comparing the whole object also fixes the set of stored keys, ten in all. Favorite, pin and
    // missing-file marks are not among them.
    EXPECT_EQ(row, (json{{"path", doc.string()}, {"name", "a.pdf"}, {"ext", "pdf"}, {"dir", false},
                         {"size", 3}, {"folder", docs.string()}, {"mode", "open"}, {"first", 50.0},
                         {"last", 50.0}, {"n", 1}}));

    reopen();
    // The first call after a restart. The rows must be loaded before the file is rewritten, or
    // this flush would replace it with an empty history.
    HistoryStore::forget("/no/such/row");
    dispatcher->advance(platform::seconds(4));
    auto after = stored("history.json");
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["rows"][0], row);
    EXPECT_GT((*after)["updated"].get<double>(), 0);

    HistoryStore::forget(doc.string() + "/"); // standardized like record
    dispatcher->advance(platform::seconds(4));
    EXPECT_TRUE((*stored("history.json"))["rows"].empty());
}

TEST_F(HistoryStoreTest, TheCapDropsTheOldestRowAndCountsIt) {
    std::vector<HistoryStore::RecentEntry> entries;
    // The `<=` makes one entry more than the cap. Entry i has the time i + 1, so doc0, at time 1,
    // is the oldest and must be the one dropped.
    for (std::size_t i = 0; i <= HistoryStore::hardCap; ++i)
        entries.push_back({"/lib/doc" + std::to_string(i) + ".pdf", false, double(i + 1)});
    HistoryStore::migrateRecentsIfNeeded(entries);
    dispatcher->runUntilIdle();
    // The cap is not applied on import; the surplus row stays in memory until the flush trims it.
    EXPECT_EQ(HistoryStore::count(), HistoryStore::hardCap + 1);
    HistoryStore::flushNow();

    EXPECT_EQ(HistoryStore::count(), HistoryStore::hardCap);
    auto rows = HistoryStore::all();
    EXPECT_EQ(find(rows, "/lib/doc0.pdf"), nullptr);
    EXPECT_NE(find(rows, "/lib/doc1.pdf"), nullptr);
    auto doc = stored("history.json");
    EXPECT_EQ((*doc)["trimmed"], 1);
    EXPECT_EQ((*doc)["rows"].size(), HistoryStore::hardCap);

    reopen();
    // The number of trimmed rows must come back from the file too, as the next check shows.
    EXPECT_EQ(HistoryStore::count(), HistoryStore::hardCap);
    // A page of 0 rows still carries the totals, which keeps the text short despite the full
    // history.
    EXPECT_NE(HistoryStore::json(0).find("\"trimmed\":1"), std::string::npos);
}

TEST_F(HistoryStoreTest, MalformedHistoryFiles) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> paths; // loaded rows, newest first
        bool movedAside;
    };
    // A file is given up as a whole when it is not JSON, when its top level or `rows` has the
    // wrong type, or when an entry is not an object. An object without a string path only loses
    // its own row.
    const std::vector<Case> cases = {
        {"not JSON", "{\"rows\": [", {}, true},
        {"top level an array", "[]", {}, true},
        {"rows not an array", R"({"v":1,"rows":{"path":"/x"}})", {}, true},
        {"rows not all objects", R"({"v":1,"rows":[{"path":"/x"},3]})", {}, true},
        {"rows without a string path skipped",
         R"({"v":1,"trimmed":7,"rows":[{"path":5},{"name":"y"},{"path":"/kept/Y.Doc","last":9}]})",
         {"/kept/Y.Doc"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with no files, so that a copy set aside in the case before cannot be
        // taken for this one's.
        fs::remove_all(support);
        writeStore("history.json", c.bytes);
        reopen();
        auto rows = HistoryStore::all();
        ASSERT_EQ(rows.size(), c.paths.size());
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].path, c.paths[i]);
        EXPECT_EQ(fs::exists(file("history.json.unreadable")), c.movedAside);
        if (c.movedAside) {
            EXPECT_EQ(*platform::FileIO::read(file("history.json.unreadable")), c.bytes);
            // Writing afresh never touches the kept copy.
            HistoryStore::record("/new.pdf", false, "open", 1);
            dispatcher->runUntilIdle();
            HistoryStore::flushNow();
            EXPECT_EQ(*platform::FileIO::read(file("history.json.unreadable")), c.bytes);
            // Only the new recording is there; nothing is salvaged from the file that was set
            // aside, not even its well-formed row "/x".
            EXPECT_EQ((*stored("history.json"))["rows"].size(), 1u);
        }
    }
    // Defaults of a sparse row: count 1, name, ext and folder from the path.
    auto row = HistoryStore::all().at(0);
    EXPECT_EQ(row.count, 1);
    EXPECT_EQ(row.name, "Y.Doc");
    EXPECT_EQ(row.ext, "doc");
    EXPECT_EQ(row.folder, "/kept");
    EXPECT_EQ(row.mode, "");
    EXPECT_EQ(row.last, 9);
}

TEST_F(HistoryStoreTest, MalformedListsAreMovedAsideBeforeTheNextSave) {
    for (const char* name : {"favorites.json", "pins.json"}) {
        SCOPED_TRACE(name);
        // One entry that is not a string spoils the list: "/a" is not loaded either.
        writeStore(name, "[\"/a\", 4]");
    }
    reopen();
    EXPECT_TRUE(HistoryStore::favorites().empty());
    EXPECT_TRUE(HistoryStore::pinnedPaths().empty());
    // The save must not overwrite the damaged file, which the checks below expect byte for byte
    // under its new name.
    EXPECT_TRUE(HistoryStore::setFavorite("/b", true));
    EXPECT_TRUE(HistoryStore::setPinned("/c", true));
    EXPECT_EQ(*platform::FileIO::read(file("favorites.json.unreadable")), "[\"/a\", 4]");
    EXPECT_EQ(*platform::FileIO::read(file("pins.json.unreadable")), "[\"/a\", 4]");
    EXPECT_EQ(*platform::FileIO::read(file("favorites.json")), "[\"/b\"]");
    EXPECT_EQ(*platform::FileIO::read(file("pins.json")), "[\"/c\"]");
}

TEST_F(HistoryStoreTest, AFailedWriteLeavesHistoryUntouchedAndTheNextFlushRetries) {
    HistoryStore::record("/first.pdf", false, "open", 1);
    dispatcher->advance(platform::seconds(4));
    const auto before = platform::FileIO::read(file("history.json"));
    ASSERT_TRUE(before);

    // A folder that cannot be removed where the temporary file must go.
    fs::create_directories(file("history.json.tmp") / "blocker");
    HistoryStore::record("/second.pdf", false, "open", 2);
    dispatcher->advance(platform::seconds(4));
    // The write goes to the temporary name first, so when that fails the old history is still
    // complete.
    EXPECT_EQ(platform::FileIO::read(file("history.json")), before);

    fs::remove_all(file("history.json.tmp"));
    // Nothing new has been recorded since, so the second row can only be written if the store
    // still counts it as unsaved after the failure.
    HistoryStore::flushNow();
    EXPECT_EQ((*stored("history.json"))["rows"].size(), 2u);
}

TEST_F(HistoryStoreTest, FavoritesAndPins) {
    auto doc = makeDoc("kept.pdf", "1");
    HistoryStore::record(doc.string(), false, "open", 10);
    dispatcher->runUntilIdle();

    // Returns the new state, true for now a favorite, and the file is there without running the
    // dispatcher.
    EXPECT_TRUE(HistoryStore::toggleFavorite(doc.string()));
    EXPECT_EQ(*stored("favorites.json"), json::array({doc.string()}));
    // Lookups standardize the path as well, so the added "/." makes no difference.
    EXPECT_TRUE(HistoryStore::isFavorite(doc.string() + "/."));
    EXPECT_TRUE(HistoryStore::setFavorite("/gone/z.pdf", true));
    EXPECT_TRUE(HistoryStore::setFavorite("/gone/a.pdf", true));
    // The list is kept sorted by path, not in the order of adding.
    EXPECT_EQ(*stored("favorites.json"), json::array({"/gone/a.pdf", "/gone/z.pdf", doc.string()}));
    EXPECT_FALSE(HistoryStore::setFavorite("", true));
    EXPECT_TRUE(HistoryStore::togglePinned("/cases/"));
    EXPECT_EQ(HistoryStore::pinnedPaths(), std::vector<std::string>{"/cases"});

    // `total` counts history rows only. Favorites and pins without one are added as extra rows:
    // the document once, then the two "/gone" files and "/cases", which makes four.
    auto page = json::parse(HistoryStore::json());
    EXPECT_EQ(page["total"], 1);
    EXPECT_EQ(page["favs"], 3);
    EXPECT_EQ(page["pins"], 1);
    ASSERT_EQ(page["rows"].size(), 4u); // the row once, then three extra rows
    EXPECT_EQ(page["rows"][0]["path"], doc.string());
    EXPECT_EQ(page["rows"][0]["fav"], true);
    EXPECT_EQ(page["rows"][0]["gone"], false);
    EXPECT_EQ(page["rows"][0]["n"], 1);

    // With a limit of 0 no history row is sent, so the document now comes as an extra row too,
    // with count and size 0 in spite of its recorded opening.
    auto none = json::parse(HistoryStore::json(0));
    ASSERT_EQ(none["rows"].size(), 4u);
    for (const auto& row : none["rows"]) {
        EXPECT_EQ(row["n"], 0);
        EXPECT_EQ(row["mode"], "");
        EXPECT_EQ(row["size"], 0);
        // The ten stored keys plus `fav`, `pin` and `gone`.
        EXPECT_EQ(row.size(), 13u);
    }
    for (const auto& row : none["rows"])
        if (row["path"] == "/cases") {
            EXPECT_EQ(row["pin"], true);
            EXPECT_EQ(row["fav"], false);
            EXPECT_EQ(row["gone"], true);
            EXPECT_EQ(row["name"], "cases");
        }

    // The second toggle takes the document out again and returns false; the other two stay.
    EXPECT_FALSE(HistoryStore::toggleFavorite(doc.string()));
    EXPECT_EQ(*stored("favorites.json"), json::array({"/gone/a.pdf", "/gone/z.pdf"}));
    // Returns the list after clearing, and the file is kept as an empty array, not deleted.
    EXPECT_TRUE(HistoryStore::clearPins().empty());
    EXPECT_EQ(*stored("pins.json"), json::array());

    reopen();
    EXPECT_EQ(HistoryStore::favorites(), (std::vector<std::string>{"/gone/a.pdf", "/gone/z.pdf"}));
}

TEST_F(HistoryStoreTest, RecentsAreImportedOnlyIntoAnEmptyHistory) {
    // The path given twice becomes one row. The entry with 40 replaces the one with 30 completely:
    // first and last are both 40 and the count stays 1.
    HistoryStore::migrateRecentsIfNeeded({{"/r/One.PDF", false, 30}, {"/r/dir", true, 20}, {"/r/One.PDF", false, 40}});
    dispatcher->runUntilIdle();
    auto rows = HistoryStore::all();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].path, "/r/One.PDF");
    EXPECT_EQ(rows[0].first, 40);
    EXPECT_EQ(rows[0].last, 40);
    EXPECT_EQ(rows[0].ext, "pdf");
    EXPECT_EQ(rows[0].mode, "recent");
    EXPECT_EQ(rows[0].count, 1);
    // An import takes over only what the entry says; the size stays 0.
    EXPECT_EQ(rows[0].size, 0);
    EXPECT_TRUE(rows[1].isDir);

    // The history has rows by now, so this list is ignored and the count remains 2.
    HistoryStore::migrateRecentsIfNeeded({{"/r/other.pdf", false, 50}});
    dispatcher->runUntilIdle();
    EXPECT_EQ(HistoryStore::count(), 2u);

    // Clearing is saved through the same four-second wait, and the file stays with an empty
    // `rows`.
    HistoryStore::clear();
    dispatcher->advance(platform::seconds(4));
    EXPECT_EQ(HistoryStore::count(), 0u);
    EXPECT_TRUE((*stored("history.json"))["rows"].empty());
}

} // namespace
