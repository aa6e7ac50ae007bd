// The opening routes' view of the delegate's review windows, over the fake
// web views and tab groups: new windows join the list and the review tab
// group, the key tab maps back to its window, closed tabs leave the list,
// and a PDF handed to the routes lands in a reader tab with its address.
#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/AppDelegate.h"
#include "app/support/ProcessValues.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

namespace {

struct ShellOpenRoutesHostTest : ::testing::Test {
    std::shared_ptr<qmtest::FakeWebViewFactory> factory = std::make_shared<qmtest::FakeWebViewFactory>();
    std::shared_ptr<qmtest::FakeTabGroupHost> tabs = std::make_shared<qmtest::FakeTabGroupHost>();
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    qmtest::FakeApplication app;
    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>(app, nullptr);
    std::vector<std::shared_ptr<ReviewWC>>& windows = delegate->windows;
    bool agentOpening = false;
    std::unique_ptr<ShellOpenRoutesHost> host;

    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        dispatcher = qmtest::ManualDispatcher::install();
        ReviewWCHost review;
        review.webViews = factory;
        review.tabs = tabs;
        setReviewWCHost(review);
        delegate->attachReviewWindows();
        host = std::make_unique<ShellOpenRoutesHost>(windows, [this] { return agentOpening; });
    }
    void TearDown() override {
        windows.clear();
        setReviewWCHost({});
        setReviewLifecycleHost({});
    }
};

} // namespace

TEST_F(ShellOpenRoutesHostTest, NewTabsJoinTheListAndTheKeyTabMapsBackToItsWindow) {
    auto first = host->makeTab("file:///tmp/.loading-1.html");
    auto second = host->makeTab("file:///tmp/.loading-2.html");
    ASSERT_TRUE(first && second);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(host->windows(), (std::vector<std::shared_ptr<OpenTab>>{first, second}));
    // The same adapter every time, so weak references the routes keep hold.
    EXPECT_EQ(host->windows().front(), first);
    EXPECT_NE(first->windowId(), second->windowId());

    windows[0]->window()->makeKeyAndOrderFront();
    EXPECT_EQ(host->keyWindowTab(), first);
    windows[1]->window()->makeKeyAndOrderFront();
    EXPECT_EQ(host->keyWindowTab(), second);
    EXPECT_EQ(host->mainWindowTab(), second);

    agentOpening = true;
    EXPECT_TRUE(host->agentIsOpening());
}

TEST_F(ShellOpenRoutesHostTest, AClosedTabLeavesTheListAndHasNoWindow) {
    auto first = host->makeTab("file:///tmp/.loading-1.html");
    auto second = host->makeTab("file:///tmp/.loading-2.html");
    std::weak_ptr<ReviewWC> closed = windows[0];
    windows[0]->window()->close();
    dispatcher->runUntilIdle();

    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(host->windows(), std::vector<std::shared_ptr<OpenTab>>{second});
    EXPECT_TRUE(closed.expired()) << "the window and its web view are released";
    EXPECT_EQ(first->windowId(), 0u);
    EXPECT_FALSE(first->windowVisible());
    first->setTitle("ignored"); // a call on a gone window does nothing
}

TEST_F(ShellOpenRoutesHostTest, ATabAddedAboveGoesRightAfterItInTheSameGroup) {
    auto a = host->makeTab("file:///tmp/.a.html");
    auto b = host->makeTab("file:///tmp/.b.html");
    // c starts in a window of its own.
    auto* group = windows[0]->window()->group();
    auto c = host->makeTab("file:///tmp/.c.html");
    group->moveToNewWindow(*windows[2]->window());
    ASSERT_NE(windows[2]->window()->group(), group);

    a->addTabbedWindowAbove(*c);
    auto order = group->tabs();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], windows[0]->window());
    EXPECT_EQ(order[1], windows[2]->window());
    EXPECT_EQ(order[2], windows[1]->window());
    (void)b;
}

TEST_F(ShellOpenRoutesHostTest, APdfHandedToTheRoutesLoadsTheReaderAddressInANamedTab) {
    const auto dir = qmtest::makeScratchDir();
    const std::string pdf = qmtest::PdfFixture::pages(2).write(dir / "a+b.pdf").string();
    OpenDestinations destinations;
    ASSERT_TRUE(OpeningRoutes(*host, destinations).applicationOpen({pdf}));
    ASSERT_EQ(windows.size(), 1u);
    auto& wc = *windows[0];
    EXPECT_TRUE(wc.isReader);
    EXPECT_TRUE(wc.hasContent);
    EXPECT_TRUE(wc.isPdfEdit);
    ASSERT_TRUE(wc.loadedStamp);
    EXPECT_EQ(wc.loadedStamp->path, pdf);
    EXPECT_EQ(wc.window()->title(), "a+b.pdf");
    EXPECT_EQ(wc.window()->representedPath(), pdf);
    EXPECT_EQ(wc.loadedPdfParam(), pdf) << "the address names the document (with its \"+\" intact)";

    // The same document again reuses its tab.
    ASSERT_TRUE(OpeningRoutes(*host, destinations).applicationOpen({pdf}));
    EXPECT_EQ(windows.size(), 1u);
}
