/*
 * Tests the watch list through its calls for adding, dropping, stamping and counting, together
 * with the file it is saved in and the notices shown by say(). The list lives both in memory and
 * on disk, so a test that means to check the file calls forgetMemory first and makes the next call
 * read it again. Several tests watch paths where no file exists, which gives entries without a
 * stamp. The last one arranges windows to see which page gets a notice.
 */
#include "ShareWatchTestKit.h"

#include <sys/stat.h>

namespace fs = std::filesystem;
using nlohmann::json;
namespace SW = QmrShareWatch;

namespace {

using ShareWatchListTest = ShareWatchTest;

TEST_F(ShareWatchListTest, IdsUpTo64CharactersAndSeveralIdsOnOneEntry) {
    const std::string pdf = writeFile("a.pdf", "%PDF-1.7 a");
    // The length limit is tried from both sides: 65 characters and an empty id are refused here,
    // and 64 are accepted below. An empty path is refused as well.
    SW::watch(pdf, std::string(65, 'x'));
    SW::watch(pdf, "");
    SW::watch("", "abcde");
    EXPECT_EQ(SW::count(), 0);

    const std::string longId(64, 'y');
    SW::watch(pdf, longId);
    SW::watch(pdf, "second");
    // Watching the same id twice adds nothing, and ids stay in the order they were added.
    SW::watch(pdf, "second");
    ASSERT_EQ(SW::count(), 1);
    auto e = SW::entry(pdf);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ids, (std::vector<std::string>{longId, "second"}));
    // Stamped as it is: a tick right after finds nothing to do.
    EXPECT_EQ(e->stamp, SW::stampOf(pdf));
    tickAndSettle();
    EXPECT_TRUE(hidden->made.empty());
    EXPECT_TRUE(SW::queued().empty());

    SW::unwatch(longId);
    ASSERT_TRUE(SW::entry(pdf));
    EXPECT_EQ(SW::entry(pdf)->ids, std::vector<std::string>{"second"});
    // Dropping one id must not stamp the entry afresh, as that would hide a change made to the
    // file since the last stamp.
    EXPECT_EQ(SW::entry(pdf)->stamp, e->stamp);
    SW::unwatch("second");
    EXPECT_FALSE(SW::entry(pdf));
    EXPECT_EQ(SW::count(), 0);
}

TEST_F(ShareWatchListTest, TheListFileIsCompactPrivateAndReadBack) {
    const std::string pdf = writeFile("b.pdf", "%PDF-1.7 b");
    SW::watch(pdf, "abcde");
    // Made-up numbers that cannot be mistaken for the file's real stamp, so finding them again
    // later proves they came through the file.
    SW::setStamp(pdf, SW::Stamp{12.5, 7, 99}, 1234.5);
    SW::watch("/no/such/folder/c.pdf", "fghij"); // no file: no stamp
    // Stamping a path that is not on the list must not create an entry; the last check of this
    // test looks for it.
    SW::setStamp("/not/watched.pdf", SW::Stamp{1, 1, 1}, std::nullopt);

    EXPECT_EQ(SW::storePath(), (platform::Paths::supportDir() / "share-watch.json").string());
    auto text = platform::FileIO::read(SW::storePath());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find('\n'), std::string::npos);
    EXPECT_EQ(text->find(": "), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(SW::storePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto doc = json::parse(*text);
    // Values that are not set are left out of the file, not written as null.
    EXPECT_FALSE(doc["/no/such/folder/c.pdf"].contains("stamp"));
    EXPECT_FALSE(doc["/no/such/folder/c.pdf"].contains("retryAfter"));

    // Copies taken while the list is still in memory, to compare with what is read back from disk.
    auto b = SW::entry(pdf), c = SW::entry("/no/such/folder/c.pdf");
    SW::forgetMemory();
    EXPECT_EQ(SW::entry(pdf), b);
    EXPECT_EQ(SW::entry("/no/such/folder/c.pdf"), c);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->stamp, (SW::Stamp{12.5, 7, 99}));
    EXPECT_EQ(b->retryAfter, 1234.5);
    EXPECT_FALSE(SW::entry("/not/watched.pdf"));
}

