// Redacted, compressed and annotated copies from end to end: a real reader and
// redaction page under the virtual display, boxes dragged with the pointer,
// the Compress window answered with the keyboard, the save panel scripted,
// and the copies on disk read back with poppler and qpdf.
#include "app/menus/tools/ToolWindows.h"
#include "app/pdf/compress/tests/CompressTestDocs.h"
#include "app/pdf/compress/ui/CompressPanel.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "app/support/AnnotSidecars.h"
#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/gtk/Windows.h"
#include "platform/pdfdoc/PdfAnnotations.h"
#include "platform/pdfdoc/PdfMetadata.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/FakeWorkspace.h"
#include "platform/testing/PdfFixture.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

class SavedCopies : public ReaderDesktopTest {
protected:
    void SetUp() override {
        ReaderDesktopTest::SetUp();
        if (IsSkipped())
            return;
        ReviewWCHost host = reviewWCHost();
        host.filePanels = panels;
        host.workspace = workspace;
        setReviewWCHost(std::move(host));
        dir = qmtest::makeScratchDir("saved-copies");
        deals = dir / "Deals";
        fs::create_directories(deals);
        ToolWindowServices services;
        services.filePanels = panels;
        services.record = [](const std::string &) {};
        ToolWindows::setShared(std::make_shared<ToolWindows>(*routes, destinations, services));
    }
    void TearDown() override {
        ToolWindows::setShared(nullptr);
        ReaderDesktopTest::TearDown();
    }

    // Chooses a row of the reader's Tools menu.
    bool chooseTool(const std::string &verb) {
        if (settled("!document.getElementById('toolsmenu').hidden", true) != true || !clickOn("#toolsmenu"))
            return false;
        if (!pumpUntil([&] { return evaluate("!!document.querySelector('.qmr-menu')") == true; }, 10))
            return false;
        return clickOn(".qmr-menu [data-id=tool-" + verb + "]");
    }
    // Answers the save panels until `done`.
    bool answerUntil(const std::function<bool()> &done, double seconds = 60) {
        return pumpUntil([&] {
            panels->answerPending();
            return done();
        }, seconds);
    }
    static bool qpdfCheckClean(const fs::path &path) {
        platform::ProcessSpec spec;
        spec.argv = {"qpdf", "--check", "--", path.string()};
        auto result = platform::Process::run(spec);
        return result.succeeded() && result.out.find("No syntax or stream encoding errors") != std::string::npos;
    }

    std::shared_ptr<qmtest::FakeFilePanels> panels = std::make_shared<qmtest::FakeFilePanels>();
    std::shared_ptr<qmtest::FakeWorkspace> workspace = std::make_shared<qmtest::FakeWorkspace>();
    fs::path dir;
    fs::path deals;
};

// A drag with the real pointer on the redaction page, between two points of a
// page given in points from the page's top left.
class RedactSave : public SavedCopies {
protected:
    bool drag(int page, double x0, double y0, double x1, double y1) {
        auto r = evaluate("(function(){var e=document.querySelector('.redact-page[data-page=\"" +
                          std::to_string(page) +
                          "\"]');if(!e)return null;e.scrollIntoView({block:'center'});var r=e.getBoundingClientRect();"
                          "return [r.left,r.top,r.width]})()");
        if (!r.is_array())
            return false;
        const double scale = r[2].get<double>() / 612;
        auto screen = [&](double x, double y, double *sx, double *sy) {
            return qmtest::gtk::rootPoint(widget(), r[0].get<double>() + x * scale, r[1].get<double>() + y * scale,
                                          sx, sy);
        };
        double ax, ay, bx, by;
        if (!screen(x0, y0, &ax, &ay) || !screen(x1, y1, &bx, &by))
            return false;
        bool ok = qmtest::gtk::movePointer(ax, ay) && qmtest::gtk::pressButton(1, true);
        for (int step = 1; ok && step <= 4; ++step)
            ok = qmtest::gtk::movePointer(ax + (bx - ax) * step / 4, ay + (by - ay) * step / 4);
        qmtest::gtk::pump();
        return qmtest::gtk::pressButton(1, false) && ok;
    }
};

