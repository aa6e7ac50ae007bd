/*
 * Checks the path, bundle and byte-count helpers, mostly by running tables of inputs against the
 * results they must give, and in part by making real files and folders and reading back their
 * modes. The path tests work inside the test home or scratch folders. The environment belongs to
 * the whole process, so a test that changes an XDG variable keeps the old value and sets it again
 * at its end.
 */
#include "platform/Bundle.h"
#include "platform/ByteCount.h"
#include "platform/Paths.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <utility>

using namespace platform;

TEST(Paths, FoldersFollowHomeAndXdgVariables) {
    const auto& home = qmtest::testHome();
    EXPECT_EQ(Paths::home(), home);
    EXPECT_EQ(Paths::supportDir(), home / ".local/share/Quillmar");
    EXPECT_EQ(Paths::logsDir(), home / ".local/state/Quillmar/logs");
    EXPECT_EQ(Paths::cacheDir(), home / ".cache/Quillmar");
    EXPECT_EQ(Paths::defaultsFile(), home / ".config/Quillmar/defaults.json");
    EXPECT_EQ(Paths::workingDir(), home / "Ostrel Review and Compare");

    // Copied into a string because setenv may overwrite the storage that getenv points to.
    std::string saved = getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(Paths::supportDir(), home / ".local/share/Quillmar") << "a relative XDG value is ignored";
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(Paths::supportDir(), home / ".local/share/Quillmar");
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

// The same process asks for the folder once per row and must get a new answer each time, so a
// result remembered from an earlier row would fail here.
TEST(Paths, DownloadsFolderFollowsTheUserDirsFile) {
    const auto& home = qmtest::testHome();
    const auto dirs = Paths::configHome() / "user-dirs.dirs";
    std::filesystem::create_directories(Paths::configHome());
    struct Case {
        const char* file; // user-dirs.dirs, or null for none
        std::filesystem::path want;
    } cases[] = {
        {nullptr, home / "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", home / "Fetched"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n  XDG_DOWNLOAD_DIR=\"/srv/in box/\"\n", "/srv/in box"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"\n", home / "My \"Files\""},
        // The desktop treats the home folder itself as "not set"; other
        // forms are not valid values.
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home / "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"relative/dir\"\n", home / "Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/unclosed\n", home / "Downloads"},
    };
    for (const auto& c : cases) {
        // Removed first so that the row with a null file really runs without one.
        std::filesystem::remove(dirs);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before downloadsDir() is asked.
        if (c.file) std::ofstream(dirs) << c.file;
        EXPECT_EQ(Paths::downloadsDir(), c.want) << (c.file ? c.file : "no file");
    }
    // The test home is shared, so a file left here would move the downloads folder for later
    // tests.
    std::filesystem::remove(dirs);
}

