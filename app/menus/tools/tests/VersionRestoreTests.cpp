#include "app/menus/tools/VersionRestore.h"
#include "app/support/VersionStore.h"
#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class VersionRestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::resetTestHome();
        dir = qmtest::makeScratchDir("restore");
        doc = (dir / "Brief.pdf").string();
        write(doc, "%PDF current", 1'700'000'500);
    }

    static void write(const std::string& path, const std::string& bytes, time_t mtime) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // A stored copy as the version store names it.
    std::string stored(const std::string& of, time_t seconds, const std::string& bytes) const {
        const std::string path = versionStoreDir(of) + "/" + std::to_string(seconds) + "-" +
                                 std::to_string(bytes.size()) + "__" + fs::path(of).filename().string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string read(const std::string& path) { return platform::FileIO::read(path).value_or("<none>"); }

    fs::path dir;
    std::string doc;
};

TEST_F(VersionRestoreTest, OffersLeaveOutTheCopyOfWhatIsOnDiskAndKeepTheNewestEight) {
    // Same second and size as the file on disk: not offered.
    stored(doc, 1'700'000'500, "%PDF current");
    EXPECT_TRUE(VersionRestore::offers(doc).empty());
    EXPECT_EQ(VersionRestore::nothingBody(doc),
              "There are no copies yet. Quillmar keeps a copy whenever Brief.pdf changes while it is open.");

    // Same second, another size: offered.
    const std::string sameSecond = stored(doc, 1'700'000'500, "%PDF other size");
    auto one = VersionRestore::offers(doc);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].snap, sameSecond);
    EXPECT_NE(one[0].title.find("   \u00b7   15 bytes"), std::string::npos) << one[0].title;

    for (int i = 1; i <= 11; ++i) stored(doc, 1'700'000'000 + i * 10, "%PDF v" + std::to_string(i));
    auto offered = VersionRestore::offers(doc);
    ASSERT_EQ(offered.size(), VersionRestore::kMostOffered);
    EXPECT_EQ(offered.front().snap, sameSecond);
    EXPECT_NE(offered.back().snap.find("1700000050-"), std::string::npos) << "the eighth newest";
}

TEST_F(VersionRestoreTest, RestoreBanksTheCurrentFileAndPutsTheCopyInPlace) {
    const std::string snap = stored(doc, 1'700'000'100, "%PDF earlier");
    // Left by an earlier attempt that failed half way.
    write(doc + ".qmrrestore.tmp", "stale", 1'700'000'000);
    ::chmod(doc.c_str(), 0640);

    auto result = VersionRestore::restore(doc, snap);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(read(doc), "%PDF earlier");
    EXPECT_FALSE(fs::exists(doc + ".qmrrestore.tmp"));
    struct stat st{};
    ASSERT_EQ(::stat(doc.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The content replaced is kept: restoring it back is offered.
    bool banked = false;
    for (const auto& s : listVersionSnapshots(doc)) banked = banked || read(s.path) == "%PDF current";
    EXPECT_TRUE(banked);
}

TEST_F(VersionRestoreTest, FailuresChangeNothing) {
    // A copy the store does not list for this document is refused.
    const std::string elsewhere = (dir / "other.pdf").string();
    write(elsewhere, "%PDF elsewhere", 1'700'000'000);
    EXPECT_FALSE(VersionRestore::restore(doc, elsewhere).ok);
    EXPECT_EQ(read(doc), "%PDF current");

    // The current file cannot be banked (the store keeps PDFs only) and no
    // copy of its state exists: stop before touching it.
    const std::string notes = (dir / "notes.txt").string();
    write(notes, "now", 1'700'000'500);
    const std::string snap = stored(notes, 1'700'000'100, "then");
    auto result = VersionRestore::restore(notes, snap);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(read(notes), "now");
    // With its state already stored, the same file restores.
    stored(notes, 1'700'000'500, "now");
    EXPECT_TRUE(VersionRestore::restore(notes, snap).ok);
    EXPECT_EQ(read(notes), "then");

    // A copy pruned after the menu was built.
    const std::string gone = stored(doc, 1'700'000'200, "%PDF gone");
    fs::remove(gone);
    result = VersionRestore::restore(doc, gone);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("The current version is unchanged."), std::string::npos);
    EXPECT_EQ(read(doc), "%PDF current");
}

} // namespace
