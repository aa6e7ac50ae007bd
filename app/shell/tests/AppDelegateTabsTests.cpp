// The delegate's side of the review windows' life, on fakes and virtual
// time: one open-tab snapshot for a burst of windows coming forward, the
// closed-tab stack of the newest 20, and a closed window leaving the list
// on the next turn.
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ProcessValues.h"
#include "app/update/QmrLiveWork.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

namespace {

// The fixture sets d before a delegate exists, because a snapshot write reads the clock through
// it. settle() moves t0, so the times in writes count from the end of the setup.
struct TabServices : ShellServices {
    std::vector<double> writes; // when, in seconds of virtual time
    std::vector<size_t> saved;  // the stack's size at each save
    qmtest::ManualDispatcher* d = nullptr;
    platform::MonoTime t0{};
    // Both flags must be false: the snapshots in these tests come from windows changing while the
    // app runs, not from a quit.
    void writeOpenTabs(bool cleanQuit, bool discard) override {
        EXPECT_FALSE(cleanQuit || discard);
        writes.push_back(std::chrono::duration<double>(d->manualClock().now() - t0).count());
    }
    // An empty result keeps a window off the closed-tab stack. The path doubles as the title,
    // which is how the stack test tells entries apart. sourcePaths must not be empty once
    // hasContent is set, since front() is read.
    std::optional<ClosedTab> restorableTab(const ReviewWC& window) override {
        if (!window.hasContent) return std::nullopt;
        return ClosedTab{"reader", window.sourcePaths, window.lastViewState, std::nullopt,
                         window.sourcePaths.front()};
    }
    void saveClosedTabs(const std::vector<ClosedTab>& stack) override { saved.push_back(stack.size()); }
};

class AppDelegateTabsTest : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
    std::shared_ptr<qmtest::FakeWebViewFactory> factory = std::make_shared<qmtest::FakeWebViewFactory>();
    std::shared_ptr<qmtest::FakeTabGroupHost> tabs = std::make_shared<qmtest::FakeTabGroupHost>();
    std::shared_ptr<TabServices> services = std::make_shared<TabServices>();
    qmtest::FakeApplication app;
    std::shared_ptr<AppDelegate> delegate;

    // The host with the fakes goes in before a window is created. The delegate is attached to the
    // review windows directly and not launched, so no launch steps mix with the timings measured
    // here.
    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        ReviewWCHost host;
        host.webViews = factory;
        host.tabs = tabs;
        setReviewWCHost(host);
        services->d = d.get();
        delegate = std::make_shared<AppDelegate>(app, services);
        delegate->attachReviewWindows();
    }
    // The windows go first, while the fake hosts are still in place. Both hosts are process-wide,
    // so they are emptied to keep this fixture's fakes out of the next test.
    void TearDown() override {
        delegate->windows.clear();
        setReviewWCHost({});
        setReviewLifecycleHost({});
    }

    // The list and the caller each hold a reference to the window, so a test that checks its
    // release must drop its own.
    std::shared_ptr<ReviewWC> open(const std::string& path) {
        auto wc = ReviewWC::create("file:///tmp/.tool.html");
        wc->hasContent = true;
        wc->sourcePaths = {path};
        delegate->windows.push_back(wc);
        return wc;
    }
    // Two seconds outlast the 0.4 second wait, so a write requested while the windows opened is
    // done and thrown away before time zero is set.
    void settle() {
        d->advance(platform::seconds(2));
        services->writes.clear();
        services->t0 = d->manualClock().now();
    }
};

} // namespace

TEST_F(AppDelegateTabsTest, WindowsComingForwardWithinTheWaitMakeOneSnapshot) {
    auto a = open("/tmp/a.pdf");
    auto b = open("/tmp/b.pdf");
    settle();
    a->window()->makeKeyAndOrderFront();
    d->advance(platform::seconds(0.3));
    b->window()->makeKeyAndOrderFront();
    d->advance(platform::seconds(0.3));
    // The first request at 0 fixes the write at 0.4, and the one at 0.3 joins it. A wait restarted
    // by the second request would have written at 0.7.
    EXPECT_EQ(services->writes, (std::vector<double>{0.4}));
    EXPECT_FALSE(delegate->openTabsWritePending);
    // The next request after the write schedules a new one.
    a->window()->makeKeyAndOrderFront();
    // This request comes at 0.6 and the wait is again 0.4, which gives the write at 1.0.
    d->advance(platform::seconds(1));
    EXPECT_EQ(services->writes, (std::vector<double>{0.4, 1.0}));
}

