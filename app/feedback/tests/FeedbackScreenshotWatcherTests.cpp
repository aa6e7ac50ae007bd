// The screenshot watcher on a temporary Pictures folder with a manual clock:
// which files count as a fresh still taken while the owner was in front, the
// helper's timeline, the debounce and the paused hook. The calendar time is set
// against each file's own creation time, so no test waits for real.
#include "app/feedback/FeedbackConfig.h"
#include "app/feedback/FeedbackScreenshotWatcher.h"
#include "platform/Paths.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

extern char **environ;

namespace fs = std::filesystem;
using platform::seconds;

namespace {

const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string kWebm("\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\xf7\x81", 12);
const std::string kMp4("\0\0\0\x20"
                       "ftypisom\0\0\x02\0",
                       16);

class ScreenshotWatcherTest : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
    fs::path folder = qmtest::makeScratchDir("Screenshots");
    bool active = true;
    // The screenshot programs' processes; read off the main queue.
    std::vector<long> helpers;
    int scansOnMain = 0;
    std::optional<long> front;
    int fired = 0;
    std::vector<std::string> logs;
    std::unique_ptr<FeedbackScreenshotWatcher> watcher;

    void SetUp() override {
        Feedback::logHandler = [this](const std::string &line) { logs.push_back(line); };
        watcher = std::make_unique<FeedbackScreenshotWatcher>(FeedbackScreenshotWatcher::Probes{
            .appIsActive = [this] { return active; },
            .frontmostPid = [this] { return front; },
            .helperProcesses =
                [this] {
                    scansOnMain += platform::Dispatch::main()->isCurrent();
                    return helpers;
                },
            .folder = [this] { return folder; },
        });
        watcher->onScreenshot = [this] { ++fired; };
    }
    void TearDown() override {
        watcher.reset();
        Feedback::logHandler.reset();
        Feedback::screenshotOffersPaused.reset();
    }

    // Writes a file and sets the calendar so that it is `age` seconds old.
    std::string shot(const std::string &name, double age = 1, const std::string &bytes = kPng,
                     const fs::path &in = {}) {
        const fs::path path = (in.empty() ? folder : in) / name;
        std::ofstream(path, std::ios::binary) << bytes;
        auto created = FeedbackScreenshotWatcher::creationTime(path.string());
        EXPECT_TRUE(created);
        d->manualClock().setWall(*created +
                                 std::chrono::duration_cast<platform::WallTime::duration>(
                                     std::chrono::duration<double>(age)));
        return path.string();
    }
    // A file as the folder watch names it, decided once the look it asks for
    // has answered.
    void land(const std::string &path) {
        watcher->fileLanded(path);
        d->runUntilIdle();
    }
};

// Driven without the folder watch, so that only the file under test lands.
TEST_F(ScreenshotWatcherTest, WhichFilesCount) {
    const fs::path other = qmtest::makeScratchDir("Elsewhere");
    fs::create_directory(folder / "sub");
    struct Case {
        const char *what;
        std::function<std::string()> make;
        int fires;
    } cases[] = {
        {"a still one second old", [&] { return shot("a.png", 1); }, 1},
        {"a screen recording (webm)", [&] { return shot("r.webm", 1, kWebm); }, 0},
        {"a screen recording (mp4)", [&] { return shot("r.mp4", 1, kMp4); }, 0},
        {"not an image at all", [&] { return shot("t.png", 1, "hello"); }, 0},
        {"another folder", [&] { return shot("o.png", 1, kPng, other); }, 0},
        {"a folder below", [&] { return shot("s.png", 1, kPng, folder / "sub"); }, 0},
        {"16 s old", [&] { return shot("old.png", 16); }, 0},
        {"15 s old", [&] { return shot("edge.png", 15); }, 1},
        {"2 s ahead", [&] { return shot("ahead2.png", -2); }, 1},
        {"3 s ahead", [&] { return shot("ahead3.png", -3); }, 0},
        {"a link to a still",
         [&] {
             const std::string target = shot("target.png", 1, kPng, other);
             fs::create_symlink(target, folder / "link.png");
             return (folder / "link.png").string();
         },
         0},
        {"a folder that looks like an image",
         [&] {
             fs::create_directory(folder / "dir.png");
             return (folder / "dir.png").string();
         },
         0},
    };
    for (const auto &c : cases) {
        fired = 0;
        d->advance(seconds(5)); // past the debounce
        land(c.make());
        EXPECT_EQ(fired, c.fires) << c.what;
    }
}

