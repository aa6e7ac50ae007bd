// The controls that send the signature import, the picture to place, the
// folder view and the page's own close, clicked as a person would in real
// review windows under the virtual display.
#include "app/shell/tests/ReaderDesktopTest.h"
#include "app/support/ConfigDocument.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/image/ImageCodec.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

// A dark signature stroke on white paper.
std::string signaturePng(int width, int height) {
    // Every byte starts at 255, which is opaque white. The stroke overwrites only red, green and
    // blue, so the whole picture stays opaque and any transparency seen later comes from the
    // import.
    platform::image::Bitmap b;
    b.width = width;
    b.height = height;
    b.rgba.assign(static_cast<size_t>(width) * height * 4, 255);
    for (int x = width / 10; x < width * 9 / 10; ++x)
        for (int dy = -3; dy <= 3; ++dy) {
            // For 2400 by 400 the wave swings 100 rows around row 200 and is 7 rows thick, so y
            // runs from 97 to 303. Nothing is clipped, so the height has to leave room for the
            // stroke.
            int y = height / 2 + static_cast<int>((height / 4) * std::sin(x * 0.05)) + dy;
            auto *p = b.rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
            p[0] = 20;
            p[1] = 30;
            p[2] = 110;
        }
    return *platform::image::encodePNG(b);
}

// Adds a scripted file chooser and a signature picture to the reader fixture. A test opens a
// document, clicks the page's real controls and waits for the page to settle, while panels answers
// the chooser and keeps each request for checking.
class SignImportDesktop : public ReaderDesktopTest {
protected:
    void SetUp() override {
        qmtest::gtk::useDesktopSettingsInMemory();
        ReaderDesktopTest::SetUp();
        // A skip in the base SetUp returns only from that function, so this one has to stop as
        // well.
        if (IsSkipped())
            return;
        // Starts from a copy of the base fixture's host and replaces only the file panels, so the
        // rest of its setup stays in force.
        ReviewWCHost host = keptHost;
        host.filePanels = panels;
        setReviewWCHost(std::move(host));
        dir = qmtest::makeScratchDir("sign-import-desktop");
        std::ofstream(dir / "signature.png", std::ios::binary) << signaturePng(2400, 400);
    }
    // Clicks `selector`; the chooser it opens gets `file`.
    bool clickAndChoose(const std::string &selector, const fs::path &file) {
        // The answer is queued before the click, so it is ready whenever the chooser is asked for.
        panels->openAnswers.push_back({file.string()});
        const size_t before = panels->openRequests.size();
        if (!clickOn(selector))
            return false;
        // The request may arrive some time after the click, so each pass answers what is pending.
        // Success means a request beyond the earlier count, so one left from a previous click
        // cannot pass for this one.
        return pumpUntil([&] {
            panels->answerPending();
            return panels->openRequests.size() > before;
        }, 10);
    }

    // Created with the fixture, so it exists by the time SetUp hands it to the host.
    std::shared_ptr<qmtest::FakeFilePanels> panels = std::make_shared<qmtest::FakeFilePanels>();
    fs::path dir;
};

TEST_F(SignImportDesktop, SignModeImportsASignatureFromAPicture) {
    ASSERT_TRUE(open(qmtest::PdfFixture::pages(2).write(dir / "Lease.pdf").string()));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#signbtn", "!document.getElementById('signpanel').hidden", true));
    ASSERT_TRUE(clickAndChoose("#signimportbtn", dir / "signature.png"));
    EXPECT_EQ(panels->openRequests.back().title,
              "Choose your signature: an image or a PDF. The white background comes off automatically.");
    // The placing row appears only after the chosen file has been imported, so it marks the end of
    // that step.
    ASSERT_EQ(settled("!document.getElementById('signplacing').hidden", true), true);
    // The preview decodes after the placing row shows.
    ASSERT_EQ(settled("(() => { const img = document.getElementById('signpreview');"
                      " return img.complete && img.naturalWidth > 0; })()",
                      true),
              true);
    // The paper is gone: the corner of the imported picture is transparent,
    // its stroke is not.
    const std::string probe =
        "new Promise((done) => { const img = document.getElementById('signpreview');"
        " const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight;"
        " const x = c.getContext('2d'); x.drawImage(img, 0, 0);"
        " const d = x.getImageData(0, 0, c.width, c.height).data; let ink = 0;"
        " for (let i = 3; i < d.length; i += 4) if (d[i] === 255) ink++;"
        " done([d[3], ink > 0, c.width <= 1600]); })";
    // The probe draws the preview on a canvas and answers three things: the alpha of the top left
    // pixel, whether any pixel is fully opaque, and whether the width is at most 1600. The source
    // is 2400 wide, so the last one holds only if the import scaled it down.
    auto corner = qmtest::callPage(*wc->web, "return await " + probe + ";");
    ASSERT_TRUE(corner.ok) << corner.error;
    EXPECT_EQ(corner.value, nlohmann::json({0, true, true}));
    snapshotBothThemes("sign-imported");
}

