/*
 * Checks the stored recognised text of a document: the key an entry is filed under, when an entry
 * stops being found, and which contents count as text. The key is a hash of path, modification
 * second, size and languages, so a test changes one of these and reads again. Entries lie in one
 * folder under the support directory, the documents in a scratch folder. The documents are mere
 * runs of one letter, since the key needs only a file's stamp.
 */
#include "app/review/core/ReviewWC.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/crypto/Digest.h"
#include "platform/ocr/OcrLanguages.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Writes `size` bytes to the file and sets its modification time.
void makeFile(const fs::path& path, size_t size, time_t seconds, long nanos) {
    // The unnamed stream closes at the end of this statement, so the bytes are on file before the
    // time is set. A later flush would move the modification time again.
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The key is used without a check, so the document must exist when this is called.
fs::path entryOf(const std::string& path) { return ReviewWC::ocrCacheDir() / (*ReviewWC::ocrCacheKey(path) + ".json"); }

class OcrCacheTest : public ::testing::Test {
protected:
    fs::path dir = qmtest::makeScratchDir("ocrcache");
};

TEST_F(OcrCacheTest, KeyHashesPathWholeSecondsAndSize) {
    const std::string doc = (dir / "b.pdf").string();
    // The time is 900.7 seconds, and the stamp must cut it to 900 and not round it to 901.
    makeFile(doc, 10, 900, 700'000'000);
    EXPECT_EQ(ReviewWC::fileStampText(doc), doc + "|900|10");
    std::string languages;
    for (const auto& language : platform::ocr::processLanguages())
        languages += (languages.empty() ? "" : "+") + language;
    // With no languages the expected key would merely end in a bar, and the next check would prove
    // nothing about them.
    ASSERT_FALSE(languages.empty());
    EXPECT_EQ(ReviewWC::ocrCacheKey(doc), platform::crypto::sha256Hex(doc + "|900|10|" + languages));
    EXPECT_EQ(ReviewWC::ocrCacheKey(doc)->size(), 64u);
    EXPECT_EQ(ReviewWC::ocrCacheDir(), platform::Paths::supportDir() / "ocr");
    EXPECT_TRUE(fs::is_directory(ReviewWC::ocrCacheDir()));

    // A key needs the file's time and size, so a path without a file has none.
    EXPECT_FALSE(ReviewWC::ocrCacheKey((dir / "missing.pdf").string()));
    EXPECT_FALSE(ReviewWC::ocrCacheKey(""));

    // A link is another path, so another key, though it reaches the same file.
    fs::create_symlink(doc, dir / "link.pdf");
    EXPECT_NE(ReviewWC::ocrCacheKey((dir / "link.pdf").string()), ReviewWC::ocrCacheKey(doc));
}

// Text recognised with some languages is not the text of others: a change of
// languages reads the document again, and going back finds the first entry.
TEST_F(OcrCacheTest, OtherLanguagesDoNotReadTheEntryOfEarlierOnes) {
    const auto installed = platform::ocr::installedLanguages();
    ASSERT_TRUE(installed.count("fra")) << "the French pack (scripts/packages/ocr.txt) is not installed";
    const std::string doc = (dir / "lettre.pdf").string();
    makeFile(doc, 10, 900, 0);
    // The extra languages are shared by the whole process. They are put back below, both for later
    // tests and to find the first entry again.
    const auto before = platform::ocr::extraLanguages();
    ReviewWC::ocrCacheWrite(doc, {{1, "read without French"}});
    platform::ocr::setExtraLanguages({"fra"});
    // Path, time and size are unchanged, so only the languages can have hidden the entry.
    EXPECT_FALSE(ReviewWC::ocrCacheRead(doc));
    ReviewWC::ocrCacheWrite(doc, {{1, "lu en français"}});
    EXPECT_EQ(ReviewWC::ocrCacheRead(doc), (std::map<long long, std::string>{{1, "lu en français"}}));
    platform::ocr::setExtraLanguages(before);
    EXPECT_EQ(ReviewWC::ocrCacheRead(doc), (std::map<long long, std::string>{{1, "read without French"}}));
}

TEST_F(OcrCacheTest, WrittenEntryIsReadUntilTheFileChanges) {
    const std::string doc = (dir / "scan.pdf").string();
    makeFile(doc, 10, 900, 0);
    // The empty second page is written to the entry, which has 3 pages, but left out when it is
    // read.
    ReviewWC::ocrCacheWrite(doc, {{1, "first page"}, {2, ""}, {3, "third\npage"}});
    auto entry = nlohmann::json::parse(*platform::FileIO::read(entryOf(doc)));
    // The entry and its folder are open to their owner alone, since they hold the text of
    // documents.
    EXPECT_EQ(fs::status(entryOf(doc)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(ReviewWC::ocrCacheDir()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(entry["path"], doc);
    EXPECT_EQ(entry["pages"].size(), 3u);
    EXPECT_EQ(ReviewWC::ocrCacheRead(doc),
              (std::map<long long, std::string>{{1, "first page"}, {3, "third\npage"}}));

    makeFile(doc, 10, 901, 0); // touched
    EXPECT_FALSE(ReviewWC::ocrCacheRead(doc));
    // Going back to the old time and size finds the entry again: a changed file gets another key,
    // and the old entry is not deleted.
    makeFile(doc, 10, 900, 0);
    EXPECT_TRUE(ReviewWC::ocrCacheRead(doc));
    makeFile(doc, 11, 900, 0); // grown
    EXPECT_FALSE(ReviewWC::ocrCacheRead(doc));

    // No file, no key: writing does nothing.
    const auto before = std::distance(fs::directory_iterator(ReviewWC::ocrCacheDir()), {});
    ReviewWC::ocrCacheWrite((dir / "gone.pdf").string(), {{1, "text"}});
    EXPECT_EQ(std::distance(fs::directory_iterator(ReviewWC::ocrCacheDir()), {}), before);
}

TEST_F(OcrCacheTest, ReadRules) {
    const std::string doc = (dir / "rules.pdf").string();
    makeFile(doc, 4, 100, 0);
    using Map = std::map<long long, std::string>;
    struct Case {
        const char* entry;
        std::optional<Map> expected;
    };
    // An element whose page or text has the wrong type is skipped, but one that is no object
    // discards the whole entry. Of two texts for one page the later wins. Where no text is left
    // the entry reads as absent, not as an empty map.
    const Case cases[] = {
        // Blank text is text here; only empty text is left out.
        {R"({"pages":[{"page":2,"text":""},{"page":3,"text":"  "}]})", Map{{3, "  "}}},
        {R"({"pages":[{"page":1,"text":""},{"page":2,"text":""}]})", std::nullopt},
        {R"({"pages":[]})", std::nullopt},
        {R"({"pages":[{"page":1,"text":"a"},{"page":1,"text":"b"}]})", Map{{1, "b"}}},
        {R"({"pages":[{"page":"1","text":"a"},{"page":2.5,"text":"b"},{"page":3,"text":7},{"page":4,"text":"d"}]})",
         Map{{4, "d"}}},
        {R"({"pages":[{"page":1,"text":"a"},"stray"]})", std::nullopt},
        {R"({"pages":{"page":1,"text":"a"}})", std::nullopt},
        {R"([{"page":1,"text":"a"}])", std::nullopt},
        {R"({"pages":[{"page":1,"text":"a"})", std::nullopt}, // cut off
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // The entry is put in place by hand to reach contents a normal write would not give. The
        // document stays the same, so each case replaces the file of the one before.
        ASSERT_TRUE(platform::FileIO::writeAtomic(entryOf(doc), c.entry).ok);
        EXPECT_EQ(ReviewWC::ocrCacheRead(doc), c.expected) << c.entry;
    }
    fs::remove(entryOf(doc));
    EXPECT_FALSE(ReviewWC::ocrCacheRead(doc));
}

} // namespace