TEST_F(RedactSave, ABoxOverTheWordOfPage2GivesACopyWithNothingLeftUnderIt) {
    qmtest::PdfFixture fixture = qmtest::PdfFixture::pages(3);
    fixture.pageList()[1].texts.push_back({100, 500, 18, "CONFIDENTIAL"});
    const fs::path source = fixture.info("Contract").write(dir / "Contract.pdf");
    const std::string sourceBytes = *platform::FileIO::read(source);
    auto original = platform::pdf::PdfDocument::open(source.string()).document;
    ASSERT_TRUE(original);
    auto words = original->search(1, "CONFIDENTIAL");
    ASSERT_EQ(words.size(), 1u);
    const platform::pdf::Rect word = words[0];

    // The reader; Tools ▸ Redact… opens the redaction tab for it.
    ASSERT_TRUE(open(source.string()));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    ASSERT_TRUE(chooseTool("redactcurrent"));
    ASSERT_TRUE(pumpUntil([&] { return windows.size() == 2; }, 20));
    wc = windows.back();
    EXPECT_TRUE(wc->isRedact);
    ASSERT_EQ(settled("document.documentElement.dataset.ready || document.getElementById('problem').textContent",
                      "true", 60),
              "true");
    EXPECT_EQ(evaluate("location.href.split('?')[0]"), "xqengine://pdfjs/tool/redact.html");
    EXPECT_EQ(evaluate("document.querySelectorAll('.redact-page').length"), 3);

    // A box dragged over the word, a few points around it; a click makes none.
    bool drawn = false;
    for (int attempt = 0; attempt < 3 && !drawn; ++attempt) {
        ASSERT_TRUE(drag(2, word.x0 - 6, word.y0 - 6, word.x1 + 6, word.y1 + 6));
        drawn = settled("document.querySelectorAll('.redact-box').length", 1, 5) == 1;
    }
    ASSERT_TRUE(drawn);
    EXPECT_EQ(settled("document.getElementById('count').textContent", "1 box marked."), "1 box marked.");
    qmtest::snapshotBothThemes(*wc->web, "redact-boxes", [&](const std::string &theme) {
        evaluate("document.documentElement.dataset.theme='" + theme + "';true");
    }, 0.3);
    evaluate("document.documentElement.dataset.theme='light';true");

    // Save through the scripted panel: the question, then the copy.
    const fs::path target = deals / "Contract (redacted).pdf";
    panels->saveAnswers.push_back(target.string());
    questions.clear();
    ASSERT_TRUE(clickOn("#save"));
    const std::string said =
        "Saved as \u201cContract (redacted).pdf\u201d in Deals. Text under the 1 box is gone and metadata is "
        "stripped.";
    ASSERT_TRUE(answerUntil([&] { return evaluate("document.getElementById('toast').textContent") == said; }))
        << evaluate("document.getElementById('toast').textContent").dump()
        << evaluate("document.getElementById('problem').textContent").dump();
    EXPECT_EQ(questions, std::vector<std::string>{"Save \u201cContract (redacted).pdf\u201d?"});
    ASSERT_EQ(panels->saveRequests.size(), 1u);
    EXPECT_EQ(panels->saveRequests[0].suggestedName, "Contract (redacted).pdf");

    // The copy: three pages, no text in the box, nothing of the word, no
    // document information or metadata, sound for qpdf.
    auto copy = platform::pdf::PdfDocument::open(target.string());
    ASSERT_EQ(copy.status, platform::pdf::OpenStatus::Ok);
    ASSERT_EQ(copy.document->pageCount(), 3);
    for (int p = 0; p < 3; ++p) {
        EXPECT_TRUE(copy.document->search(p, "CONFIDENTIAL").empty()) << p;
        EXPECT_EQ(copy.document->text(p).find("CONFIDENTIAL"), std::string::npos) << p;
    }
    // The words left visible are read back from the pictures: the copy stays
    // searchable (the marker's last figure is left to the recogniser's
    // reading of 0 and O).
    for (int p = 0; p < 3; ++p)
        EXPECT_NE(copy.document->text(p).find("QMPAGE-"), std::string::npos)
            << copy.document->text(p);
    for (const auto &box : copy.document->textBoxes(1))
        for (const auto &glyph : box.chars)
            EXPECT_FALSE(glyph.x1 > word.x0 && glyph.x0 < word.x1 && glyph.y1 > word.y0 && glyph.y0 < word.y1)
                << box.text;
    auto presence = platform::pdf::metadataPresence(*platform::FileIO::read(target));
    ASSERT_TRUE(presence);
    EXPECT_FALSE(presence->info);
    EXPECT_FALSE(presence->xmp);
    EXPECT_TRUE(qpdfCheckClean(target));
    // The burned page shows black where the word was.
    auto pixels = copy.document->render(1, {.scale = 1.0});
    ASSERT_TRUE(pixels);
    const std::uint8_t *middle =
        pixels->pixel(static_cast<int>((word.x0 + word.x1) / 2), static_cast<int>((word.y0 + word.y1) / 2));
    EXPECT_LT(middle[0] + middle[1] + middle[2], 120);

    // The audit beside it, and the document as it was.
    auto audit = nlohmann::json::parse(platform::FileIO::read(deals / "Contract (redacted).redaction-audit.json")
                                           .value_or("null"),
                                       nullptr, false);
    ASSERT_TRUE(audit.is_object());
    EXPECT_EQ(audit["totalRegions"], 1);
    EXPECT_EQ(audit["output"], "Contract (redacted).pdf");
    ASSERT_EQ(audit["regions"].size(), 1u);
    EXPECT_EQ(audit["regions"][0]["page"], 2);
    EXPECT_EQ(platform::FileIO::read(source), std::optional<std::string>(sourceBytes));

    // The page checks its copy for the word, typed and submitted by the person.
    ASSERT_EQ(evaluate("document.getElementById('check').hidden"), false);
    evaluate("document.getElementById('check').scrollIntoView({block:'center'}), true");
    ASSERT_TRUE(qmtest::typeIntoField(*wc, "#checktext", "CONFIDENTIAL"));
    ASSERT_TRUE(clickOn("#checkbtn"));
    EXPECT_EQ(settled("document.getElementById('checkresult').textContent",
                      "\u201cCONFIDENTIAL\u201d is not in the redacted copy."),
              "\u201cCONFIDENTIAL\u201d is not in the redacted copy.");
    qmtest::snapshotBothThemes(*wc->web, "redact-checked", [&](const std::string &theme) {
        evaluate("document.documentElement.dataset.theme='" + theme + "';true");
    }, 0.3);
    evaluate("document.documentElement.dataset.theme='light';true");
    // A word left visible is found, so the answer above can be trusted.
    ASSERT_TRUE(qmtest::typeIntoField(*wc, "#checktext", "QMPAGE-1"));
    ASSERT_TRUE(clickOn("#checkbtn"));
    EXPECT_EQ(settled("document.getElementById('checkresult').textContent",
                      "\u201cQMPAGE-1\u201d can still be found in the redacted copy."),
              "\u201cQMPAGE-1\u201d can still be found in the redacted copy.");
}

