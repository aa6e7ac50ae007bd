// Group identity: content ids and their cache, the member walk, the group's
// name and id, on real files in a scratch folder.
#include "app/accounts/sync/GroupIdentity.h"
#include "platform/Process.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

void writeGroupFile(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

std::string contentId(const std::string &bytes) {
    return "doc:sha256:" + GroupIdentity::sha256Hex(bytes);
}

class GroupIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        GroupIdentity::clearDocIdCache();
        dir = qmtest::makeScratchDir("group");
    }
    std::string file(const std::string &relative, const std::string &bytes = "%PDF-1.7\n") {
        writeGroupFile(dir / relative, bytes);
        return (dir / relative).string();
    }
    fs::path dir;
};

TEST_F(GroupIdentityTest, DocIdIsTheContentHashAndFollowsTheFilesStamp) {
    const std::string path = file("a.pdf", "first bytes");
    EXPECT_EQ(GroupIdentity::docId(path), contentId("first bytes"));
    EXPECT_EQ(GroupIdentity::docId(file("copy.pdf", "first bytes")), contentId("first bytes"));
    EXPECT_EQ(contentId("first bytes").size(), 11u + 64u);

    // Other bytes of the same size with the old modification time put back:
    // the cached id stays, as it does until the application restarts.
    const auto stamp = fs::last_write_time(path);
    writeGroupFile(path, "other bytes");
    fs::last_write_time(path, stamp);
    EXPECT_EQ(GroupIdentity::docId(path), contentId("first bytes"));

    // A new modification time alone causes a rehash, which sees the bytes.
    fs::last_write_time(path, stamp + std::chrono::seconds(5));
    EXPECT_EQ(GroupIdentity::docId(path), contentId("other bytes"));

    // Touching without a change of content gives the same id again.
    fs::last_write_time(path, stamp + std::chrono::seconds(10));
    EXPECT_EQ(GroupIdentity::docId(path), contentId("other bytes"));

    // A size change with the same time is noticed too.
    writeGroupFile(path, "longer other bytes");
    fs::last_write_time(path, stamp + std::chrono::seconds(10));
    EXPECT_EQ(GroupIdentity::docId(path), contentId("longer other bytes"));

    // Nanoseconds count: a time only 1 ns later is a new stamp.
    writeGroupFile(path, "xonger other bytes");
    fs::last_write_time(path, stamp + std::chrono::seconds(10) + std::chrono::nanoseconds(1));
    EXPECT_EQ(GroupIdentity::docId(path), contentId("xonger other bytes"));
}

TEST_F(GroupIdentityTest, DocIdGivesNothingForWhatIsNotAReadableFile) {
    EXPECT_EQ(GroupIdentity::docId((dir / "missing.pdf").string()), std::nullopt);
    fs::create_directories(dir / "folder.pdf");
    EXPECT_EQ(GroupIdentity::docId((dir / "folder.pdf").string()), std::nullopt);
    ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    EXPECT_EQ(GroupIdentity::docId((dir / "pipe.pdf").string()), std::nullopt)
        << "a pipe is never read (it would block)";
    const std::string locked = file("locked.pdf", "secret");
    fs::permissions(locked, fs::perms::none);
    if (::geteuid() != 0) { // root reads anything
        EXPECT_EQ(GroupIdentity::docId(locked), std::nullopt);
    }
    fs::permissions(locked, fs::perms::owner_read);
    EXPECT_EQ(GroupIdentity::docId(locked), contentId("secret"));
    EXPECT_EQ(GroupIdentity::docId(file("empty.pdf", "")), contentId(""));
    fs::create_symlink(dir / "locked.pdf", dir / "link.pdf");
    EXPECT_EQ(GroupIdentity::docId((dir / "link.pdf").string()), contentId("secret"));
}

TEST_F(GroupIdentityTest, ListedFilesComeFirstThenEachFoldersPdfsSorted) {
    const std::string upper = file("loose/REPORT.PDF");
    const std::string lower = file("loose/b.pdf");
    const std::string notPdf = file("loose/x.pdf.txt");
    const std::string noDot = file("loose/xpdf");
    const std::string inFolder = file("tree/c.pdf");
    file("tree/a.pdf");
    file("tree/sub/b.Pdf");
    file("tree/sub/notes.txt");
    file("tree/.hidden.pdf");
    file("tree/.cache/d.pdf");
    file("tree/sub/.git/e.pdf");
    file("outside/f.pdf");
    fs::create_directory_symlink(dir / "outside", dir / "tree/linked-folder");
    fs::create_symlink(dir / "outside/f.pdf", dir / "tree/linked.pdf");
    fs::create_symlink(dir / "nowhere.pdf", dir / "tree/dangling.pdf");
    fs::create_directories(dir / "tree/folder.pdf");
    ASSERT_EQ(::mkfifo((dir / "tree/pipe.pdf").c_str(), 0600), 0);
    const std::string tree = (dir / "tree").string();
    const std::string missing = (dir / "missing.pdf").string();

    auto members = GroupIdentity::memberPDFs(
        {tree, upper, notPdf, lower, upper, missing, noDot, inFolder, tree}, 200);
    const std::vector<std::string> expected = {
        upper,
        lower,
        inFolder, // listed on its own, so not taken again from the folder
        tree + "/a.pdf",
        tree + "/linked.pdf", // a link to a PDF file counts as the file
        tree + "/sub/b.Pdf",
    };
    EXPECT_EQ(members, expected);

    // The cap bounds the whole result, listed files included.
    EXPECT_EQ(GroupIdentity::memberPDFs({tree, upper, lower}, 3),
              (std::vector<std::string>{upper, lower, tree + "/a.pdf"}));
    EXPECT_EQ(GroupIdentity::memberPDFs({upper, lower}, 1), (std::vector<std::string>{upper}));
    EXPECT_TRUE(GroupIdentity::memberPDFs({tree}, 0).empty());
}

