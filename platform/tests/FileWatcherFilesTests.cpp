// The single-folder watch on the real file system: files closed after writing
// or moved into the folder are named one by one; what happens below the folder,
// or to files only opened, is not.
#include "platform/FileWatcher.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace platform;
namespace fs = std::filesystem;

namespace {

class FileWatcherFilesTest : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
    std::vector<std::string> named;

    void pump(double forSeconds, size_t until) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(forSeconds);
        while (std::chrono::steady_clock::now() < end && named.size() < until) {
            d->runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        d->runUntilIdle();
    }
};

TEST_F(FileWatcherFilesTest, NamesFilesWrittenOrMovedInButNothingBelow) {
    fs::path root = qmtest::makeScratchDir("files");
    fs::path outside = qmtest::makeScratchDir("files-outside");
    fs::create_directories(root / "sub");
    auto watcher = FileWatcher::watchFiles(root.string(),
                                           [this](const std::string &p) { named.push_back(p); });
    ASSERT_TRUE(watcher);

    std::ofstream(root / "sub" / "deep.png") << "below";
    std::ofstream(root / "shot.png") << "png";
    std::ofstream(outside / "moved.png") << "png";
    fs::rename(outside / "moved.png", root / "moved.png");
    pump(5, 2);
    pump(0.3, 99); // anything else that was going to come
    EXPECT_EQ(named, (std::vector<std::string>{(fs::canonical(root) / "shot.png").string(),
                                               (fs::canonical(root) / "moved.png").string()}));

    // Stopped: nothing more arrives, even for a file already written.
    std::ofstream(root / "late.png") << "png";
    watcher->stop();
    pump(0.3, 99);
    EXPECT_EQ(named.size(), 2u);
}

TEST_F(FileWatcherFilesTest, AMissingFolderOrAFileIsNotWatched) {
    fs::path root = qmtest::makeScratchDir("files-missing");
    std::ofstream(root / "plain") << "x";
    EXPECT_FALSE(FileWatcher::watchFiles((root / "nope").string(), [](const std::string &) {}));
    EXPECT_FALSE(FileWatcher::watchFiles((root / "plain").string(), [](const std::string &) {}));
}

} // namespace
