// The parallel reindex against the one-thread reindex and the document layer.
#include "app/library/search/QMSearchIndex.h"
#include "app/library/search/QMSearchPool.h"
#include "platform/FileIO.h"
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <tuple>

namespace fs = std::filesystem;

namespace {

// Every stored row of an index, in storage order: chunks, then file records
// without their indexing time.
struct Stored {
    // The fields are path, atype, anchor, page and body, in the order of the SELECT in readBack.
    // Tuples compare field by field, so a changed or misplaced row makes two results differ.
    std::vector<std::tuple<std::string, std::string, std::string, long long, std::string>> chunks;
    std::vector<std::tuple<std::string, long long, long long, std::string>> files;
};

// Opening read-only keeps a missing database from being created empty. The check is an EXPECT
// because an ASSERT cannot be used in a function that returns a value.
Stored readBack(const fs::path &dbPath) {
    Stored out;
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // The text is copied because SQLite's pointer does not outlast the next step. A NULL column
    // becomes an empty string, and taking the length from the byte count keeps text after a zero
    // byte.
    auto text = [](sqlite3_stmt *s, int column) {
        const unsigned char *t = sqlite3_column_text(s, column);
        return t ? std::string(reinterpret_cast<const char *>(t),
                               static_cast<size_t>(sqlite3_column_bytes(s, column)))
                 : std::string();
    };
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "SELECT path, atype, anchor, page, body FROM chunk ORDER BY id;", -1, &s,
                       nullptr);
    // A failed prepare leaves s null. The loop is then skipped and finalizing does nothing, so the
    // query reads as having no rows.
    while (s && sqlite3_step(s) == SQLITE_ROW)
        out.chunks.emplace_back(text(s, 0), text(s, 1), text(s, 2), sqlite3_column_int64(s, 3),
                                text(s, 4));
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db, "SELECT path, mtime, size, type FROM files ORDER BY rowid;", -1, &s,
                       nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW)
        out.files.emplace_back(text(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2),
                               text(s, 3));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

qmtest::FixturePage wordsPage(int doc, int page) {
    qmtest::FixturePage p;
    // Document and page number both go into the text, so a page stored under the wrong file or in
    // the wrong place changes the comparison. The three lines below it do not name the page.
    p.marker = "doc" + std::to_string(doc) + " page" + std::to_string(page) + " contract terms";
    p.useDefaultMarker = false;
    for (int line = 0; line < 3; ++line)
        p.texts.push_back({72, 700.0 - 20 * line, 11,
                           "line " + std::to_string(line) + " of d" + std::to_string(doc)});
    return p;
}

// A folder of PDFs from one page to several dozen (long ones are read by many
// threads at once), a scan whose text comes from recognition, a damaged file
// the document layer repairs, a locked one and a few other types.
fs::path makeFolder(const fs::path &root) {
    const fs::path docs = root / "docs";
    fs::create_directories(docs / "sub");
    // The order mixes short and long documents, so with several threads a later file can be read
    // before an earlier one is done.
    const int pageCounts[] = {1, 3, 45, 2, 17, 9, 60, 1};
    for (int d = 0; d < 8; ++d) {
        qmtest::PdfFixture f = qmtest::PdfFixture::pages(0);
        // Page indexes 5, 12, 19 and so on stay without text. In the 60-page document these are 5,
        // 12, 19, 26, 33, 40, 47 and 54: eight pages.
        for (int p = 0; p < pageCounts[d]; ++p)
            f.add(p % 7 == 5 ? qmtest::FixturePage{.useDefaultMarker = false} : wordsPage(d, p));
        // doc2 and doc5 go into the subfolder, so the walk has PDFs on two levels.
        f.write((d % 3 == 2 ? docs / "sub" : docs) / ("doc" + std::to_string(d) + ".pdf"));
    }
    qmtest::PdfFixture scan;
    // Each page holds no more than a short mark, and the recognised text is still expected in its
    // place.
    scan.add({.marker = "p. 1", .useDefaultMarker = false})
        .add({.marker = "p. 2", .useDefaultMarker = false});
    scan.write(docs / "scan.pdf");
    qmtest::PdfFixture::pages(4)
        .damage(qmtest::FixtureDamage::BadXref)
        .write(docs / "repaired.pdf");
    qmtest::PdfFixture::pages(2).userPassword("pw").write(docs / "locked.pdf");
    platform::FileIO::writeAtomic(docs / "notes.txt", "first line\n\nthird line\n");
    platform::FileIO::writeAtomic(docs / "sub" / "readme.md", "para one\ncontinued\n\npara two\n");
    return docs;
}

QMSearchIndex::OcrLookup recognised() {
    // An empty optional means that nothing was recognised for the file. The map is keyed by page
    // number, counting from 1.
    return [](const std::string &path) -> std::optional<std::map<long long, std::string>> {
        if (fs::path(path).filename() != "scan.pdf")
            return std::nullopt;
        return std::map<long long, std::string>{{1, "recognised words"},
                                                {2, "more recognised words"}};
    };
}

class SearchPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = qmtest::makeScratchDir("pool");
        docs = makeFolder(root);
    }
    // The width is set through a free function and not on one index, so it would outlast the test.
    // TearDown also runs after a failed assertion.
    void TearDown() override { qmsearch::setExtractionWidth(0); }

    // Indexes the folder with `width` reading threads into a database of its own.
    fs::path indexWith(size_t width, const std::string &name) {
        // The width has to be set before the run that uses it. The index object is gone when the
        // function returns, so readBack opens a database that it no longer holds.
        qmsearch::setExtractionWidth(width);
        const fs::path db = root / name / "searchindex.db";
        QMSearchIndex index(db.string());
        index.setOcrLookup(recognised());
        index.reindex({docs.string()}, {});
        return db;
    }

    fs::path root, docs;
};

} // namespace

