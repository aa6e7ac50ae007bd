// A PDF handed to the application, all the way to the reader page in a real
// WebKit view under the virtual display: the opening routes make a tabbed
// review window, the page loads through "xqengine", reads the document
// through "xqpdf", reports ready, turns to page 2 when told, and draws page
// pictures through "xqpage"; the open is timed in the reader log.
#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ProcessValues.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/shell/tests/ReaderOpenTestUtil.h"
#include "app/shell/ui/ShellWindows.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

using qmtest::callPage;
using qmtest::readerLogText;

TEST(ReaderOpenEndToEnd, APdfHandedToTheApplicationOpensInTheReaderAndTurnsToPageTwo) {
    QM_REQUIRE_DISPLAY();
    setProcessValues();
    shell_ui::installWindows();

    const fs::path dir = qmtest::makeScratchDir();
    const std::string pdf = qmtest::PdfFixture::pages(3).write(dir / "three pages.pdf").string();
    const std::string other = qmtest::PdfFixture::pages(1).write(dir / "other.pdf").string();

    std::vector<std::shared_ptr<ReviewWC>> windows;
    ShellOpenRoutesHost host(windows);
    OpenDestinations destinations;
    ASSERT_TRUE(OpeningRoutes(host, destinations).applicationOpen({pdf}));
    ASSERT_EQ(windows.size(), 1u);
    std::shared_ptr<ReviewWC> wc = windows.front();
    ASSERT_TRUE(wc->web);
    EXPECT_TRUE(wc->isReader);
    EXPECT_EQ(wc->sourcePaths, std::vector<std::string>{pdf});
    EXPECT_EQ(wc->window()->title(), "three pages.pdf");

    // The page reports it is ready: the toast waiting for it is handed over.
    wc->pendingToast = ReviewWC::PendingToast{"ready", false};
    ASSERT_TRUE(pumpUntil([&] { return !wc->pendingToast.has_value(); }, 60))
        << "page " << wc->web->url() << (wc->web->isLoading() ? " (loading)" : "") << "\n"
        << "state " << qmtest::pageState(*wc->web) << "\n"
        << readerLogText();
    ASSERT_TRUE(pumpUntil([&] { return wc->docDisplayed != nullptr; }, 20));

    platform::ScriptResult turned = callPage(*wc->web,
        "window.pdfViewer.currentPageNumber = 2;"
        "await new Promise(r => setTimeout(r, 50));"
        "return {page: window.pdfViewer.currentPageNumber, pages: window.pdfViewer.pagesCount};");
    ASSERT_TRUE(turned.ok) << turned.error;
    EXPECT_EQ(turned.value["page"], 2);
    EXPECT_EQ(turned.value["pages"], 3);

    // Page pictures of this document come through the page-image scheme;
    // another document's do not.
    const std::string fetchPicture =
        "const r = await fetch(url);"
        "const b = await r.arrayBuffer();"
        "return {status: r.status, type: r.headers.get('content-type'), size: b.byteLength};";
    platform::ScriptResult picture = callPage(*wc->web,
        "const url = 'xqpage://document/?p=' + encodeURIComponent(path) + '&i=1&w=120';" + fetchPicture,
        {{"path", pdf}});
    ASSERT_TRUE(picture.ok) << picture.error;
    EXPECT_EQ(picture.value["status"], 200);
    EXPECT_EQ(picture.value["type"], "image/png");
    EXPECT_GT(picture.value["size"].get<int>(), 0);

    platform::ScriptResult refused = callPage(*wc->web,
        "const url = 'xqpage://document/?p=' + encodeURIComponent(path) + '&i=0&w=120';"
        "try { const r = await fetch(url); return {status: r.status}; }"
        "catch (e) { return {status: 0}; }",
        {{"path", other}});
    ASSERT_TRUE(refused.ok) << refused.error;
    EXPECT_NE(refused.value["status"], 200);

    // The open is timed to its first page and first paint.
    ASSERT_TRUE(pumpUntil([] { return readerLogText().find("timing: load-to-first-paint") != std::string::npos; }, 20));
    const std::string log = readerLogText();
    EXPECT_NE(log.find("timing: load-to-first-page"), std::string::npos) << log;
    EXPECT_NE(log.find("open_firstpaint_ms="), std::string::npos) << log;

    // A second document joins the same window as a second tab.
    const std::string second = qmtest::PdfFixture::pages(2).write(dir / "second.pdf").string();
    ASSERT_TRUE(OpeningRoutes(host, destinations).applicationOpen({second}));
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[1]->window()->group(), wc->window()->group());
    EXPECT_EQ(wc->window()->group()->count(), 2u);

    for (auto& window : windows) window->window()->close();
    pumpUntil([] { return false; }, 0.2);
}
