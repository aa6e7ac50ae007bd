/*
 * Drives the print commands the way the page does, by sending verbs to a tab whose web view is a
 * fake. The fixture replaces the two outer ends: a print runner that records documents instead of
 * opening a dialog, and an office converter that answers from a table. Tests then compare the
 * recorded jobs, the converter's requests and the toast scripts the web view was given. Each send
 * settles before it returns, so results can be read straight after it, except conversions that a
 * test has chosen to hold back.
 */
#include "app/menus/printing/PrintCommands.h"
#include "app/menus/printing/PrintConversion.h"
#include "app/menus/printing/PrintRunner.h"
#include "app/menus/printing/QmrPrintJob.h"
#include "app/review/tools/tests/PageOpsTestUtil.h"
#include "platform/Dispatch.h"
#include "platform/FileIO.h"
#include "platform/crypto/Base64.h"
#include "platform/image/ImageCodec.h"

#include <deque>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

// One call to the print runner: the document it was handed and the job title, which is absent when
// the command gave none.
struct Printed {
    platform::pdf::PdfDocumentRef doc;
    std::optional<std::string> title;
};

class PrintCommandsTest : public PageOpsTest {
protected:
    std::vector<Printed> printed;
    // Counts calls to the runner's second callback, the one used when a command refuses its input.
    int beeps = 0;
    // The office converter: the documents it was asked for, in order, and
    // the PDF each name converts to (none: the conversion fails). It answers
    // on the main queue, as the engine's does; held answers wait for the test.
    std::vector<std::string> conversions;
    std::map<std::string, std::string> made;
    // While true, converter answers queue up in `held` and the test must call them itself;
    // otherwise they are posted to the main queue.
    bool hold = false;
    std::deque<std::function<void()>> held;

    // The base fixture is set up first, since the bridge host changed below is read back after it.
    // Both fakes capture `this`, so they must not be called once the fixture is gone.
    void SetUp() override {
        PageOpsTest::SetUp();
        PrintCommands::install();
        PrintRunner::set({[this](ReviewWC &, platform::pdf::PdfDocumentRef doc,
                                 const std::optional<std::string> &title) {
                              printed.push_back({doc, title});
                          },
                          [this] { ++beeps; }});
        // Starts from the bridge already in place and replaces only the conversion entry, so its
        // other entries stay as they were.
        ReviewBridgeHost bridge = reviewBridgeHost();
        bridge.convertToPDF = [this](const std::string &source,
                                     std::function<void(std::optional<std::string>)> done) {
            conversions.push_back(fs::path(source).filename().string());
            std::optional<std::string> pdf;
            // Looked up by file name alone, without the folder; a name missing from the table
            // answers with no PDF, which stands for a failed conversion.
            if (auto it = made.find(conversions.back()); it != made.end())
                pdf = it->second;
            // Holds copies of the callback and the result, so it can still run long after this
            // call has returned.
            auto answer = [done, pdf] { done(pdf); };
            if (hold)
                held.push_back(answer);
            else
                platform::Dispatch::main()->async(answer);
        };
        setReviewBridgeHost(bridge);
    }
    void TearDown() override {
        // Takes out the callbacks that point into this fixture before the base class tears down.
        PrintRunner::set({});
        PageOpsTest::TearDown();
    }
    std::string writeImage(const std::string &name, int w, int h) {
        platform::image::Bitmap b;
        b.width = w;
        b.height = h;
        // Four bytes per pixel, all of the same value; the tests look only at the size of the
        // resulting page, so the picture's content does not matter.
        b.rgba.assign(static_cast<size_t>(w * h * 4), 200);
        const fs::path p = dir / name;
        EXPECT_TRUE(platform::FileIO::writeAtomic(p, *platform::image::encodePNG(b)).ok);
        return p.string();
    }
    // Dispatches a verb as a command from this tab, then lets the queued work run. The fallback
    // handler fails the test, so a verb that PrintCommands did not install cannot pass unnoticed.
    void send(ReviewWC &wc, const std::string &verb, const std::string &query = "") {
        ReviewVerbs::dispatch(
            ReviewCommand{"qeliz://" + verb + "?" + query, verb, &wc, wc.web.get()},
            [](const ReviewCommand &) { FAIL() << "not installed"; });
        settle();
    }
    // The toasts of the print commands, in order.
    static std::vector<std::string> printToasts(qmtest::FakeWebView &web) {
        // Keeps the scripts that begin with the toast call and parses the text between that
        // beginning and the first ") :" as a JSON string. A toast whose own text held ") :" would
        // be cut short there. Toasts sent through window.__qmrToast begin differently and are not
        // listed, so tests of those compare whole scripts.
        std::vector<std::string> out;
        const std::string head = "window.qmrToast ? qmrToast(";
        for (const auto &s : web.evaluatedScripts())
            if (s.rfind(head, 0) == 0)
                out.push_back(
                    nlohmann::json::parse(s.substr(head.size(), s.find(") :") - head.size())));
        return out;
    }
};

