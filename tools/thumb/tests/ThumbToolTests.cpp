/*
 * Drives the thumbnail tool in-process, feeding it request lines through a C stream and reading
 * its answers from another. A fake renderer stands in for real drawing: it records each call,
 * returns text in place of a PNG, and can fail or block on demand. Most tests run the tool to the
 * end over temporary files and then compare answers, recorded calls and the files left in a
 * scratch folder. The last two run it on its own thread, to watch the limit on concurrent requests
 * and the flushing of answers while input is still open.
 */
#include "tools/thumb/ThumbTool.h"

#include "platform/FileIO.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Answers with recognisable bytes instead of a picture, and can hold every call
// until the test lets it go, to show how many requests are in flight.
class FakeRenderer final : public ThumbRenderer {
public:
    struct Call {
        std::string source;
        double points;
        double scale;
        int answeredBefore; // calls that had returned when this one began
    };

    std::optional<std::string> pngThumbnail(const fs::path &source, double points,
                                            double scale) override {
        std::unique_lock lock(mutex_);
        calls_.push_back({source.string(), points, scale, returned_});
        // Taken under the same lock as the push, so indexes follow the order in which calls began.
        size_t index = calls_.size() - 1;
        maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
        cv_.notify_all();
        // Waiting gives up the mutex, which lets further calls enter and be counted while this one
        // is held. Calls are let go in the order they began: with `released_` at 1, index 0
        // proceeds and index 1 stays.
        cv_.wait(lock, [&] { return !hold_ || index < released_; });
        --inFlight_;
        // Counted before the outcome is chosen, so calls that throw or return nothing also count
        // as returned.
        ++returned_;
        if (source.string().find("throws") != std::string::npos)
            throw std::runtime_error("renderer gave up");
        if (source.string().find("unreadable") != std::string::npos)
            return std::nullopt;
        return "PNG of " + source.string() + " at " + std::to_string(points);
    }

    // Call this before the tool starts, as calls that arrive earlier pass straight through.
    // Nothing clears the hold, so each held call needs a matching release.
    void hold() {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    // Counts add up over the whole test: release(1) followed by release(6) lets indexes 0 to 6
    // through.
    void release(size_t count) {
        std::lock_guard lock(mutex_);
        released_ += count;
        cv_.notify_all();
    }
    // Waits (bounded) until `count` calls have begun; false when they did not.
    bool awaitCalls(size_t count) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_.size() >= count; });
    }
    // Returns a copy made under the lock, so a test can inspect it while the tool is still
    // rendering on other threads.
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int maxInFlight() {
        std::lock_guard lock(mutex_);
        return maxInFlight_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Call> calls_;
    int inFlight_ = 0, maxInFlight_ = 0, returned_ = 0;
    bool hold_ = false;
    size_t released_ = 0;
};

// The rewind puts the reading position back at the start; without it the tool would see the end of
// input at once. The caller closes the file.
std::FILE *fileWith(const std::string &text) {
    std::FILE *f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return f;
}

std::string contentOf(std::FILE *f) {
    std::rewind(f);
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    return text;
}

// The answer lines in sorted order (answers come in completion order).
std::vector<std::string> thumbSortedLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    // `start` reaches the end only when the last character is a line break: "a\nb" stops at 2
    // while the size is 3.
    EXPECT_EQ(start, text.size()) << "every answer ends with a line break";
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The exit status must be 0 even when single requests fail, since failures are reported in the
// answers alone. Output is read only after the run has returned.
std::string runTool(ThumbRenderer &renderer, const std::string &input) {
    std::FILE *in = fileWith(input);
    std::FILE *out = std::tmpfile();
    EXPECT_EQ(ThumbTool(renderer).run(in, out), 0);
    std::string answers = contentOf(out);
    std::fclose(in);
    std::fclose(out);
    return answers;
}

