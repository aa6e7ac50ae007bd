/*
 * Checks a full-text file index kept in SQLite by writing small folders of documents, indexing
 * them and comparing what comes back. The fixture's tests write files with a fixed modification
 * time, run a reindex that reports the name of each file it works on, then ask whether the index
 * is fresh, how many files it holds and what a search finds. Database and documents sit in sibling
 * folders, so a walk of the documents never meets the database. Some tests also use an SQLite
 * connection of their own, to plant a failure or an older layout or to read what was committed.
 * The tests without the fixture cover opening under odd conditions and the splitting of text into
 * trigrams.
 */
#include "app/library/search/QMSearchIndex.h"
#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <thread>

#include <sys/stat.h>
#include <utime.h>

namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture object for each test, so no index object is carried from one
// test to the next. The docs folder is not made here; the first put creates it.
class SearchIndexTest : public ::testing::Test {
protected:
    // The folder db is left for the index to create. When the ASSERT fails, GoogleTest skips the
    // test body, so the bodies can use index without asking again whether it opened.
    void SetUp() override {
        root = qmtest::makeScratchDir("tree");
        index = std::make_unique<QMSearchIndex>((root / "db" / "searchindex.db").string());
        ASSERT_TRUE(index->isOpen());
    }
    // The time is set after the write, because writing gives the file a new one. As files share
    // the same default second, a rewritten file differs from its record by size alone. The
    // returned path is the form in which the index keys its records, so tests can look it up in
    // folders().
    std::string put(const std::string& rel, const std::string& text, long mtime = 1'700'000'000) {
        auto path = root / "docs" / rel;
        fs::create_directories(path.parent_path());
        platform::FileIO::writeAtomic(path, text);
        utimbuf times{mtime, mtime};
        utime(path.c_str(), &times);
        return path.string();
    }
    // Returns the names the progress callback was given, in call order. An empty list means that
    // no file had to be indexed; the run may still have dropped records or moved them to another
    // folder. The names come without their folder.
    std::vector<std::string> reindexed(const std::vector<std::string>& dirs, const std::vector<std::string>& files = {},
                                       size_t maxFiles = 8000) {
        std::vector<std::string> names;
        index->reindex(dirs, files, maxFiles, [&](long long, long long, const std::string& name) { names.push_back(name); });
        return names;
    }
    std::string docs() const { return (root / "docs").string(); }

    fs::path root;
    std::unique_ptr<QMSearchIndex> index;
};

} // namespace