TEST(Paths, TempDirIsPrivate) {
    auto dir = Paths::tempDir();
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // st_mode also holds the file type; the mask leaves just the permission bits to compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());

    // A runtime folder we cannot trust (open to others) is not used.
    auto runtime = qmtest::makeScratchDir("runtime");
    std::filesystem::create_directory(runtime / "quillmar");
    // chmod sets the mode exactly, whereas the mode of a newly created folder is cut by the umask:
    // under 022, 0777 would become 0755.
    chmod((runtime / "quillmar").c_str(), 0777);
    std::string saved = getenv("XDG_RUNTIME_DIR");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_NE(Paths::tempDir(), runtime / "quillmar");
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(Paths, PrivateFoldersAreOwnerOnlyWhateverTheUmask) {
    auto dir = qmtest::makeScratchDir("private");
    // Fixes the umask so that a plainly created folder gets 0777 less 022, which is 0755, whatever
    // the machine's own setting.
    mode_t old = umask(022);
    // Gives 0 when stat fails, so a folder that was never made fails the comparison with 0700
    // instead of passing unnoticed.
    auto modeOf = [](const std::filesystem::path& p) {
        struct stat st {};
        return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    EXPECT_TRUE(Paths::makePrivateFolder(dir / "a" / "b" / "c"));
    for (const char* made : {"a", "a/b", "a/b/c"})
        EXPECT_EQ(modeOf(dir / made), 0700u) << made << ": every folder made";

    // A folder made by an earlier build under the umask is closed to others.
    std::filesystem::create_directory(dir / "old");
    // Shows that the folder starts out open; without this, finding 0700 afterwards would not prove
    // that anything was tightened.
    ASSERT_EQ(modeOf(dir / "old"), 0755u);
    EXPECT_TRUE(Paths::makePrivateFolder(dir / "old"));
    EXPECT_EQ(modeOf(dir / "old"), 0700u);
    umask(old);

    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(Paths::makePrivateFolder(dir / "file")) << "a file in the way";
    EXPECT_FALSE(Paths::makePrivateFolder(dir / "file" / "below"));
}

// A tilde counts at the very start and only when it stands alone or before a slash; "~other/x"
// comes back unchanged, with no lookup of that user.
TEST(Paths, ExpandTilde) {
    EXPECT_EQ(Paths::expandTilde("~"), qmtest::testHome().string());
    EXPECT_EQ(Paths::expandTilde("~/a/b"), (qmtest::testHome() / "a/b").string());
    EXPECT_EQ(Paths::expandTilde("~other/x"), "~other/x");
    EXPECT_EQ(Paths::expandTilde("/abs/~"), "/abs/~");
}

// Trailing slashes are skipped, so "/a/b///" gives "b", where std::filesystem's filename() would
// give an empty name for it. A path of slashes alone gives a single "/".
TEST(Paths, LastPathComponentIsReadAsText) {
    const std::pair<const char *, const char *> cases[] = {
        {"/a/b/c.pdf", "c.pdf"}, {"/a/b/", "b"},      {"/a/b///", "b"}, {"name", "name"},
        {"dir/", "dir"},         {"/", "/"},          {"///", "/"},     {"", ""},
        {"a//b", "b"},           {"/a b/c d", "c d"},
    };
    for (const auto &[path, last] : cases)
        EXPECT_EQ(Paths::lastPathComponent(path), last) << '"' << path << '"';
}

TEST(Bundle, IdentityAndResources) {
    EXPECT_EQ(Bundle::identifier(), "com.lumevaro.quillmar");
    EXPECT_FALSE(Bundle::shortVersion().empty());
    EXPECT_EQ(Bundle::resourcesDir(), Bundle::root() / "share/quillmar");
    // The override is returned as it stands, with no "share" part appended.
    Bundle::setResourcesDirForTesting("/tmp/res");
    EXPECT_EQ(Bundle::resourcesDir(), "/tmp/res");
    Bundle::setResourcesDirForTesting({});
    EXPECT_FALSE(Bundle::isInstalledCopy()) << "tests run from the build tree";
}

// The place decides, not the program's name in the path: the same name counts under /opt but not
// under Downloads, and another user's .local does not count. The home is given with a trailing
// slash, which must not spoil the match.
TEST(Bundle, InstalledRootsAreTheSystemOnesAndTheUsersOwn) {
    const std::pair<const char*, bool> cases[] = {
        {"/usr", true},
        {"/usr/", true},
        {"/usr/local", true},
        {"/opt/quillmar", true},
        {"/home/tester/.local", true},
        {"/home/tester/.local/opt/quillmar/", true},
        {"/opt/other", false},
        {"/home/tester", false},
        {"/home/tester/Downloads/quillmar", false},
        {"/home/other/.local", false},
        {"/work/main/build", false},
    };
    for (const auto& [root, installed] : cases) {
        EXPECT_EQ(Bundle::isInstalledRoot(root, "/home/tester/"), installed) << root;
    }
}

// Units step by 1000 and the rounded value picks the unit: 999499 is 999.499 KB and stays "999
// KB", while 999500 would round to 1000 KB and so becomes "1 MB". KB show no decimals, MB up to
// one and GB up to two, with trailing zeros dropped, as in "2 MB".
TEST(ByteCount, FileStyle) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "Zero KB"},      {1, "1 byte"},       {999, "999 bytes"},  {1000, "1 KB"},
        {1499, "1 KB"},      {12345, "12 KB"},    {999499, "999 KB"},  {999500, "1 MB"},
        {1234567, "1.2 MB"}, {2000000, "2 MB"},   {1234567890, "1.23 GB"}, {5'000'000'000'000, "5 TB"},
    };
    for (auto [n, text] : cases) EXPECT_EQ(formatByteCountFile(n), text) << n;
}
