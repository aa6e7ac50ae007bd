// The file work of the folder pages and the reader's document actions: free
// names, move, new folder, trash, rename, the reader's rename rule, duplicate
// and zip, on real files in a scratch folder.
#include "app/review/tools/FileActions.h"
#include "app/review/tools/FreeNames.h"
#include "app/review/tools/tests/PageOpsTestUtil.h"
#include "app/support/AnnotSidecars.h"
#include "app/support/VersionStore.h"
#include "platform/FileIO.h"
#include "platform/archive/ZipReader.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;
using Strings = std::vector<std::string>;

namespace {

// Makes missing parent folders, and writes in binary mode so that the bytes on disk are exactly
// the text given.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that is not there reads as "<missing>", so a comparison fails with a readable message and
// the test goes on.
std::string read(const fs::path& path) { return platform::FileIO::read(path).value_or("<missing>"); }

// The names in a folder, sorted, hidden ones included.
Strings names(const fs::path& folder) {
    Strings out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted to compare them with a
    // written list.
    std::sort(out.begin(), out.end());
    return out;
}

// These tests call the file work directly, without a window or router. Results are compared as
// whole JSON values, so an extra or missing key fails a test too.
class FileActionsTest : public ::testing::Test {
protected:
    // The test framework builds a new object for each test, so this initialiser runs again for
    // each one.
    fs::path dir = qmtest::makeScratchDir("fileactions");
};

TEST_F(FileActionsTest, FreeNamesNumberTheStemAndNeverReuseATakenName) {
    struct Case {
        // A name that ends in "/" stands for a folder, any other for a file.
        Strings existing;
        std::string asked;
        std::string expected;
    };
    // The number goes before the last ending only, so "archive.tar.gz" becomes "archive.tar 2.gz".
    // The dot that starts ".notes" begins no ending, so the number goes after the whole name.
    // Counting starts at 2 and goes on past names that are taken.
    const std::vector<Case> cases = {
        {{}, "report.pdf", "report.pdf"},
        {{"report.pdf"}, "report.pdf", "report 2.pdf"},
        {{"report.pdf", "report 2.pdf"}, "report.pdf", "report 3.pdf"},
        {{"untitled folder/"}, "untitled folder", "untitled folder 2"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar 2.gz"},
        {{".notes"}, ".notes", ".notes 2"},
        {{"report copy.pdf"}, "report copy.pdf", "report copy 2.pdf"},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder, since names left from one case would count as taken in
        // the next.
        fs::path folder = qmtest::makeScratchDir("names");
        for (const std::string& name : c.existing) {
            if (name.back() == '/')
                fs::create_directory(folder / name.substr(0, name.size() - 1));
            else
                write(folder / name, "x");
        }
        EXPECT_EQ(FreeNames::fmUniqueDest(folder, c.asked), folder / c.expected) << c.asked;
    }
    // A link that leads nowhere still holds its name.
    fs::create_symlink(dir / "gone.pdf", dir / "a.pdf");
    // Asking whether a.pdf exists follows the link and finds nothing, but the name is still in
    // use. The search has to look at the link itself.
    EXPECT_EQ(FreeNames::fmUniqueDest(dir, "a.pdf"), dir / "a 2.pdf");
}

TEST_F(FileActionsTest, APlacementThatFindsItsNameTakenMovesOnAndOtherErrorsStop) {
    write(dir / "src.pdf", "mine");
    int attempts = 0;
    // The function hands a free name to the callback and reads the error number it returns. On the
    // first call report.pdf is filled just before the rename, which then refuses to replace it.
    // The second call gets "report 2.pdf" and succeeds.
    auto placed = FreeNames::placeAtFreeName(dir, "report.pdf", [&](const fs::path& target) {
        if (++attempts == 1)
            write(target, "someone else's"); // taken between the look and the move
        return platform::FileIO::renameNoReplace(dir / "src.pdf", target);
    });
    EXPECT_EQ(placed.error, 0);
    EXPECT_EQ(placed.path, dir / "report 2.pdf");
    EXPECT_EQ(read(dir / "report.pdf"), "someone else's");
    EXPECT_EQ(read(dir / "report 2.pdf"), "mine");

    // Only a taken name leads to another try. This error has nothing to do with the name, so it is
    // passed back with an empty path.
    auto refused = FreeNames::placeAtFreeName(dir, "x.pdf", [](const fs::path&) { return EACCES; });
    EXPECT_EQ(refused.error, EACCES);
    EXPECT_TRUE(refused.path.empty());
}

TEST_F(FileActionsTest, NamesAPersonMayGive) {
    // The length is given for the last one because a plain literal would end at the zero byte and
    // leave "a", which is a good name.
    for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                            std::string("/"), std::string("a\0b", 3)})
        EXPECT_FALSE(FreeNames::isAcceptableName(bad)) << bad;
    // Only "." and ".." are special to the file system. Three dots, a leading dot and spaces at
    // the ends make ordinary names.
    for (std::string good : {"a", "...", ".hidden", "report 2.pdf", " spaced "})
        EXPECT_TRUE(FreeNames::isAcceptableName(good)) << good;
}

