// The record of live work that holds update installs: the hold rule, the
// record's answers as windows report, its system-log line, its lock under a
// second thread, the updater's hook and the launch mode's self-test.
#include "app/update/QmrLiveWork.h"
#include "app/update/VKUpdate.h"
#include "platform/SystemLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using QmrLiveWork::WindowID;

std::optional<std::string> liveWorkNoHold() {
    return std::nullopt;
}

// Stand-ins for windows: only their addresses are used.
struct LiveWorkWindows {
    std::vector<std::unique_ptr<char>> objects;
    WindowID operator[](size_t i) {
        while (objects.size() <= i)
            objects.push_back(std::make_unique<char>('w'));
        return objects[i].get();
    }
};

class LiveWorkTest : public ::testing::Test {
protected:
    LiveWorkWindows w;
    void SetUp() override { QmrLiveWork::clear(); }
    void TearDown() override { QmrLiveWork::clear(); }
};

// The log lines written while `body` runs.
template <class F> std::vector<std::string> liveWorkLogLines(F body) {
    platform::SystemLog::setEcho(true);
    ::testing::internal::CaptureStderr();
    body();
    std::string text = ::testing::internal::GetCapturedStderr();
    platform::SystemLog::setEcho(false);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

} // namespace

TEST(LiveWorkPolicy, RunsComeBeforeEditorsAndCountsBelowOneAreNone) {
    struct Case {
        int editors, runs;
        std::optional<std::string> sentence;
    };
    const Case cases[] = {
        {0, 0, std::nullopt},
        {-1, 0, std::nullopt},
        {0, -4, std::nullopt},
        {-2, -2, std::nullopt},
        {1, 0, "a document has unsaved edits"},
        {1, -1, "a document has unsaved edits"},
        {2, 0, "2 documents have unsaved edits"},
        {3, 0, "3 documents have unsaved edits"},
        {12, 0, "12 documents have unsaved edits"},
        {0, 1, "signed copies are being written"},
        {3, 1, "signed copies are being written"},
        {-5, 1, "signed copies are being written"},
        {0, 2, "2 signed-copy runs are being written"},
        {7, 2, "2 signed-copy runs are being written"},
        {1, 10, "10 signed-copy runs are being written"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QmrLiveWorkPolicy::holdReason(c.editors, c.runs), c.sentence)
            << c.editors << " editors, " << c.runs << " runs";
}

TEST(LiveWorkPolicy, TheSelftestFixturesAllPass) {
    EXPECT_EQ(QmrLiveWorkPolicy::selftest(), std::vector<std::string>{});
}

TEST_F(LiveWorkTest, TheRecordCountsEachWindowOnceAndRunsOutrankEdits) {
    EXPECT_EQ(QmrLiveWork::holdReason(), liveWorkNoHold());
    for (int i = 0; i < 3; ++i)
        QmrLiveWork::noteEditorDirty(w[i], true);
    // A window reporting twice is still one window.
    QmrLiveWork::noteEditorDirty(w[1], true);
    EXPECT_EQ(QmrLiveWork::holdReason(), "3 documents have unsaved edits");
    QmrLiveWork::noteSigningRun(w[3], true);
    EXPECT_EQ(QmrLiveWork::holdReason(), "signed copies are being written");
    QmrLiveWork::noteSigningRun(w[0], true);
    QmrLiveWork::noteSigningRun(w[0], true);
    EXPECT_EQ(QmrLiveWork::holdReason(), "2 signed-copy runs are being written");
    // Runs ending leave the editors' count.
    QmrLiveWork::noteSigningRun(w[0], false);
    QmrLiveWork::noteSigningRun(w[3], false);
    EXPECT_EQ(QmrLiveWork::holdReason(), "3 documents have unsaved edits");
    // One "saved" takes out the window however often it reported dirty.
    QmrLiveWork::noteEditorDirty(w[1], false);
    QmrLiveWork::noteEditorDirty(w[2], false);
    EXPECT_EQ(QmrLiveWork::holdReason(), "a document has unsaved edits");
}

TEST_F(LiveWorkTest, CleanReportsForWindowsNeverDirtyChangeNothing) {
    QmrLiveWork::noteEditorDirty(w[0], false);
    QmrLiveWork::noteSigningRun(w[0], false);
    QmrLiveWork::forget(w[1]);
    EXPECT_EQ(QmrLiveWork::holdReason(), liveWorkNoHold());

    QmrLiveWork::noteEditorDirty(w[2], true);
    QmrLiveWork::noteEditorDirty(w[0], false);
    QmrLiveWork::noteSigningRun(w[2], false); // the editor's edits stay
    QmrLiveWork::forget(w[0]);
    EXPECT_EQ(QmrLiveWork::holdReason(), "a document has unsaved edits");
}

TEST_F(LiveWorkTest, AClosedWindowNoLongerHoldsWhateverItLeftBehind) {
    // Closed mid-run and with a discarded editor at once.
    QmrLiveWork::noteEditorDirty(w[0], true);
    QmrLiveWork::noteSigningRun(w[0], true);
    QmrLiveWork::noteEditorDirty(w[1], true);
    QmrLiveWork::forget(w[0]);
    EXPECT_EQ(QmrLiveWork::holdReason(), "a document has unsaved edits");
    QmrLiveWork::forget(w[1]);
    EXPECT_EQ(QmrLiveWork::holdReason(), liveWorkNoHold());
    // A window that comes back under a freed address starts clean.
    QmrLiveWork::noteSigningRun(w[0], false);
    EXPECT_EQ(QmrLiveWork::holdReason(), liveWorkNoHold());
}

TEST_F(LiveWorkTest, EveryHoldingAnswerWritesOneLogLineAndNoneWritesNothing) {
    auto quiet = liveWorkLogLines([] { EXPECT_EQ(QmrLiveWork::holdReason(), liveWorkNoHold()); });
    EXPECT_EQ(quiet, std::vector<std::string>{});

    QmrLiveWork::noteEditorDirty(w[0], true);
    QmrLiveWork::noteEditorDirty(w[1], true);
    auto held = liveWorkLogLines([] {
        QmrLiveWork::holdReason();
        QmrLiveWork::holdReason();
    });
    EXPECT_EQ(held,
              (std::vector<std::string>{"[VKUpdate] live work: 2 documents have unsaved edits",
                                        "[VKUpdate] live work: 2 documents have unsaved edits"}));
    // Reporting changes writes nothing of its own.
    auto noting = liveWorkLogLines([&] {
        QmrLiveWork::noteSigningRun(w[2], true);
        QmrLiveWork::forget(w[2]);
    });
    EXPECT_EQ(noting, std::vector<std::string>{});
}

// Windows report from two threads while the updater asks from a third: each
// answer is a sentence the record could have given at some moment, and the
// record ends exactly as the reports leave it (no report lost).
TEST_F(LiveWorkTest, ReportsAndQuestionsFromSeveralThreadsKeepTheRecordWhole) {
    constexpr int kWindows = 64; // half for each reporting thread
    constexpr int kRounds = 300;
    for (int i = 0; i < kWindows; ++i)
        (void)w[i];
    std::atomic<bool> done{false};
    std::atomic<int> answers{0};
    std::vector<std::string> odd;
    std::thread updater([&] {
        while (!done.load()) {
            auto reason = QmrLiveWork::holdReason();
            answers.fetch_add(1);
            if (!reason)
                continue;
            const std::string &s = *reason;
            bool known = s == "a document has unsaved edits" ||
                         s == "signed copies are being written" ||
                         s.ends_with(" documents have unsaved edits") ||
                         s.ends_with(" signed-copy runs are being written");
            if (known && std::isdigit(static_cast<unsigned char>(s[0]))) {
                int n = std::stoi(s);
                known = n >= 2 && n <= kWindows;
            }
            if (!known && odd.size() < 5)
                odd.push_back(s);
        }
    });
    // Each reporter churns its own windows, then leaves every fourth with
    // unsaved edits and every eighth with a run.
    auto reporter = [&](int first) {
        for (int round = 0; round < kRounds; ++round)
            for (int i = first; i < first + kWindows / 2; ++i) {
                QmrLiveWork::noteEditorDirty(w.objects[i].get(), (i + round) % 3 != 0);
                if (i % 8 == 0)
                    QmrLiveWork::noteSigningRun(w.objects[i].get(), round % 2 == 0);
                if (i % 5 == 0)
                    QmrLiveWork::forget(w.objects[i].get());
            }
        for (int i = first; i < first + kWindows / 2; ++i) {
            QmrLiveWork::forget(w.objects[i].get());
            if (i % 4 == 0)
                QmrLiveWork::noteEditorDirty(w.objects[i].get(), true);
        }
    };
    std::thread second(reporter, kWindows / 2);
    reporter(0);
    second.join();
    // The updater has asked while the reports went on, and a few times more.
    while (answers.load() < 100)
        std::this_thread::yield();
    done = true;
    updater.join();
    EXPECT_EQ(odd, std::vector<std::string>{});
    EXPECT_EQ(QmrLiveWork::holdReason(), "16 documents have unsaved edits");
    for (int i = 0; i < kWindows; i += 8)
        QmrLiveWork::noteSigningRun(w[i], true);
    EXPECT_EQ(QmrLiveWork::holdReason(), "8 signed-copy runs are being written");
}

TEST_F(LiveWorkTest, TheUpdatersHookAnswersAsTheRecordDoes) {
    QmrLiveWork::wireUpdater();
    EXPECT_TRUE(VKUpdate::liveWorkDeclared());
    EXPECT_FALSE(VKUpdate::mustNotInstallNow());
    QmrLiveWork::noteEditorDirty(w[0], true);
    EXPECT_TRUE(VKUpdate::mustNotInstallNow());
    QmrLiveWork::noteEditorDirty(w[0], false);
    EXPECT_FALSE(VKUpdate::mustNotInstallNow());
    QmrLiveWork::noteSigningRun(w[1], true);
    EXPECT_TRUE(VKUpdate::mustNotInstallNow());
    QmrLiveWork::forget(w[1]);
    EXPECT_FALSE(VKUpdate::mustNotInstallNow());
    // The updater asks from its own queue: a real second thread.
    QmrLiveWork::noteEditorDirty(w[2], true);
    bool heldThere = false;
    std::thread([&heldThere] { heldThere = VKUpdate::mustNotInstallNow(); }).join();
    EXPECT_TRUE(heldThere);
    VKUpdate::setMustNotInstallNow({});
}

TEST_F(LiveWorkTest, TheLaunchModePassesAndLeavesTheRecordEmptyAndTheHookOnIt) {
    VKUpdate::setMustNotInstallNow([] { return true; });
    QmrLiveWork::noteEditorDirty(w[0], true);
    ::testing::internal::CaptureStdout();
    int code = QmrLiveWork::selftestCLI();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(
        out, "live-work selftest OK (5 policy decoys held, 2 controls installed, 8 snapshot steps, "
             "wiring through VKUpdate.mustNotInstallNow)\n");
    EXPECT_EQ(QmrLiveWork::holdReason(), liveWorkNoHold());
    EXPECT_FALSE(VKUpdate::mustNotInstallNow());
    QmrLiveWork::noteSigningRun(w[1], true);
    EXPECT_TRUE(VKUpdate::mustNotInstallNow()) << "the hook is on the record";
    VKUpdate::setMustNotInstallNow({});
}
