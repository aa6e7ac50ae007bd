// The application's side of a share link over a fake fetch and a manual
// clock: one fetch per share at a time, the notices in turn, the reader tab,
// bringing Quillmar forward only after a quick download, and removing a copy.
#include "app/notices/QuillmarNotice.h"
#include "app/shell/ShareOpener.h"
#include "app/support/ProcessValues.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

namespace {

// Stands a ShareOpener on services that only record what they are asked. openShare reaches the
// fake fetch, which notes the id and parks the completion callback in pending; finish() later runs
// that callback with an outcome, and the effects show up in log, trashed and the last notice. The
// in-flight set and the notice state outlive a single test, so both SetUp and TearDown reset them.
class ShareOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        setProcessValues();
        VKNotice::resetForTesting();
        QuillmarNotice::resetForTesting();
        QmrShareOpen::inFlight().clear();
        ShareOpener::Services s;
        // The fetch never completes by itself. Each test decides when it ends, so a second click
        // or a stretch of clock time can be put between the request and its outcome.
        s.fetch = [this](const QmrShareOpen::Request &r,
                         std::function<void(QmrShareOpen::Outcome)> done) {
            fetched.push_back(r.id);
            pending = std::move(done);
        };
        // The flag is folded into the wording, so one log shows the order of the calls and whether
        // the reader was asked to come forward.
        s.openInReader = [this](const std::string &path, bool comeForward) {
            log.push_back((comeForward ? "open " : "open quietly ") + path);
        };
        s.bringForward = [this] { log.push_back("forward"); };
        s.closeTabsShowing = [this](const std::string &path) { log.push_back("close " + path); };
        // The path is noted even when trashWorks is false, and goes to its own list, so
        // comparisons of log do not mention the trash.
        s.trash = [this](const std::string &path) {
            trashed.push_back(path);
            return trashWorks;
        };
        s.record = [this](const std::string &event) { log.push_back("count " + event); };
        // Searching backwards from position 0 can match only at the very start: "/shared/a.pdf"
        // counts, "/home/shared/a.pdf" does not.
        s.isSharedCopy = [](const std::string &path) { return path.rfind("/shared/", 0) == 0; };
        opener = std::make_shared<ShareOpener>(std::move(s));
    }
    // Queued work runs first, while the opener and the fixture its services capture still exist;
    // only then is the shared state cleared.
    void TearDown() override {
        dispatcher->runUntilIdle();
        QmrShareOpen::inFlight().clear();
        QuillmarNotice::resetForTesting();
        VKNotice::resetForTesting();
    }
    // Draining the dispatcher first lets a notice that is still queued count. If none was shown,
    // the empty content makes a title comparison fail instead of reading an empty optional.
    VKNoticeContent shown() {
        dispatcher->runUntilIdle();
        return VKNotice::lastShown().value_or(VKNoticeContent{});
    }
    // pending is emptied before the callback runs, so a fetch started from inside it can park its
    // own callback without losing it. Calling this with no fetch waiting fails the test.
    void finish(QmrShareOpen::Outcome outcome) {
        ASSERT_TRUE(pending);
        auto done = std::move(pending);
        pending = nullptr;
        done(std::move(outcome));
        dispatcher->runUntilIdle();
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    std::shared_ptr<ShareOpener> opener;
    std::vector<std::string> fetched, log, trashed;
    std::function<void(QmrShareOpen::Outcome)> pending;
    bool trashWorks = true;
    const QmrShareOpen::Request lease{"AbC12x", "share.quillmar.test", std::string("Lease")};
};

} // namespace

TEST_F(ShareOpenerTest, ASecondClickDuringTheFetchFetchesOnce) {
    opener->openShare(lease);
    EXPECT_EQ(shown().title, "Opening the shared document");
    EXPECT_EQ(shown().id.value_or(""), "share-open");
    opener->openShare(lease);
    // Two clicks, one id: the first fetch has not been finished yet.
    EXPECT_EQ(fetched, std::vector<std::string>{"AbC12x"});
    finish(std::string("/shared/Lease (AbC12x).pdf"));
    EXPECT_TRUE(QmrShareOpen::inFlight().empty());
    opener->openShare(lease);
    EXPECT_EQ(fetched.size(), 2u) << "once done, the link fetches again";
}

