/*
 * Checks how HistoryCovers names, caches and collects cover pictures for a list of documents. A
 * key made from path, modification time and size names the PNG, so an unchanged document is
 * answered from disk and a changed one is asked for again. Most tests pass `collect` a fake
 * thumbnailer that answers late or never, which brings out the limit on open requests and the two
 * waits. The last test uses the default thumbnailer and needs real queues and a running main loop.
 */
#include "app/library/history/HistoryCovers.h"
#include "app/support/ProcessValues.h"
#include "platform/FileIO.h"
#include "platform/RunLoop.h"
#include "platform/ThreadDispatcher.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using qmtest::PdfFixture;

namespace {

class HistoryCoversTest : public ::testing::Test {
protected:
    void SetUp() override {
        setProcessValues();
        dir = qmtest::makeScratchDir("history");
    }
    fs::path dir;
};

// Computes the expected key independently of the code under test. Each byte becomes two hex
// digits, so the 24 characters returned stand for the first 12 of the 32 bytes.
std::string sha256Prefix(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    char hex[65];
    // Each call writes two digits and a terminating zero that the next call overwrites; the last
    // zero lands at index 64, which is why the buffer has 65 places.
    for (unsigned i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 24);
}

// Sets access and modification time alike, with nanoseconds, so that a test can choose the
// fraction of a second.
void setTimes(const fs::path& p, time_t seconds, long nanos) {
    struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// A thumbnailer that answers on its own threads after `delay`, never for the
// paths listed in `silent`, and counts what is pending.
struct FakeThumbnailer {
    std::atomic<int> calls{0};
    std::atomic<int> pending{0};
    std::atomic<int> maxPending{0};
    std::set<std::string> silent;
    std::chrono::milliseconds delay{5};
    std::vector<std::thread> threads;
    std::mutex mutex;

    // The threads use this object's members, so all must end before it is destroyed.
    ~FakeThumbnailer() {
        for (auto& t : threads) t.join();
    }

    // The returned function holds a pointer to this object and must not be called after its end.
    HistoryCovers::Thumbnailer get() {
        return [this](const std::string& path, std::function<void(std::optional<std::string>)> done) {
            ++calls;
            // Raises the recorded maximum without a lock. A failed exchange reloads `seen`, so the
            // loop ends once this value is stored or another thread has stored one at least as
            // high.
            int now = ++pending;
            int seen = maxPending.load();
            while (now > seen && !maxPending.compare_exchange_weak(seen, now)) {}
            // `pending` stays raised, just as a request without an answer keeps its slot taken.
            if (silent.count(path)) return; // never answers
            std::lock_guard lock(mutex);
            threads.emplace_back([this, done] {
                std::this_thread::sleep_for(delay);
                // Lowered before `done` is called, because `done` may free the slot at once. In
                // the other order the next request could be counted on top of this one and push
                // the maximum above the real number.
                --pending;
                done(std::string("\x89PNG fake"));
            });
        };
    }
};

} // namespace

TEST_F(HistoryCoversTest, KeyRule) {
    // A file that does not exist still gets a key, pinned here to a fixed value.
    EXPECT_EQ(HistoryCovers::key("/nonexistent/folder/x.pdf"), "df41bfc9aeb85dd03a6383e1");
    auto file = dir / "doc.pdf";
    std::ofstream(file) << "12345";
    setTimes(file, 1'700'000'000, 900'000'000); // the fraction is cut off, not rounded
    // The hashed text is the path, the whole seconds and the size, joined by bars. Rounding 0.9 s
    // up would give 1700000001 and another key; the 5 is the length of "12345".
    EXPECT_EQ(HistoryCovers::key(file.string()), sha256Prefix(file.string() + "|1700000000|5"));
    EXPECT_EQ(HistoryCovers::key(file.string()).size(), 24u);
    auto before = HistoryCovers::key(file.string());
    // Path and size stay the same, so one second of difference alone must change the key.
    setTimes(file, 1'700'000'001, 0);
    EXPECT_NE(HistoryCovers::key(file.string()), before);
    EXPECT_EQ(HistoryCovers::dir(), kArchive + "/.covers");
}

TEST_F(HistoryCoversTest, CachedCoversNeedNoRequestAndChangedDocumentsGetNewOnes) {
    auto doc = dir / "a.pdf";
    std::ofstream(doc) << "pdf-ish";
    FakeThumbnailer fake;
    auto first = HistoryCovers::collect({doc.string()}, fake.get());
    ASSERT_EQ(first.size(), 1u);
    // Worked out while the file is unchanged. After setTimes below the same call would give
    // another name.
    const std::string cover = HistoryCovers::dir() + "/" + HistoryCovers::key(doc.string()) + ".png";
    EXPECT_EQ(first[doc.string()], "file://" + cover);
    EXPECT_TRUE(fs::exists(cover));
    EXPECT_EQ(fake.calls.load(), 1);

    auto again = HistoryCovers::collect({doc.string()}, fake.get());
    EXPECT_EQ(again, first);
    EXPECT_EQ(fake.calls.load(), 1) << "a cached cover costs no request";

    // The new time gives a new key, so the cached picture no longer matches and a second request
    // is made.
    setTimes(doc, 1'600'000'000, 0);
    auto changed = HistoryCovers::collect({doc.string()}, fake.get());
    EXPECT_EQ(fake.calls.load(), 2);
    EXPECT_NE(changed[doc.string()], first[doc.string()]);
    EXPECT_TRUE(fs::exists(cover)) << "the old cover stays";

    // A thumbnailer that answers with nothing leaves the path out of the result; it does not
    // appear with an empty address.
    auto missing = HistoryCovers::collect({"/nonexistent/folder/x.pdf"},
                                          [](const std::string&, auto done) { done(std::nullopt); });
    EXPECT_TRUE(missing.empty());
    EXPECT_TRUE(HistoryCovers::collect({}, fake.get()).empty());
}

TEST_F(HistoryCoversTest, InFlightRequestsAreBoundedAndSilentOnesDoNotHoldTheAnswer) {
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) {
        auto p = dir / ("d" + std::to_string(i) + ".pdf");
        std::ofstream(p) << i;
        paths.push_back(p.string());
    }
    FakeThumbnailer fake;
    fake.delay = std::chrono::milliseconds(20);
    // The third path takes a slot early and never gives it back, so the remaining requests must
    // pass through the others.
    fake.silent = {paths[2], paths[9]};
    HistoryCovers::Limits limits;
    // Long enough that no request is dropped for want of a slot: the answers come after 20 ms. The
    // shorter wait of 0.3 s then ends the wait for the two silent ones.
    limits.slotWait = platform::seconds(5);
    limits.answerWait = platform::seconds(0.3);
    auto result = HistoryCovers::collect(paths, fake.get(), limits);
    EXPECT_LE(fake.maxPending.load(), 4);
    EXPECT_EQ(fake.calls.load(), 10);
    // Ten requests less the two silent ones.
    EXPECT_EQ(result.size(), 8u);
    EXPECT_FALSE(result.count(paths[2]));
    EXPECT_FALSE(result.count(paths[9]));

    // Four requests that never answer hold every slot: the wait for a fifth
    // slot ends and the answer comes without the rest.
    FakeThumbnailer stuck;
    // New files, since a cover cached from the first half would be answered without a request.
    std::vector<std::string> fresh;
    for (int i = 0; i < 6; ++i) {
        auto p = dir / ("s" + std::to_string(i) + ".pdf");
        std::ofstream(p) << "s" << i;
        fresh.push_back(p.string());
        stuck.silent.insert(p.string());
    }
    // With all four slots held, the fifth request waits 0.2 s in vain. The count of 4 below shows
    // that the sixth path is not tried either.
    limits.slotWait = platform::seconds(0.2);
    auto partial = HistoryCovers::collect(fresh, stuck.get(), limits);
    EXPECT_TRUE(partial.empty());
    EXPECT_EQ(stuck.calls.load(), 4);
}

TEST_F(HistoryCoversTest, DefaultThumbnailerAndRenderAnswerOnTheMainQueue) {
    // The store's cases before this one drive a manual dispatcher; this one
    // needs real queues and a main queue this thread runs.
    if (!dynamic_cast<platform::ThreadDispatcher*>(&platform::Dispatch::current()))
        platform::Dispatch::install(std::make_shared<platform::ThreadDispatcher>());
    auto pdf = PdfFixture::pages(1).write(dir / "cover.pdf");
    std::ofstream(dir / "notes.txt") << "text";
    std::map<std::string, std::string> answer;
    bool answered = false;
    HistoryCovers::render({pdf.string(), (dir / "notes.txt").string()}, [&](auto result) {
        // Runs on the main queue, which this thread serves, so the plain locals need no lock.
        answer = std::move(result);
        answered = true;
        platform::RunLoop::stop();
    });
    // Returns when the callback stops the loop; the 30 seconds only limit a run that gets no
    // answer.
    platform::RunLoop::runFor(platform::seconds(30));
    ASSERT_TRUE(answered);
    // The text file has no cover and is missing from the answer, without holding back the PDF's.
    ASSERT_EQ(answer.size(), 1u);
    auto png = platform::FileIO::read(answer[pdf.string()].substr(7));
    ASSERT_TRUE(png);
    auto info = platform::image::probe(*png);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->format, platform::image::Format::Png);
    // These are the proportions of a 612 x 792 page: 660 x 792 / 612 = 854.1.
    EXPECT_EQ(info->height, 854);
    EXPECT_EQ(info->width, 660);
}
