// The folder watcher in virtual time: which folders a list of paths is watched
// through, and when a burst of changes is reported. The event stream is a
// stand-in the test fires by hand.
#include "ReviewCoreTestUtil.h"
#include "app/review/core/FolderWatcher.h"
#include "platform/testing/TestHome.h"

#include <filesystem>

namespace fs = std::filesystem;
using platform::seconds;

namespace {

// Puts an opener of its own in place of the event stream: it notes the folders and keeps the
// callback, so a test raises a batch by calling fire(). Time comes from the process dispatcher and
// is moved with advance.
class FolderWatcherTest : public ReviewCoreTest {
protected:
    qmtest::ManualDispatcher *d = nullptr;
    std::vector<std::string> streamFolders;
    std::function<void()> fire;
    std::weak_ptr<int> streamHandle;
    // Makes the opener return no stream.
    bool refuse = false;
    int changes = 0;
    std::vector<long> changeTimes; // seconds since the test began

    void SetUp() override {
        ReviewCoreTest::SetUp();
        d = &processDispatcher();
        // Work left over from set-up runs first, so that it cannot fall into the time counted from
        // start.
        d->runUntilIdle();
        start = platform::Dispatch::clock().now();
        FolderWatcher::setStreamOpener(
            [this](const std::vector<std::string> &folders, std::function<void()> fired) {
                // Both are recorded before the refusal, so an empty fire proves that the opener
                // was not called at all.
                streamFolders = folders;
                fire = std::move(fired);
                if (refuse)
                    return std::shared_ptr<void>();
                // Only a weak reference stays in the fixture, so streamHandle expires as soon as
                // the watcher lets go of the stream.
                auto handle = std::make_shared<int>(0);
                streamHandle = handle;
                return std::shared_ptr<void>(handle);
            });
    }
    void TearDown() override {
        // The opener is static and captures this fixture, so it has to be taken out before the
        // fixture goes.
        FolderWatcher::setStreamOpener({});
        d->runUntilIdle();
    }
    std::shared_ptr<FolderWatcher> watch(const std::vector<std::string> &paths = {"/docs/a.pdf"}) {
        return FolderWatcher::create(paths, [this] {
            ++changes;
            changeTimes.push_back(std::lround(
                std::chrono::duration<double>(platform::Dispatch::clock().now() - start).count()));
        });
    }
    platform::MonoTime start;
};

TEST_F(FolderWatcherTest, PathsAreWatchedThroughTheirFoldersEachOnce) {
    fs::path root = qmtest::makeScratchDir("watched");
    // The folder and the files must really exist, because the answer depends on the disk: an
    // existing folder is watched itself, any other path through its parent.
    fs::create_directories(root / "sub");
    platform::FileIO::writeAtomic(root / "a.pdf", "%PDF");
    platform::FileIO::writeAtomic(root / "b.pdf", "%PDF");
    const std::string r = root.string();
    struct Case {
        const char *what;
        std::vector<std::string> paths;
        std::vector<std::string> folders;
    } cases[] = {
        {"a file: its folder, so siblings report too", {r + "/a.pdf"}, {r}},
        {"two files of one folder: one folder", {r + "/a.pdf", r + "/b.pdf"}, {r}},
        {"a folder: itself", {r + "/sub"}, {r + "/sub"}},
        {"a folder that does not exist: its parent", {r + "/gone"}, {r}},
        {"a file and its folder: one folder", {r + "/a.pdf", r}, {r}},
        {"nothing usable", {"", "name-without-folder"}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FolderWatcher::watchedFolders(c.paths), c.folders) << c.what;

    ASSERT_TRUE(watch({r + "/a.pdf", r + "/b.pdf"}));
    EXPECT_EQ(streamFolders, std::vector<std::string>{r});
}

TEST_F(FolderWatcherTest, CreationFailsWithoutAFolderOrAStream) {
    EXPECT_EQ(watch({""}), nullptr);
    EXPECT_FALSE(fire) << "no stream is started without a folder";
    refuse = true;
    EXPECT_EQ(watch({"/docs/a.pdf"}), nullptr);
}

// Both batches fall at 0 s, so the report is due at 90 s: none at 89.9 s, one at 90.1 s.
TEST_F(FolderWatcherTest, OneChangeIsReportedOnceNinetySecondsLater) {
    auto w = watch();
    ASSERT_TRUE(w);
    fire();
    fire(); // one batch after another within the burst
    d->advance(seconds(89.9));
    EXPECT_EQ(changes, 0);
    d->advance(seconds(0.2));
    EXPECT_EQ(changes, 1);
    d->advance(seconds(600));
    EXPECT_EQ(changes, 1) << "a burst is reported once";
    fire();
    d->advance(seconds(90));
    EXPECT_EQ(changes, 2) << "the next burst is a new one";
}

// Each change puts the 90 s wait back, so without the five-minute limit nothing would be reported
// while changes go on. The first report comes at 300 s; the last change is at 600 s, so the second
// comes at 600 + 90 = 690 s.
TEST_F(FolderWatcherTest, ABurstThatNeverSettlesIsReportedAtFiveMinutesAndAfterItsEnd) {
    auto w = watch();
    ASSERT_TRUE(w);
    // A change every 10 s for ten minutes (0 s to 600 s).
    for (int t = 0; t <= 600; t += 10) {
        fire();
        if (t < 600)
            d->advance(seconds(10));
    }
    d->advance(seconds(200));
    EXPECT_EQ(changeTimes, (std::vector<long>{300, 690}));
}

// Ending a watch has to cancel the pending report as well as the stream. After stop, a late batch
// and a second stop must do nothing; dropping the last reference has the same effect without a
// stop.
TEST_F(FolderWatcherTest, StoppingOrReleasingDuringABurstReportsNothing) {
    auto stopped = watch();
    ASSERT_TRUE(stopped);
    fire();
    stopped->stop();
    EXPECT_TRUE(streamHandle.expired()) << "stop releases the stream";
    fire(); // a batch already on its way when the stream went
    stopped->stop();
    // 400 s is past both the 90 s wait and the five-minute limit, so a surviving timer would show.
    d->advance(seconds(400));
    EXPECT_EQ(changes, 0);

    auto released = watch();
    ASSERT_TRUE(released);
    fire();
    released.reset();
    EXPECT_TRUE(streamHandle.expired());
    d->advance(seconds(400));
    EXPECT_EQ(changes, 0);
}

} // namespace