// One job from five files, of which two cannot be included: both kinds of failure sit between or
// after good files to show that the rest keep their order.
TEST_F(PrintCommandsTest, CombinedJobGathersPdfsAndImagesInOrder) {
    const std::string a = writeMarked({1, 2}, "a.pdf");
    const std::string img = writeImage("photo.png", 300, 200);
    // The upper-case extension checks that the kind of file is told without regard to case.
    const std::string b = writeMarked({3}, "b.PDF");
    // Not a PDF by its extension and not marked as converted, so it is tried as an image, and
    // these bytes do not decode as one.
    std::ofstream(dir / "letter.docx") << "PK word document";
    // Needs a password to open, so it is left out although its extension is right.
    const std::string locked = (dir / "locked.pdf").string();
    qmtest::PdfFixture::pages(1).userPassword("pw").write(locked);

    QmrPrintJob job = qmrPrintJob({a, img, (dir / "letter.docx").string(), b, locked});
    EXPECT_EQ(job.printed, (std::vector<std::string>{"a.pdf", "photo.png", "b.PDF"}));
    EXPECT_EQ(job.other, (std::vector<std::string>{"letter.docx", "locked.pdf"}));
    ASSERT_EQ(job.doc->pageCount(), 4);
    // Pages 1 and 2 come from a.pdf and 3 from b.PDF; the image page between them carries no
    // marker and reads as -1.
    EXPECT_EQ(qmtest::markerOrder(*job.doc), (std::vector<int>{1, 2, -1, 3}));
    auto imagePage = job.doc->box(2);
    ASSERT_TRUE(imagePage);
    EXPECT_DOUBLE_EQ(imagePage->width(), 300);
    EXPECT_DOUBLE_EQ(imagePage->height(), 200);
}

// Follows the title and the toast through jobs that print fully, partly and not at all, then
// through an empty choice.
TEST_F(PrintCommandsTest, PrintPathsTitlesTheJobAndNamesWhatWasLeftOut) {
    const std::string doc = writeDoc(1);
    auto wc = tabFor(doc);
    auto &web = page(*wc);
    const std::string a = writeMarked({1}, "a.pdf");
    const std::string b = writeMarked({2}, "b.pdf");
    const std::string img = writeImage("scan.png", 10, 10);
    const std::string locked = (dir / "l1.pdf").string(), locked2 = (dir / "l2.pdf").string();
    qmtest::PdfFixture::pages(1).userPassword("pw").write(locked);
    qmtest::PdfFixture::pages(1).userPassword("pw").write(locked2);
    auto paths = [](std::vector<std::string> list) {
        return "paths=" + platform::percentEncodeQueryPart(nlohmann::json(list).dump());
    };

    send(*wc, "printpaths", paths({a, b, img}));
    // An assertion rather than an expectation, because the lines after it index into the list.
    ASSERT_EQ(printed.size(), 1u);
    // Several printed files are titled by their number; one printed file gives its name without
    // the extension, as "a" below.
    EXPECT_EQ(printed[0].title, "3 files");
    EXPECT_EQ(printed[0].doc->pageCount(), 3);
    EXPECT_TRUE(printToasts(web).empty());

    const std::string notes = (dir / "notes.bin").string();
    std::ofstream(notes) << "no picture";
    // One file prints and one does not, so the job still goes ahead and the toast names the file
    // left out.
    send(*wc, "printpaths", paths({a, notes}));
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[1].title, "a");
    EXPECT_EQ(printToasts(web).back(), "To print notes.bin, open it (Return), then press Ctrl+P");

    send(*wc, "printpaths", paths({locked, locked2}));
    // The count is still 2 from the sends before: with nothing to include, no empty document
    // reaches the runner.
    EXPECT_EQ(printed.size(), 2u);
    EXPECT_EQ(printToasts(web).back(),
              "To print the other 2 files, open each (Return), then press Ctrl+P");

    send(*wc, "printpaths", paths({}));
    EXPECT_EQ(printed.size(), 2u);
    EXPECT_EQ(printToasts(web).back(), "Select a file, then press Ctrl+P to print it");
}