// Six files are written and three are indexed: the walk passes over the hidden folder, the hidden
// file and the image.
TEST_F(SearchIndexTest, RefreshTouchesExactlyWhatChanged) {
    put("a.txt", "alpha contract terms");
    put("sub/b.md", "beta notes");
    put("sub/c.txt", "gamma");
    put(".hidden/secret.txt", "hidden words");
    put("sub/.dot.txt", "dot file");
    put("image.png", "not indexable");
    EXPECT_FALSE(index->isFresh({docs()}, {}));
    EXPECT_EQ(reindexed({docs()}), (std::vector<std::string>{"a.txt", "b.md", "c.txt"}));
    EXPECT_EQ(index->fileCount(), 3);
    EXPECT_TRUE(index->isFresh({docs()}, {}));

    // The text grows from 10 to 22 bytes while the time stays the same, so the size is the sole
    // sign of the change.
    put("sub/b.md", "beta notes, now longer");  // changed size
    fs::remove(root / "docs/sub/c.txt");         // deleted: still fresh
    EXPECT_FALSE(index->isFresh({docs()}, {}));
    put("new.txt", "delta");                      // added
    EXPECT_EQ(reindexed({docs()}), (std::vector<std::string>{"new.txt", "b.md"})) << "walk order: names, depth first";
    // Three files, plus new.txt, minus c.txt, make three again. The count alone would not show
    // that the old rows went, which is why the search for gamma follows.
    EXPECT_EQ(index->fileCount(), 3) << "the deleted file's rows are gone";
    EXPECT_TRUE(index->searchExact("gamma").empty());
    EXPECT_EQ(index->searchExact("longer").size(), 1u);

    put("a.txt", "alpha contract terms", 1'700'000'000); // same size and second: unnoticed
    EXPECT_TRUE(index->isFresh({docs()}, {}));
    EXPECT_TRUE(reindexed({docs()}).empty());

    // A narrower search finds its files stored and keeps the wider one's.
    EXPECT_TRUE(index->isFresh({(root / "docs/sub").string()}, {}));
    // a.txt and new.txt lie outside docs/sub. If a run dropped the records of files it did not
    // walk, the count would fall from 3 to 1 here.
    EXPECT_EQ(reindexed({(root / "docs/sub").string()}), std::vector<std::string>{});
    EXPECT_EQ(index->fileCount(), 3);
    EXPECT_TRUE(index->isFresh({docs()}, {}));
}

// A stopped run keeps what it stored; the next run does only the rest.
TEST_F(SearchIndexTest, AStoppedReindexKeepsItsFilesAndTheNextGoesOn) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) put(name, std::string("words of ") + name);
    std::vector<std::string> names;
    int asked = 0;
    // The stop function is asked before each file: 1 > 2 and 2 > 2 are false, 3 > 2 is true and
    // ends the run. The return value counts what the run had to do, not what it stored.
    const long long total = index->reindex(
        {docs()}, {}, 8000, [&](long long, long long, const std::string& name) { names.push_back(name); },
        [&] { return ++asked > 2; });
    EXPECT_EQ(total, 5) << "the run set out to do every file";
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"})) << "it stopped before the third file";
    EXPECT_EQ(index->fileCount(), 2);
    EXPECT_EQ(index->searchExact("words of b").size(), 1u);
    EXPECT_FALSE(index->isFresh({docs()}, {}));

    std::vector<long long> totals;
    index->reindex({docs()}, {}, 8000, [&](long long, long long all, const std::string& name) {
        names.push_back(name);
        totals.push_back(all);
    });
    // The list still holds the two names from the first run, so a.txt or b.txt indexed a second
    // time would show up here as a repeat.
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}));
    // The total passed to the callback covers what is left to do, 5 - 2 = 3, and stays the same
    // from the first file of the run to the last.
    EXPECT_EQ(totals, (std::vector<long long>{3, 3, 3}));
    EXPECT_TRUE(index->isFresh({docs()}, {}));
}

TEST_F(SearchIndexTest, ExplicitFilesComeFirstOnceAndIgnoreTheLimit) {
    std::vector<std::string> files;
    for (int i = 0; i < 10; ++i) files.push_back(put("x" + std::to_string(i) + ".txt", "text " + std::to_string(i)));
    // With this repeat and the hidden file the list has 12 entries for 11 different files, more
    // than twice the limit of 5. A walk would pass over the hidden file, but naming it is enough
    // to have it indexed.
    files.push_back(files[0]);
    files.push_back(put(".secret.txt", "explicit hidden file"));
    auto names = reindexed({docs()}, files, 5);
    EXPECT_EQ(names.size(), 11u) << "every explicit file once, no folder walked past the limit";
    EXPECT_EQ(index->searchExact("explicit hidden").size(), 1u);
}

