// The rules every saved copy follows: a temporary file renamed over the name,
// never the window's own document, a check on the written bytes before the
// copy takes its name.
#include "app/review/tools/CopySave.h"
#include "app/review/tools/tests/PageOpsTestUtil.h"
#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// A failed stat gives 0, so a missing file compares unequal to a real inode. Inequality alone
// therefore does not show that a new file exists, which is why the rename test also reads the
// content back.
ino_t inodeOf(const fs::path &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Directory iteration has no fixed order, so the names are sorted before comparison. The sort goes
// by bytes, capitals first, which is why "Out.pdf" comes before "held" in the expected lists.
// Subfolders are listed by name but not entered.
std::vector<std::string> entries(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CopySaveTest : public ::testing::Test {
protected:
    void SetUp() override { dir = qmtest::makeScratchDir("copy-save"); }
    fs::path dir;
};

TEST_F(CopySaveTest, ReplacesAnExistingFileByRenameNotByDeletingFirst) {
    const fs::path target = dir / "Out.pdf";
    ASSERT_TRUE(platform::FileIO::writeAtomic(target, "old").ok);
    const ino_t before = inodeOf(target);
    // A reader holding the old file keeps reading the old content.
    const fs::path held = dir / "held";
    // The hard link gives the old inode a second name. A rename moves only "Out.pdf" to the new
    // inode, while writing in place would change what both names read. The link also keeps the old
    // inode in use, so its number cannot be given to the new file and spoil the comparison below.
    fs::create_hard_link(target, held);

    auto outcome = CopySave::write({(dir / "Source.pdf").string()}, target.string(), "new bytes");
    EXPECT_TRUE(outcome.ok()) << outcome.error;
    EXPECT_EQ(platform::FileIO::read(target), std::optional<std::string>("new bytes"));
    EXPECT_NE(inodeOf(target), before) << "a new file took the name";
    EXPECT_EQ(platform::FileIO::read(held), std::optional<std::string>("old"));
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"Out.pdf", "held"})) << "no temporary file left";
}

TEST_F(CopySaveTest, TheWindowsOwnDocumentIsRefusedUnderAnySpelling) {
    const fs::path source = dir / "Contract.pdf";
    ASSERT_TRUE(platform::FileIO::writeAtomic(source, "original").ok);
    fs::create_directories(dir / "sub");
    fs::create_symlink(source, dir / "link.pdf");
    fs::create_hard_link(source, dir / "sub" / "hard.pdf");
    // The four targets are the plain path, a detour through "..", a symbolic link and a hard link.
    // Resolving paths settles the first three, but the hard link has a real path of its own and
    // shares only the inode, so the refusal has to compare file identity as well.
    for (const fs::path &target : {source, dir / "sub" / ".." / "Contract.pdf", dir / "link.pdf",
                                   dir / "sub" / "hard.pdf"}) {
        auto outcome = CopySave::write({source.string()}, target.string(), "copy");
        EXPECT_EQ(outcome.kind, CopySave::Outcome::Kind::ownDocument) << target;
        EXPECT_EQ(outcome.error, CopySave::kOwnDocument);
    }
    EXPECT_EQ(platform::FileIO::read(source), std::optional<std::string>("original"));
    // Another file of the same name elsewhere is not the document.
    EXPECT_TRUE(CopySave::write({source.string()}, (dir / "sub" / "Contract.pdf").string(), "copy").ok());
}

TEST_F(CopySaveTest, ACheckSeesTheWrittenBytesAndARefusalKeepsTheOldFile) {
    const fs::path target = dir / "Out.pdf";
    ASSERT_TRUE(platform::FileIO::writeAtomic(target, "old").ok);
    std::string seen;
    // The check returns a sentence to refuse the copy or an empty optional to accept it. Keeping
    // its argument in `seen` proves both that it ran and that it was given the new bytes, not the
    // old file's.
    auto refused = CopySave::write({}, target.string(), "bad copy", [&](const std::string &written) {
        seen = written;
        return std::optional<std::string>("not clean");
    });
    EXPECT_EQ(seen, "bad copy");
    EXPECT_EQ(refused.kind, CopySave::Outcome::Kind::checkFailed);
    EXPECT_EQ(refused.error, "not clean");
    EXPECT_EQ(platform::FileIO::read(target), std::optional<std::string>("old"));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"Out.pdf"});

    auto passed = CopySave::write({}, target.string(), "good copy",
                                  [](const std::string &) { return std::optional<std::string>(); });
    EXPECT_TRUE(passed.ok());
    EXPECT_EQ(platform::FileIO::read(target), std::optional<std::string>("good copy"));
}

TEST_F(CopySaveTest, AFailedWriteLeavesTheOldFileIntact) {
    const fs::path folder = dir / "locked";
    fs::create_directories(folder);
    const fs::path target = folder / "Out.pdf";
    ASSERT_TRUE(platform::FileIO::writeAtomic(target, "old").ok);
    ASSERT_TRUE(lockFolder(folder, true));
    auto outcome = CopySave::write({}, target.string(), "new");
    // Unlocking comes straight after the write, before the outcome is examined, so that the folder
    // can be read and cleaned up whatever the checks below find.
    ASSERT_TRUE(lockFolder(folder, false));
    EXPECT_EQ(outcome.kind, CopySave::Outcome::Kind::writeFailed);
    EXPECT_FALSE(outcome.error.empty());
    EXPECT_EQ(platform::FileIO::read(target), std::optional<std::string>("old"));
    EXPECT_EQ(entries(folder), std::vector<std::string>{"Out.pdf"});
}

// Only the last folder is named, without the path above it: "/x/Deals/Contract (redacted).pdf"
// gives "Deals", and "/x" is dropped.
TEST(CopySaveSentence, NamesTheFileAndItsFolder) {
    EXPECT_EQ(CopySave::savedAs("/x/Deals/Contract (redacted).pdf"),
              "Saved as \u201cContract (redacted).pdf\u201d in Deals");
}

} // namespace