// Mixes PDFs, images and office documents, first in one long job whose toasts are checked in full,
// then in shorter cases where only the last toast matters.
TEST_F(PrintCommandsTest, OfficeDocumentsPrintInTheirPlaceFromTheConvertersPdfs) {
    auto wc = tabFor(writeDoc(1));
    auto &web = page(*wc);
    const std::string a = writeMarked({1}, "a.pdf");
    const std::string img = writeImage("scan.png", 10, 10);
    auto document = [&](const std::string &name, std::optional<std::vector<int>> pages) {
        std::ofstream(dir / name) << "office bytes";
        if (pages)
            made[name] = writeMarked(*pages, name + ".converted.pdf");
        return (dir / name).string();
    };
    const std::string memo = document("Memo.docx", std::vector<int>{7, 8});
    const std::string notes = document("Notes.txt", std::nullopt);
    const std::string sheet = document("Sheet.XLSX", std::vector<int>{9});
    const std::string slides = document("Deck.pptx", std::nullopt);
    const std::string odd = (dir / "data.bin").string();
    std::ofstream(odd) << "?";
    auto paths = [](std::vector<std::string> list) {
        return "paths=" + platform::percentEncodeQueryPart(nlohmann::json(list).dump());
    };

    // In the chosen order, each document's pages where it was chosen; the
    // page follows each conversion, then hears of the one that failed.
    send(*wc, "printpaths", paths({a, memo, img, notes, sheet}));
    // The PDF and the image never reach the converter, which is why the progress toasts count to 3
    // and not to 5.
    EXPECT_EQ(conversions, (std::vector<std::string>{"Memo.docx", "Notes.txt", "Sheet.XLSX"}));
    ASSERT_EQ(printed.size(), 1u);
    // Five files were chosen and Notes.txt failed, so the title counts the four that printed.
    EXPECT_EQ(printed[0].title, "4 files");
    // a.pdf gives 1, Memo.docx 7 and 8, the image -1 and Sheet.XLSX 9; the failed Notes.txt leaves
    // no gap between the last two.
    EXPECT_EQ(qmtest::markerOrder(*printed[0].doc), (std::vector<int>{1, 7, 8, -1, 9}));
    EXPECT_EQ(printToasts(web),
              (std::vector<std::string>{"Converting Memo.docx to print it (1 of 3)…",
                                        "Converting Notes.txt to print it (2 of 3)…",
                                        "Converting Sheet.XLSX to print it (3 of 3)…",
                                        "Couldn’t convert Notes.txt to print it"}));
    // The documents themselves are untouched; the job writes no file of its own.
    EXPECT_EQ(platform::FileIO::read(memo), "office bytes");
    // Both files were written by this test, so a third name here would be something the job had
    // left in the folder.
    EXPECT_EQ(filesStarting("Memo"),
              (std::vector<std::string>{"Memo.docx", "Memo.docx.converted.pdf"}));

    const struct {
        const char *what;
        std::vector<std::string> chosen;
        std::optional<std::string> title; // none: nothing printed
        std::string said;                 // the last toast
    } cases[] = {
        {"one document alone", {memo}, "Memo", "Converted Memo.docx to print it"},
        {"two converted", {sheet, memo}, "2 files", "Converted 2 documents to print them"},
        {"none converts",
         {notes, slides},
         std::nullopt,
         "Couldn’t convert 2 documents to print them: Notes.txt, Deck.pptx"},
        {"and other files left out",
         {slides, a, odd},
         "a",
         "Couldn’t convert Deck.pptx to print it. To print data.bin, open it (Return), then press "
         "Ctrl+P"},
    };
    for (const auto &c : cases) {
        // The cases share one window and one list of printed jobs, so each is measured against the
        // count just before it.
        const size_t before = printed.size();
        send(*wc, "printpaths", paths(c.chosen));
        if (c.title) {
            ASSERT_EQ(printed.size(), before + 1) << c.what;
            EXPECT_EQ(printed.back().title, c.title) << c.what;
        } else {
            EXPECT_EQ(printed.size(), before) << c.what;
        }
        EXPECT_EQ(printToasts(web).back(), c.said) << c.what;
    }
}

