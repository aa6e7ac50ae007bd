// Forms and printing from end to end: a real review window and reader page
// under the virtual display, driven with real input. The fields are filled
// in pdf.js's own controls, "Save form" goes through the router to the file
// on disk, and the Print button and Ctrl+P reach the print operation, which
// the test points at a PDF file instead of a printer.
#include "app/menus/printing/PrintRunner.h"
#include "app/menus/printing/ui/QmrPrintOperation.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/FileIO.h"
#include "platform/image/ImageCodec.h"
#include "platform/pdfdoc/PdfForms.h"
#include "platform/testing/FormFixture.h"
#include "platform/testing/PdfFixture.h"

#include <X11/keysym.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

class FormsAndPrintOnTheDesktop : public ReaderDesktopTest {
protected:
    void SetUp() override {
        ReaderDesktopTest::SetUp();
        if (IsSkipped())
            return;
        dir = qmtest::makeScratchDir("forms-desktop");
        // Printing goes to PDF files in the test's folder.
        PrintRunner::set(
            {[this](ReviewWC &, platform::pdf::PdfDocumentRef doc,
                    const std::optional<std::string> &) {
                 const fs::path out = dir / ("printed-" + std::to_string(prints.size()) + ".pdf");
                 prints.push_back(print_ui::exportToPdf(doc, out.string()) ? out.string() : "");
             },
             {}});
    }
    void TearDown() override {
        ReaderDesktopTest::TearDown();
        PrintRunner::set({});
    }

    // A PNG of the window's page, kept beside the test's files (and in
    // QMTEST_RENDER_DIR when set) for a person to look at.
    void keepPicture(const std::string &name) {
        std::optional<std::string> png;
        wc->web->snapshot([&](std::optional<std::string> bytes, const std::string &) {
            png = bytes.value_or("");
        });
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

    std::vector<std::string> prints; // the exported files, "" for a failed export
    fs::path dir;
    std::string path;
};

TEST_F(FormsAndPrintOnTheDesktop, FillSaveAndPrintAGeneratedForm) {
    qmtest::FormFieldSpec radio;
    radio.kind = qmtest::FormFieldSpec::Kind::Radio;
    radio.name = "Size";
    radio.y0 = 600;
    radio.width = radio.height = 20;
    qmtest::FormFieldSpec signature;
    signature.kind = qmtest::FormFieldSpec::Kind::Signature;
    signature.name = "Signed by";
    signature.signedValue = true;
    signature.x0 = 320;
    signature.y0 = 560;
    signature.height = 40;
    const std::string bytes = qmtest::withFormFields(
        qmtest::PdfFixture::pages(1).bytes(),
        {qmtest::textField("Name", "", 680), qmtest::checkBox("Agree", false, 640), radio, signature});
    path = (dir / "form.pdf").string();
    ASSERT_TRUE(platform::FileIO::writeAtomic(path, bytes).ok);
    ASSERT_TRUE(open(path));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);

    // The status bar says it is a form.
    EXPECT_EQ(settled("document.getElementById('formgroup').hidden", false), false);
    EXPECT_EQ(evaluate("document.getElementById('formfields').textContent"), "3 fields");
    ASSERT_EQ(settled("document.querySelectorAll('.annotationLayer input').length", 5), 5);
    // The signed field is marked; the count leaves it out.
    EXPECT_EQ(settled("document.querySelectorAll('.qmr-signed').length", 1), 1);
    keepPicture("forms-statusbar-light.png");
    evaluate("document.documentElement.dataset.theme='dark';true");
    keepPicture("forms-statusbar-dark.png");
    evaluate("document.documentElement.dataset.theme='light';true");

    // Type a name, tick the box, choose the second size: with the page's own controls.
    ASSERT_TRUE(clickOn(".annotationLayer .textWidgetAnnotation input"));
    ASSERT_TRUE(pumpUntil(
        [&] {
            return evaluate("document.activeElement && document.activeElement.tagName") == "INPUT";
        },
        10));
    ASSERT_TRUE(qmtest::gtk::typeText("Ada"));
    // Typed keys arrive in their own time: all of them before the focus moves on.
    ASSERT_EQ(settled("document.querySelector('.annotationLayer .textWidgetAnnotation input').value", "Ada"), "Ada");
    ASSERT_TRUE(clickOn(".annotationLayer .checkBox input"));
    // The second of the three round buttons, found in page order.
    ASSERT_EQ(
        evaluate(
            "(function(){var b=document.querySelectorAll('.annotationLayer .radioButton input');"
            "if(b.length!==3)return false;b[1].setAttribute('data-test','size2');return true})()"),
        true);
    ASSERT_TRUE(clickOn("[data-test=size2]"));
    EXPECT_EQ(settled("document.querySelector('.annotationLayer .checkBox input').checked", true),
              true);
    EXPECT_EQ(settled("document.querySelector('[data-test=size2]').checked", true), true);

