// The last annotations before a tab closes or the application quits: a
// passage highlighted with the pointer in the real reader page, then the tab
// closed or the application quit at once, before the page's pause after the
// last edit has come. The highlight is beside the document by the time the
// tab has gone, and before the quit goes on.
#include "app/shell/tests/ReviewVerbsWebTest.h"
#include "app/support/AnnotSidecars.h"
#include "platform/FileIO.h"
#include "platform/pdfdoc/PdfAnnotations.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

class AnnotationsKept : public ReviewVerbsWeb {
protected:
    void SetUp() override {
        ReviewVerbsWeb::SetUp();
        if (IsSkipped())
            return;
        qmtest::PdfFixture fixture = qmtest::PdfFixture::pages(2);
        fixture.pageList()[0].texts.push_back({72, 600, 18, "Fees are due monthly"});
        source = fixture.write(qmtest::makeScratchDir("annotations-kept") / "Lease.pdf");
        sourceBytes = *platform::FileIO::read(source);
        sidecar = annotSidecarPath(source.string());
    }

    static std::vector<std::string> highlights(const std::string &path) {
        return qmtest::pdfHighlights(path);
    }


    // Annotate ▸ Highlight text, then the passage selected with the pointer.
    bool highlightFees() {
        if (settled("!document.getElementById('annotgroup').hidden", true) != true)
            return false;
        if (!qmtest::clickUntil(*wc, "#annmenu", "!!document.querySelector('.qmr-menu')", true))
            return false;
        if (!clickOn(".qmr-menu [data-id=annhighlight]"))
            return false;
        if (settled("document.querySelectorAll('.page[data-page-number=\"1\"] .textLayer "
                    "span').length > 0",
                    true) != true)
            return false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!dragAcross("Fees"))
                return false;
            if (settled("document.querySelectorAll('.highlightEditor').length", 1, 5) == 1)
                return true;
        }
        return false;
    }

    bool inWindows(const std::shared_ptr<ReviewWC> &tab) {
        return std::find(delegate->windows.begin(), delegate->windows.end(), tab) !=
               delegate->windows.end();
    }

    fs::path source;
    std::string sourceBytes;
    std::string sidecar;
};

TEST_F(AnnotationsKept, AHighlightDrawnJustBeforeTheTabClosesIsKept) {
    auto tab = openDoc(source);
    ASSERT_TRUE(tab) << qmtest::readerLogText();
    ASSERT_TRUE(highlightFees());
    // The pause after the edit has not come: nothing is kept yet.
    ASSERT_FALSE(fs::exists(sidecar));

    // Close Tab (the tab's close button, Ctrl+W and the menu all ask this).
    tab->window()->performClose();
    ASSERT_TRUE(pumpUntil([&] { return !inWindows(tab); }, 10));
    EXPECT_EQ(highlights(sidecar), std::vector<std::string>{"1:Highlight"})
        << sidecar << (fs::exists(sidecar) ? " (written)" : " (missing)");
    EXPECT_EQ(platform::FileIO::read(source), std::optional<std::string>(sourceBytes));

    // Opened anew, the reader shows it again.
    ASSERT_TRUE(openDoc(source));
    EXPECT_EQ(wc->loadedPdfParam(), std::optional<std::string>(sidecar));
    EXPECT_EQ(settled("document.querySelectorAll('.page[data-page-number=\"1\"] .annotationLayer "
                      ".highlightAnnotation').length > 0",
                      true),
              true);
}

TEST_F(AnnotationsKept, AHighlightDrawnJustBeforeQuittingIsKeptBeforeTheQuitGoesOn) {
    auto tab = openDoc(source);
    ASSERT_TRUE(tab) << qmtest::readerLogText();
    fakeApp.delegate = delegate.get();
    ASSERT_TRUE(highlightFees());
    ASSERT_FALSE(fs::exists(sidecar));

    // The quit that Quit, Ctrl+Q, the status item and TERM all ask for.
    fakeApp.terminate();
    ASSERT_TRUE(fakeApp.terminated);
    EXPECT_EQ(highlights(sidecar), std::vector<std::string>{"1:Highlight"})
        << sidecar << (fs::exists(sidecar) ? " (written)" : " (missing)");
    EXPECT_EQ(platform::FileIO::read(source), std::optional<std::string>(sourceBytes));
    fakeApp.delegate = nullptr;
}

} // namespace
