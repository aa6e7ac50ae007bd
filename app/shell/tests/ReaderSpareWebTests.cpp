// The warm spare as the application keeps it: a reader page loaded ahead
// without a document. A PDF opened while it waits is handed to that very
// page (no navigation), which shows page 1's picture, then draws the page,
// and talks to its window as a page that loaded the document would.
#include "app/menus/opening/OpeningRoutes.h"
#include "app/review/core/ReaderEnvironment.h"
#include "app/review/core/ReaderWarmer.h"
#include "app/review/core/ReviewWC.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/shell/tests/ReaderOpenTestUtil.h"
#include "app/shell/ui/ShellWindows.h"
#include "app/support/ProcessValues.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using qmtest::callPage;
using qmtest::occurrences;
using qmtest::readerLogText;
using qmtest::gtk::pumpUntil;

TEST(ReaderSpare, APdfOpenedIntoTheWaitingSpareIsHandedToItsPage) {
    QM_REQUIRE_DISPLAY();
    setProcessValues();
    shell_ui::installWindows();
    unsetenv("QMR_NO_WARM");
    ReaderWarmer::setHooks({.level = [] { return std::optional<int>(1); }, .listen = {}});
    const fs::path dir = qmtest::makeScratchDir();
    auto fixture = qmtest::PdfFixture::pages(3);
    fixture.pageList()[0].picture = true;
    const std::string pdf = fixture.write(dir / "handed.pdf").string();

    ReaderWarmer::prime();
    auto spare = ReaderWarmer::spare();
    ASSERT_TRUE(spare);
    // Its page is loaded and waits; a mark that only this document carries.
    ASSERT_TRUE(pumpUntil(
        [&] {
            auto r = callPage(*spare, "return typeof window.__qmrHandOver === 'function' && "
                                      "document.readyState === 'complete';");
            return r.ok && r.value == true;
        },
        60));
    pumpUntil([] { return false; }, 0.5); // its load's end reaches the warmer
    ASSERT_TRUE(callPage(*spare, "window.__spareDocument = 1; return true;").ok);

    std::vector<std::shared_ptr<ReviewWC>> windows;
    ShellOpenRoutesHost host(windows);
    OpenDestinations destinations;
    ASSERT_TRUE(OpeningRoutes(host, destinations).applicationOpen({pdf}));
    ASSERT_EQ(windows.size(), 1u);
    std::shared_ptr<ReviewWC> wc = windows.front();
    EXPECT_EQ(wc->web, spare);
    ASSERT_TRUE(pumpUntil(
        [] { return readerLogText().find("timing: load-to-first-paint") != std::string::npos; },
        60))
        << readerLogText();
    ASSERT_TRUE(qmtest::readerDisplayed(*wc)) << readerLogText();

    const std::string log = readerLogText();
    EXPECT_EQ(occurrences(log, "warm spare handed handed.pdf"), 1u) << log;
    EXPECT_EQ(occurrences(log, "did not take"), 0u) << log;
    EXPECT_EQ(occurrences(log, "timing: load-to-first-page "), 1u) << log;
    // The same document as before the open: handed the PDF, not navigated.
    EXPECT_EQ(qmtest::evaluate(*wc, "window.__spareDocument"), 1);
    // The view's address names the document, as a load would have.
    EXPECT_EQ(wc->loadedPdfParam(), pdf);
    EXPECT_EQ(qmtest::evaluate(*wc, "pdfViewer.pagesCount"), 3);
    EXPECT_EQ(qmtest::evaluate(*wc, "document.documentElement.dataset.theme"),
              readerEnvironment().resolvedScheme());
    // Told what a page that finished loading is told.
    EXPECT_EQ(qmtest::settled(*wc, "window.QMR_DEFAULT_OK", 1), 1);
    // Page 1's picture came first, then pdf.js drew the page in its place.
    auto steps = callPage(*wc->web, "return __qmrOpenSteps().steps.map(s => s.step);");
    ASSERT_TRUE(steps.ok) << steps.error;
    std::vector<std::string> order = steps.value.get<std::vector<std::string>>();
    auto at = [&](const std::string &step) {
        return std::find(order.begin(), order.end(), step) - order.begin();
    };
    EXPECT_LT(at("picture"), at("paint")) << steps.value.dump();
    EXPECT_LT(at("paint"), static_cast<long>(order.size())) << steps.value.dump();
    EXPECT_EQ(qmtest::settled(*wc, "!document.getElementById('firstpicture')", true), true);

    for (auto &window : windows)
        window->window()->close();
    pumpUntil([] { return false; }, 0.5);
    ReaderWarmer::drop("test over");
}
