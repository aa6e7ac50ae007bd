// Document sets and outside web pages in the real application objects under
// the virtual display: two PDFs opened together become one set tab whose page
// switches them, by a real click, into two reader tabs (and back); an HTML
// file opens in a web tab where "qeliz:" links reach nothing. Screens of the
// set tab and of a reader of the set are written in light and dark to
// QM_TEST_SHOTS when it names a folder.
#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/DocumentSetVerbs.h"
#include "app/support/ProcessValues.h"
#include "app/shell/ShellOpenDestinations.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/shell/tests/ReaderOpenTestUtil.h"
#include "app/shell/ui/ShellWindows.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/gtk/web/AdwAppearance.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;
using Strings = std::vector<std::string>;

namespace {

class SetsOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::gtk::useDesktopSettingsInMemory();
        QM_REQUIRE_INPUT();
        qmtest::gtk::setDesktopColorScheme("prefer-light");
        setProcessValues();
        shell_ui::installWindows();
        platform::gtk::bindMainQueue();
        platform::gtk::installAdwAppearance();
        routes = std::make_unique<ShellOpenRoutesHost>(windows);
        destinations = std::make_unique<ShellOpenDestinations>(*routes, [](const Strings&) {});
        DocumentSetVerbs::install(*routes, *destinations);
        dir = qmtest::makeScratchDir("sets-desktop");
    }
    void TearDown() override {
        for (auto& w : windows)
            if (w->engineRun) w->engineRun->signalGroup(SIGKILL);
        qmtest::closeAll(windows);
        platform::gtk::unbindMainQueue();
    }

    bool open(const Strings& files) { return OpeningRoutes(*routes, *destinations).applicationOpen(files); }
    // The open tabs (their window still up) whose set is `set`, readers or not.
    std::vector<std::shared_ptr<ReviewWC>> tabsOf(const Strings& set, bool reader) {
        std::vector<std::shared_ptr<ReviewWC>> out;
        for (const auto& w : windows)
            if (w->window() && w->window()->group() && w->setPaths == set && w->isReader == reader)
                out.push_back(w);
        return out;
    }
    void snapshotBothThemes(ReviewWC& tab, const std::string& name) {
        qmtest::snapshotBothThemes(*tab.web, name, [](const std::string& theme) {
            qmtest::gtk::setDesktopColorScheme("prefer-" + theme);
        }, 0.5);
        qmtest::gtk::setDesktopColorScheme("prefer-light");
    }

    std::unique_ptr<ShellOpenRoutesHost> routes;
    std::unique_ptr<ShellOpenDestinations> destinations;
    std::vector<std::shared_ptr<ReviewWC>> windows;
    fs::path dir;
};

TEST_F(SetsOnTheDesktop, TwoPdfsOpenAsOneSetAndItsSwitchTurnsThemIntoTwoReadersAndBack) {
    const Strings set{qmtest::PdfFixture::pages(1).write(dir / "Brief.pdf").string(),
                      qmtest::PdfFixture::pages(2).write(dir / "Exhibit.pdf").string()};
    ASSERT_TRUE(open(set));
    ASSERT_EQ(windows.size(), 1u);
    auto together = windows[0];
    EXPECT_FALSE(together->isReader);
    EXPECT_EQ(together->setPaths, set);
    ASSERT_EQ(qmtest::settled(*together, "!!document.getElementById('set-separately')", true, 90), true)
        << qmtest::evaluate(*together, "document.body.innerText");
    EXPECT_EQ(qmtest::evaluate(*together, "document.querySelectorAll('ul.docs a').length"), 2);
    snapshotBothThemes(*together, "set-together");

    // Separately: a reader each, the set tab gone, the choice kept.
    ASSERT_TRUE(qmtest::clickOn(*together, "#set-separately"));
    ASSERT_TRUE(pumpUntil([&] { return tabsOf(set, true).size() == 2; }, 30));
    ASSERT_TRUE(pumpUntil([&] { return !together->window() || !together->window()->group(); }, 30))
        << "the set tab closes once its readers are open";
    auto readers = tabsOf(set, true);
    EXPECT_EQ(readers[0]->sourcePaths, Strings{set[0]});
    EXPECT_EQ(readers[1]->sourcePaths, Strings{set[1]});
    auto reader = readers[1];
    ASSERT_TRUE(qmtest::readerDisplayed(*reader));
    // The reader hears its set and shows the switch, "Separately" pressed.
    ASSERT_EQ(qmtest::settled(*reader, "document.getElementById('setgroup').hidden", false), false);
    EXPECT_EQ(qmtest::evaluate(*reader, "document.getElementById('setgroup').getAttribute('aria-label')"),
              "Set of 2 documents");
    EXPECT_EQ(qmtest::evaluate(*reader, "document.getElementById('set-separately').getAttribute('aria-pressed')"),
              "true");
    qmtest::snapshotBothThemes(*reader->web, "set-reader", [&](const std::string& theme) {
        qmtest::evaluate(*reader, "__qmrScheme('" + theme + "'),true");
    }, 0.5);

    // Together again, from the reader's own switch: one set tab, no readers.
    reader->window()->makeKeyAndOrderFront();
    ASSERT_TRUE(qmtest::clickOn(*reader, "#set-together"));
    ASSERT_TRUE(pumpUntil([&] { return tabsOf(set, true).empty() && tabsOf(set, false).size() == 1; }, 30));
    EXPECT_EQ(loadConfig().value("multidoc_open_mode", ""), "together");
}

TEST_F(SetsOnTheDesktop, AnHtmlFileOpensInAWebTabWhereQelizLinksDoNothing) {
    // Any verb reaching the router would be noted here.
    Strings reached;
    ReviewVerbs::install("multidoc", [&](const ReviewCommand& c) { reached.push_back(c.url); });
    const fs::path page = dir / "outside.html";
    std::ofstream(page) << "<!DOCTYPE html><html><head><title>Outside</title></head><body>"
                           "<a id=\"cmd\" href=\"qeliz://multidoc?mode=together\" "
                           "style=\"display:block;font-size:40px\">switch</a>"
                           "<script>window.seen = typeof (window.webkit && window.webkit.messageHandlers &&"
                           " window.webkit.messageHandlers.quillmar);</script></body></html>";
    ASSERT_TRUE(open({page.string()}));
    ASSERT_EQ(windows.size(), 1u);
    auto web = windows[0];
    EXPECT_TRUE(web->isWebTab);
    EXPECT_FALSE(web->isReader);
    const std::string url = platform::fileURLForPath(page.string());
    ASSERT_EQ(qmtest::settled(*web, "document.readyState==='complete'&&location.href", url), url);
    EXPECT_EQ(qmtest::evaluate(*web, "window.seen"), "undefined") << "no message handler";
    EXPECT_EQ(qmtest::evaluate(*web, "typeof window.QMR_BRAND_NAME"), "undefined") << "nothing pushed";

    ASSERT_TRUE(qmtest::clickOn(*web, "#cmd"));
    pumpUntil([] { return false; }, 1.0);
    EXPECT_TRUE(reached.empty());
    EXPECT_EQ(qmtest::evaluate(*web, "location.href"), url);
    EXPECT_EQ(windows.size(), 1u);
    // Nor does a script's own navigation.
    qmtest::evaluate(*web, "location.href='qeliz://multidoc?mode=separately';true");
    pumpUntil([] { return false; }, 0.5);
    EXPECT_TRUE(reached.empty());
    EXPECT_EQ(qmtest::evaluate(*web, "location.href"), url);
}

} // namespace
