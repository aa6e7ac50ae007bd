// A document rewritten by another program while a real review window shows
// it: the reader's poll notices, reloads it once, says so in its toast and
// comes back to the page the person was reading.
#include "app/library/identity/DocIdentity.h"
#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/ui/ReviewWindows.h"
#include "app/shell/ProcessValues.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/shell/tests/ReaderOpenTestUtil.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

class AutoRefreshOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        setProcessValues();
        review_ui::installReviewWindows();
        // The poll and its size check run on the main queue, which runs on
        // the toolkit's loop as in the application.
        platform::gtk::bindMainQueue();
        dir = qmtest::makeScratchDir("refresh-desktop");
        routes = std::make_unique<ShellOpenRoutesHost>(windows);
    }
    void TearDown() override {
        for (auto &window : windows)
            if (window->window())
                window->window()->close();
        pumpUntil([] { return false; }, 0.2);
        windows.clear();
        platform::gtk::unbindMainQueue();
    }

    nlohmann::json evaluate(const std::string &script) {
        std::optional<platform::ScriptResult> result;
        wc->web->evaluateJavaScript(script, [&](const platform::ScriptResult &r) { result = r; });
        pumpUntil([&] { return result.has_value(); }, 20);
        return result && result->ok ? result->value : nlohmann::json();
    }
    nlohmann::json settled(const std::string &script, const nlohmann::json &want,
                           double seconds = 30) {
        nlohmann::json got;
        pumpUntil([&] { return (got = evaluate(script)) == want; }, seconds);
        return got;
    }
    bool readerShowsCurrentLoad() {
        return pumpUntil([&] { return wc->docDisplayed && wc->docDisplayed->gen == wc->loadGen; },
                         60);
    }

    fs::path dir;
    std::shared_ptr<ReviewWC> wc;
    std::vector<std::shared_ptr<ReviewWC>> windows;
    std::unique_ptr<ShellOpenRoutesHost> routes;
    OpenDestinations destinations;
};

TEST_F(AutoRefreshOnTheDesktop, ARewrittenDocumentReloadsOnceOnThePageBeingRead) {
    const std::string path = qmtest::PdfFixture::pages(5).write(dir / "report.pdf").string();
    const std::string next = qmtest::PdfFixture::pages(6).write(dir / "next.pdf").string();
    ASSERT_TRUE(OpeningRoutes(*routes, destinations).applicationOpen({path}));
    ASSERT_FALSE(windows.empty());
    wc = windows.back();
    ASSERT_TRUE(readerShowsCurrentLoad()) << qmtest::pageState(*wc->web);
    ASSERT_EQ(settled("pdfViewer.pagesCount", 5), 5);

    evaluate("pdfViewer.currentPageNumber = 3");
    ASSERT_EQ(settled("JSON.parse(JSON.stringify(window.__qmrCaptureView())).page", 3), 3);

    // Another program writes the new version over the file in place.
    ASSERT_TRUE(evaluate("window.__beforeRefresh = true"));
    const std::string copy = "cp '" + next + "' '" + path + "'";
    ASSERT_EQ(std::system(copy.c_str()), 0);

    ASSERT_EQ(settled("pdfViewer.pagesCount", 6, 15), 6) << "the poll reloads the new version";
    EXPECT_EQ(evaluate("window.__beforeRefresh === undefined"), true) << "a new page";
    ASSERT_TRUE(readerShowsCurrentLoad()) << qmtest::pageState(*wc->web);
    EXPECT_EQ(settled("document.getElementById('toast').textContent",
                      "Document changed on disk: refreshed"),
              "Document changed on disk: refreshed");
    EXPECT_EQ(settled("pdfViewer.currentPageNumber", 3), 3) << "back on the page being read";

    // Two more poll ticks: the reloaded document is the loaded one now.
    pumpUntil([] { return false; }, 6);
    EXPECT_EQ(qmtest::occurrences(qmtest::readerLogText(), "refresh (poll): report.pdf"), 1u)
        << "one reload";
    EXPECT_FALSE(wc->diskChangedSinceLoad(path));
}

} // namespace