    ASSERT_TRUE(clickOn("#saveform"));
    ASSERT_TRUE(pumpUntil([&] { return valuesOnDisk()["Name"] == "Ada"; }, 30))
        << questions.size() << " questions; field: "
        << evaluate("document.querySelector('.annotationLayer .textWidgetAnnotation input').value")
        << "; toast: " << evaluate("document.getElementById('toast').textContent");
    ASSERT_FALSE(questions.empty());
    EXPECT_EQ(questions.back(), "Save your entries to \u201cform.pdf\u201d?");
    auto values = valuesOnDisk();
    EXPECT_EQ(values["Agree"], "Yes");
    EXPECT_EQ(values["Size"], "Choice2");
    EXPECT_EQ(toastSays("Saved 3 fields"), "Saved 3 fields");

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

// A fresh form typed into at a person's pace, with real keys: every key stays
// in the field that was clicked, whatever the page does meanwhile (the form's
// summary arriving, the working annotations kept after a pause, page 1's
// picture giving way to the drawn page).
TEST_F(FormsAndPrintOnTheDesktop, TypingStaysInTheClickedField) {
    const std::string bytes = qmtest::withFormFields(
        qmtest::PdfFixture::pages(1).bytes(),
        {qmtest::textField("Full name", "", 680), qmtest::textField("Email", "", 630)});
    path = (dir / "fresh-form.pdf").string();
    ASSERT_TRUE(platform::FileIO::writeAtomic(path, bytes).ok);
    ASSERT_TRUE(open(path));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    ASSERT_EQ(settled("document.querySelectorAll('.annotationLayer .textWidgetAnnotation input').length", 2), 2);
    evaluate("(function(){var f=document.querySelectorAll('.annotationLayer .textWidgetAnnotation input');"
             "f[0].setAttribute('data-test','fullname');f[1].setAttribute('data-test','email');return true})()");
    ASSERT_TRUE(qmtest::clickUntil(*wc, "[data-test=fullname]",
                                   "document.activeElement && document.activeElement.dataset.test", "fullname"));

    // About five keys a second, as a person types, Shift for the capitals,
    // and a second's thought after the first word: long enough for the page
    // to keep the working state meanwhile.
    const std::string typed = "Grace Hopper";
    for (size_t i = 0; i < typed.size(); ++i) {
        const char c = typed[i];
        const bool upper = c >= 'A' && c <= 'Z';
        const unsigned sym = c == ' ' ? XK_space : unsigned(upper ? c - 'A' + 'a' : c);
        ASSERT_TRUE(qmtest::gtk::pressKey(sym, upper));
        pumpUntil([] { return false; }, i == 4 ? 1.2 : 0.18);
    }
    const std::string values = "(function(){var v=function(t){return document.querySelector('[data-test='+t+']').value};"
                               "return v('fullname')+'|'+v('email')})()";
    const std::string focused = "document.activeElement && (document.activeElement.dataset.test || "
                                "document.activeElement.id || document.activeElement.tagName)";
    EXPECT_EQ(settled(values, "Grace Hopper|", 10), "Grace Hopper|") << "focus: " << evaluate(focused);
    // Nothing the page does afterwards moves the focus either.
    pumpUntil([] { return false; }, 2);
    EXPECT_EQ(evaluate(focused), "fullname");
    EXPECT_EQ(evaluate(values), "Grace Hopper|");
}

// Typed values live only in the page until "Save form" writes them: "Save
// form" is marked meanwhile, closing the tab asks before it drops them (the
// kit's dialog; Cancel keeps the tab), and a tab closed without saving
// reopens with the file's own values, unmarked.
TEST_F(FormsAndPrintOnTheDesktop, ClosingWithUnsavedEntriesAsksAndNeverKeepsThemAside) {
    path = (dir / "kept-apart.pdf").string();
    ASSERT_TRUE(platform::FileIO::writeAtomic(
                    path, qmtest::withFormFields(qmtest::PdfFixture::pages(1).bytes(),
                                                 {qmtest::textField("Name", "On file", 680)}))
                    .ok);
    ASSERT_TRUE(open(path));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    awaitReaderRequests();
    const std::string field = ".annotationLayer .textWidgetAnnotation input";
    const std::string value = "document.querySelector('" + field + "').value";
    const std::string marked = "document.getElementById('saveform').classList.contains('unsaved')";
    ASSERT_EQ(settled(value, "On file"), "On file");
    EXPECT_EQ(settled("document.getElementById('formgroup').hidden", false), false);
    EXPECT_EQ(evaluate(marked), false);

    ASSERT_TRUE(qmtest::typeIntoField(*wc, field, "Typed here"));
    EXPECT_EQ(settled(marked, true), true);
    keepPicture("forms-unsaved-mark-light.png");
    evaluate("document.documentElement.dataset.theme='dark';true");
    keepPicture("forms-unsaved-mark-dark.png");
    evaluate("document.documentElement.dataset.theme='light';true");
    // Past the pause after which the working annotations are kept aside.
    pumpUntil([] { return false; }, 2.0);

    // Cancel: the tab stays, with the typed value.
    const std::string question = "Close \u201ckept-apart.pdf\u201d without saving your form entries?";
    QMMenuKit::runModal = [this](const VKDialogContent &content, const VKMenuStyle &, void *) {
        questions.push_back(content.title);
        return VKDialogResult::canceled();
    };
    wc->window()->performClose();
    ASSERT_TRUE(pumpUntil([&] { return !questions.empty(); }, 10)) << "closing asked nothing";
    EXPECT_EQ(questions.back(), question);
    pumpUntil([] { return false; }, 2.0);
    EXPECT_FALSE(wc->readerClosing);
    EXPECT_EQ(evaluate(value), "Typed here");

    // Close Without Saving: the tab goes; the file keeps its value.
    questions.clear();
    QMMenuKit::runModal = [this](const VKDialogContent &content, const VKMenuStyle &, void *) {
        questions.push_back(content.title);
        return VKDialogResult::confirmed(std::nullopt);
    };
    auto closing = wc;
    closing->window()->performClose();
    ASSERT_TRUE(pumpUntil([&] { return closing->readerClosing; }, 10));
    EXPECT_EQ(questions, std::vector<std::string>{question});
    pumpUntil([] { return false; }, 1.0);
    EXPECT_EQ(valuesOnDisk()["Name"], "On file");

    // Reopened: the file's value, and nothing marked unsaved.
    ASSERT_TRUE(open(path));
    ASSERT_NE(wc, closing);
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    EXPECT_EQ(settled(value, "On file"), "On file");
    EXPECT_EQ(evaluate(marked), false);
}

// In night mode form fields take the page's night colours: light text on
// the darkened paper, as the page's own text is drawn.
TEST_F(FormsAndPrintOnTheDesktop, FieldsReadLightOnDarkAtNight) {
    path = (dir / "night-form.pdf").string();
    ASSERT_TRUE(platform::FileIO::writeAtomic(
                    path, qmtest::withFormFields(qmtest::PdfFixture::pages(1).bytes(),
                                                 {qmtest::textField("Name", "WWWWWWWWWWWW", 680)}))
                    .ok);
    ASSERT_TRUE(open(path));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    awaitReaderRequests();
    const std::string field = ".annotationLayer .textWidgetAnnotation input";
    ASSERT_EQ(settled("document.querySelector('" + field + "').value", "WWWWWWWWWWWW"), "WWWWWWWWWWWW");
    // The reading theme button: day, then night.
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#ptbtn", "document.documentElement.dataset.ptheme", "night"));
    pumpUntil([] { return false; }, 0.8);
    keepPicture("forms-night-light.png");
    evaluate("document.documentElement.dataset.theme='dark';true");
    keepPicture("forms-night-dark.png");

    // The field as drawn: its lightest pixels (the text) light, most of it dark.
    auto box = evaluate("(function(){var r=document.querySelector('" + field +
                        "').getBoundingClientRect();return [r.left,r.top,r.width,r.height]})()");
    ASSERT_TRUE(box.is_array());
    std::optional<std::string> png;
    wc->web->snapshot([&](std::optional<std::string> bytes, const std::string &) { png = bytes.value_or(""); });
    ASSERT_TRUE(pumpUntil([&] { return png.has_value(); }, 20));
    auto picture = platform::image::decode(*png);
    ASSERT_TRUE(picture);
    const double scale = picture->width / evaluate("window.innerWidth").get<double>();
    int lightest = 0, dark = 0, all = 0;
    for (int y = int((box[1].get<double>() + 2) * scale); y < int((box[1].get<double>() + box[3].get<double>() - 2) * scale); ++y)
        for (int x = int((box[0].get<double>() + 2) * scale); x < int((box[0].get<double>() + box[2].get<double>() - 2) * scale); ++x) {
            if (x < 0 || y < 0 || x >= picture->width || y >= picture->height)
                continue;
            const auto *p = picture->pixel(x, y);
            const int luma = (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
            lightest = std::max(lightest, luma);
            dark += luma < 110;
            ++all;
        }
    ASSERT_GT(all, 100);
    EXPECT_GT(lightest, 170) << "the typed text is not light";
    EXPECT_GT(dark, all / 2) << "the field is not dark";
}

} // namespace