TEST_F(GroupIdentityTest, AHugeTreeGivesTheFirstCapPdfsOfTheWalkSorted) {
    for (int i = 0; i < 500; ++i)
        file("big/part" + std::to_string(i % 7) + "/nested" + std::to_string(i % 3) + "/doc" +
             std::to_string(i) + ".pdf");
    file("big/part1/readme.txt");
    const std::string big = (dir / "big").string();

    auto members = GroupIdentity::memberPDFs({big}, 200);
    ASSERT_EQ(members.size(), 200u);
    EXPECT_TRUE(std::is_sorted(members.begin(), members.end()));

    // find(1) walks the same tree in the same directory order: its first 200
    // PDFs are the members.
    auto walk = platform::Process::run(
        {{"find", big, "-name", ".*", "-prune", "-o", "-iname", "*.pdf", "-print"}});
    ASSERT_TRUE(walk.succeeded()) << walk.err;
    std::vector<std::string> walked;
    std::istringstream lines(walk.out);
    for (std::string line; std::getline(lines, line) && walked.size() < 200;)
        walked.push_back(line);
    std::sort(walked.begin(), walked.end());
    EXPECT_EQ(members, walked);

    EXPECT_EQ(GroupIdentity::memberPDFs({big}, 1000).size(), 500u);
}

TEST_F(GroupIdentityTest, GroupNameFollowsFoldersAndSharedParents) {
    const std::string folder = (dir / "Quarterly Reports").string();
    fs::create_directories(folder);
    const std::string a = file("Quarterly Reports/a.pdf");
    const std::string b = file("Quarterly Reports/b.pdf");
    const std::string c = file("Quarterly Reports/c.txt");
    const std::string other = file("Elsewhere/d.pdf");
    fs::create_directories(dir / "Second");
    const std::string second = (dir / "Second").string();
    struct Case {
        std::vector<std::string> paths;
        std::size_t members;
        std::string name;
    } cases[] = {
        {{folder, other, b}, 5, "Quarterly Reports"},
        {{folder + "/"}, 2, "Quarterly Reports"},
        {{a, b}, 2, "Quarterly Reports"},
        {{a, other}, 2, "2 files"},
        {{a, b, c}, 2, "2 files"}, // one of the three was not a member
        {{folder, second}, 3, "3 files"},
        {{a}, 1, "Quarterly Reports"},
        {{"a.pdf", "b.pdf"}, 2, "2 files"}, // no parent folder
        {{other, second}, 1, "Second"},
        {{}, 0, "0 files"},
        {{a, other}, 1, "1 files"},
    };
    for (const auto &c : cases) {
        std::string what;
        for (const auto &p : c.paths)
            what += p + " ";
        EXPECT_EQ(GroupIdentity::groupName(c.paths, c.members), c.name) << what;
    }
}

TEST_F(GroupIdentityTest, GroupIdDependsOnTheMemberSetOnly) {
    const std::string x = contentId("x"), y = contentId("y"), z = contentId("z");
    const std::string id = GroupIdentity::groupId({x, y, z});
    EXPECT_TRUE(std::regex_match(id, std::regex("^grp-[0-9a-f]{24}$"))) << id;
    EXPECT_EQ(GroupIdentity::groupId({z, x, y}), id);
    EXPECT_EQ(GroupIdentity::groupId({y, z, x}), id);
    EXPECT_NE(GroupIdentity::groupId({x, y}), id);
    // The ids are sorted and joined with line feeds before hashing.
    std::vector<std::string> sorted = {x, y, z};
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(id, "grp-" + GroupIdentity::sha256Hex(sorted[0] + "\n" + sorted[1] + "\n" + sorted[2])
                               .substr(0, 24));
    EXPECT_EQ(GroupIdentity::groupId({}), "grp-" + GroupIdentity::sha256Hex("").substr(0, 24));
}

} // namespace