TEST_F(ScreenshotWatcherTest, FiresOnceAndLogsThroughTheRealFolderWatch) {
    watcher->start();
    ASSERT_TRUE(watcher->started());
    shot("Screenshot from today.png", 1);
    for (int i = 0; i < 500 && fired == 0; ++i) {
        d->runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(logs, std::vector<std::string>{"screenshot detected (file)"});
}

TEST_F(ScreenshotWatcherTest, AFolderMadeLaterIsWatchedOnceItExists) {
    folder = folder / "later";
    watcher->start();
    fs::create_directory(folder);
    d->advance(FeedbackScreenshotWatcher::pollInterval);
    shot("x.png", 1);
    for (int i = 0; i < 500 && fired == 0; ++i) {
        d->runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(fired, 1);
}

TEST_F(ScreenshotWatcherTest, ScreenshotsWithinFourSecondsAreOneOffer) {
    watcher->start();
    land(shot("1.png"));
    d->advance(seconds(3));
    land(shot("2.png"));
    EXPECT_EQ(fired, 1);
    d->advance(seconds(2)); // 5 s after the first
    land(shot("3.png"));
    EXPECT_EQ(fired, 2);
}

TEST_F(ScreenshotWatcherTest, APausedOfferIsLoggedAndCountsForTheDebounce) {
    Feedback::screenshotOffersPaused = [] { return std::optional<std::string>("onboarding"); };
    watcher->start();
    land(shot("1.png"));
    d->advance(seconds(2));
    land(shot("2.png"));
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(logs,
              std::vector<std::string>{"screenshot detected (file), offer paused: onboarding"});
}

TEST_F(ScreenshotWatcherTest, TheHelperTimelineDecidesWhoWasInFront) {
    watcher->start();
    // The helper appears while another application has long been in front.
    active = false;
    d->advance(seconds(FeedbackScreenshotWatcher::shellInterfaceSeconds + 5));
    helpers = {4100};
    d->advance(seconds(1));
    helpers = {};
    active = true; // we came to the front meanwhile
    d->advance(seconds(1));
    land(shot("1.png")); // 1 s after the helper went
    EXPECT_EQ(fired, 0) << "the verdict at the helper's appearance holds for 3 s";
    d->advance(seconds(3)); // 4 s after the helper went: our activity now
    land(shot("2.png"));
    EXPECT_EQ(fired, 1);

    // Appearing while we are in front: a capture that lands while we are
    // behind the helper still counts.
    d->advance(seconds(5));
    helpers = {4100};
    d->advance(seconds(1));
    active = false;
    land(shot("3.png"));
    EXPECT_EQ(fired, 2);
}

TEST_F(ScreenshotWatcherTest, AResidentHelperNeverHoldsOffersBack) {
    // A tray daemon already runs: it tells nothing about any capture.
    helpers = {4100};
    watcher->start();
    d->advance(seconds(2));
    land(shot("1.png"));
    EXPECT_EQ(fired, 1);

    // A capture program started while another application was in front
    // holds its verdict while it runs...
    active = false;
    d->advance(seconds(FeedbackScreenshotWatcher::shellInterfaceSeconds + 5));
    helpers = {4100, 4200};
    d->advance(seconds(1));
    active = true;
    d->advance(seconds(5));
    land(shot("2.png"));
    EXPECT_EQ(fired, 1);
    // ...until it has run long enough to be resident too.
    d->advance(seconds(FeedbackScreenshotWatcher::shellInterfaceSeconds));
    land(shot("3.png"));
    EXPECT_EQ(fired, 2);

    // A resident that quits and a new capture process of the same program.
    helpers = {4300};
    d->advance(seconds(5));
    active = false;
    land(shot("4.png"));
    EXPECT_EQ(fired, 3) << "appeared while we were in front";
    EXPECT_EQ(scansOnMain, 0) << "the process table is read off the main queue";
}

TEST_F(ScreenshotWatcherTest, LosingActivationStandsForTheShellsOwnScreenshotInterface) {
    watcher->start();
    d->runUntilIdle();
    active = false; // the shell's interface takes the focus
    d->advance(seconds(1));
    active = true; // and gives it back as it saves
    d->advance(seconds(1));
    active = false; // the person moved on at once
    land(shot("1.png"));
    EXPECT_EQ(fired, 1);

    // The capture lands before the focus comes back: it counts once it does.
    d->advance(seconds(10));
    active = true;
    d->advance(seconds(1));
    active = false;
    d->advance(seconds(5));
    land(shot("2.png"));
    EXPECT_EQ(fired, 1);
    active = true;
    d->advance(seconds(1));
    EXPECT_EQ(fired, 2);

    // The person left for another application and took a screenshot of it a
    // few seconds later: the focus never comes back, so it is not ours.
    d->advance(seconds(10));
    active = false;
    d->advance(seconds(5));
    land(shot("3.png"));
    d->advance(seconds(10));
    EXPECT_EQ(fired, 2);
    // Nor when the person comes back long after.
    active = true;
    d->advance(seconds(1));
    EXPECT_EQ(fired, 2);

    // The focus never came back: long after, our activity alone decides.
    active = false;
    d->advance(seconds(FeedbackScreenshotWatcher::shellInterfaceSeconds + 10));
    land(shot("4.png"));
    EXPECT_EQ(fired, 2);
}

TEST_F(ScreenshotWatcherTest, AnOwnerProcessIsJudgedByTheFrontmostApplication) {
    int resigned = 0;
    watcher->ownerPID = 4242;
    watcher->onOwnerResigned = [&] { ++resigned; };
    active = false; // this process's own activity does not matter
    front = 4242;
    watcher->start();
    land(shot("1.png"));
    EXPECT_EQ(fired, 1);
    front = 777;
    d->advance(seconds(1));
    EXPECT_EQ(resigned, 1);
    d->advance(seconds(1));
    EXPECT_EQ(resigned, 1) << "only a change of the front application";
    front = 4242;
    d->advance(seconds(1));
    EXPECT_EQ(resigned, 1) << "the owner coming back is not a resignation";
}

TEST(ScreenshotWatcherStatics, FolderFollowsThePicturesFolder) {
    const fs::path dirs = platform::Paths::configHome() / "user-dirs.dirs";
    fs::create_directories(platform::Paths::configHome());
    fs::remove(dirs);
    EXPECT_EQ(FeedbackScreenshotWatcher::screenshotFolder(),
              qmtest::testHome() / "Pictures" / "Screenshots");
    std::ofstream(dirs) << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    EXPECT_EQ(FeedbackScreenshotWatcher::screenshotFolder(),
              qmtest::testHome() / "Bilder" / "Screenshots");
    fs::remove(dirs);
}

TEST(ScreenshotWatcherStatics, RunningHelpersNameTheProcessesOfScreenshotPrograms) {
    const fs::path program = qmtest::makeScratchDir("helpers") / "flameshot";
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms(0755));
    const std::string path = program.string();
    char *argv[] = {const_cast<char *>(path.c_str()), const_cast<char *>("30"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    std::vector<long> found;
    for (int i = 0; i < 250; ++i) {
        found = FeedbackScreenshotWatcher::runningHelpers();
        if (std::find(found.begin(), found.end(), long(pid)) != found.end())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(std::find(found.begin(), found.end(), long(pid)), found.end());
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    found = FeedbackScreenshotWatcher::runningHelpers();
    EXPECT_EQ(std::find(found.begin(), found.end(), long(pid)), found.end());
}

TEST(ScreenshotWatcherStatics, FreshnessNeedsAPathADateAndTheFolder) {
    const auto now = platform::WallTime(std::chrono::seconds(1'800'000'000));
    const fs::path folder = "/home/p/Pictures/Screenshots";
    EXPECT_FALSE(FeedbackScreenshotWatcher::isFreshScreenshot(std::nullopt, now, folder, now));
    EXPECT_FALSE(FeedbackScreenshotWatcher::isFreshScreenshot("/home/p/Pictures/Screenshots/a.png",
                                                              std::nullopt, folder, now));
    EXPECT_TRUE(FeedbackScreenshotWatcher::isFreshScreenshot("/home/p/Pictures/./Screenshots/a.png",
                                                             now, folder, now));
    EXPECT_FALSE(
        FeedbackScreenshotWatcher::isFreshScreenshot("/home/p/Pictures/a.png", now, folder, now));
}

} // namespace
