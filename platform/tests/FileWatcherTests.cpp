// The recursive folder watch on the real file system: changes anywhere below
// a watched folder arrive as one report per batch on the main queue, new
// folders join the watch, links are never followed, and stopping ends it all.
#include "platform/FileIO.h"
#include "platform/FileWatcher.h"
#include "platform/SystemLog.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace platform;
namespace fs = std::filesystem;

namespace {

class FileWatcherTest : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
    int reports = 0;

    std::unique_ptr<FileWatcher> watch(const fs::path &folder,
                                       size_t cap = FileWatcher::maxFolders) {
        return FileWatcher::start(
            {folder.string()}, [this] { ++reports; }, cap);
    }
    // Runs what the watch posts to the main queue for a while of real time,
    // or until `until` reports have come.
    void pump(double forSeconds, int until = -1) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(forSeconds);
        while (std::chrono::steady_clock::now() < end && reports != until) {
            d->runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        d->runUntilIdle();
    }
    // Waits for the watch to have walked the folders below the roots.
    static bool walked(const FileWatcher &watcher) {
        for (int i = 0; i < 1000 && !watcher.ready(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return watcher.ready();
    }
    static void append(const fs::path &file, const std::string &text) {
        std::ofstream(file, std::ios::app) << text;
    }
    static size_t entries(const char *folder) {
        return static_cast<size_t>(
            std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
};

TEST_F(FileWatcherTest, AWriteDeepInsideReportsOnceAndNewFoldersJoinTheWatch) {
    fs::path root = qmtest::makeScratchDir("watch");
    fs::create_directories(root / "sub" / "deeper");
    auto watcher = watch(root);
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(walked(*watcher));
    EXPECT_EQ(watcher->folderCount(), 3u);

    // Several writes in quick succession are one batch.
    append(root / "sub" / "deeper" / "doc.pdf", "%PDF-1.7\n");
    append(root / "sub" / "deeper" / "doc.pdf", "more\n");
    append(root / "sub" / "deeper" / "doc.pdf", "and more\n");
    pump(10, 1);
    EXPECT_EQ(reports, 1);
    pump(1.5);
    EXPECT_EQ(reports, 1) << "one batch, one report";

    // A folder made after the start reports, and a write inside it does too.
    fs::create_directories(root / "later" / "inner");
    pump(10, 2);
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(watcher->folderCount(), 5u);
    append(root / "later" / "inner" / "new.pdf", "%PDF-1.7\n");
    pump(10, 3);
    pump(1.5);
    EXPECT_EQ(reports, 3);
}

TEST_F(FileWatcherTest, StopEndsDeliveryAndLeavesNoThreadOrDescriptor) {
    fs::path root = qmtest::makeScratchDir("stop");
    const size_t fds = entries("/proc/self/fd"), threads = entries("/proc/self/task");
    auto watcher = watch(root);
    ASSERT_TRUE(watcher);
    EXPECT_GT(entries("/proc/self/fd"), fds);
    EXPECT_GT(entries("/proc/self/task"), threads);

    append(root / "doc.pdf", "written before the batch was reported");
    watcher->stop();
    watcher->stop();
    EXPECT_EQ(watcher->folderCount(), 0u);
    append(root / "doc.pdf", "written after the stop");
    pump(1.5);
    EXPECT_EQ(reports, 0);
    watcher.reset();
    EXPECT_EQ(entries("/proc/self/fd"), fds);
    EXPECT_EQ(entries("/proc/self/task"), threads);
}

TEST_F(FileWatcherTest, LinksAreNeverFollowedSoALoopEndsAtOnce) {
    fs::path root = qmtest::makeScratchDir("links");
    fs::create_directories(root / "a");
    fs::create_directory_symlink(root, root / "a" / "up");        // a loop back to the top
    fs::create_directory_symlink(root / "a", root / "a" / "me");  // and one to itself
    fs::create_symlink(root / "a" / "self", root / "a" / "self"); // a link that names itself
    auto watcher = watch(root);
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(walked(*watcher)) << "the walk ends";
    EXPECT_EQ(watcher->folderCount(), 2u) << "the two real folders only";

    fs::create_directory_symlink(root, root / "a" / "later");
    pump(10, 1);
    EXPECT_EQ(reports, 1) << "a new link is a change";
    EXPECT_EQ(watcher->folderCount(), 2u) << "but it is not followed";
}

TEST_F(FileWatcherTest, TheFolderCapIsKeptAndLogged) {
    fs::path root = qmtest::makeScratchDir("cap");
    for (const char *name : {"a", "b", "c", "d"})
        fs::create_directories(root / name);
    SystemLog::setEcho(true);
    ::testing::internal::CaptureStderr();
    auto watcher = watch(root, 3);
    ASSERT_TRUE(watcher && walked(*watcher));
    fs::create_directories(root / "e");
    pump(10, 1);
    std::string log = ::testing::internal::GetCapturedStderr();
    SystemLog::setEcho(false);
    EXPECT_EQ(watcher->folderCount(), 3u);
    EXPECT_EQ(reports, 1) << "changes in the watched folders still report";
    size_t first = log.find("file watcher: 3 folders watched");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("file watcher:", first + 1), std::string::npos) << "logged once: " << log;
}

TEST_F(FileWatcherTest, RenamesSeenWholeComeAsMovesBeforeTheirBatchsReport) {
    const fs::path root = fs::canonical(qmtest::makeScratchDir("moves"));
    const fs::path outside = qmtest::makeScratchDir("moves-outside");
    fs::create_directories(root / "sub");
    for (const fs::path &file : {root / "a.pdf", root / "x.pdf", outside / "y.pdf"})
        platform::FileIO::writeAtomic(file, "%PDF");
    std::vector<std::string> heard; // "from > to" per move, "report" per report
    auto watcher = FileWatcher::start(
        {root.string()},
        [&] {
            heard.push_back("report");
            ++reports;
        },
        FileWatcher::maxFolders,
        [&](const std::vector<FileWatcher::Move> &moves) {
            for (const auto &move : moves)
                heard.push_back(move.from + " > " + move.to);
        });
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(walked(*watcher));

    // Two renames in a row, one into a folder below; a move out of the watch
    // and one into it have a single end each and are changes only.
    fs::rename(root / "a.pdf", root / "b.pdf");
    fs::rename(root / "b.pdf", root / "sub" / "c.pdf");
    fs::rename(root / "x.pdf", outside / "x.pdf");
    fs::rename(outside / "y.pdf", root / "y.pdf");
    pump(10, 1);
    EXPECT_EQ(heard, (std::vector<std::string>{
                         (root / "a.pdf").string() + " > " + (root / "b.pdf").string(),
                         (root / "b.pdf").string() + " > " + (root / "sub" / "c.pdf").string(),
                         "report"}));

    // A renamed folder is a move, and what happens in it afterwards is told
    // under its new name.
    heard.clear();
    fs::rename(root / "sub", root / "renamed");
    pump(10, 2);
    fs::rename(root / "renamed" / "c.pdf", root / "renamed" / "d.pdf");
    pump(10, 3);
    EXPECT_EQ(heard, (std::vector<std::string>{
                         (root / "sub").string() + " > " + (root / "renamed").string(), "report",
                         (root / "renamed" / "c.pdf").string() + " > " +
                             (root / "renamed" / "d.pdf").string(),
                         "report"}));
}

TEST_F(FileWatcherTest, NothingToWatchGivesNoWatcher) {
    fs::path root = qmtest::makeScratchDir("none");
    platform::FileIO::writeAtomic(root / "file.pdf", "%PDF");
    EXPECT_EQ(
        FileWatcher::start({(root / "missing").string(), (root / "file.pdf").string()}, [] {}),
        nullptr);
}

} // namespace
