/*
 * Checks the reader log and the timing texts that go into it. The log tests write with
 * qmrReaderLog and read the file back, to show one stamped line per message even with line breaks
 * in the text, a deleted folder or several threads writing. The timing tests cover file sizes, the
 * launch line and its stamp. The age of a process is checked twice, first from made-up stat lines
 * with exact numbers and then on a real forked child within tolerances.
 */
#include "app/support/QmrTiming.h"
#include "app/support/ReaderLog.h"
#include "platform/Bundle.h"
#include "SupportTestUtil.h"

#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

class ReaderLogTest : public SupportTest {};

TEST_F(ReaderLogTest, EachMessageIsOneLineWithALocalTimeStamp) {
    qmrReaderLog("first");
    // A page's text with line breaks cannot start lines that pass for the application's.
    qmrReaderLog("two\n2026-01-01 00:00:00 forged\r\nthree\u2028four");
    // An empty message still makes a line, made of the stamp and one blank.
    qmrReaderLog("");
    auto text = platform::FileIO::read(platform::Paths::logsDir() / "reader.log").value();
    // The match has to cover the whole text, so an extra line would fail it. The pair \r\n turns
    // into one blank, as does U+2028, which leaves the forged stamp in the middle of the second
    // line.
    std::regex shape(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} first\n)"
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} two 2026-01-01 00:00:00 forged three four\n)"
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \n)");
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST_F(ReaderLogTest, DeletedLogFolderIsRecreatedWithJustTheNewLine) {
    qmrReaderLog("before");
    fs::remove_all(platform::Paths::logsDir());
    // A writer that held on to the removed file would leave nothing in the new folder to read.
    qmrReaderLog("after");
    auto lines = readerLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(messageOf(lines[0]), "after");
}

TEST_F(ReaderLogTest, ConcurrentLinesStayWhole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // Eight threads with 200 lines each make the 1600 expected below. The 300 letters make
            // the lines long, so that a write split or mixed with another breaks the count or the
            // pattern.
            for (int i = 0; i < 200; ++i) qmrReaderLog("thread " + std::to_string(t) + " line " + std::string(300, 'x'));
        });
    for (auto& th : threads) th.join();
    auto lines = readerLogLines();
    ASSERT_EQ(lines.size(), 1600u);
    std::regex whole(R"(\S+ \S+ thread \d line x{300})");
    for (auto& l : lines) ASSERT_TRUE(std::regex_match(l, whole)) << l;
}

TEST_F(ReaderLogTest, TimingSizeAndBytes) {
    auto file = qmtest::makeScratchDir("timing") / "doc.pdf";
    platform::FileIO::writeAtomic(file, std::string(1234567, 'a'));
    // The display form is rounded, while the key=value form keeps the exact count. A file that
    // cannot be measured gives "unknown" in both, not zero.
    EXPECT_EQ(QmrTiming::size(file.string()), "1.2 MB");
    EXPECT_EQ(QmrTiming::bytes(file.string()), "size_bytes=1234567");
    EXPECT_EQ(QmrTiming::size("/no/such/file"), "size unknown");
    EXPECT_EQ(QmrTiming::bytes("/no/such/file"), "size_bytes=unknown");
}

TEST_F(ReaderLogTest, LaunchReadyLineHasTheTimingShape) {
    EXPECT_EQ(QmrTiming::model().find(' '), std::string::npos) << "one token in key=value pairs";
    EXPECT_EQ(QmrTiming::launchReadyLine(840),
              "timing: launch-to-ready 840 ms (process start to the first main-loop turn after launch, " +
                  QmrTiming::stamp() + ") launch_ready_ms=840 " + QmrTiming::keys());
    EXPECT_EQ(QmrTiming::keys().rfind("build=", 0), 0u);

    // The real launch time differs from run to run, so the logged line is matched by its shape;
    // the exact wording was checked above with 840.
    QmrTiming::logLaunchReady();
    auto lines = readerLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(messageOf(lines[0]),
                                 std::regex(R"(timing: launch-to-ready \d+ ms \(.*\) launch_ready_ms=\d+ build=.* model=.*)")))
        << lines[0];
}