TEST_F(FileActionsTest, MovePlacesUnderFreeNamesSkipsItemsAlreadyThereAndListsFailures) {
    write(dir / "one/a.pdf", "one");
    write(dir / "two/a.pdf", "two");
    write(dir / "dest/a.pdf", "kept");
    write(dir / "dest/here.pdf", "here");
    fs::create_directory(dir / "dest/sub");
    // Through this link here.pdf gets a path outside dest by its text, although it already lies in
    // dest.
    fs::create_symlink(dir / "dest", dir / "alias");
    const std::string dest = (dir / "dest").string();
    // Two of the five items move and one, missing.pdf, fails. The two that already lie in dest,
    // here.pdf through the link and sub, appear in neither list.
    const Strings paths = {(dir / "one/a.pdf").string(), (dir / "two/a.pdf").string(),
                           (dir / "alias/here.pdf").string(), (dir / "missing.pdf").string(),
                           (dir / "dest/sub").string()};
    json result = FileActions::move(paths, dest, false);
    // dest already holds an a.pdf, so the first item becomes "a 2.pdf" and the second "a 3.pdf".
    // The lists keep the order of the items sent.
    EXPECT_EQ(result, (json{{"op", "move"},
                            {"moved",
                             {{{"from", paths[0]}, {"to", dest + "/a 2.pdf"}},
                              {{"from", paths[1]}, {"to", dest + "/a 3.pdf"}}}},
                            {"failed", {paths[3]}},
                            {"dest", dest},
                            {"folder", ""}}));
    EXPECT_EQ(read(dir / "dest/a.pdf"), "kept");
    EXPECT_EQ(read(dir / "dest/a 2.pdf"), "one");
    EXPECT_EQ(read(dir / "dest/a 3.pdf"), "two");
    EXPECT_EQ(read(dir / "dest/here.pdf"), "here") << "already in the destination (through a link): untouched";
    EXPECT_TRUE(fs::is_directory(dir / "dest/sub"));

    write(dir / "b.pdf", "b");
    // The last argument decides whether "folder" carries the destination's name. With false, as
    // above, it stays empty.
    EXPECT_EQ(FileActions::move({(dir / "b.pdf").string()}, dest, true)["folder"], "dest");
}

TEST_F(FileActionsTest, AMoveToSomethingThatIsNotAFolderMovesNothing) {
    write(dir / "a.pdf", "a");
    write(dir / "file.pdf", "f");
    const Strings paths = {(dir / "a.pdf").string()};
    // One destination is a file and the other does not exist. The missing one is not created, and
    // the items come back as failed.
    for (const fs::path& dest : {dir / "file.pdf", dir / "nowhere"}) {
        // The name of the destination is asked for here, yet "folder" stays empty because nothing
        // moved.
        json result = FileActions::move(paths, dest.string(), true);
        EXPECT_EQ(result, (json{{"op", "move"}, {"moved", json::array()}, {"failed", paths}, {"dest", dest.string()}, {"folder", ""}}));
    }
    EXPECT_EQ(read(dir / "a.pdf"), "a");
}

