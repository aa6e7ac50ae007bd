#include "app/support/QmrTiming.h"
#include "app/support/ReaderLog.h"
#include "SupportTestUtil.h"

#include <filesystem>
#include <regex>
#include <thread>

namespace fs = std::filesystem;

class ReaderLogTest : public SupportTest {};

TEST_F(ReaderLogTest, LinesCarryALocalTimeStampAndTheMessageUnchanged) {
    qmrReaderLog("first");
    qmrReaderLog("two\nlines");
    qmrReaderLog("");
    auto text = platform::FileIO::read(platform::Paths::logsDir() / "reader.log").value();
    std::regex shape(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} first\n)"
                     R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} two\nlines\n)"
                     R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \n)");
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST_F(ReaderLogTest, DeletedLogFolderIsRecreatedWithJustTheNewLine) {
    qmrReaderLog("before");
    fs::remove_all(platform::Paths::logsDir());
    qmrReaderLog("after");
    auto lines = readerLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(messageOf(lines[0]), "after");
}

TEST_F(ReaderLogTest, ConcurrentLinesStayWhole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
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
    EXPECT_EQ(QmrTiming::size(file.string()), "1.2 MB");
    EXPECT_EQ(QmrTiming::bytes(file.string()), "size_bytes=1234567");
    EXPECT_EQ(QmrTiming::size("/no/such/file"), "size unknown");
    EXPECT_EQ(QmrTiming::bytes("/no/such/file"), "size_bytes=unknown");
}

TEST_F(ReaderLogTest, LaunchReadyLineHasTheTimingShape) {
    EXPECT_EQ(QmrTiming::stamp(), "v" + std::string(QmrTiming::stamp()).substr(1, QmrTiming::stamp().find(',') - 1) +
                                      ", " + QmrTiming::model());
    EXPECT_EQ(QmrTiming::model().find(' '), std::string::npos) << "one token in key=value pairs";
    EXPECT_EQ(QmrTiming::launchReadyLine(840),
              "timing: launch-to-ready 840 ms (process start to the first main-loop turn after launch, " +
                  QmrTiming::stamp() + ") launch_ready_ms=840 " + QmrTiming::keys());
    EXPECT_EQ(QmrTiming::keys().rfind("build=", 0), 0u);

    double start = QmrTiming::processStartTime();
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_GT(start, 0);
    EXPECT_LE(start, now + 1);
    EXPECT_GT(start, now - 3600) << "this test process started recently";

    QmrTiming::logLaunchReady();
    auto lines = readerLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(messageOf(lines[0]),
                                 std::regex(R"(timing: launch-to-ready \d+ ms \(.*\) launch_ready_ms=\d+ build=.* model=.*)")))
        << lines[0];
}