// Holds the converter's answer to look at the time in between: first a second Print for the same
// window, then the window going away.
TEST_F(PrintCommandsTest, APrintWhileConvertingWaitsAndAClosedWindowPrintsNothing) {
    auto wc = tabFor(writeDoc(1));
    auto &web = page(*wc);
    std::ofstream(dir / "Memo.docx") << "office bytes";
    made["Memo.docx"] = writeMarked({5}, "memo.pdf");
    const std::string chosen =
        "paths=" + platform::percentEncodeQueryPart(
                       nlohmann::json::array({(dir / "Memo.docx").string()}).dump());
    hold = true;
    send(*wc, "printpaths", chosen);
    send(*wc, "printpaths", chosen);
    // One request after two sends: the second only brings the toast that the first is still under
    // way.
    EXPECT_EQ(conversions.size(), 1u) << "the second Print converts nothing";
    EXPECT_EQ(printToasts(web).back(),
              "Still converting documents to print; the print dialog opens when they are ready");
    EXPECT_TRUE(printed.empty());
    ASSERT_EQ(held.size(), 1u);
    // Delivers the held answer by hand; the job is printed once the queue has settled.
    held.front()();
    // `hold` is still on, so the queue is emptied to let the next conversion be the only one
    // counted below.
    held.clear();
    settle();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(qmtest::markerOrder(*printed[0].doc), std::vector<int>{5});

    // Once that job is printed a new one may start; its window closes meanwhile.
    send(*wc, "printpaths", chosen);
    ASSERT_EQ(held.size(), 1u);
    // The weak pointer shows that the waiting conversion does not keep the window alive. If it
    // did, the late answer would arrive at a window that still exists and the check would prove
    // nothing.
    std::weak_ptr<ReviewWC> gone = wc;
    wc.reset();
    settle();
    ASSERT_TRUE(gone.expired());
    // The answer comes after its window has gone; it must be dropped, leaving the single job
    // printed earlier.
    held.front()();
    settle();
    EXPECT_EQ(printed.size(), 1u);
}

// Decided from the extension in either case. Plain text and Markdown are converted, while CSV,
// images, PDFs and names without an extension are not.
TEST_F(PrintCommandsTest, WhichFilesAreConvertedToPrint) {
    for (const char *path :
         {"/d/a.docx", "/d/b.DOC", "/d/c.rtf", "/d/d.odt", "/d/e.pptx", "/d/f.key", "/d/g.txt",
          "/d/h.md", "/d/i.xlsx", "/d/j.ods", "/d/k.numbers"})
        EXPECT_TRUE(PrintConversion::needsConversion(path)) << path;
    for (const char *path :
         {"/d/a.pdf", "/d/b.PDF", "/d/c.png", "/d/d.jpg", "/d/e.csv", "/d/noext", "/d/f.zip"})
        EXPECT_FALSE(PrintConversion::needsConversion(path)) << path;
}