TEST_F(SearchIndexTest, ExactSearchHitsSnippetsAndCounts) {
    // The word stands once in each line, the first time with a capital, so two hits also show that
    // the search ignores case.
    put("one.txt", "The Contract was signed.\nSee contract 12\" wide");
    put("many.txt", [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "contract ";
        return s;
    }());
    // With 120 characters on either side of the middle part, the line is longer than a snippet, so
    // both ends are cut and have to carry the mark.
    std::string lead(120, 'x');
    put("long.txt", lead + " middle contract here " + lead);
    reindexed({docs()});

    auto results = index->searchExact("contract");
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].name, "many.txt");
    // The file holds the word 100 times in one line. The limit applies to the count as well as to
    // the list of hits, so both stop at 40.
    EXPECT_EQ(results[0].count, 40) << "one chunk gives at most hitsPerDoc occurrences";
    EXPECT_EQ(results[0].hits.size(), 40u);
    const QMDocResult* one = nullptr;
    for (const auto& r : results)
        if (r.name == "one.txt") one = &r;
    ASSERT_TRUE(one);
    ASSERT_EQ(one->count, 2);
    // Picks the hit by its anchor, so the test does not depend on the order of the two hits within
    // the file.
    const QMHit& first = one->hits[0].anchor == "L1" ? one->hits[0] : one->hits[1];
    EXPECT_EQ(first.anchor, "L1");
    EXPECT_EQ(first.match, "Contract") << "the text as it stands in the document";
    EXPECT_EQ(first.snippet, "The Contract was signed.") << "no leading or trailing mark at the ends";
    EXPECT_EQ(one->type, "text");
    for (const auto& r : results)
        if (r.name == "long.txt") {
            const std::string& s = r.hits[0].snippet;
            // Searching backwards from position 0 can match at the start alone, which makes this a
            // test for a prefix. The mark is one character but three bytes in UTF-8, hence the
            // last three bytes in the next check.
            EXPECT_EQ(s.rfind("\u2026", 0), 0u);
            EXPECT_EQ(s.substr(s.size() - 3), "\u2026");
        }

    auto inch = index->searchExact("12\" wide");
    ASSERT_EQ(inch.size(), 1u);
    EXPECT_EQ(inch[0].hits[0].match, "12\" wide");
    EXPECT_TRUE(index->searchExact(" ab ").empty());
    // Two letters make no window of three characters, so a fuzzy search has nothing to compare.
    EXPECT_TRUE(index->searchFuzzy("ab").empty());
}

TEST_F(SearchIndexTest, QueryOperatorsAreText) {
    put("ops.txt", "use a OR b here\nthe NEAR(x y) form\nstar*power\n\"quoted\" words");
    // Holds words of the queries without their operators, so it turns up if a query is read as an
    // expression instead of as text.
    put("other.txt", "a alone and b alone");
    reindexed({docs()});
    // The last query shows why quotes inside a query matter: put between quotes unchanged, it
    // would read as "x" OR "alone" and find other.txt. An empty result passes this loop, as for
    // body:use, which stands in neither file; the checks after it settle one certain hit and one
    // certain miss.
    for (const char* query : {"a OR b", "NEAR(x y)", "star*", "\"quoted\"", "body:use", "x\" OR \"alone"}) {
        auto results = index->searchExact(query);
        for (const auto& r : results) EXPECT_EQ(r.name, "ops.txt") << query;
    }
    EXPECT_EQ(index->searchExact("a OR b").size(), 1u);
    EXPECT_TRUE(index->searchExact("x\" OR \"alone").empty());
}

TEST_F(SearchIndexTest, FuzzySearchFindsMisspellings) {
    put("people.txt", "Bartholomew Hennessey met us on Tuesday\nunrelated line about lunch");
    reindexed({docs()});
    // The query lacks an h in the first name and an n in the second. Of the eight windows in
    // bartolomew, six (bar, art, olo, lom, ome, mew) also occur in bartholomew. The reported match
    // is the document's spelling, not the query's.
    auto results = index->searchFuzzy("Bartolomew Henessey");
    ASSERT_EQ(results.size(), 1u);
    ASSERT_FALSE(results[0].hits.empty());
    EXPECT_TRUE(results[0].fuzzy);
    EXPECT_EQ(results[0].hits[0].match, "Bartholomew Hennessey");
    // None of this word's windows, from zzz to xxx, occurs in the file.
    EXPECT_TRUE(index->searchFuzzy("zzzqqqxxx").empty());
}

