// The agreements panel in a real window, over a pairing with the loopback
// signing service: opened from the File menu, it lists what the service
// answers as plain text; its Open button downloads that agreement and shows it
// in a reader tab; a list the service refuses leaves the reason on the page.
#include "app/menus/opening/OpeningRoutes.h"
#include "app/shell/tests/PanelWebTest.h"
#include "app/shell/tests/VellroseTestPairing.h"
#include "platform/testing/PdfFixture.h"

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using qmtest::PdfFixture;
using Service = qmtest::FakeSigningService;

namespace {

// Markup and a script in a title: shown as written, never run.
const std::string kHostileTitle =
    "<script>window.__hostile=1</script><img src=x onerror=\"window.__hostile=2\"> Lease";

std::string pdfMarked(const std::string &marker) {
    qmtest::FixturePage page;
    page.marker = marker;
    return PdfFixture::pages(0).add(page).bytes();
}

class AgreementsPanelWeb : public PanelWebTest {
protected:
    void SetUp() override {
        PanelWebTest::SetUp();
        if (IsSkipped())
            return;
        pairing = std::make_unique<qmtest::VellroseTestPairing>(service, dir);
        // Documents open in reader tabs as the application opens them.
        services->reader = [this](const std::string &path) {
            OpeningRoutes(*routes, destinations).openReader(path);
        };
    }
    void TearDown() override {
        if (services)
            services->reader = nullptr;
        PanelWebTest::TearDown();
        pairing.reset();
    }

    // A document in a review window, so that the menu bar is there to use.
    void openFrontWindow() {
        ASSERT_TRUE(openDoc(PdfFixture::pages(1).write(dir / "Brief.pdf")));
        ASSERT_TRUE(focus(windowOf(wc)));
    }
    // File ▸ Agreements Needing Attention…, as a person chooses it.
    void chooseAgreements() {
        ASSERT_TRUE(clickLabel("File"));
        ASSERT_TRUE(clickLabel("Agreements Needing Attention\u2026"));
        EXPECT_TRUE(ranCommand("showAgreements"));
    }
    static nlohmann::json texts(PanelWC &panel, const std::string &selector) {
        return pageEval(panel, "Array.from(document.querySelectorAll(" +
                                   nlohmann::json(selector).dump() +
                                   ")).map(function(e){return e.textContent})");
    }

    Service service;
    std::unique_ptr<qmtest::VellroseTestPairing> pairing;
};

} // namespace

TEST_F(AgreementsPanelWeb, ListsTheServicesItemsAsTextAndOpensOneInAReader) {
    ASSERT_TRUE(pairing->connect());
    service.setActions(Service::Actions::bareArray,
                       nlohmann::json::array(
                           {{{"id", "lib-3"},
                             {"item_id", "it-1"},
                             {"title", kHostileTitle},
                             {"rule", "Notice to renew 60 days ahead"},
                             {"due_date", "2027-01-31"},
                             {"severity", "urgent"}},
                            {{"id", "lib-7"},
                             {"item_id", "it-2"},
                             {"title", "Master Services Agreement"},
                             {"message", "Renews automatically"},
                             {"severity", "watch"}}})
                           .dump());
    service.addLibraryFile("lib-3", pdfMarked("LEASE-THREE"));
    service.addLibraryFile("lib-7", pdfMarked("MSA-SEVEN"));
    ASSERT_NO_FATAL_FAILURE(openFrontWindow());
    ASSERT_NO_FATAL_FAILURE(chooseAgreements());

    auto panel = awaitPanel("agreements");
    ASSERT_TRUE(panel) << "no agreements panel came up";
    EXPECT_EQ(service.http().requestsTo(Service::kActionsPath).size(), 1u);
    EXPECT_EQ(pageEval(*panel, "document.querySelector('.sub').textContent"),
              "From the library connected as \u201CDesk\u201D");
    EXPECT_EQ(texts(*panel, "li.agreement h2"),
              nlohmann::json::array({kHostileTitle, "Master Services Agreement"}));
    EXPECT_EQ(pageEval(*panel, "document.querySelectorAll('main script, main img').length"), 0);
    EXPECT_EQ(pageEval(*panel, "typeof window.__hostile"), "undefined") << "the title's script ran";
    EXPECT_EQ(pageEval(*panel, "document.querySelectorAll('.problem').length"), 0);
    shot(*panel, "agreements-listed");

    // Open on the second item: its own file, in a reader tab.
    const size_t before = delegate->windows.size();
    ASSERT_TRUE(click(*panel, "li.agreement:nth-child(2) button[data-go]"));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return delegate->windows.size() > before; }, 30))
        << "no reader opened";
    wc = delegate->windows.back();
    ASSERT_EQ(wc->sourcePaths.size(), 1u);
    const fs::path opened = wc->sourcePaths.front();
    EXPECT_EQ(opened.filename(), "vellrose-lib-7.pdf");
    EXPECT_EQ(service.http().requestsTo("/api/library/lib-7/file").size(), 1u);
    EXPECT_TRUE(service.http().requestsTo("/api/library/lib-3/file").empty());
    std::ifstream in(opened, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), pdfMarked("MSA-SEVEN"));
    ASSERT_TRUE(displayed()) << "the reader never showed the agreement";
    EXPECT_EQ(settled("[...document.querySelectorAll('.textLayer')].some(l => "
                      "l.textContent.includes('MSA-SEVEN'))",
                      true),
              true)
        << "the reader shows another document";
}

// The service refuses the list: the panel still opens and says why. A refused
// pairing (401) ends the connection, and the page says that as well.
TEST_F(AgreementsPanelWeb, AListTheServiceRefusesShowsWhyOnThePanel) {
    struct Case {
        const char *what;
        qmtest::FakeReply reply;
        std::string line;
        bool staysConnected;
        const char *picture;
    };
    const std::vector<Case> cases = {
        {"server error", qmtest::FakeReply::json(500, R"({"error":"<b>down</b> for upkeep"})"),
         VellrosePairing::Failure::server(500, "<b>down</b> for upkeep").message(), true,
         "agreements-error"},
        {"pairing refused", qmtest::FakeReply::json(401, R"({"error":"unauthorized"})"),
         VellrosePairing::Failure::revoked().message(), false, "agreements-ended"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (!VellrosePairing().isConnected()) {
            ASSERT_TRUE(pairing->connect());
        }
        service.http().answerNextWith(Service::kActionsPath, c.reply);
        const auto *previous = delegate->panelOpener().visiblePanel("agreements").get();
        delegate->runMenuCommand("showAgreements", std::nullopt);
        auto panel = awaitPanel("agreements", previous);
        ASSERT_TRUE(panel) << "no agreements panel came up";
        EXPECT_EQ(texts(*panel, ".problem[role=alert]"),
                  nlohmann::json::array({"The list could not be fetched: " + c.line}));
        EXPECT_EQ(pageEval(*panel, "document.querySelectorAll('main b, li.agreement').length"), 0);
        EXPECT_EQ(pageEval(*panel, "document.querySelectorAll('.empty').length"), 0)
            << "an error is no empty list";
        EXPECT_EQ(VellrosePairing().isConnected(), c.staysConnected);
        shot(*panel, c.picture);
    }
}