TEST_F(ReaderLogTest, TheStampLeavesOutAMissingModel) {
    EXPECT_EQ(QmrTiming::stampOf("1.0.0", ""), "v1.0.0");
    EXPECT_EQ(QmrTiming::stampOf("1.0.0", "Board_X-1"), "v1.0.0, Board_X-1");
    EXPECT_EQ(QmrTiming::stamp(), QmrTiming::stampOf(platform::Bundle::shortVersion(), QmrTiming::model()));
}

TEST_F(ReaderLogTest, ProcessAgeReadsTheStartTicksOfTheStatLine) {
    // Fields 3 to 21 are 19 numbers here; field 22, the start, follows.
    const std::string middle = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 ";
    struct Case {
        std::string stat;
        double now;
        long hz;
        std::optional<double> age;
    };
    // 12345 ticks at 100 per second are 123.45 s, and 200.5 less that is 77.05. A start equal to
    // now gives 0.0, not a missing age. The name may hold blanks and brackets itself, so the
    // fields have to be counted from the last closing bracket.
    const Case cases[] = {
        {"4242 (quillmar)" + middle + "12345 999 0", 200.5, 100, 77.05},
        {"4242 (a) b (c))" + middle + "12345 999 0", 200.5, 100, 77.05}, // name with ") "
        {"4242 (quillmar)" + middle + "250", 2.5, 100, 0.0},
        {"4242 (quillmar)" + middle + "12345 999 0", 100.0, 100, std::nullopt}, // starts later
        {"4242 (quillmar)" + middle + "12x45", 200.5, 100, std::nullopt},
        {"4242 (quillmar) S 1 2 3", 200.5, 100, std::nullopt},
        {"4242 quillmar" + middle + "12345", 200.5, 100, std::nullopt},
        {"4242 (quillmar)" + middle + "12345", 200.5, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        auto age = QmrTiming::processAgeOf(c.stat, c.now, c.hz);
        // Both must agree on having a value before the expected one is read below.
        ASSERT_EQ(age.has_value(), c.age.has_value()) << c.stat;
        if (age) {
            EXPECT_NEAR(*age, *c.age, 1e-9) << c.stat;
        }
    }
}

TEST_F(ReaderLogTest, ProcessStartTimeIsTrueToTheClockTick) {
    // A child's start lies between the clock readings around its fork; boot
    // time rounded to whole seconds would put it off by up to a second.
    auto wallNow = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    double before = wallNow();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child only waits to be killed. Should a signal wake it, _exit ends it without running
    // the exit handlers it inherited from the test program.
    if (child == 0) {
        pause();
        _exit(0);
    }
    double after = wallNow();
    // The wait makes the child at least 0.3 s old, so an age near zero fails the lower bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double start = QmrTiming::processStartTime(child);
    double askedFrom = wallNow();
    auto age = QmrTiming::processAge(child);
    double askedUntil = wallNow();
    // The child is ended and reaped before the first check on the results, because a failed ASSERT
    // leaves the test at once and the child would go on waiting.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    // The start ticks are whole clock ticks; a busy machine may pause this
    // process between the two clock readings of processStartTime.
    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    // Cutting to whole ticks can only move the start earlier and the age up, so the tick widens
    // the lower bound of the start and the upper bound of the age, and no other.
    EXPECT_GE(start, before - tick - 0.03);
    EXPECT_LE(start, after + 0.03);
    ASSERT_TRUE(age.has_value());
    EXPECT_GE(*age, askedFrom - after - 0.005);
    EXPECT_LE(*age, askedUntil - before + tick + 0.005);

    double self = QmrTiming::processStartTime();
    EXPECT_GT(self, 0);
    EXPECT_LE(self, before);
}
