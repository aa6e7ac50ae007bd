// Forms and printing from end to end: a real review window and reader page
// under the virtual display, driven with real input. The fields are filled
// in pdf.js's own controls, "Save form" goes through the router to the file
// on disk, and the Print button and Ctrl+P reach the print operation, which
// the test points at a PDF file instead of a printer.
#include "app/menus/opening/OpeningRoutes.h"
#include "app/menus/printing/PrintRunner.h"
#include "app/menus/printing/ui/QmrPrintOperation.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/ui/ReviewWindows.h"
#include "app/shell/ProcessValues.h"
#include "app/shell/ShellOpenRoutesHost.h"
#include "app/shell/tests/ReaderOpenTestUtil.h"
#include "platform/FileIO.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/gtk/web/GtkWebView.h"
#include "platform/pdfdoc/PdfForms.h"
#include "platform/testing/FormFixture.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

class FormsAndPrintOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        if (!qmtest::gtk::canSynthesizeInput())
            GTEST_SKIP() << "no XTEST";
        setProcessValues();
        review_ui::installReviewWindows();
        platform::gtk::bindMainQueue();
        keptRunModal = QMMenuKit::runModal;
        QMMenuKit::runModal = [this](const VKDialogContent &content, const VKMenuStyle &, void *) {
            questions.push_back(content.title);
            return VKDialogResult::confirmed(std::nullopt);
        };
        dir = qmtest::makeScratchDir("forms-desktop");
        // Printing goes to PDF files in the test's folder.
        PrintRunner::set({[this](ReviewWC &, platform::pdf::PdfDocumentRef doc, const std::optional<std::string> &) {
                              const fs::path out = dir / ("printed-" + std::to_string(prints.size()) + ".pdf");
                              prints.push_back(print_ui::exportToPdf(doc, out.string()) ? out.string() : "");
                          },
                          {}});
        routes = std::make_unique<ShellOpenRoutesHost>(windows);
    }
    void TearDown() override {
        qmtest::closeAll(windows);
        QMMenuKit::runModal = keptRunModal;
        PrintRunner::set({});
        platform::gtk::unbindMainQueue();
    }

    nlohmann::json evaluate(const std::string &script) {
        std::optional<platform::ScriptResult> result;
        wc->web->evaluateJavaScript(script, [&](const platform::ScriptResult &r) { result = r; });
        pumpUntil([&] { return result.has_value(); }, 20);
        return result && result->ok ? result->value : nlohmann::json();
    }
    nlohmann::json settled(const std::string &script, const nlohmann::json &want, double seconds = 30) {
        nlohmann::json got;
        pumpUntil([&] { return (got = evaluate(script)) == want; }, seconds);
        return got;
    }
    GtkWidget *widget() { return std::dynamic_pointer_cast<platform::gtk::GtkWebView>(wc->web)->widget(); }
    bool clickOn(const std::string &selector) {
        auto r = evaluate("(function(){var e=document.querySelector(" + nlohmann::json(selector).dump() +
                          ");if(!e)return null;e.scrollIntoView({block:'nearest'});var r=e.getBoundingClientRect();"
                          "return [r.left+r.width/2,r.top+r.height/2]})()");
        double x = 0, y = 0;
        return r.is_array() && qmtest::gtk::rootPoint(widget(), r[0].get<double>(), r[1].get<double>(), &x, &y) &&
               qmtest::gtk::clickWith(x, y, 1);
    }
    // A PNG of the window's page, kept beside the test's files (and in
    // QMTEST_RENDER_DIR when set) for a person to look at.
    void keepPicture(const std::string &name) {
        std::optional<std::string> png;
        wc->web->snapshot([&](std::optional<std::string> bytes, const std::string &) { png = bytes.value_or(""); });
        ASSERT_TRUE(pumpUntil([&] { return png.has_value(); }, 20));
        ASSERT_FALSE(png->empty()) << name;
        ASSERT_TRUE(platform::FileIO::writeAtomic(dir / name, *png).ok);
        if (const char *out = std::getenv("QMTEST_RENDER_DIR"))
            platform::FileIO::writeAtomic(fs::path(out) / name, *png);
    }
    std::map<std::string, std::string> valuesOnDisk() {
        std::map<std::string, std::string> values;
        for (const auto &f : ReviewWC::formFields(platform::pdf::scanForm(path)))
            values[f["name"].get<std::string>()] = f["value"].get<std::string>();
        return values;
    }

    std::vector<std::string> questions;
    std::vector<std::string> prints; // the exported files, "" for a failed export
    std::function<VKDialogResult(const VKDialogContent &, const VKMenuStyle &, void *)> keptRunModal;
    fs::path dir;
    std::string path;
    std::shared_ptr<ReviewWC> wc;
    std::vector<std::shared_ptr<ReviewWC>> windows;
    std::unique_ptr<ShellOpenRoutesHost> routes;
    OpenDestinations destinations;
};