TEST_F(SearchPoolTest, ParallelReindexStoresWhatOneThreadStores) {
    const Stored serial = readBack(indexWith(1, "serial"));
    for (size_t width : {2u, 8u}) {
        const Stored parallel = readBack(indexWith(width, "parallel" + std::to_string(width)));
        EXPECT_EQ(parallel.chunks, serial.chunks)
            << width << " threads: same chunks in the same order";
        EXPECT_EQ(parallel.files, serial.files)
            << width << " threads: same file records in the same order";
    }
    // Eight numbered PDFs, the scan, the repaired and the locked one, notes.txt and readme.md make
    // 13.
    ASSERT_EQ(serial.files.size(), 13u) << "every file recorded, the locked one with no chunks";

    // The stored pages of each PDF are what the document layer reads, page by
    // page: reading through poppler alone changed no text.
    for (const auto &entry : fs::recursive_directory_iterator(docs)) {
        const std::string path = entry.path().string();
        if (entry.path().extension() != ".pdf" || entry.path().filename() == "scan.pdf")
            continue;
        // Built in the same field order as the stored chunks: page index 0 becomes anchor "1" and
        // page 1, and a page without text gives no row.
        std::vector<std::tuple<std::string, std::string, std::string, long long, std::string>>
            expected;
        // A document that does not open leaves the expected list empty, so the comparison below
        // also requires that no chunks were stored for it.
        auto opened = platform::pdf::PdfDocument::open(path);
        if (opened.document)
            for (int i = 0; i < opened.document->pageCount(); ++i)
                if (auto text = opened.document->text(i); !text.empty())
                    expected.emplace_back(path, "page", std::to_string(i + 1), i + 1, text);
        std::vector<std::tuple<std::string, std::string, std::string, long long, std::string>>
            stored;
        for (const auto &row : serial.chunks)
            if (std::get<0>(row) == path)
                stored.push_back(row);
        EXPECT_EQ(stored, expected) << path;
        if (entry.path().filename() == "doc6.pdf") {
            EXPECT_EQ(stored.size(), 52u) << "60 pages, 8 without text";
        }
        if (entry.path().filename() == "repaired.pdf") {
            EXPECT_EQ(stored.size(), 4u) << "read despite its damage";
        }
    }
    const auto scanRows =
        std::count_if(serial.chunks.begin(), serial.chunks.end(), [](const auto &row) {
            return fs::path(std::get<0>(row)).filename() == "scan.pdf" &&
                   std::get<4>(row).find("recognised") != std::string::npos;
        });
    EXPECT_EQ(scanRows, 2) << "a PDF without a text layer takes its recognised text";
}

TEST_F(SearchPoolTest, AStopKeepsEveryFileStoredSoFarWhileOthersWereReadAhead) {
    // The full run serves as the reference: its file order tells which five files come first in
    // the walk.
    const Stored all = readBack(indexWith(1, "reference"));
    qmsearch::setExtractionWidth(8);
    const fs::path db = root / "stopped" / "searchindex.db";
    {
        QMSearchIndex index(db.string());
        index.setOcrLookup(recognised());
        // The stop function answers false five times and true on the sixth call, so five files are
        // stored while eight threads may already have read further.
        int asked = 0;
        std::vector<std::string> names;
        index.reindex(
            {docs.string()}, {}, 8000,
            [&](long long, long long, const std::string &name) { names.push_back(name); },
            [&] { return ++asked > 5; });
        EXPECT_EQ(names.size(), 5u);
        EXPECT_EQ(index.fileCount(), 5);
    }
    Stored stopped = readBack(db);
    ASSERT_EQ(stopped.files.size(), 5u);
    EXPECT_EQ(stopped.files, decltype(all.files)(all.files.begin(), all.files.begin() + 5))
        << "the first five files of the walk, recorded";
    // Keeps the chunks of the first five files of the reference run in their stored order. It is
    // applied to the reference and not to the stopped index, so a stray chunk from a file read
    // ahead makes the comparison fail.
    auto firstFive = [&](const Stored &s) {
        decltype(s.chunks) rows;
        for (const auto &row : s.chunks)
            for (size_t f = 0; f < 5; ++f)
                if (std::get<0>(row) == std::get<0>(all.files[f]))
                    rows.push_back(row);
        return rows;
    };
    EXPECT_EQ(stopped.chunks, firstFive(all))
        << "their chunks complete, and nothing of the files read ahead";

    // The next run stores the rest, and the index holds what one run would.
    {
        QMSearchIndex index(db.string());
        // A new index object needs the lookup again. The scan is not among the first five files,
        // so it is this run that stores its recognised text.
        index.setOcrLookup(recognised());
        // 13 files minus the 5 already stored leaves 8 for this run.
        EXPECT_EQ(index.reindex({docs.string()}, {}), static_cast<long long>(all.files.size()) - 5);
        EXPECT_TRUE(index.isFresh({docs.string()}, {}));
    }
    Stored resumed = readBack(db);
    // Takes the rows by value, so sorting leaves the originals as they were. The comparison covers
    // which rows the index holds after two runs, not the order in which they were stored.
    auto sorted = [](auto rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    EXPECT_EQ(sorted(resumed.chunks), sorted(all.chunks));
    EXPECT_EQ(sorted(resumed.files), sorted(all.files));
}