TEST_F(FileActionsTest, AMoveToAnotherFileSystemRemovesTheSourceOnlyAfterAWholeCopy) {
    // /dev/shm is a file system of its own on most machines.
    std::string shm = "/dev/shm/qm-crossfs-XXXXXX";
    // mkdtemp writes the chosen name over the X characters in place, so it needs the string's own
    // buffer.
    if (!fs::is_directory("/dev/shm") || !::mkdtemp(shm.data()))
        GTEST_SKIP() << "no /dev/shm";
    const fs::path other = shm;
    // Removes the second folder however the test ends, also when a skip or a failed assertion
    // returns early. The error code form keeps the destructor from throwing.
    struct RemoveAfter {
        fs::path p;
        ~RemoveAfter() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{other};
    struct stat a {}, b {};
    // With equal device numbers a plain rename would do the whole job and the copy would never be
    // tried, so the test is skipped.
    if (::stat(dir.c_str(), &a) != 0 || ::stat(other.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system for the scratch folders";
    // A folder with something in it, so that the copy has to reach into folders as well as single
    // files.
    write(other / "folder/inner.txt", "inner");
    write(other / "doc.pdf", "doc");
    // The free-name rule has to hold for a copy too: this file stays and the arriving doc.pdf
    // becomes "doc 2.pdf".
    write(dir / "doc.pdf", "taken");
    json result = FileActions::move({(other / "folder").string(), (other / "doc.pdf").string()}, dir.string(), false);
    EXPECT_EQ(result["failed"], json::array());
    EXPECT_EQ(read(dir / "folder/inner.txt"), "inner");
    EXPECT_EQ(read(dir / "doc 2.pdf"), "doc");
    EXPECT_EQ(read(dir / "doc.pdf"), "taken");
    EXPECT_FALSE(fs::exists(other / "folder"));
    EXPECT_FALSE(fs::exists(other / "doc.pdf"));

    // A copy that cannot be made leaves the source and no partial copy.
    write(other / "late.pdf", "late");
    ASSERT_TRUE(lockFolder(dir, true));
    // moveItem returns an error number, with 0 for success. It is given the exact target and not a
    // folder.
    EXPECT_NE(FileActions::moveItem(other / "late.pdf", dir / "late.pdf"), 0);
    lockFolder(dir, false);
    EXPECT_EQ(read(other / "late.pdf"), "late");
    // The listing includes hidden names, so a half-made copy under a temporary name would show up
    // here.
    EXPECT_EQ(names(dir), (Strings{"doc 2.pdf", "doc.pdf", "folder"}));
}

TEST_F(FileActionsTest, NewFolderTakesAFreeNameRefusesBadNamesAndMovesItsItems) {
    EXPECT_EQ(FileActions::newFolder(dir.string(), "", {}),
              (json{{"op", "newfolder"}, {"dest", (dir / "untitled folder").string()}, {"folder", "untitled folder"}}));
    // A name that was asked for is numbered like the default one when it is taken, here by the
    // folder made just above.
    EXPECT_EQ(FileActions::newFolder(dir.string(), "untitled folder", {})["folder"], "untitled folder 2");
    // Missing parents are made.
    EXPECT_EQ(FileActions::newFolder((dir / "deep/er").string(), "x", {})["dest"], (dir / "deep/er/x").string());

    write(dir / "a.pdf", "a");
    const Strings items = {(dir / "a.pdf").string()};
    // When the name is refused, "failed" lists the items that were to go in, or the parent folder
    // if there were none.
    for (const char* bad : {".", "..", "a/b"}) {
        EXPECT_EQ(FileActions::newFolder(dir.string(), bad, items), (json{{"op", "newfolder"}, {"failed", items}})) << bad;
        EXPECT_EQ(FileActions::newFolder(dir.string(), bad, {}),
                  (json{{"op", "newfolder"}, {"failed", {dir.string()}}}))
            << bad;
    }
    // "a/b" must be refused as a name, not followed as a path that would make "a" on the way.
    EXPECT_FALSE(fs::exists(dir / "a"));

    // With items to take along, the answer is that of a move into the new folder: its op is
    // "move", and "folder" holds the new name.
    json moved = FileActions::newFolder(dir.string(), "Box", items);
    EXPECT_EQ(moved, (json{{"op", "move"},
                           {"moved", {{{"from", items[0]}, {"to", (dir / "Box/a.pdf").string()}}}},
                           {"failed", json::array()},
                           {"dest", (dir / "Box").string()},
                           {"folder", "Box"}}));

    ASSERT_TRUE(lockFolder(dir, true));
    // A parent that cannot be written to gives the same answer as a refused name.
    EXPECT_EQ(FileActions::newFolder(dir.string(), "Locked", {}), (json{{"op", "newfolder"}, {"failed", {dir.string()}}}));
    lockFolder(dir, false);
}

TEST_F(FileActionsTest, TrashListsEachItemWhereItWent) {
    // An empty list never calls the function, so none has to be given.
    EXPECT_EQ(FileActions::trash({}, nullptr), (json{{"op", "trash"}, {"trashed", json::array()}, {"failed", json::array()}}));
    Strings asked;
    // The refusal of /x/b must not end the loop: /x/c is still asked for, and each path lands in
    // one of the two lists.
    json result = FileActions::trash({"/x/a", "/x/b", "/x/c"}, [&](const std::string& path) {
        asked.push_back(path);
        return path != "/x/b";
    });
    EXPECT_EQ(asked, (Strings{"/x/a", "/x/b", "/x/c"}));
    EXPECT_EQ(result, (json{{"op", "trash"}, {"trashed", {"/x/a", "/x/c"}}, {"failed", {"/x/b"}}}));
}

TEST_F(FileActionsTest, RenameResults) {
    write(dir / "report.pdf", "r");
    write(dir / "taken.pdf", "t");
    const std::string report = (dir / "report.pdf").string();
    // The old path is the key of the "renamed" object, so it is set by assignment on an empty
    // object.
    auto renamed = [](const std::string& from, const std::string& to) {
        json map = json::object();
        map[from] = to;
        return json{{"op", "rename"}, {"renamed", map}};
    };
    auto failed = [](const std::string& from) { return json{{"op", "rename"}, {"failed", {from}}}; };

    // The file's own name must not count as taken, or this rename would end in "report 2.pdf".
    EXPECT_EQ(FileActions::rename(report, "report.pdf"), renamed(report, report)) << "its own name moves nothing";
    EXPECT_EQ(read(report), "r");
    for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string("x/y.pdf"),
                            std::string("n\0ul", 4)})
        EXPECT_EQ(FileActions::rename(report, bad), failed(report)) << bad;
    EXPECT_EQ(FileActions::rename((dir / "missing.pdf").string(), "m.pdf"), failed((dir / "missing.pdf").string()));

    // taken.pdf is not replaced: the document gets the next free name. From here on it no longer
    // exists at its first path.
    EXPECT_EQ(FileActions::rename(report, "taken.pdf"), renamed(report, (dir / "taken 2.pdf").string()));
    EXPECT_EQ(read(dir / "taken.pdf"), "t");
    EXPECT_EQ(read(dir / "taken 2.pdf"), "r");
    // The name is used as sent: no trimming, no extension kept.
    const std::string moved = (dir / "taken 2.pdf").string();
    EXPECT_EQ(FileActions::rename(moved, " Notes "), renamed(moved, (dir / " Notes ").string()));
}

TEST_F(FileActionsTest, RenameAndMoveTakeTheDocumentsVersionsAndNotesAlong) {
    const fs::path report = dir / "report.pdf";
    write(report, "%PDF report");
    // Versions and notes are looked up by the document's path, so a rename that moved only the
    // file would leave both behind under the old one. One version and one notes file are made here
    // to follow.
    ASSERT_TRUE(snapshotVersionFile(report.string()));
    ASSERT_TRUE(platform::FileIO::writeAtomic(annotSidecarPath(report.string()), "%PDF notes").ok);

    const fs::path final = dir / "final.pdf";
    // Only a rename that worked has this key. A failed one has "failed" in its place.
    ASSERT_TRUE(FileActions::rename(report.string(), "final.pdf").contains("renamed"));
    EXPECT_EQ(listVersionSnapshots(final.string()).size(), 1u);
    // The old path has to come up empty, which shows that the versions were moved and not copied.
    EXPECT_TRUE(listVersionSnapshots(report.string()).empty());
    EXPECT_EQ(read(annotServedPath(final.string())), "%PDF notes");

    fs::create_directories(dir / "kept");
    const fs::path kept = dir / "kept" / "final.pdf";
    // A move to another folder has to carry them along in the same way, though the file name stays
    // the same.
    ASSERT_EQ(FileActions::move({final.string()}, (dir / "kept").string(), false)["moved"].size(), 1u);
    EXPECT_EQ(listVersionSnapshots(kept.string()).size(), 1u);
    EXPECT_TRUE(listVersionSnapshots(final.string()).empty());
    EXPECT_EQ(read(annotServedPath(kept.string())), "%PDF notes");
}

TEST_F(FileActionsTest, TheReadersRenameKeepsTheDocumentsExtension) {
    struct Case {
        std::string current, typed;
        // No value means that there is nothing to rename.
        std::optional<std::string> expected;
    };
    // The typed text is cut to what follows the last slash and trimmed, and the ending is added
    // unless it is there in any case: "b.PDF" stays as typed. "report" becomes "report.pdf", the
    // current name, so nothing is done. A document without an ending, such as "notes", gets none
    // added.
    const std::vector<Case> cases = {
        {"report.pdf", "Final", "Final.pdf"},
        {"report.pdf", "Final.txt", "Final.txt.pdf"},
        {"report.pdf", "b.PDF", "b.PDF"},
        {"report.pdf", "  Final \n", "Final.pdf"},
        {"report.pdf", "some/where/Final", "Final.pdf"},
        {"report.pdf", "report.pdf", std::nullopt},
        {"report.pdf", "report", std::nullopt},
        {"report.pdf", "   ", std::nullopt},
        {"report.pdf", "a/", std::nullopt},
        {"report.pdf", "..", std::nullopt},
        {"report.pdf", std::string("a\0b", 3), std::nullopt},
        {"notes", "New.txt", "New.txt"},
        {"notes", "notes", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileActions::readerRenameName(c.current, c.typed), c.expected) << c.current << " ← " << c.typed;
}

TEST_F(FileActionsTest, DuplicatesTakeCopyNamesBesideTheFile) {
    write(dir / "report.pdf", "bytes");
    EXPECT_EQ(FileActions::duplicate(dir / "report.pdf"), dir / "report copy.pdf");
    // The number follows the word "copy", since "report copy.pdf" is the name that was found
    // taken.
    EXPECT_EQ(FileActions::duplicate(dir / "report.pdf"), dir / "report copy 2.pdf");
    EXPECT_EQ(read(dir / "report copy 2.pdf"), "bytes");
    EXPECT_EQ(FileActions::duplicateName("notes"), "notes copy");
    EXPECT_EQ(FileActions::duplicate(dir / "missing.pdf"), std::nullopt);
    // Hidden names are listed too, so a scratch file left by a copy, also by the failed one, would
    // be seen.
    EXPECT_EQ(names(dir), (Strings{"report copy 2.pdf", "report copy.pdf", "report.pdf"})) << "no scratch left";
}

// The member's name, size and Unix mode as Python's zipfile reads them.
std::string members(const fs::path& archive) {
    // The upper 16 bits of external_attr hold the Unix mode. The archive's path stands in single
    // quotes, so it must not contain one itself.
    std::string command = "python3 -c 'import sys,zipfile\n"
                          "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.file_size, oct(i.external_attr >> 16))' " +
                          std::string("'") + archive.string() + "'";
    std::string out;
    // If the command cannot be started the text stays empty, and the comparison in the test fails.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (size_t n = std::fread(buf, 1, sizeof buf, pipe))
            out.append(buf, n);
        ::pclose(pipe);
    }
    return out;
}

TEST_F(FileActionsTest, ZipHoldsTheDocumentUnderItsOwnNameAndModeAndAFailureLeavesNothing) {
    write(dir / "report.pdf", "%PDF-1.4 content");
    // Set explicitly, because the mode of a new file otherwise depends on the umask of whoever
    // runs the tests.
    fs::permissions(dir / "report.pdf", fs::perms(0640));
    EXPECT_EQ(FileActions::compress(dir / "report.pdf"), dir / "report.zip");
    // The text written above is 16 bytes long. 0o100640 is the mark of a regular file, 0o100000,
    // together with the 0640 set above.
    EXPECT_EQ(members(dir / "report.zip"), "report.pdf 16 0o100640\n");
    EXPECT_EQ(platform::archive::readZipMember((dir / "report.zip").string(), "report.pdf"), "%PDF-1.4 content");

    EXPECT_EQ(FileActions::compress(dir / "report.pdf"), dir / "report 2.zip") << "an existing archive is kept";
    EXPECT_EQ(FileActions::compress(dir / "missing.pdf"), std::nullopt);

    ASSERT_TRUE(lockFolder(dir, true));
    // The document can still be read, but no archive can be created beside it.
    EXPECT_EQ(FileActions::compress(dir / "report.pdf"), std::nullopt);
    lockFolder(dir, false);
    // Neither failure left a file: there is no archive for missing.pdf, no "report 3.zip" and no
    // temporary name.
    EXPECT_EQ(names(dir), (Strings{"report 2.zip", "report.pdf", "report.zip"}));
}

} // namespace
