/*
 * Checks how files are replaced, read, listed and renamed, working on real entries in scratch
 * folders. Most tests put an entry in place, make one call, and then look at both the result and
 * what is on disk: content, mode, kind, and the number of names in the folder. That count is how a
 * forgotten temporary file shows up. Failed writes matter as much as successful ones here, since
 * the old content has to survive them.
 */
#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace platform;
namespace fs = std::filesystem;

TEST(FileIO, AtomicWriteReplacesKeepsModeAndLeavesNoTemporaryFile) {
    auto dir = qmtest::makeScratchDir("atomic");
    auto file = dir / "doc.json";
    ASSERT_TRUE(FileIO::writeAtomic(file, "first").ok);
    // The mode is changed after the first write, so the 0600 seen at the end can only have been
    // taken over from the file being replaced.
    chmod(file.c_str(), 0600);
    ASSERT_TRUE(FileIO::writeAtomic(file, "second").ok);
    EXPECT_EQ(FileIO::read(file).value(), "second");
    struct stat st {};
    stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // One entry means doc.json alone; a leftover temporary file would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(FileIO, AtomicWriteWithANamedTemporaryKeepsUserAttributesOnRequest) {
    auto dir = qmtest::makeScratchDir("atomic-options");
    auto file = dir / "doc.pdf";
    ASSERT_TRUE(FileIO::writeAtomic(file, "first").ok);
    const std::string id = "doc-id-1";
    ASSERT_EQ(setxattr(file.c_str(), "user.qmr.id", id.data(), id.size(), 0), 0);
    auto idOf = [&] {
        char value[32] = {};
        ssize_t n = getxattr(file.c_str(), "user.qmr.id", value, sizeof value);
        return n < 0 ? std::string("<none>") : std::string(value, size_t(n));
    };
    // By default the new content is a new file: no attributes carried over.
    ASSERT_TRUE(FileIO::writeAtomic(file, "second").ok);
    EXPECT_EQ(idOf(), "<none>");
    // The write above dropped the attribute, so it has to be set again before there is anything to
    // keep.
    ASSERT_EQ(setxattr(file.c_str(), "user.qmr.id", id.data(), id.size(), 0), 0);
    FileIO::AtomicOptions options;
    options.tempName = ".tmp-fixed.pdf";
    options.keepUserXattrs = true;
    ASSERT_TRUE(FileIO::writeAtomic(file, "third", options).ok);
    EXPECT_EQ(FileIO::read(file).value(), "third");
    EXPECT_EQ(idOf(), id);
    // The temporary name is free again after a successful write, so the same options can serve for
    // the next one.
    EXPECT_FALSE(fs::exists(dir / ".tmp-fixed.pdf"));
    // The temporary name is taken exclusively: an existing file of that name
    // fails the write and is left alone, as is the target.
    ASSERT_TRUE(FileIO::writeAtomic(dir / ".tmp-fixed.pdf", "someone else's").ok);
    EXPECT_FALSE(FileIO::writeAtomic(file, "fourth", options).ok);
    EXPECT_EQ(FileIO::read(file).value(), "third");
    EXPECT_EQ(FileIO::read(dir / ".tmp-fixed.pdf").value(), "someone else's");
    // A temporary name with a folder in it fails the write as well.
    options.tempName = "sub/x.pdf";
    EXPECT_FALSE(FileIO::writeAtomic(file, "fifth", options).ok);
}