class CompressSave : public SavedCopies {
protected:
    static GtkWindow *shownPanel() {
        GListModel *tops = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(tops); ++i) {
            GtkWindow *w = GTK_WINDOW(g_list_model_get_item(tops, i));
            g_object_unref(w);
            const char *title = gtk_window_get_title(w);
            if (title && std::string(title) == "Compress PDF" && gtk_widget_get_mapped(GTK_WIDGET(w)))
                return w;
        }
        return nullptr;
    }
    // Presses Return at the Compress window until it closed with Save.
    bool saveInPanel(const std::function<bool()> &done) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            GtkWindow *panel = nullptr;
            if (!pumpUntil([&] { return (panel = shownPanel()) != nullptr; }, 20))
                return done();
            platform::gtk::makeKey(panel);
            pumpUntil([&] { return platform::gtk::isKey(panel); }, 10);
            pumpUntil([] { return false; }, 1); // the first preview
            if (!qmtest::gtk::pressKey(GDK_KEY_Return))
                return false;
            if (pumpUntil(done, 5))
                return true;
        }
        return false;
    }
};

TEST_F(CompressSave, FromTheToolsMenuToASmallerValidCopy) {
    const fs::path source = ctest::writeFile(dir, "Photo.pdf", ctest::photoDoc());
    const std::string sourceBytes = ctest::photoDoc();
    ASSERT_TRUE(open(source.string()));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    ASSERT_TRUE(chooseTool("compress"));
    ASSERT_TRUE(pumpUntil([] { return CompressPanel::openCount() == 1; }, 20));

    const fs::path target = deals / "Photo (compressed).pdf";
    ASSERT_TRUE(platform::FileIO::writeAtomic(target, "an older copy").ok);
    panels->saveAnswers.push_back(target.string());
    ASSERT_TRUE(saveInPanel([&] { return !panels->saveRequests.empty() || panels->saveAnswers.empty(); }));
    ASSERT_TRUE(answerUntil([&] {
        auto t = evaluate("document.getElementById('toast') && document.getElementById('toast').textContent");
        return t.is_string() && t.get<std::string>().find("% smaller") != std::string::npos;
    })) << evaluate("document.getElementById('toast') && document.getElementById('toast').textContent").dump();
    ASSERT_EQ(panels->saveRequests.size(), 1u);
    EXPECT_EQ(panels->saveRequests[0].suggestedName, "Photo (compressed).pdf");

    const std::string toast = evaluate("document.getElementById('toast').textContent").get<std::string>();
    EXPECT_EQ(toast.rfind("Saved as \u201cPhoto (compressed).pdf\u201d in Deals. ", 0), 0u) << toast;
    EXPECT_NE(toast.find("Text stays selectable; your original is untouched."), std::string::npos) << toast;
    EXPECT_LT(fs::file_size(target), sourceBytes.size());
    auto copy = platform::pdf::PdfDocument::open(target.string());
    ASSERT_EQ(copy.status, platform::pdf::OpenStatus::Ok);
    EXPECT_EQ(copy.document->pageCount(), 1);
    EXPECT_TRUE(qpdfCheckClean(target));
    EXPECT_EQ(platform::FileIO::read(source), std::optional<std::string>(sourceBytes));
}

// Annotations in the real reader page: a passage highlighted with the pointer
// is kept beside the document on its own and is there again when the document
// is opened anew; the annotated copy saved through the scripted panel holds
// the highlight, and the document itself is never written.
class AnnotationsWeb : public SavedCopies {
protected:
    static std::vector<std::string> highlights(const fs::path &path) {
        return qmtest::pdfHighlights(path.string());
    }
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
