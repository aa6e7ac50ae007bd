// Signing from end to end: a real review window and reader page under the
// virtual display. A signature is drawn with the pointer on the Sign pad,
// placed on a page, moved and resized, and saved through the (scripted)
// save panel; the copy holds it as page content and the tab shows the copy
// at the same page with the note.
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/FileIO.h"
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/PdfFixture.h"

#include <filesystem>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

class SignSave : public ReaderDesktopTest {
protected:
    void SetUp() override {
        ReaderDesktopTest::SetUp();
        if (IsSkipped())
            return;
        ReviewWCHost host = keptHost;
        host.filePanels = panels;
        setReviewWCHost(std::move(host));
        dir = qmtest::makeScratchDir("sign-desktop");
    }
    nlohmann::json marks() { return evaluate("JSON.stringify(window.__qmrSignMarks||null)"); }
    nlohmann::json firstRect() {
        auto m = marks();
        if (!m.is_string())
            return nullptr;
        auto list = nlohmann::json::parse(m.get<std::string>());
        return list.is_array() && list.size() == 1 ? list[0]["rect"] : nlohmann::json();
    }
    // The mark's rect once a drag has reached the page: changed from `before`
    // and the same on two looks 0.3 s apart (the pointer's events arrive
    // after the drag was sent, and a busy page takes them one by one).
    nlohmann::json rectAfterDrag(const nlohmann::json &before) {
        qmtest::gtk::pumpUntil([&] { return firstRect() != before; }, 10);
        return qmtest::gtk::heldValue([&] { return firstRect(); }, 0.3, 10);
    }

    std::shared_ptr<qmtest::FakeFilePanels> panels = std::make_shared<qmtest::FakeFilePanels>();
    fs::path dir;
};

TEST_F(SignSave, ADrawnSignaturePlacedOnPageTwoIsSavedIntoTheSignedCopy) {
    auto fixture = qmtest::PdfFixture::pages(2);
    fixture.pageList()[1].texts.push_back({72, 700, 14, "Tenant signature"});
    const fs::path source = dir / "Lease [unsigned].pdf";
    fixture.write(source);
    const auto original = platform::FileIO::read(source);
    ASSERT_TRUE(open(source.string()));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);

    // To page 2 with the status bar's own button, then into Sign mode.
    ASSERT_EQ(settled("document.getElementById('signbtn').disabled", false), false);
    ASSERT_TRUE(clickOn("#nextpage"));
    ASSERT_EQ(settled("pdfViewer.currentPageNumber", 2), 2);
    ASSERT_TRUE(clickOn("#signbtn"));
    ASSERT_EQ(settled("document.getElementById('signpanel').hidden", false), false);
    EXPECT_EQ(evaluate("document.getElementById('signuse').disabled"), true);

    // A stroke across the pad, drawn with the pointer.
    double x = 0, y = 0;
    ASSERT_TRUE(screenPoint("#signpad", &x, &y));
    std::vector<std::pair<double, double>> stroke;
    for (int i = 0; i <= 12; ++i)
        stroke.push_back({x - 150 + i * 25, y + ((i % 2) ? -30 : 30)});
    ASSERT_TRUE(qmtest::gtk::dragThrough(stroke));
    ASSERT_EQ(settled("document.getElementById('signuse').disabled", false), false);
    snapshotByDataTheme("sign-pad");

    // Use it, and click on page 2 to place it.
    ASSERT_TRUE(clickOn("#signuse"));
    ASSERT_EQ(settled("document.getElementById('signplacing').hidden", false), false);
    ASSERT_TRUE(screenPoint(".page[data-page-number='2']", &x, &y, 300));
    ASSERT_TRUE(qmtest::gtk::clickAt(x, y));
    ASSERT_EQ(settled("document.querySelectorAll('.qmr-signmark').length", 1), 1);
    auto placed = firstRect();
    ASSERT_TRUE(placed.is_array()) << marks();
    EXPECT_EQ(nlohmann::json::parse(marks().get<std::string>())[0]["page"], 2);

    // Drag it by its body, then make it larger by its corner.
    ASSERT_TRUE(screenPoint(".qmr-signmark", &x, &y));
    ASSERT_TRUE(qmtest::gtk::dragThrough({{x, y}, {x + 20, y + 10}, {x + 40, y + 30}}));
    auto moved = rectAfterDrag(placed);
    ASSERT_TRUE(moved.is_array());
    EXPECT_GT(moved[0].get<double>(), placed[0].get<double>()) << "moved right";
    EXPECT_LT(moved[1].get<double>(), placed[1].get<double>()) << "moved down the page";
    ASSERT_TRUE(screenPoint(".qmr-signhandle", &x, &y));
    ASSERT_TRUE(qmtest::gtk::dragThrough({{x, y}, {x + 30, y}, {x + 60, y + 5}}));
    auto grown = rectAfterDrag(moved);
    ASSERT_TRUE(grown.is_array());
    const double movedWidth = moved[2].get<double>() - moved[0].get<double>();
    const double grownWidth = grown[2].get<double>() - grown[0].get<double>();
    EXPECT_GT(grownWidth, movedWidth + 10);
    snapshotByDataTheme("sign-placed");

    // Save through the panel: the name without the marker, in the document's folder.
    const fs::path copy = dir / "Lease (signed).pdf";
    panels->saveAnswers.push_back(copy.string());
    ASSERT_TRUE(clickOn("#signflat"));
    ASSERT_TRUE(pumpUntil([&] { return panels->saveRequests.size() == 1; }, 20));
    EXPECT_EQ(panels->saveRequests[0].suggestedName, "Lease (signed).pdf");
    panels->answerPending();

    const std::string note = "Saved as \u201cLease (signed).pdf\u201d in " + dir.filename().string() +
                             ". The signature is part of the page now. Your original is untouched.";
    ASSERT_TRUE(pumpUntil([&] { return wc->sourcePaths == std::vector<std::string>{copy.string()}; }, 30))
        << evaluate("document.getElementById('toast').textContent");
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    EXPECT_EQ(toastSays(note), note);
    EXPECT_EQ(settled("pdfViewer.currentPageNumber", 2), 2);
    EXPECT_EQ(platform::FileIO::read(source), original) << "the original is untouched";

    // The copy: the stroke's ink inside the signature's rectangle on page 2,
    // nothing beside it, and page 1 as it was.
    auto opened = platform::pdf::PdfDocument::open(copy.string());
    ASSERT_EQ(opened.status, platform::pdf::OpenStatus::Ok);
    auto page = opened.document->render(1);
    ASSERT_TRUE(page);
    auto inkIn = [&](double x0, double y0, double x1, double y1) {
        int n = 0;
        for (int py = static_cast<int>(792 - y1); py < static_cast<int>(792 - y0); ++py)
            for (int px = static_cast<int>(x0); px < static_cast<int>(x1); ++px) {
                if (px < 0 || py < 0 || px >= page->width || py >= page->height)
                    continue;
                const auto *p = page->pixel(px, py);
                n += p[2] > p[0] + 40 && p[0] < 120; // the pad's dark blue ink
            }
        return n;
    };
    const double x0 = grown[0], y0 = grown[1], x1 = grown[2], y1 = grown[3];
    EXPECT_GT(inkIn(x0, y0, x1, y1), 30);
    EXPECT_EQ(inkIn(x1 + 2, y0, x1 + 60, y1), 0);
    EXPECT_EQ(inkIn(x0, y1 + 2, x1, y1 + 40), 0);
    EXPECT_NE(opened.document->text(1).find("Tenant signature"), std::string::npos);
}

} // namespace