TEST_F(ShareWatchListTest, ADamagedListReadsEmptyAndIsReplacedByTheNextSave) {
    const json good = {{"path", "/x.pdf"}, {"ids", {"abcde"}}, {"at", 5}};
    // Builds a one-entry list with a single field changed. A discarded value stands for "remove
    // the field", since null is itself a value that the list may contain, as the later part of
    // this test shows.
    auto with = [&](const char *key, json value) {
        json e = good;
        if (value.is_discarded())
            e.erase(key);
        else
            e[key] = value;
        return json{{"/x.pdf", e}}.dump();
    };
    const json drop = json(json::value_t::discarded);
    // One bad part empties the whole list: in the last row the good entry for /x.pdf is lost along
    // with the bad one for /y.pdf.
    const std::vector<std::string> damaged = {
        "not json",
        "[]",
        with("path", drop),
        with("ids", drop),
        with("at", drop),
        with("ids", "abcde"),
        with("ids", {1}),
        with("at", "5"),
        with("stamp", {{"mtime", 1}, {"size", 2}}),
        with("stamp", {{"mtime", 1}, {"size", 2.5}, {"inode", 3}}),
        with("retryAfter", "soon"),
        json{{"/x.pdf", good}, {"/y.pdf", 3}}.dump(),
    };
    // The texts below are written directly and not through a save, so the folder has to be made
    // first.
    platform::Paths::makePrivateFolder(platform::Paths::supportDir());
    for (const auto &text : damaged) {
        ASSERT_TRUE(platform::FileIO::writeAtomic(SW::storePath(), text).ok);
        SW::forgetMemory();
        EXPECT_EQ(SW::count(), 0) << text;
    }
    // Null stamp and retry time read as absent.
    ASSERT_TRUE(platform::FileIO::writeAtomic(SW::storePath(), json{{"/x.pdf",
                                                                     {{"path", "/x.pdf"},
                                                                      {"ids", {"abcde"}},
                                                                      {"at", 5},
                                                                      {"stamp", nullptr},
                                                                      {"retryAfter", nullptr}}}}
                                                                   .dump())
                    .ok);
    SW::forgetMemory();
    ASSERT_EQ(SW::count(), 1);
    EXPECT_FALSE(SW::entry("/x.pdf")->stamp);
    EXPECT_FALSE(SW::entry("/x.pdf")->retryAfter);

    ASSERT_TRUE(platform::FileIO::writeAtomic(SW::storePath(), "{broken").ok);
    SW::forgetMemory();
    SW::watch("/z.pdf", "abcde");
    // Dropped once more so that the count comes from the file, showing that the save replaced the
    // damaged text.
    SW::forgetMemory();
    EXPECT_EQ(SW::count(), 1);
}

TEST_F(ShareWatchListTest, The501stFileEvictsTheOneWatchedLongestAgo) {
    // The clock moves one second per entry, which gives each its own time and leaves no tie over
    // which is oldest.
    for (int i = 0; i < 500; ++i) {
        SW::watch("/gone/f" + std::to_string(i) + ".pdf", "abcde");
        moveWall(1);
    }
    // f0 is watched again: f1 now has the smallest `at`.
    SW::watch("/gone/f0.pdf", "second");
    moveWall(1);
    ASSERT_EQ(SW::count(), 500);
    SW::watch("/gone/new.pdf", "abcde");
    EXPECT_EQ(SW::count(), 500);
    EXPECT_FALSE(SW::entry("/gone/f1.pdf"));
    EXPECT_TRUE(SW::entry("/gone/f0.pdf"));
    EXPECT_TRUE(SW::entry("/gone/f2.pdf"));
    EXPECT_TRUE(SW::entry("/gone/new.pdf"));
    // Read again from disk, so the eviction is shown to have been saved too.
    SW::forgetMemory();
    EXPECT_EQ(SW::count(), 500);
}

TEST_F(ShareWatchListTest, SayWordingAndWhereItShows) {
    struct Case {
        std::string message, text;
    };
    // The phrase is found anywhere in the message and in any letter case, and then the whole text
    // is replaced. The last row, which lacks the word "version", shows that part of the phrase is
    // not enough.
    const std::vector<Case> cases = {
        {"Link UPDATED TO THIS VERSION.",
         "Your shared link for \u201cr.pdf\u201d now shows the latest version."},
        {"updated to this version",
         "Your shared link for \u201cr.pdf\u201d now shows the latest version."},
        {"Could not reach the service.", "\u201cr.pdf\u201d: Could not reach the service."},
        {"updated to this", "\u201cr.pdf\u201d: updated to this"},
    };
    for (const auto &c : cases) {
        SW::say(c.message, "/docs/r.pdf");
        EXPECT_TRUE(logHas("share-watch: told: " + c.text)) << c.message;
    }

    // The front-most visible reader shows it; a hidden one and a tool page do not.
    auto hiddenReader = readerTab("/docs/r.pdf");
    auto tool = readerTab("/docs/t.pdf");
    tool->isReader = false;
    auto visibleReader = readerTab("/docs/other.pdf");
    auto backReader = readerTab("/docs/back.pdf");
    // Front to back. The first window is passed over because it is not shown, even though it holds
    // the very document, and the second because it is no reader. The third takes the notice, so
    // the fourth gets none.
    windows = {hiddenReader, tool, visibleReader, backReader};
    shown = {tool.get(), visibleReader.get(), backReader.get()};
    SW::say("Could not reach the service.", "/docs/r.pdf");
    const std::string shownText = "\u201cr.pdf\u201d: Could not reach the service.";
    EXPECT_TRUE(page(*visibleReader).evaluatedContaining("__qmrToast"));
    EXPECT_TRUE(page(*visibleReader).evaluatedContaining("Could not reach the service."));
    EXPECT_FALSE(page(*hiddenReader).evaluatedContaining("__qmrToast"));
    EXPECT_FALSE(page(*tool).evaluatedContaining("__qmrToast"));
    EXPECT_FALSE(page(*backReader).evaluatedContaining("__qmrToast"));

    // No visible reader: only the log.
    shown = {tool.get()};
    // Counted, because this page already holds the earlier toast and a search for its text would
    // still succeed.
    size_t before = page(*visibleReader).evaluations.size();
    SW::say("Second note.", "/docs/r.pdf");
    EXPECT_EQ(page(*visibleReader).evaluations.size(), before);
    EXPECT_TRUE(logHas("share-watch: told: \u201cr.pdf\u201d: Second note."));
}

} // namespace