std::set<std::string> namesIn(const fs::path &dir) {
    std::set<std::string> names;
    for (auto &entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace

TEST(ThumbTool, AnswersEachRequestAndWritesEachThumbnail) {
    fs::path dir = qmtest::makeScratchDir("thumbs");
    auto d = [&](const char *name) { return (dir / name).string(); };
    FakeRenderer renderer;
    // The last request has no line break and a size that is not a number, yet it must still be
    // served, at 512 points.
    std::string answers =
        runTool(renderer, "/docs/a.pdf\t" + d("a.png") + "\n" + "/docs/b c.pdf\t" + d("b.png") +
                              "\t256\n" + "a line without a tab\n" + "/docs/unreadable.bin\t" +
                              d("u.png") + "\n" + "/docs/throws.pdf\t" + d("t.png") + "\n" +
                              "/docs/c.jpg\t" + d("c.png") + "\tbig");
    EXPECT_EQ(thumbSortedLines(answers),
              (std::vector<std::string>{"/docs/a.pdf\tOK", "/docs/b c.pdf\tOK", "/docs/c.jpg\tOK",
                                        "/docs/throws.pdf\tFAIL", "/docs/unreadable.bin\tFAIL"}));

    // Keyed by source because concurrent calls may be recorded in any order.
    std::map<std::string, std::pair<double, double>> asked;
    for (auto &call : renderer.calls())
        asked[call.source] = {call.points, call.scale};
    EXPECT_EQ(asked["/docs/a.pdf"], std::make_pair(512.0, 2.0));
    EXPECT_EQ(asked["/docs/b c.pdf"], std::make_pair(256.0, 2.0));
    EXPECT_EQ(asked["/docs/c.jpg"], std::make_pair(512.0, 2.0));
    EXPECT_EQ(asked.size(), 5u) << "the line without a tab asks for nothing";

    // std::to_string prints a double with six decimals, hence 256.000000.
    EXPECT_EQ(platform::FileIO::read(dir / "b.png"), "PNG of /docs/b c.pdf at 256.000000");
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"a.png", "b.png", "c.png"}))
        << "failed requests and the writes leave no files behind";
}

TEST(ThumbTool, AnExistingDestinationIsAnsweredAtOnceAndLeftAlone) {
    fs::path dir = qmtest::makeScratchDir("thumbs");
    std::ofstream(dir / "old.png") << "old bytes";
    fs::create_directory(dir / "a folder");
    FakeRenderer renderer;
    std::string answers =
        runTool(renderer, "/no/such/source.pdf\t" + (dir / "old.png").string() +
                              "\n/no/such/other.pdf\t" + (dir / "a folder").string() + "\t64\n");
    // Compared unsorted, so answers for existing destinations must come out in input order. A
    // folder counts as existing too.
    EXPECT_EQ(answers, "/no/such/source.pdf\tOK\n/no/such/other.pdf\tOK\n");
    EXPECT_TRUE(renderer.calls().empty()) << "the source is not looked at";
    EXPECT_EQ(platform::FileIO::read(dir / "old.png"), "old bytes");
    EXPECT_TRUE(fs::is_empty(dir / "a folder"));
}

TEST(ThumbTool, AnUnwritableDestinationFailsAndLeavesNothing) {
    fs::path dir = qmtest::makeScratchDir("thumbs");
    std::ofstream(dir / "plain-file") << "x";
    FakeRenderer renderer;
    // Three ways a destination can fail: its folder is missing, its parent is a plain file, or the
    // field is empty.
    std::string answers = runTool(
        renderer, "/docs/a.pdf\t" + (dir / "missing" / "a.png").string() + "\n/docs/b.pdf\t" +
                      (dir / "plain-file" / "b.png").string() + "\n/docs/c.pdf\t\n");
    EXPECT_EQ(
        thumbSortedLines(answers),
        (std::vector<std::string>{"/docs/a.pdf\tFAIL", "/docs/b.pdf\tFAIL", "/docs/c.pdf\tFAIL"}));
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"plain-file"});
}