TEST(FileIO, AtomicWriteFilledInPlaceKeepsTheOriginalWhenTheFillFails) {
    auto dir = qmtest::makeScratchDir("atomic-fill");
    auto file = dir / "doc.pdf";
    ASSERT_TRUE(FileIO::writeAtomic(file, "original").ok);
    chmod(file.c_str(), 0640);
    FileIO::AtomicOptions options;
    options.tempName = ".tmp-fill.pdf";
    // Builds a fill callback that writes the text to the descriptor it is given and then reports
    // ok as told, so bytes can reach the temporary file and the fill still fail. The text is
    // captured by value because the callback outlives this call.
    auto writes = [](std::string text, bool ok) {
        return [text, ok](int fd) {
            EXPECT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
            return FileIO::WriteResult{ok, ok ? "" : "the writer gave up"};
        };
    };
    // Part written, then a failure: its reason comes back, and neither the
    // part nor the temporary file is left.
    auto failed = FileIO::writeAtomic(file, writes("half", false), options);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "the writer gave up");
    EXPECT_EQ(FileIO::read(file).value(), "original");
    EXPECT_FALSE(fs::exists(dir / ".tmp-fill.pdf"));

    ASSERT_TRUE(FileIO::writeAtomic(file, writes("whole", true), options).ok);
    EXPECT_EQ(FileIO::read(file).value(), "whole");
    struct stat st {};
    stat(file.c_str(), &st);
    // The 0640 set before the failed attempt is still there after both writes.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(FileIO, FailedAtomicWriteLeavesTheOriginalAndSaysWhy) {
    // Permission bits do not stop root, so the read-only folder below would not make the write
    // fail; this branch provokes a failure in another way and ends the test.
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
    // Replacing a file needs write permission on its folder, for the temporary file and the
    // rename; the mode of keep.txt itself does not matter.
    chmod(dir.c_str(), 0500);
    auto r = FileIO::writeAtomic(file, "replacement");
    // Restored before the checks, so the folder is writable again whatever they find.
    chmod(dir.c_str(), 0700);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Permission denied");
    EXPECT_EQ(FileIO::read(file).value(), "original");
}

TEST(FileIO, ReadGivesNothingForMissingFilesAndFolders) {
    EXPECT_FALSE(FileIO::read(qmtest::testHome() / "missing"));
    EXPECT_FALSE(FileIO::read(qmtest::testHome()));
}

namespace {

// A snapshot of what is at a path, taken before and after a write so that the two can be compared.
struct Entry {
    mode_t type = 0; // S_IFREG, S_IFLNK, ...; 0 when nothing is there
    mode_t mode = 0;
    std::string content;
};

// Uses lstat, so a link is reported as a link and not as the file it names. A missing path gives
// an Entry with type 0.
Entry entryAt(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return {};
    Entry e{st.st_mode & S_IFMT, st.st_mode & 07777, {}};
    // Only regular files are read, and "?" stands for one that could not be, which keeps it apart
    // from an empty file.
    if (S_ISREG(st.st_mode)) e.content = FileIO::read(path).value_or("?");
    return e;
}

// A bound Unix socket at `path`; the descriptor is closed, the socket file stays.
bool makeSocket(const fs::path& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path has to fit in sun_path together with its terminating zero; snprintf cuts off
    // whatever does not.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    return bound;
}

} // namespace