TEST_F(FormsAndPrintOnTheDesktop, FillSaveAndPrintAGeneratedForm) {
    qmtest::FormFieldSpec radio;
    radio.kind = qmtest::FormFieldSpec::Kind::Radio;
    radio.name = "Size";
    radio.y0 = 600;
    radio.width = radio.height = 20;
    const std::string bytes = qmtest::withFormFields(qmtest::PdfFixture::pages(1).bytes(),
                                                     {qmtest::textField("Name", "", 680),
                                                      qmtest::checkBox("Agree", false, 640), radio});
    path = (dir / "form.pdf").string();
    ASSERT_TRUE(platform::FileIO::writeAtomic(path, bytes).ok);
    ASSERT_TRUE(OpeningRoutes(*routes, destinations).applicationOpen({path}));
    ASSERT_FALSE(windows.empty());
    wc = windows.back();
    ASSERT_TRUE(pumpUntil([&] { return wc->docDisplayed && wc->docDisplayed->gen == wc->loadGen; }, 60))
        << qmtest::pageState(*wc->web);

    // The status bar says it is a form.
    EXPECT_EQ(settled("document.getElementById('formgroup').hidden", false), false);
    EXPECT_EQ(evaluate("document.getElementById('formfields').textContent"), "3 fields");
    ASSERT_EQ(settled("document.querySelectorAll('.annotationLayer input').length", 5), 5);
    keepPicture("forms-statusbar-light.png");
    evaluate("document.documentElement.dataset.theme='dark';true");
    keepPicture("forms-statusbar-dark.png");
    evaluate("document.documentElement.dataset.theme='light';true");

    // Type a name, tick the box, choose the second size: with the page's own controls.
    ASSERT_TRUE(clickOn(".annotationLayer .textWidgetAnnotation input"));
    ASSERT_TRUE(pumpUntil([&] {
        return evaluate("document.activeElement && document.activeElement.tagName") == "INPUT";
    }, 10));
    ASSERT_TRUE(qmtest::gtk::typeText("Ada"));
    ASSERT_TRUE(clickOn(".annotationLayer .checkBox input"));
    ASSERT_TRUE(clickOn(".annotationLayer .radioButton:nth-of-type(2) input") ||
                clickOn("[data-annotation-id] .radioButton input"));
    EXPECT_EQ(settled("document.querySelector('.annotationLayer .checkBox input').checked", true), true);

    ASSERT_TRUE(clickOn("#saveform"));
    ASSERT_TRUE(pumpUntil([&] { return valuesOnDisk()["Name"] == "Ada"; }, 30)) << questions.size();
    ASSERT_FALSE(questions.empty());
    EXPECT_EQ(questions.back(), "Save your entries to \u201cform.pdf\u201d?");
    auto values = valuesOnDisk();
    EXPECT_EQ(values["Agree"], "Yes");
    EXPECT_FALSE(values["Size"].empty()) << "a size was chosen";
    EXPECT_EQ(settled("document.getElementById('toast').textContent", "Saved 3 fields"), "Saved 3 fields");

    // Print from the button, then with Ctrl+P: each exports one sheet.
    ASSERT_TRUE(clickOn("#printbtn"));
    ASSERT_TRUE(pumpUntil([&] { return prints.size() == 1; }, 30));
    ASSERT_TRUE(clickOn("#viewerContainer"));
    ASSERT_TRUE(qmtest::gtk::pressControlKey(XK_p));
    ASSERT_TRUE(pumpUntil([&] { return prints.size() == 2; }, 30));
    for (const auto &printed : prints) {
        auto sheets = platform::pdf::PdfDocument::open(printed);
        ASSERT_EQ(sheets.status, platform::pdf::OpenStatus::Ok) << printed;
        EXPECT_EQ(sheets.document->pageCount(), 1);
        EXPECT_NE(sheets.document->text(0).find(qmtest::pageMarker(0)), std::string::npos);
    }
    // The page's own window.print prints the document too, never the page.
    evaluate("window.print();true");
    ASSERT_TRUE(pumpUntil([&] { return prints.size() == 3; }, 30));
}

} // namespace