TEST_F(PrintCommandsTest, PrintDocPrefersThePageBytesAndFallsBackToItsOwnFile) {
    const std::string doc = writeDoc(2);
    auto wc = tabFor(doc);
    auto &web = page(*wc);
    // What the page holds as its document in base64. The responder reads it by reference, so
    // changing it changes the next answer.
    std::optional<std::string> offered;
    web.evaluateResponder = [&](const std::string &script) {
        // The script must match to the letter; other scripts get null, so a change of wording in
        // the command makes this test fall back to the file.
        if (script == "window.__qmrPrintB64 || ''")
            return platform::ScriptResult::success(offered.value_or(""));
        return platform::ScriptResult::success(nullptr);
    };
    // The page offers a 5-page document: that one prints, not the file.
    const std::string five = qmtest::PdfFixture::pages(5).bytes();
    // Five pages against the file's two: the page count alone tells which source was printed.
    const std::string b64 = platform::crypto::base64Encode(five);
    offered = b64;
    send(*wc, "printdoc");
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].doc->pageCount(), 5);
    EXPECT_FALSE(printed[0].title);

    // Nothing usable from the page: this tab's own 2-page file.
    for (const char *answer : {"", "not base64!"}) {
        offered = answer;
        send(*wc, "printdoc");
        EXPECT_EQ(printed.back().doc->pageCount(), 2) << answer;
    }
    // One job from the page's bytes and one for each of the two unusable answers.
    EXPECT_EQ(printed.size(), 3u);

    // And when that is gone too, the page is told.
    fs::remove(doc);
    offered = "";
    send(*wc, "printdoc");
    EXPECT_EQ(printed.size(), 3u);
    EXPECT_EQ(web.evaluatedScripts().back(),
              "window.__qmrToast && __qmrToast('Could not prepare the document to print')");
}

// Three states of the tab: no signed copy known, a copy that opens, and a path still remembered
// after its file was deleted.
TEST_F(PrintCommandsTest, PrintSavedNeedsASignedCopyThatStillOpens) {
    const std::string doc = writeDoc(1);
    auto wc = tabFor(doc);
    auto &web = page(*wc);
    const std::string toast =
        "window.__qmrToast && __qmrToast('Save the signed copy first, then print it.')";

    send(*wc, "printsaved");
    EXPECT_EQ(web.evaluatedScripts().back(), toast);

    const std::string signedCopy = writeMarked({4, 5}, "Doc (signed).pdf");
    // Set by hand in place of a real signed save; the command prints the file at this path, not
    // the tab's own one-page document, hence markers 4 and 5.
    wc->lastSignedSavePath = signedCopy;
    send(*wc, "printsaved");
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(qmtest::markerOrder(*printed[0].doc), (std::vector<int>{4, 5}));

    fs::remove(signedCopy);
    // Forgets the earlier scripts, so the toast found below can only come from this last send.
    web.evaluations.clear();
    send(*wc, "printsaved");
    EXPECT_EQ(printed.size(), 1u);
    EXPECT_EQ(web.evaluatedScripts().back(), toast);
}

// Calls the command directly instead of through a verb, so each call has to be settled here.
TEST_F(PrintCommandsTest, LibraryTargetsMustBeAListOfPaths) {
    const std::string doc = writeDoc(1);
    auto wc = tabFor(doc);
    auto &web = page(*wc);
    // Captured by reference: each assignment below sets what the page answers next.
    nlohmann::json answer;
    web.evaluateResponder = [&](const std::string &) {
        return platform::ScriptResult::success(answer);
    };
    const std::string a = writeMarked({1}, "a.pdf");
    // Null, a bare string and a list with a number in it. The last starts with a usable path, yet
    // the whole list is refused instead of printing the part that is valid.
    for (const nlohmann::json &bad :
         {nlohmann::json(nullptr), nlohmann::json("a.pdf"), nlohmann::json::array({a, 3})}) {
        answer = bad;
        PrintCommands::printLibraryTargets(*wc);
        settle();
    }
    // One beep for each refused answer and no job from them.
    EXPECT_EQ(beeps, 3);
    EXPECT_TRUE(printed.empty());
    answer = nlohmann::json::array({a});
    PrintCommands::printLibraryTargets(*wc);
    settle();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].title, "a");
}

} // namespace