// Runs one write against each kind of entry and compares snapshots from before and after it. A
// refusal must name the kind and leave the entry as it was.
TEST(FileIO, AtomicWriteReplacesOnlyRegularFilesAndWritesThroughLinks) {
    // Socket paths are short; the scratch folder lives under the test home.
    auto dir = qmtest::makeScratchDir("kinds");
    // The dangling link points into this folder, which has to be empty at the end: the write must
    // not create the missing file through the link.
    auto elsewhere = qmtest::makeScratchDir("link-targets");
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> make; // false: this kind cannot be made here
        // Chooses which set of checks the row gets: replaced by a regular file, or refused with
        // the reason below.
        bool written;
        const char* reason; // the start of the refusal, when refused
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&) { return true; }, true, ""},
        {"regular file 0640",
         [](const fs::path& p) { return FileIO::writeAtomic(p, "old").ok && chmod(p.c_str(), 0640) == 0; },
         true, ""},
        {"folder", [](const fs::path& p) { return fs::create_directory(p); }, false, "it is a folder"},
        {"named pipe", [](const fs::path& p) { return mkfifo(p.c_str(), 0644) == 0; }, false,
         "it is a named pipe"},
        {"socket", makeSocket, false, "it is a socket"},
        {"device (root only)",
         [](const fs::path& p) { return geteuid() == 0 && mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         false, "it is a device"},
        {"link to /dev/null",
         [](const fs::path& p) { return symlink("/dev/null", p.c_str()) == 0; }, false, "it is a device"},
        {"link to nothing",
         [&](const fs::path& p) { return symlink((elsewhere / "absent").c_str(), p.c_str()) == 0; },
         false, "it is a link to a file that does not exist"},
        {"link to itself", [](const fs::path& p) { return symlink(p.filename().c_str(), p.c_str()) == 0; },
         false, "Too many levels of symbolic links"},
    };
    int n = 0, made = 0;
    for (const Case& c : cases) {
        // The number goes up for skipped rows too, so each row has its own name; made counts only
        // the rows that leave an entry behind.
        fs::path path = dir / ("d" + std::to_string(n++));
        if (!c.make(path)) {
            // Only the device row may be skipped, as it needs root; any other kind that cannot be
            // made fails the test.
            EXPECT_EQ(std::string(c.name), "device (root only)") << "could not be made";
            continue;
        }
        ++made;
        Entry before = entryAt(path);
        // 0604 is the mode for a new file. The row with nothing there ends with 0604, while the
        // existing file keeps its 0640.
        auto r = FileIO::writeAtomic(path, "new", 0604);
        EXPECT_EQ(r.ok, c.written) << c.name << ": " << r.error;
        Entry after = entryAt(path);
        if (c.written) {
            EXPECT_EQ(after.type, mode_t(S_IFREG)) << c.name;
            EXPECT_EQ(after.content, "new") << c.name;
            EXPECT_EQ(after.mode, before.type ? before.mode : 0604u) << c.name;
        } else {
            // Finding the reason at position 0 means that the message starts with it; whatever
            // follows is free.
            EXPECT_EQ(r.error.rfind(c.reason, 0), 0u) << c.name << ": " << r.error;
            // For the link rows this shows that the link itself was not replaced by a file.
            EXPECT_EQ(after.type, before.type) << c.name << " is still what it was";
        }
    }
    // Nothing but the entries themselves: no temporary file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), made);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    struct stat null {};
    ASSERT_EQ(stat("/dev/null", &null), 0);
    EXPECT_TRUE(S_ISCHR(null.st_mode)) << "/dev/null was left alone";
}

