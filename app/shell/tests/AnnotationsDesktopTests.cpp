// Annotations in the real reader page under the virtual display: a passage
// highlighted with the pointer is kept beside the document on its own and is
// there again when the document is opened anew; the annotated copy saved
// through the scripted panel holds the highlight, and the document itself is
// never written.
#include "app/shell/tests/ReaderDesktopTest.h"
#include "app/support/AnnotSidecars.h"
#include "platform/FileIO.h"
#include "platform/pdfdoc/PdfAnnotations.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/FakeWorkspace.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

class AnnotationsWeb : public ReaderDesktopTest {
protected:
    void SetUp() override {
        ReaderDesktopTest::SetUp();
        if (IsSkipped())
            return;
        ReviewWCHost host = reviewWCHost();
        host.filePanels = panels;
        host.workspace = workspace;
        setReviewWCHost(std::move(host));
        dir = qmtest::makeScratchDir("annotations");
    }

    // The highlight annotations of a PDF file, as "<page>:<subtype>".
    static std::vector<std::string> highlights(const fs::path &path) {
        std::vector<std::string> out;
        auto opened = platform::pdf::PdfDocument::open(path.string());
        if (!opened.document)
            return out;
        auto pages = platform::pdf::annotationsByPage(*opened.document);
        for (size_t i = 0; i < pages.size(); ++i)
            for (const auto &a : pages[i])
                if (a.subtype == "Highlight")
                    out.push_back(std::to_string(i + 1) + ":" + a.subtype);
        return out;
    }

    // Drags the pointer across the text-layer line holding `words` on page 1,
    // from inside its first letter (a press beside the text would draw a
    // free-hand highlight instead of selecting).
    bool dragAcross(const std::string &words) {
        auto r = evaluate("(function(){var s=[...document.querySelectorAll('.page[data-page-number=\"1\"] "
                          ".textLayer span')].find(function(e){return e.textContent.indexOf(" +
                          nlohmann::json(words).dump() +
                          ")>=0});if(!s)return null;var r=s.getBoundingClientRect();"
                          "return [r.left,r.top,r.width,r.height]})()");
        if (!r.is_array())
            return false;
        const double y = r[1].get<double>() + r[3].get<double>() / 2;
        double ax, ay, bx, by;
        const double inset = std::min(6.0, r[2].get<double>() / 10);
        if (!qmtest::gtk::rootPoint(widget(), r[0].get<double>() + inset, y, &ax, &ay) ||
            !qmtest::gtk::rootPoint(widget(), r[0].get<double>() + r[2].get<double>() - 1, y, &bx, &by))
            return false;
        bool ok = qmtest::gtk::movePointer(ax, ay) && qmtest::gtk::pressButton(1, true);
        for (int step = 1; ok && step <= 6; ++step)
            ok = qmtest::gtk::movePointer(ax + (bx - ax) * step / 6, ay);
        qmtest::gtk::pump();
        return qmtest::gtk::pressButton(1, false) && ok;
    }

    std::shared_ptr<qmtest::FakeFilePanels> panels = std::make_shared<qmtest::FakeFilePanels>();
    std::shared_ptr<qmtest::FakeWorkspace> workspace = std::make_shared<qmtest::FakeWorkspace>();
    fs::path dir;
};

TEST_F(AnnotationsWeb, AHighlightIsKeptOnItsOwnReturnsOnReopenAndGoesIntoTheAnnotatedCopy) {
    qmtest::PdfFixture fixture = qmtest::PdfFixture::pages(2);
    fixture.pageList()[0].texts.push_back({72, 600, 18, "Fees are due monthly"});
    const fs::path source = fixture.write(dir / "Lease.pdf");
    const std::string sourceBytes = *platform::FileIO::read(source);
    const std::string sidecar = annotSidecarPath(source.string());
    ASSERT_FALSE(fs::exists(sidecar));

    ASSERT_TRUE(open(source.string()));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    ASSERT_EQ(settled("!document.getElementById('annotgroup').hidden", true), true);
    // Annotate ▸ Highlight text: the button names the tool while it is on.
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#annmenu", "!!document.querySelector('.qmr-menu')", true));
    ASSERT_TRUE(clickOn(".qmr-menu [data-id=annhighlight]"));
    ASSERT_EQ(settled("document.getElementById('annmenu').getAttribute('aria-pressed') + ' ' + "
                      "document.getElementById('annmenu').textContent",
                      "true Highlight \u25BE"),
              "true Highlight \u25BE");
    ASSERT_EQ(settled("document.querySelectorAll('.page[data-page-number=\"1\"] .textLayer span').length > 0", true),
              true);

    // The passage selected with the pointer becomes a highlight.
    bool drawn = false;
    for (int attempt = 0; attempt < 3 && !drawn; ++attempt) {
        ASSERT_TRUE(dragAcross("Fees"));
        drawn = settled("document.querySelectorAll('.highlightEditor').length", 1, 5) == 1;
    }
    ASSERT_TRUE(drawn);
    snapshotBothThemes("annotations-highlight");

    // Kept on its own, after a pause, beside the document and not in it.
    ASSERT_TRUE(pumpUntil([&] { return highlights(sidecar).size() == 1; }, 30))
        << sidecar << (fs::exists(sidecar) ? " (written)" : " (missing)") << ", the page holds "
        << evaluate("(window.__qmrAutosaveB64 || '').length") << " base64 characters";
    EXPECT_EQ(platform::FileIO::read(source), std::optional<std::string>(sourceBytes));

    // Annotate ▸ Save annotated copy…: the copy holds the highlight.
    const fs::path copy = dir / "Out" / "Lease (annotated).pdf";
    fs::create_directories(copy.parent_path());
    panels->saveAnswers.push_back(copy.string());
    ASSERT_TRUE(clickOn("#annmenu"));
    ASSERT_TRUE(pumpUntil([&] { return evaluate("!!document.querySelector('.qmr-menu')") == true; }, 10));
    ASSERT_TRUE(clickOn(".qmr-menu [data-id=saveannot]"));
    ASSERT_TRUE(pumpUntil([&] {
        panels->answerPending();
        return evaluate("document.getElementById('toast').textContent") == "Saved annotated PDF";
    }, 30));
    ASSERT_FALSE(panels->saveRequests.empty());
    EXPECT_EQ(panels->saveRequests.back().suggestedName, "Lease (annotated).pdf");
    EXPECT_EQ(highlights(copy), std::vector<std::string>{"1:Highlight"});
    EXPECT_EQ(platform::FileIO::read(source), std::optional<std::string>(sourceBytes));

    // Opened anew, the reader shows the kept annotations for the same document.
    qmtest::closeAll(windows);
    ASSERT_TRUE(open(source.string()));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    EXPECT_EQ(wc->loadedPdfParam(), std::optional<std::string>(sidecar));
    EXPECT_EQ(wc->sourcePaths, std::vector<std::string>{source.string()});
    EXPECT_EQ(settled("document.querySelectorAll('.page[data-page-number=\"1\"] .annotationLayer "
                      ".highlightAnnotation').length > 0",
                      true),
              true);
}

} // namespace
