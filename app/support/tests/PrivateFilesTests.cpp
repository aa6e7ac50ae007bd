// What the support layer keeps is the user's alone: its folders are 0700 and
// its files 0600, whatever the umask of the process.
#include "app/support/ConfigDocument.h"
#include "app/support/LinksStore.h"
#include "app/support/ReaderLog.h"
#include "app/support/VersionStore.h"
#include "app/support/tests/SupportTestUtil.h"

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask drops the
// file type bits. A path that cannot be read gives 0, which matches neither 0700 nor 0600, so a
// missing file fails the comparison.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// Every folder and file at and below `top` whose mode is not owner-only.
std::vector<std::string> openToOthers(const fs::path& top) {
    std::vector<std::string> found;
    // The recursive iterator does not yield the top folder itself, so it is checked separately.
    if (modeOf(top) != 0700) found.push_back(top.string());
    for (auto& entry : fs::recursive_directory_iterator(top)) {
        unsigned want = entry.is_directory() ? 0700 : 0600;
        // The mode is reported in decimal: 0644 appears as 420.
        if (modeOf(entry.path()) != want)
            found.push_back(entry.path().string() + " " + std::to_string(modeOf(entry.path())));
    }
    return found;
}

class PrivateFiles : public SupportTest {
protected:
    void SetUp() override {
        SupportTest::SetUp();
        // With umask 022 a plain creation gives folders 0755 and files 0644, so the tests pass
        // only if the code sets tighter modes itself. The umask belongs to the whole process, so
        // the old value is kept for TearDown to put back.
        saved_ = umask(022);
    }
    void TearDown() override { umask(saved_); }
    mode_t saved_ = 0;
};

} // namespace

TEST_F(PrivateFiles, StoresAreOwnerOnlyUnderAnOpenUmask) {
    fs::path doc = qmtest::makeScratchDir("documents") / "report.pdf";
    // The document is deliberately readable by others, so a snapshot that copied its mode would be
    // noticed.
    ASSERT_TRUE(platform::FileIO::writeAtomic(doc, "%PDF-1.4 a document", 0644).ok);

    // Each of the four stores writes something first; otherwise the sweep below would have nothing
    // of theirs to examine.
    saveConfig({{"pair_code", "PAIR-CODE"}});
    qmrReaderLog("open: received " + doc.string());
    ASSERT_TRUE(snapshotVersionFile(doc.string()));
    ASSERT_TRUE(saveLinks(nlohmann::json::array()).ok);

    const fs::path support = platform::Paths::supportDir();
    EXPECT_EQ(modeOf(support / "config.json"), 0600u);
    EXPECT_EQ(modeOf(support / "links.json"), 0600u);
    EXPECT_EQ(modeOf(platform::Paths::logsDir() / "reader.log"), 0600u);
    auto snapshots = listVersionSnapshots(doc.string());
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(modeOf(snapshots[0].path), 0600u) << "the snapshot does not take the document's 0644";
    EXPECT_EQ(openToOthers(support), std::vector<std::string>{});
    EXPECT_EQ(openToOthers(platform::Paths::logsDir()), std::vector<std::string>{});
    EXPECT_EQ(modeOf(doc), 0644u) << "the document itself is left as it was";
}

TEST_F(PrivateFiles, ALaunchClosesTheFoldersAnEarlierBuildLeftOpen) {
    const fs::path support = platform::Paths::supportDir();
    for (const fs::path& folder : {support / "versions", platform::Paths::logsDir()}) {
        fs::create_directories(folder);
        // Sets the mode explicitly, so the starting point does not depend on the umask or on how
        // the folder was made.
        fs::permissions(folder, fs::perms(0755));
    }
    fs::permissions(support, fs::perms(0755));

    // There is no old folder to move here, yet the call must still tighten the folders that
    // already exist.
    migrateLegacySupportDir();
    EXPECT_EQ(modeOf(support), 0700u);
    EXPECT_EQ(modeOf(support / "versions"), 0700u);
    EXPECT_EQ(modeOf(platform::Paths::logsDir()), 0700u);
}
