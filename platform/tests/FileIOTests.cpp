#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace platform;
namespace fs = std::filesystem;

TEST(FileIO, AtomicWriteReplacesKeepsModeAndLeavesNoTemporaryFile) {
    auto dir = qmtest::makeScratchDir("atomic");
    auto file = dir / "doc.json";
    ASSERT_TRUE(FileIO::writeAtomic(file, "first").ok);
    chmod(file.c_str(), 0600);
    ASSERT_TRUE(FileIO::writeAtomic(file, "second").ok);
    EXPECT_EQ(FileIO::read(file).value(), "second");
    struct stat st {};
    stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(FileIO, FailedAtomicWriteLeavesTheOriginalAndSaysWhy) {
    if (geteuid() == 0) {
        // Root ignores folder permissions; a missing folder still fails.
        auto r = FileIO::writeAtomic(qmtest::testHome() / "no-such-folder" / "x", "data");
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.empty());
        return;
    }
    auto dir = qmtest::makeScratchDir("readonly");
    auto file = dir / "keep.txt";
    ASSERT_TRUE(FileIO::writeAtomic(file, "original").ok);
    chmod(dir.c_str(), 0500);
    auto r = FileIO::writeAtomic(file, "replacement");
    chmod(dir.c_str(), 0700);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Permission denied");
    EXPECT_EQ(FileIO::read(file).value(), "original");
}

TEST(FileIO, ReadGivesNothingForMissingFilesAndFolders) {
    EXPECT_FALSE(FileIO::read(qmtest::testHome() / "missing"));
    EXPECT_FALSE(FileIO::read(qmtest::testHome()));
}