TEST(ThumbTool, TheSameSourceTwiceGivesTwoLikeAnswers) {
    fs::path dir = qmtest::makeScratchDir("thumbs");
    FakeRenderer renderer;
    std::string answers = runTool(renderer, "/docs/a.pdf\t" + (dir / "1.png").string() + "\n" +
                                                "/docs/a.pdf\t" + (dir / "2.png").string() + "\n");
    EXPECT_EQ(answers, "/docs/a.pdf\tOK\n/docs/a.pdf\tOK\n");
}

TEST(ThumbTool, EmptyInputPrintsNothing) {
    FakeRenderer renderer;
    EXPECT_EQ(runTool(renderer, ""), "");
    EXPECT_TRUE(renderer.calls().empty());
}

TEST(ThumbTool, TheSeventhSlowRequestWaitsForAnAnswer) {
    fs::path dir = qmtest::makeScratchDir("thumbs");
    std::string input;
    for (int i = 1; i <= 7; ++i)
        input += "/docs/" + std::to_string(i) + ".pdf\t" +
                 (dir / (std::to_string(i) + ".png")).string() + "\n";
    FakeRenderer renderer;
    // Set before the thread starts, or the first calls could finish and the count in flight would
    // never build up to six.
    renderer.hold();
    std::FILE *in = fileWith(input);
    std::FILE *out = std::tmpfile();
    std::thread tool([&] { ThumbTool(renderer).run(in, out); });

    ASSERT_TRUE(renderer.awaitCalls(6));
    // Six are held; the reader must be parked on the limit, not issuing the seventh.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(renderer.calls().size(), 6u);

    // Frees index 0 alone, so one slot opens and exactly one more request can begin.
    renderer.release(1);
    ASSERT_TRUE(renderer.awaitCalls(7));
    auto calls = renderer.calls();
    EXPECT_EQ(calls[6].source, "/docs/7.pdf");
    EXPECT_GE(calls[6].answeredBefore, 1) << "the seventh began only after one had answered";
    EXPECT_EQ(renderer.maxInFlight(), 6);

    // Brings the total released to seven, enough for every call. With fewer, a held call would
    // never return and the join would hang.
    renderer.release(6);
    tool.join();
    EXPECT_EQ(thumbSortedLines(contentOf(out)).size(), 7u);
    std::fclose(in);
    std::fclose(out);
}

TEST(ThumbTool, EachAnswerIsFlushedBeforeTheInputEnds) {
    fs::path dir = qmtest::makeScratchDir("thumbs");
    int inPipe[2], outPipe[2];
    ASSERT_EQ(pipe(inPipe), 0);
    ASSERT_EQ(pipe(outPipe), 0);
    std::FILE *in = fdopen(inPipe[0], "r");
    // A stream on a pipe is normally fully buffered, so a short answer reaches the other end early
    // only if the tool flushes it.
    std::FILE *out = fdopen(outPipe[1], "w");
    FakeRenderer renderer;
    std::thread tool([&] { ThumbTool(renderer).run(in, out); });

    std::string line = "/docs/a.pdf\t" + (dir / "a.png").string() + "\n";
    ASSERT_EQ(write(inPipe[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // The input stays open: the answer must arrive anyway.
    pollfd ready{outPipe[0], POLLIN, 0};
    // Bounded at 30 seconds, so a missing flush fails the test here instead of blocking in the
    // read below.
    ASSERT_EQ(poll(&ready, 1, 30'000), 1) << "no answer while the input was still open";
    char buf[256];
    ssize_t n = read(outPipe[0], buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "/docs/a.pdf\tOK\n");

    // Closing the write end gives the tool its end of input, which lets the run finish, so this
    // must come before the join. The fclose calls then close the descriptors they wrap, leaving
    // only the read end of the output pipe to close by hand.
    close(inPipe[1]);
    tool.join();
    std::fclose(in);
    std::fclose(out);
    close(outPipe[0]);
}