TEST_F(AppDelegateTabsTest, AClosedWindowLeavesTheListOnTheNextTurn) {
    auto a = open("/tmp/a.pdf");
    auto b = open("/tmp/b.pdf");
    settle();
    std::weak_ptr<ReviewWC> closed = a;
    a->window()->performClose();
    // With the test's reference gone, the delegate's list is what keeps the window alive until the
    // next turn.
    a.reset();
    EXPECT_EQ(delegate->windows.size(), 2u) << "not inside the close";
    d->runUntilIdle();
    EXPECT_EQ(delegate->windows, (std::vector<std::shared_ptr<ReviewWC>>{b}));
    EXPECT_TRUE(closed.expired());
    d->advance(platform::seconds(0.4));
    EXPECT_EQ(services->writes, (std::vector<double>{0.4})) << "the tabs left are written";
}

TEST_F(AppDelegateTabsTest, TheClosedTabStackKeepsTheNewest20) {
    for (int i = 1; i <= 25; ++i) {
        auto wc = open("/tmp/doc" + std::to_string(i) + ".pdf");
        wc->lastViewState = "{\"page\":" + std::to_string(i) + "}";
        wc->window()->performClose();
        // The turn lets the delegate drop the closed window before the next one opens.
        d->runUntilIdle();
    }
    // A window without a row is not recorded and saves nothing.
    auto welcome = ReviewWC::create("file:///tmp/.welcome.html");
    delegate->windows.push_back(welcome);
    welcome->window()->performClose();
    d->runUntilIdle();

    ASSERT_EQ(delegate->closedTabs.size(), 20u);
    EXPECT_EQ(delegate->closedTabs.front().title, "/tmp/doc6.pdf");
    EXPECT_EQ(delegate->closedTabs.back().title, "/tmp/doc25.pdf");
    EXPECT_EQ(delegate->closedTabs.back().view, std::optional<std::string>("{\"page\":25}"));
    // One save follows each of the 25 recorded closes. The 19th saves 19 entries and the 25th
    // saves 20, so the stack is trimmed before it is saved; doc1 to doc5 have fallen off the
    // front.
    ASSERT_EQ(services->saved.size(), 25u);
    EXPECT_EQ(services->saved[18], 19u);
    EXPECT_EQ(services->saved[24], 20u);
    EXPECT_TRUE(delegate->windows.empty());
}

// The windows feed the record of live work that holds update installs: an
// editor's unsaved edits, a signed-copies run, and the close that lets both go.
TEST_F(AppDelegateTabsTest, TheWindowsFeedTheLiveWorkRecordUntilTheyClose) {
    // The record is static, so it is cleared at both ends of the test.
    QmrLiveWork::clear();
    auto a = open("/tmp/a.pdf");
    auto b = open("/tmp/b.pdf");
    settle();
    ASSERT_TRUE(reviewLifecycleHost().noteEditorDirty);
    reviewLifecycleHost().noteEditorDirty(*a, true);
    EXPECT_EQ(QmrLiveWork::holdReason(), std::optional<std::string>("a document has unsaved edits"));
    b->setSignApplyDone({"/tmp/b-copy1.pdf"});
    b->setSignApplyDone({"/tmp/b-copy1.pdf", "/tmp/b-copy2.pdf"});
    // Both holds exist now, and the signing run is the reason reported. The empty list below ends
    // the run, and the edits in the other window show again.
    EXPECT_EQ(QmrLiveWork::holdReason(), std::optional<std::string>("signed copies are being written"));
    b->setSignApplyDone({});
    EXPECT_EQ(QmrLiveWork::holdReason(), std::optional<std::string>("a document has unsaved edits"));
    b->setSignApplyDone({"/tmp/b-copy1.pdf"});
    EXPECT_EQ(QmrLiveWork::holdReason(), std::optional<std::string>("signed copies are being written"));
    // Closed mid-run: the run no longer holds.
    b->window()->performClose();
    d->runUntilIdle();
    EXPECT_EQ(QmrLiveWork::holdReason(), std::optional<std::string>("a document has unsaved edits"));
    // The editor was not marked clean, so it is the close itself that lets the edits go.
    a->window()->performClose();
    d->runUntilIdle();
    EXPECT_EQ(QmrLiveWork::holdReason(), std::nullopt);
    QmrLiveWork::clear();
}