TEST(FileIO, AtomicWriteThroughALinkReplacesTheFileItNamesInItsOwnFolder) {
    auto dir = qmtest::makeScratchDir("links");
    auto targets = qmtest::makeScratchDir("targets");
    ASSERT_TRUE(FileIO::writeAtomic(targets / "real.pdf", "old").ok);
    chmod((targets / "real.pdf").c_str(), 0600);
    // A chain: a relative link to an absolute link to the file.
    fs::create_symlink(targets / "real.pdf", targets / "hop");
    // A relative link is resolved from the folder that holds it, so this one depends on both
    // scratch folders having the same parent.
    fs::create_symlink("../" + targets.filename().string() + "/hop", dir / "out.pdf");

    // The 0644 asked for here gives way to the 0600 of the file at the end of the chain.
    auto r = FileIO::writeAtomic(dir / "out.pdf", "new", 0644);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(fs::is_symlink(dir / "out.pdf")) << "the link is kept";
    EXPECT_TRUE(fs::is_symlink(targets / "hop"));
    EXPECT_EQ(FileIO::read(targets / "real.pdf").value(), "new");
    EXPECT_EQ(entryAt(targets / "real.pdf").mode, 0600u) << "the mode of the file replaced";
    // The two entries are real.pdf and hop; the folder of the link holds only out.pdf.
    EXPECT_EQ(std::distance(fs::directory_iterator(targets), fs::directory_iterator()), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// A refused read gives no bytes and an error that can be shown as it is, with the bare file name
// in curly quotes rather than the whole path. Too large a file also sets tooLarge.
TEST(FileIO, ReadTakesOnlyRegularFilesUpToTheCeiling) {
    auto dir = qmtest::makeScratchDir("reads");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    // Without a writer, a blocking open of the pipe would never return.
    auto pipe = FileIO::readFile(dir / "pipe");
    EXPECT_FALSE(pipe.bytes);
    EXPECT_EQ(pipe.error, "\u201cpipe\u201d is a named pipe, not a file; only files are read.");
    auto zero = FileIO::readFile("/dev/zero");
    EXPECT_FALSE(zero.bytes) << "a device that never ends is not read";
    EXPECT_EQ(zero.error, "\u201czero\u201d is a device, not a file; only files are read.");
    EXPECT_FALSE(FileIO::readFile(dir).bytes);
    EXPECT_FALSE(FileIO::readFile(dir / "missing").bytes);
    EXPECT_FALSE(FileIO::readFile(dir / "missing").error.empty());

    ASSERT_TRUE(FileIO::writeAtomic(dir / "ten", "0123456789").ok);
    EXPECT_EQ(FileIO::read(dir / "ten", 10), "0123456789") << "exactly the ceiling is fine";
    // Ten bytes against a ceiling of nine: the result has no bytes at all, not the first nine.
    auto over = FileIO::readFile(dir / "ten", 9);
    EXPECT_FALSE(over.bytes);
    EXPECT_TRUE(over.tooLarge);
    EXPECT_EQ(over.error, "\u201cten\u201d is larger than 9 bytes, the most that is read at once.");
    // Files in /proc say they are empty; the ceiling counts what is read.
    auto status = FileIO::readFile("/proc/self/status", 8);
    EXPECT_TRUE(status.tooLarge);
    EXPECT_TRUE(FileIO::read("/proc/self/status").value_or("").find("Pid:") != std::string::npos);
}

TEST(FileIO, SortedEntriesComeByNameAndAMissingFolderGivesNone) {
    auto dir = qmtest::makeScratchDir("sorted-entries");
    for (const char* name : {"b.pdf", "a", "C.pdf", ".hidden"}) {
        std::FILE* f = std::fopen((dir / name).c_str(), "w");
        ASSERT_TRUE(f);
        std::fclose(f);
    }
    std::vector<std::string> names;
    for (const auto& entry : platform::FileIO::sortedEntries(dir)) names.push_back(entry.path().filename().string());
    // The order is by character code, not by alphabet: "." comes before capitals and capitals
    // before small letters, so "C.pdf" precedes "a". Hidden files are listed too.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "C.pdf", "a", "b.pdf"}));
    EXPECT_TRUE(platform::FileIO::sortedEntries(dir / "missing").empty());
}

// The result is an errno value, with 0 for success. A plain rename would silently replace b.pdf,
// so a taken name has to come back as EEXIST with both files unchanged.
TEST(FileIO, RenameNoReplaceMovesOnlyOntoAFreeName) {
    auto dir = qmtest::makeScratchDir("noreplace");
    ASSERT_TRUE(FileIO::writeAtomic(dir / "a.pdf", "A").ok);
    ASSERT_TRUE(FileIO::writeAtomic(dir / "b.pdf", "B").ok);
    fs::create_directory(dir / "folder");

    EXPECT_EQ(FileIO::renameNoReplace(dir / "a.pdf", dir / "b.pdf"), EEXIST);
    // A folder at the target counts as a taken name too; the file is not moved into it.
    EXPECT_EQ(FileIO::renameNoReplace(dir / "a.pdf", dir / "folder"), EEXIST);
    EXPECT_EQ(FileIO::read(dir / "a.pdf").value(), "A");
    EXPECT_EQ(FileIO::read(dir / "b.pdf").value(), "B");

    EXPECT_EQ(FileIO::renameNoReplace(dir / "a.pdf", dir / "c.pdf"), 0);
    EXPECT_FALSE(fs::exists(dir / "a.pdf"));
    EXPECT_EQ(FileIO::read(dir / "c.pdf").value(), "A");
    // A missing source gives ENOENT, which a caller can tell apart from a taken name.
    EXPECT_EQ(FileIO::renameNoReplace(dir / "missing.pdf", dir / "d.pdf"), ENOENT);
}
