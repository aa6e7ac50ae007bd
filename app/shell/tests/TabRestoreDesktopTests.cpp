// Tabs that come back, in real windows and real reader pages: two PDFs, the
// second turned to page 2 through its page box; a quit; a relaunch with
// keep-windows on brings both back in order, the second at page 2, with the
// bar drawing each tab's title; after a quit with Alt held nothing returns.
#include "app/shell/AppDelegate.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/Defaults.h"
#include "platform/FileIO.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/PdfFixture.h"
#include "platform/web/TabGroup.h"

#include <gdk/gdkkeysyms.h>

namespace {

// The delegate's opening routes over its own window list, as the desktop wires them.
struct DesktopOpening : ShellServices {
    std::unique_ptr<ShellOpenRoutesHost> host;
    OpenDestinations destinations;
    void openReader(const std::string& path, const ReaderOpening& how) override {
        OpeningRoutes(*host, destinations).openReader(path, std::nullopt, how.restoreView);
    }
    bool readerShowing(const std::string& path) override {
        return OpeningRoutes(*host, destinations).openReaderWindow(path) != nullptr;
    }
};

class TabRestoreDesktopTest : public ReaderDesktopTest {
protected:
    qmtest::FakeApplication app;
    std::shared_ptr<DesktopOpening> services;
    std::shared_ptr<AppDelegate> delegate;

    void SetUp() override {
        ReaderDesktopTest::SetUp();
        if (IsSkipped()) return;
        app.active = true;
        platform::Defaults::standard().set("NSQuitAlwaysKeepsWindows", true);
    }
    void TearDown() override {
        if (delegate) quitAndForget();
        platform::Defaults::standard().remove("NSQuitAlwaysKeepsWindows");
        ReaderDesktopTest::TearDown();
    }
    // A launch: the delegate reads the record and restores what it says.
    void launch() {
        services = std::make_shared<DesktopOpening>();
        delegate = std::make_shared<AppDelegate>(app, services);
        services->host = std::make_unique<ShellOpenRoutesHost>(delegate->windows);
        delegate->attachReviewWindows();
        delegate->restoreOpenTabsIfRelaunch();
    }
    void openFile(const std::string& path) {
        ASSERT_TRUE(OpeningRoutes(*services->host, services->destinations).applicationOpen({path}));
    }
    // The quit: the record at termination, then the windows go with the process.
    void quitAndForget() {
        delegate->openTabsTimer.cancel();
        ASSERT_TRUE(delegate->applicationShouldTerminate());
        delegate->applicationWillTerminate();
        // The process ends here: the closing windows no longer reach the delegate.
        setReviewLifecycleHost({});
        qmtest::closeAll(delegate->windows);
        qmtest::gtk::pumpUntil([] { return false; }, 0.5);
        delegate.reset();
    }
    static nlohmann::json record() {
        auto text = platform::FileIO::read(AppDelegate::openTabsPath());
        return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    }
    // Types a page number into the window's page box.
    bool turnTo(ReviewWC& window, const std::string& page) {
        wc = delegate->windows.back();
        for (const auto& w : delegate->windows)
            if (w.get() == &window) wc = w;
        wc->window()->makeKeyAndOrderFront();
        qmtest::gtk::pumpUntil([&] { return wc->window()->isKey(); }, 3);
        for (int attempt = 0; attempt < 6; ++attempt) {
            if (!clickOn("#pagebox")) continue;
            qmtest::gtk::pumpUntil([] { return false; }, 0.5);
            qmtest::gtk::pressKey(GDK_KEY_End);
            for (int i = 0; i < 4; ++i) qmtest::gtk::pressKey(GDK_KEY_BackSpace);
            qmtest::gtk::typeText(page);
            qmtest::gtk::pressKey(GDK_KEY_Return);
            // The viewer itself is at the page, not only the box.
            if (qmtest::gtk::pumpUntil(
                    [&] {
                        auto view = evaluate("JSON.stringify(window.__qmrCaptureView())");
                        return view.is_string() &&
                               view.get<std::string>().find("\"page\":" + page) != std::string::npos;
                    },
                    5))
                return true;
        }
        return false;
    }
};

} // namespace

TEST_F(TabRestoreDesktopTest, KeepWindowsBringsBothTabsBackInOrderAtTheirPageAndAltQuitDiscards) {
    auto dir = qmtest::makeScratchDir("restore");
    std::string a = qmtest::PdfFixture::pages(2).write(dir / "a.pdf").string();
    std::string b = qmtest::PdfFixture::pages(3).write(dir / "b.pdf").string();

    launch();
    for (const std::string& file : {a, b}) {
        openFile(file);
        ASSERT_TRUE(qmtest::readerDisplayed(*delegate->windows.back())) << file;
    }
    ASSERT_EQ(delegate->windows.size(), 2u);
    ASSERT_TRUE(turnTo(*delegate->windows[1], "2"));
    // The 15 s snapshot keeps each reader's view in the record.
    delegate->startOpenTabsSnapshots();
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [&] {
            auto tabs = record().value("tabs", nlohmann::json::array());
            return tabs.size() == 2 && tabs[1].value("view", "").find("\"page\":2") != std::string::npos;
        },
        25));
    quitAndForget();
    EXPECT_EQ(record()["clean_quit"], true);

    launch();
    ASSERT_EQ(delegate->windows.size(), 2u) << qmtest::readerLogText();
    EXPECT_EQ(delegate->windows[0]->sourcePaths.front(), a);
    EXPECT_EQ(delegate->windows[1]->sourcePaths.front(), b);
    auto* group = delegate->windows[0]->window()->group();
    ASSERT_TRUE(group);
    EXPECT_EQ(delegate->windows[1]->window()->group(), group) << "one window, two tabs";
    EXPECT_TRUE(qmtest::gtk::pumpUntil(
        [&] { return group->renderedTabLabels() == std::vector<std::string>{"a.pdf", "b.pdf"}; }, 5))
        << "the bar draws each tab's title";
    wc = delegate->windows[1];
    ASSERT_TRUE(displayed());
    EXPECT_EQ(settled("document.getElementById('pagebox').value", "2"), "2");
    EXPECT_NE(qmtest::readerLogText().find("open tabs: restored 2 of 2 (relaunch"), std::string::npos);

    // Quit with Alt held: the record is kept but marked, and nothing returns.
    app.optionHeld = true;
    quitAndForget();
    app.optionHeld = false;
    EXPECT_EQ(record()["discard"], true);
    launch();
    EXPECT_TRUE(delegate->windows.empty());
    EXPECT_NE(qmtest::readerLogText().find("open tabs: not restored (saved build"), std::string::npos);
}