TEST_F(SignImportDesktop, AnnotateInsertsAChosenPicture) {
    ASSERT_TRUE(open(qmtest::PdfFixture::pages(1).write(dir / "Memo.pdf").string()));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    ASSERT_EQ(settled("!document.getElementById('annotgroup').hidden", true), true);
    // The image item is looked up inside the menu, so the menu has to be in the page before the
    // next click.
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#annmenu", "!!document.querySelector('.qmr-menu')", true));
    ASSERT_TRUE(clickAndChoose(".qmr-menu [data-id=annimage]", dir / "signature.png"));
    EXPECT_EQ(panels->openRequests.back().title, "Choose an image to place on the page.");
    EXPECT_EQ(settled("document.querySelectorAll('.stampEditor').length", 1, 20), 1);
    // The button's own text changes to the chosen tool, which shows the page has switched to
    // images.
    EXPECT_EQ(settled("document.getElementById('annmenu').textContent", "Image \u25BE"), "Image \u25BE");
    snapshotBothThemes("insert-image");
}

TEST_F(SignImportDesktop, TheFolderPageSwitchesItsViewAndKeepsIt) {
    const fs::path folder = dir / "Matter";
    fs::create_directories(folder);
    qmtest::PdfFixture::pages(1).write(folder / "Brief.pdf");
    qmtest::PdfFixture::pages(2).write(folder / "Exhibit.pdf");
    ASSERT_TRUE(dropFolder(folder, "nav.viewswitch a", 4)) << evaluate("document.body.innerText");
    // The list can fill in after the switch is drawn.
    EXPECT_EQ(settled("document.querySelector('ul.docs')&&document.querySelector('ul.docs').className",
                      "docs view-grid"),
              "docs view-grid");
    ASSERT_TRUE(clickOn("nav.viewswitch a[data-view=list]"));
    EXPECT_EQ(settled("document.querySelector('ul.docs').className", "docs view-list"), "docs view-list");
    // The page's class and the stored setting are checked separately: the list may already be
    // drawn before folder_view is written, so the configuration is polled.
    ASSERT_TRUE(pumpUntil([] { return loadConfig().value("folder_view", "") == "list"; }, 10));
    // The address still holds ".review-", so clicking the switch's link did not navigate away.
    EXPECT_NE(wc->web->url().find(".review-"), std::string::npos) << "the page stays: " << wc->web->url();
    snapshotByDesktopScheme("folder-view-list");
}

TEST_F(SignImportDesktop, APasswordAskingReaderClosesFromItsCloseButton) {
    // A user password keeps the document from being shown, so the test waits for the password form
    // instead of displayed().
    qmtest::PdfFixture locked = qmtest::PdfFixture::pages(1);
    locked.userPassword("secret");
    ASSERT_TRUE(open(locked.write(dir / "Locked.pdf").string()));
    ASSERT_EQ(settled("!document.getElementById('password').hidden", true, 30), true);
    snapshotBothThemes("password-close");
    // Keeps hold of this window, so the wait reads its flag even if closing changes wc.
    auto tab = wc;
    ASSERT_TRUE(clickOn("#passwordclose"));
    EXPECT_TRUE(pumpUntil([&] { return tab->readerClosing; }, 10));
    // Closing from the password form must go through without asking the user anything.
    EXPECT_TRUE(questions.empty());
}

} // namespace
