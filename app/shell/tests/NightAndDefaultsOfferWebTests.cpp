// The reader's offer to make Quillmar the default for documents, on a real
// reader over the desktop's own MIME defaults: a test home whose
// applications folder holds our desktop entry and a rival that is the PDF
// default. Make Default, clicked for real, makes us the default as GIO
// reads it back.
#include "app/shell/tests/ReviewVerbsWebTest.h"
#include "app/support/Brand.h"
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "platform/gtk/GioDefaultApps.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

const char *kOwnEntry = "com.lumevaro.quillmar.desktop";

std::string fileText(const fs::path &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class NightAndDefaults : public ReviewVerbsWeb {
protected:
    void SetUp() override {
        ReviewVerbsWeb::SetUp();
        if (IsSkipped())
            return;
        // Our entry as the build made it (its MimeType line from the document
        // types), and a rival that opens PDFs.
        const fs::path apps = fs::path(std::getenv("XDG_DATA_HOME")) / "applications";
        fs::create_directories(apps);
        const fs::path built = platform::Bundle::root() / "share/applications" / kOwnEntry;
        ASSERT_TRUE(fs::exists(built)) << built;
        fs::copy_file(built, apps / kOwnEntry, fs::copy_options::overwrite_existing);
        std::ofstream(apps / "qm-test-rival-reader.desktop")
            << "[Desktop Entry]\nType=Application\nName=Rival Reader\nExec=/bin/true %f\n"
               "MimeType=application/pdf;\n";
        mimeapps = fs::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list";
        fs::create_directories(mimeapps.parent_path());
        std::ofstream(mimeapps)
            << "[Default Applications]\napplication/pdf=qm-test-rival-reader.desktop\n";

        gio = platform::gtk::makeGioDefaultApps();
        ReviewBridgeHost bridge = reviewBridgeHost();
        bridge.defaultApps = gio;
        setReviewBridgeHost(std::move(bridge));
        platform::Defaults::standard().clear();
    }

    // The reader as the application shows it with the Appearance setting
    // light, then dark; left light.
    void shootLightAndDark(const std::string &name) {
        qmtest::snapshotBothThemes(
            *wc->web, name, [&](const std::string &theme) { delegate->setAppearancePref(theme); },
            1.0);
        delegate->setAppearancePref("light");
    }

    std::string pdfDefault() {
        auto app = gio->defaultAppFor("application/pdf");
        return app ? app->id : std::string();
    }

    fs::path mimeapps;
    std::shared_ptr<platform::DefaultApps> gio;
};

} // namespace

TEST_F(NightAndDefaults, TheReadersOfferStripMakesUsThePdfDefault) {
    // GIO notices the new entries through its file monitors.
    ASSERT_TRUE(
        qmtest::gtk::pumpUntil([&] { return pdfDefault() == "qm-test-rival-reader.desktop"; }, 10))
        << pdfDefault();
    const fs::path dir = qmtest::makeScratchDir("offer");
    auto reader = openDoc(qmtest::PdfFixture::pages(2).write(dir / "Lease.pdf"));
    ASSERT_TRUE(reader);

    // The offer comes once a document shows; it is due on a first run.
    const std::string strip = "(() => { const s = document.getElementById('defaultOffer');"
                              " return !!s && !s.hidden; })()";
    ASSERT_EQ(settled(strip, true, 30), true) << qmtest::pageState(*reader->web);
    EXPECT_EQ(evaluate("document.querySelector('#defaultOffer .default-offer-text').textContent"),
              "Make " + Brand::current().name + " your default for PDFs and documents?");
    EXPECT_EQ(
        evaluate("[...document.querySelectorAll('#defaultOffer button')].map(b => b.textContent)"),
        nlohmann::json::array({"Make Default", "Not Now", "Never"}));
    shootLightAndDark("default-offer-strip");

    // The toasts still show; the test keeps their texts.
    evaluate(
        "window.__offerToasts = []; const shown = window.__qmrToast;"
        "window.__qmrToast = (text, bad) => { __offerToasts.push(text); shown(text, bad); }; true");
    ASSERT_TRUE(qmtest::clickUntil(*reader, "#defaultOffer .default-offer-main",
                                   "window.__offerToasts.length > 0", true));
    EXPECT_EQ(evaluate("window.__offerToasts[0]"),
              Brand::current().name + " now opens every document type it supports.");
    EXPECT_EQ(settled(strip, false, 10), false);
    EXPECT_EQ(pdfDefault(), kOwnEntry);
    EXPECT_NE(fileText(mimeapps).find(std::string("application/pdf=") + kOwnEntry),
              std::string::npos)
        << fileText(mimeapps);
    // A successful claim does not rest the offer; it is simply no longer due.
    EXPECT_FALSE(platform::Defaults::standard().get("qmrDefaultNextAskAt").has_value());
    shootLightAndDark("default-offer-made");
}