TEST_F(SearchIndexTest, AFileWhoseChunksFailToGoInIsRetried) {
    put("good.txt", "fine text");
    put("bad.txt", "POISON text");
    {
        sqlite3* db = nullptr;
        // The trigger is made without TEMP, so it is stored in the database and also fires for
        // inserts on the index's own open connection. It needs the chunk table, which exists
        // because SetUp has already opened the index.
        sqlite3_open((root / "db" / "searchindex.db").c_str(), &db);
        sqlite3_exec(db,
                     "CREATE TRIGGER poison BEFORE INSERT ON chunk WHEN new.body LIKE '%POISON%' "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    reindexed({docs()});
    // RAISE(ABORT) undoes the insert and hands the index an error. The missing file record is what
    // makes bad.txt count as not yet indexed; a record without its chunks would hide the file from
    // later runs.
    EXPECT_EQ(index->fileCount(), 1) << "only the file whose chunks all went in is recorded";
    EXPECT_FALSE(index->isFresh({docs()}, {}));
    // The trigger is still in place, so bad.txt is tried and refused again, while good.txt is left
    // alone.
    EXPECT_EQ(reindexed({docs()}), std::vector<std::string>{"bad.txt"});
}

TEST_F(SearchIndexTest, ABatchedStoreReadsBackThroughAPlainConnection) {
    // More files than two commits hold, each with a word of its own.
    for (int i = 0; i < 85; ++i)
        put("f" + std::to_string(100 + i) + ".txt", "shared phrase\nmarker" + std::to_string(100 + i) + "x end");
    // A set keeps each thread id once, so comparing it with this thread's id shows that no
    // callback came from another thread.
    std::set<std::thread::id> progressThreads;
    long long calls = 0;
    index->reindex({docs()}, {}, 8000, [&](long long, long long, const std::string&) {
        progressThreads.insert(std::this_thread::get_id());
        ++calls;
    });
    EXPECT_EQ(calls, 85);
    EXPECT_EQ(progressThreads, std::set<std::thread::id>{std::this_thread::get_id()}) << "progress on the caller";
    EXPECT_EQ(index->fileCount(), 85);
    EXPECT_EQ(index->searchExact("shared phrase").size(), 85u);
    // The markers run from marker100x to marker184x, one in each file, so a row credited to the
    // wrong file of a batch would show in the name.
    ASSERT_EQ(index->searchExact("marker142x").size(), 1u);
    EXPECT_EQ(index->searchExact("marker142x")[0].name, "f142.txt");

    // A connection that knows only the schema, as a build without the index's
    // settings opens it: everything is committed, the full-text index agrees
    // with its content, and rows it writes are found by the index.
    const std::string dbPath = (root / "db" / "searchindex.db").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
    // The results are not looked at here; the queries below show whether the connection can work
    // with the tables.
    for (const auto& sql : QMSearchIndex::schema()) sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    auto count = [&](const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        // Stays -1 when the query cannot be prepared or gives no row, so a failure is not mistaken
        // for a count of zero.
        long long n = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            n = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return n;
    };
    EXPECT_EQ(count("SELECT COUNT(*) FROM files;"), 85);
    // Ten markers begin this way, marker170x to marker179x. They match although the searched text
    // ends inside a word.
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunk_fts WHERE chunk_fts MATCH '\"marker17\"';"), 10);
    char* error = nullptr;
    // FTS5 takes its commands as inserts into the column named after the table. This one stores no
    // row and returns an error if it finds the full-text index damaged.
    EXPECT_EQ(sqlite3_exec(db, "INSERT INTO chunk_fts(chunk_fts) VALUES('integrity-check');", nullptr, nullptr, &error),
              SQLITE_OK)
        << (error ? error : "");
    // sqlite3_exec allocates the message and leaves it to the caller to free. After a success the
    // pointer is null, which sqlite3_free accepts.
    sqlite3_free(error);
    // The row goes into chunk alone, without a file record. No statement here writes to chunk_fts,
    // so the schema itself has to carry the body over for the search below to find it.
    EXPECT_EQ(sqlite3_exec(db,
                           "INSERT INTO chunk(path,atype,anchor,page,body) "
                           "VALUES('/elsewhere/old.txt','line','L1',0,'written by another build');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(index->searchExact("another build").size(), 1u);

    // Opened while the first index is still in use, so freshness has to come from the stored
    // records and not from anything the first object remembers.
    QMSearchIndex reopened(dbPath);
    EXPECT_TRUE(reopened.isFresh({docs()}, {}));
    EXPECT_EQ(reopened.searchExact("marker184x").size(), 1u);
}

// Windows on different folders share the index: each folder's rows stay
// while the other is searched, and each search lists only its own files.
TEST_F(SearchIndexTest, OneIndexHoldsEveryFolderSearchedAndEachSearchSeesItsOwn) {
    const std::string one = (root / "docs/one").string(), two = (root / "docs/two").string();
    const std::string a = put("one/a.txt", "shared contract words of one");
    put("one/sub/b.txt", "contract beside");
    const std::string c = put("two/c.txt", "shared contract words of two");
    const std::string elsewhere = put("loose/d.txt", "a contract listed by itself");

    EXPECT_EQ(reindexed({one}), (std::vector<std::string>{"a.txt", "b.txt"}));
    // d.txt is named explicitly and therefore comes before c.txt from the walk.
    EXPECT_EQ(reindexed({two}, {elsewhere}), (std::vector<std::string>{"d.txt", "c.txt"}));
    EXPECT_EQ(index->fileCount(), 4);
    EXPECT_TRUE(index->isFresh({one}, {})) << "the second folder left the first one's rows";
    EXPECT_TRUE(reindexed({one}).empty());

    // Each row carries the folder whose search stored it; a file given by
    // itself is kept under its own folder.
    const auto folders = index->folders();
    EXPECT_EQ(folders.at(a), one);
    // The file lies in one/sub but carries one: what counts is the folder given to the run, not
    // the one directly above the file.
    EXPECT_EQ(folders.at((root / "docs/one/sub/b.txt").string()), one);
    EXPECT_EQ(folders.at(c), two);
    EXPECT_EQ(folders.at(elsewhere), (root / "docs/loose").string());

    auto names = [](const std::vector<QMDocResult>& results) {
        std::set<std::string> out;
        for (const auto& r : results) out.insert(r.name);
        return out;
    };
    // candidates lists the paths that a search of these folders and files covers. Searches take
    // the resulting set by pointer, so it has to outlive the calls below.
    const auto candidatesOne = index->candidates({one}, {});
    const QMSearchIndex::Within withinOne(candidatesOne.begin(), candidatesOne.end());
    const auto candidatesTwo = index->candidates({two}, {elsewhere});
    const QMSearchIndex::Within withinTwo(candidatesTwo.begin(), candidatesTwo.end());
    EXPECT_EQ(names(index->searchExact("contract", 300, 40, {}, &withinOne)), (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(names(index->searchExact("contract", 300, 40, {}, &withinTwo)), (std::set<std::string>{"c.txt", "d.txt"}));
    EXPECT_EQ(names(index->searchFuzzy("contrct", 200, 20, {}, &withinOne)), (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(names(index->searchFuzzy("contrct", 200, 20, {}, &withinTwo)), (std::set<std::string>{"c.txt", "d.txt"}));
    EXPECT_EQ(names(index->searchExact("contract")).size(), 4u) << "without a scope: the whole index";
    // No set at all means the whole index, as in the check above, while an empty set allows no
    // file. Treating the two alike would turn a search over nothing into one over everything.
    const QMSearchIndex::Within none;
    EXPECT_TRUE(index->searchExact("contract", 300, 40, {}, &none).empty());

    // A file gone from one folder goes with that folder's next run, not with
    // another folder's, and a gone file is no longer listed even before.
    fs::remove(a);
    fs::remove(c);
    // No run has come since the removal, so the record of a.txt is still stored; the newly made
    // list is what keeps it out of the results.
    const auto nowOne = index->candidates({one}, {});
    const QMSearchIndex::Within withinNowOne(nowOne.begin(), nowOne.end());
    EXPECT_EQ(names(index->searchExact("contract", 300, 40, {}, &withinNowOne)), std::set<std::string>{"b.txt"});
    // Nothing is indexed, yet the run drops the record of a.txt and takes the count from 4 to 3.
    // c.txt is just as gone from disk, but this run does not cover its folder.
    EXPECT_TRUE(reindexed({one}).empty());
    EXPECT_EQ(index->fileCount(), 3);
    EXPECT_EQ(index->folders().count(a), 0u);
    EXPECT_EQ(index->folders().count(c), 1u) << "the other folder's row waits for its own search";
}

// A search that covers files another folder's search stored keeps them under
// its own folder: no rebuild, and letting the other folder go leaves them.
TEST_F(SearchIndexTest, ANestedSearchTakesOverTheFilesItCovers) {
    const std::string outer = docs(), inner = (root / "docs/inner").string();
    put("top.txt", "top words");
    const std::string deep = put("inner/deep.txt", "deep words");
    reindexed({outer});
    EXPECT_EQ(index->folders().at(deep), outer);
    EXPECT_TRUE(index->isFresh({inner}, {}));
    // The run has no file to index and still moves the record of deep.txt from the outer folder to
    // the inner one.
    EXPECT_TRUE(reindexed({inner}).empty());
    EXPECT_EQ(index->folders().at(deep), inner);
}

// Past the room the index keeps, whole folders go, the one searched longest
// ago first; a search without a rebuild counts as a search.
TEST_F(SearchIndexTest, FoldersSearchedLongestAgoGoFirstWhenTheIndexIsFull) {
    // There is room for four files while the three folders hold six, so storing the third folder
    // has to push one out.
    index->setKeptFiles(4);
    std::vector<std::string> folders;
    for (const char* name : {"f1", "f2", "f3"}) {
        put(std::string(name) + "/x.txt", std::string("x of ") + name);
        put(std::string(name) + "/y.txt", std::string("y of ") + name);
        folders.push_back((root / "docs" / name).string());
    }
    reindexed({folders[0]});
    reindexed({folders[1]});
    EXPECT_EQ(index->fileCount(), 4);
    index->noteSearched({folders[0]}, {}); // f1 searched again, fresh: f2 is now the oldest
    // The two files of f3 make six, and letting f2 go as a whole brings the count back to four.
    // Without the note above, f1 would be the oldest and go instead.
    reindexed({folders[2]});
    EXPECT_EQ(index->fileCount(), 4);
    EXPECT_TRUE(index->isFresh({folders[0]}, {}));
    EXPECT_FALSE(index->isFresh({folders[1]}, {}));
    EXPECT_TRUE(index->isFresh({folders[2]}, {}));

    // The folder being searched is never let go, even when it alone is too much.
    index->setKeptFiles(1);
    // f1 and f3 go, but the two files of f2 stay although the limit is 1, so the count ends at 2.
    reindexed({folders[1]});
    EXPECT_EQ(index->fileCount(), 2);
    EXPECT_TRUE(index->isFresh({folders[1]}, {}));
}

namespace {

// The index as a build from before rows carried their folder wrote it.
void writeOlderIndex(const fs::path& dbPath, const std::string& path, long long mtime, long long size) {
    fs::create_directories(dbPath.parent_path());
    sqlite3* db = nullptr;
    // A failed ASSERT returns from this helper alone, not from the test that calls it, and needs
    // the function to return void.
    ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
    // The trigger has to exist before the chunk row goes in, because it copies the body into
    // chunk_fts at that moment. The files table has five columns and none for a folder.
    const std::string sql =
        "CREATE TABLE files(path TEXT PRIMARY KEY, mtime INTEGER, size INTEGER, type TEXT, indexed_at INTEGER);"
        "CREATE TABLE chunk(id INTEGER PRIMARY KEY, path TEXT, atype TEXT, anchor TEXT, page INTEGER, body TEXT);"
        "CREATE INDEX chunk_path ON chunk(path);"
        "CREATE VIRTUAL TABLE chunk_fts USING fts5(body, content='chunk', content_rowid='id', tokenize='trigram');"
        "CREATE TRIGGER chunk_ai AFTER INSERT ON chunk BEGIN INSERT INTO chunk_fts(rowid, body) "
        "VALUES(new.id, new.body); END;"
        "INSERT INTO chunk(path,atype,anchor,page,body) VALUES('" + path + "','line','L1',0,'kept from before');"
        "INSERT INTO files VALUES('" + path + "'," + std::to_string(mtime) + "," + std::to_string(size) +
        ",'text',1);";
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

} // namespace

TEST(SearchIndexOpen, AnOlderIndexKeepsItsRowsAndGainsTheFolderColumn) {
    const fs::path dir = qmtest::makeScratchDir("older");
    const fs::path doc = dir / "docs" / "old.txt";
    fs::create_directories(doc.parent_path());
    platform::FileIO::writeAtomic(doc, "kept from before");
    struct stat st {};
    ASSERT_EQ(::stat(doc.c_str(), &st), 0);
    const fs::path dbPath = dir / "db" / "searchindex.db";
    // Time in whole seconds and size come from the file on disk, so the planted record agrees with
    // it; otherwise the index would not count as fresh below.
    writeOlderIndex(dbPath, doc.string(), st.st_mtim.tv_sec, st.st_size);

    QMSearchIndex index(dbPath.string());
    ASSERT_TRUE(index.isOpen());
    EXPECT_EQ(index.fileCount(), 1);
    EXPECT_TRUE(index.isFresh({(dir / "docs").string()}, {})) << "no rebuild for an index that is up to date";
    EXPECT_EQ(index.searchExact("from before").size(), 1u);
    // An empty string stands for a record that no search has yet claimed for a folder.
    EXPECT_EQ(index.folders().at(doc.string()), "");

    // Its rows join a folder once a search of theirs runs...
    index.reindex({(dir / "docs").string()}, {});
    EXPECT_EQ(index.folders().at(doc.string()), (dir / "docs").string());
    // ...and rows nobody searched since go before any folder searched.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
    // Naming the columns leaves the folder unset, as in a record from the older layout.
    sqlite3_exec(db, "INSERT INTO files(path,mtime,size,type,indexed_at) VALUES('/gone/older.txt',1,1,'text',1);",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    index.setKeptFiles(1);
    // Two records compete for room for one. The one without a folder goes, while old.txt belongs
    // to the folder being searched and stays.
    index.reindex({(dir / "docs").string()}, {});
    EXPECT_EQ(index.fileCount(), 1);
    EXPECT_EQ(index.folders().count("/gone/older.txt"), 0u);
}

TEST(SearchIndexOpen, AFileThatIsNoIndexIsReplacedByAnEmptyOne) {
    const fs::path dir = qmtest::makeScratchDir("notanindex");
    const fs::path dbPath = dir / "db" / "searchindex.db";
    fs::create_directories(dbPath.parent_path());
    // An SQLite database starts with a fixed header, so 4096 letters x cannot be read as one.
    platform::FileIO::writeAtomic(dbPath, std::string(4096, 'x'));
    fs::create_directories(dir / "docs");
    platform::FileIO::writeAtomic(dir / "docs" / "a.txt", "words to find");

    QMSearchIndex index(dbPath.string());
    ASSERT_TRUE(index.isOpen());
    EXPECT_EQ(index.reindex({(dir / "docs").string()}, {}), 1);
    EXPECT_EQ(index.searchExact("words to").size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(dbPath.c_str(), &st), 0);
    // The mask strips the file type bits from st_mode, leaving the permissions to compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the new index is the user's alone";
}

TEST(SearchIndexOpen, AnIndexThatCannotOpenDoesNothing) {
    auto dir = qmtest::makeScratchDir("noopen");
    platform::FileIO::writeAtomic(dir / "file", "x");
    // The path leads through a regular file, so neither the folder nor the database can be created
    // there.
    QMSearchIndex index((dir / "file" / "searchindex.db").string());
    EXPECT_FALSE(index.isOpen());
    EXPECT_EQ(index.reindex({dir.string()}, {}), 0);
    EXPECT_EQ(index.fileCount(), 0);
    EXPECT_TRUE(index.searchExact("anything").empty());
    // With no folders and no files given, nothing can be out of date, even without a database.
    EXPECT_TRUE(index.isFresh({}, {}));
}

// The windows come in lower case, in the order of the text and each once: aaaa has two equal
// windows and gives one.
TEST(SearchIndexTrigrams, WindowsOfThreeCharacters) {
    EXPECT_EQ(QMSearchIndex::trigrams("AbCd"), (std::vector<std::string>{"abc", "bcd"}));
    EXPECT_EQ(QMSearchIndex::trigrams("aaaa"), (std::vector<std::string>{"aaa"}));
    // Windows that contain a double quote are dropped: a"b and "bc go, bcd stays.
    EXPECT_EQ(QMSearchIndex::trigrams("a\"bcd"), (std::vector<std::string>{"bcd"}));
    EXPECT_TRUE(QMSearchIndex::trigrams("ab").empty());
    // The accented letter takes two bytes in UTF-8 but counts as one character; windows cut by
    // bytes would split it.
    EXPECT_EQ(QMSearchIndex::trigrams("caf\u00e9s"), (std::vector<std::string>{"caf", "af\u00e9", "f\u00e9s"}));
}