TEST_F(ShareOpenerTest, AQuickDownloadOpensInTheReaderComesForwardAndIsAnnounced) {
    opener->openShare(lease);
    // 14 seconds still counts as quick, while the next test's 20 seconds does not. Where the limit
    // lies between them is not pinned here.
    dispatcher->advance(platform::seconds(14));
    finish(std::string("/shared/Lease (AbC12x).pdf"));
    // Comparing the whole list pins the order too: count, open, then forward.
    EXPECT_EQ(log, (std::vector<std::string>{"count share.open_in_app",
                                             "open /shared/Lease (AbC12x).pdf", "forward"}));
    const VKNoticeContent card = shown();
    EXPECT_EQ(card.title, "Opened from a web link");
    EXPECT_EQ(card.body, "\u201cLease\u201d from share.quillmar.test");
    ASSERT_EQ(card.actions.size(), 2u);
    EXPECT_EQ(card.actions[0], VKNoticeAction("remove", "Remove"));
    EXPECT_EQ(card.actions[1], VKNoticeAction("ok", "OK", true));
}

TEST_F(ShareOpenerTest, ADownloadOfTwentySecondsOpensWithoutComingForward) {
    opener->openShare(lease);
    dispatcher->advance(platform::seconds(20));
    finish(std::string("/shared/Lease (AbC12x).pdf"));
    EXPECT_EQ(log, (std::vector<std::string>{"count share.open_in_app",
                                             "open quietly /shared/Lease (AbC12x).pdf"}));
    EXPECT_EQ(shown().title, "Opened from a web link");
}

TEST_F(ShareOpenerTest, AFailureSaysWhatWentWrongAndOpensNothing) {
    opener->openShare(lease);
    finish(QmrShareOpen::Failure{QmrShareOpen::FailureKind::locked, ""});
    const VKNoticeContent card = shown();
    // The expected words come from message() for the same failure, so this checks that the notice
    // carries them, not how they are phrased.
    const auto [title, body] = QmrShareOpen::message({QmrShareOpen::FailureKind::locked, ""});
    EXPECT_EQ(card.title, title);
    EXPECT_EQ(card.body, body);
    EXPECT_EQ(card.tone, VKNoticeTone::caution);
    EXPECT_EQ(card.id.value_or(""), "share-open");
    // An empty log also means a failed fetch is not counted as an opening.
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(QmrShareOpen::inFlight().empty());
}

TEST_F(ShareOpenerTest, TheDisplayNameDropsOnlyThisSharesOwnEnding) {
    // The ending goes only when the id in brackets is the one passed in: with AbC12x, "Lease
    // (AbC12x)" becomes "Lease", but "Lease (Zz999x)" stays whole. Folder and extension go in
    // every case.
    const struct {
        const char *path, *id, *name;
    } cases[] = {
        {"/shared/Lease (AbC12x).pdf", "AbC12x", "Lease"},
        {"/shared/Lease v2 (AbC12x).pdf", "AbC12x", "Lease v2"},
        {"/shared/Lease (Zz999x).pdf", "AbC12x", "Lease (Zz999x)"},
        {"/shared/Shared document (AbC12x).pdf", "AbC12x", "Shared document"},
        {"/elsewhere/notes.pdf", "AbC12x", "notes"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShareOpener::displayName(c.path, c.id), c.name) << c.path;
}

TEST_F(ShareOpenerTest, RemoveFromTheNoticeClosesTheTabsAndMovesTheCopyToTheTrash) {
    opener->openShare(lease);
    finish(std::string("/shared/Lease (AbC12x).pdf"));
    // Forgets the entries made by opening, so the comparison below covers the removal alone.
    log.clear();
    ASSERT_TRUE(QuillmarNotice::handlers().count("share-open"));
    // Calls the registered handler with the action's id, as pressing Remove would. Only "remove"
    // is passed, so the handler has to know which copy it belongs to.
    QuillmarNotice::handlers().at("share-open")("remove");
    dispatcher->runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"count share.open_removed",
                                             "close /shared/Lease (AbC12x).pdf"}));
    EXPECT_EQ(trashed, std::vector<std::string>{"/shared/Lease (AbC12x).pdf"});
    EXPECT_EQ(shown().title, "Removed");
    EXPECT_EQ(shown().body, "The shared document is in the Trash.");

    // With the trash refusing, the same removal must end in the negative notice instead of
    // "Removed".
    trashWorks = false;
    opener->removeSharedCopy("/shared/Deed (AbC12y).pdf");
    EXPECT_EQ(shown().title, "Quillmar could not remove it");
    EXPECT_EQ(shown().tone, VKNoticeTone::negative);
}

// isSharedCopy rejects this path because it starts with /home/, although the file name looks like
// a shared copy. Nothing is counted, closed, trashed or announced.
TEST_F(ShareOpenerTest, APathOutsideSharedWithMeIsLeftAlone) {
    opener->removeSharedCopy("/home/someone/Lease (AbC12x).pdf");
    dispatcher->runUntilIdle();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(trashed.empty());
    EXPECT_FALSE(VKNotice::lastShown());
}
