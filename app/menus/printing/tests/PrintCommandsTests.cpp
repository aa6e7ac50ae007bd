#include "app/menus/printing/PrintCommands.h"
#include "app/menus/printing/PrintRunner.h"
#include "app/menus/printing/QmrPrintJob.h"
#include "app/review/tools/tests/PageOpsTestUtil.h"
#include "platform/FileIO.h"
#include "platform/crypto/Base64.h"
#include "platform/image/ImageCodec.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

struct Printed {
    platform::pdf::PdfDocumentRef doc;
    std::optional<std::string> title;
};

class PrintCommandsTest : public PageOpsTest {
protected:
    std::vector<Printed> printed;
    int beeps = 0;

    void SetUp() override {
        PageOpsTest::SetUp();
        PrintCommands::install();
        PrintRunner::set({[this](ReviewWC &, platform::pdf::PdfDocumentRef doc,
                                 const std::optional<std::string> &title) {
                              printed.push_back({doc, title});
                          },
                          [this] { ++beeps; }});
    }
    void TearDown() override {
        PrintRunner::set({});
        PageOpsTest::TearDown();
    }
    std::string writeImage(const std::string &name, int w, int h) {
        platform::image::Bitmap b;
        b.width = w;
        b.height = h;
        b.rgba.assign(static_cast<size_t>(w * h * 4), 200);
        const fs::path p = dir / name;
        EXPECT_TRUE(platform::FileIO::writeAtomic(p, *platform::image::encodePNG(b)).ok);
        return p.string();
    }
    void send(ReviewWC &wc, const std::string &verb, const std::string &query = "") {
        ReviewVerbs::dispatch(
            ReviewCommand{"qeliz://" + verb + "?" + query, verb, &wc, wc.web.get()},
            [](const ReviewCommand &) { FAIL() << "not installed"; });
        settle();
    }
    // The toasts of the print commands, in order.
    static std::vector<std::string> printToasts(qmtest::FakeWebView &web) {
        std::vector<std::string> out;
        const std::string head = "window.qmrToast ? qmrToast(";
        for (const auto &s : web.evaluatedScripts())
            if (s.rfind(head, 0) == 0)
                out.push_back(
                    nlohmann::json::parse(s.substr(head.size(), s.find(") :") - head.size())));
        return out;
    }
};

TEST_F(PrintCommandsTest, CombinedJobGathersPdfsAndImagesInOrder) {
    const std::string a = writeMarked({1, 2}, "a.pdf");
    const std::string img = writeImage("photo.png", 300, 200);
    const std::string b = writeMarked({3}, "b.PDF");
    std::ofstream(dir / "letter.docx") << "PK word document";
    const std::string locked = (dir / "locked.pdf").string();
    qmtest::PdfFixture::pages(1).userPassword("pw").write(locked);

    QmrPrintJob job = qmrPrintJob({a, img, (dir / "letter.docx").string(), b, locked});
    EXPECT_EQ(job.printed, (std::vector<std::string>{"a.pdf", "photo.png", "b.PDF"}));
    EXPECT_EQ(job.other, (std::vector<std::string>{"letter.docx", "locked.pdf"}));
    ASSERT_EQ(job.doc->pageCount(), 4);
    EXPECT_EQ(qmtest::markerOrder(*job.doc), (std::vector<int>{1, 2, -1, 3}));
    auto imagePage = job.doc->box(2);
    ASSERT_TRUE(imagePage);
    EXPECT_DOUBLE_EQ(imagePage->width(), 300);
    EXPECT_DOUBLE_EQ(imagePage->height(), 200);
}

TEST_F(PrintCommandsTest, PrintPathsTitlesTheJobAndNamesWhatWasLeftOut) {
    const std::string doc = writeDoc(1);
    auto wc = tabFor(doc);
    auto &web = page(*wc);
    const std::string a = writeMarked({1}, "a.pdf");
    const std::string b = writeMarked({2}, "b.pdf");
    const std::string img = writeImage("scan.png", 10, 10);
    const std::string word = (dir / "Brief.docx").string();
    std::ofstream(word) << "PK";
    const std::string locked = (dir / "l1.pdf").string(), locked2 = (dir / "l2.pdf").string();
    qmtest::PdfFixture::pages(1).userPassword("pw").write(locked);
    qmtest::PdfFixture::pages(1).userPassword("pw").write(locked2);
    auto paths = [](std::vector<std::string> list) {
        return "paths=" + platform::percentEncodeQueryPart(nlohmann::json(list).dump());
    };

    send(*wc, "printpaths", paths({a, b, img}));
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].title, "3 files");
    EXPECT_EQ(printed[0].doc->pageCount(), 3);
    EXPECT_TRUE(printToasts(web).empty());

    send(*wc, "printpaths", paths({a, word}));
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[1].title, "a");
    EXPECT_EQ(printToasts(web).back(), "To print Brief.docx, open it (Return), then press Ctrl+P");

    send(*wc, "printpaths", paths({locked, locked2}));
    EXPECT_EQ(printed.size(), 2u);
    EXPECT_EQ(printToasts(web).back(),
              "To print the other 2 files, open each (Return), then press Ctrl+P");

    send(*wc, "printpaths", paths({}));
    EXPECT_EQ(printed.size(), 2u);
    EXPECT_EQ(printToasts(web).back(), "Select a file, then press Ctrl+P to print it");
}

TEST_F(PrintCommandsTest, PrintDocPrefersThePageBytesAndFallsBackToItsOwnFile) {
    const std::string doc = writeDoc(2);
    auto wc = tabFor(doc);
    auto &web = page(*wc);
    std::optional<std::string> offered;
    web.evaluateResponder = [&](const std::string &script) {
        if (script == "window.__qmrPrintB64 || ''")
            return platform::ScriptResult::success(offered.value_or(""));
        return platform::ScriptResult::success(nullptr);
    };
    // The page offers a 5-page document: that one prints, not the file.
    const std::string five = qmtest::PdfFixture::pages(5).bytes();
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
    EXPECT_EQ(printed.size(), 3u);

    // And when that is gone too, the page is told.
    fs::remove(doc);
    offered = "";
    send(*wc, "printdoc");
    EXPECT_EQ(printed.size(), 3u);
    EXPECT_EQ(web.evaluatedScripts().back(),
              "window.__qmrToast && __qmrToast('Could not prepare the document to print')");
}

TEST_F(PrintCommandsTest, PrintSavedNeedsASignedCopyThatStillOpens) {
    const std::string doc = writeDoc(1);
    auto wc = tabFor(doc);
    auto &web = page(*wc);
    const std::string toast =
        "window.__qmrToast && __qmrToast('Save the signed copy first, then print it.')";

    send(*wc, "printsaved");
    EXPECT_EQ(web.evaluatedScripts().back(), toast);

    const std::string signedCopy = writeMarked({4, 5}, "Doc (signed).pdf");
    wc->lastSignedSavePath = signedCopy;
    send(*wc, "printsaved");
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(qmtest::markerOrder(*printed[0].doc), (std::vector<int>{4, 5}));

    fs::remove(signedCopy);
    web.evaluations.clear();
    send(*wc, "printsaved");
    EXPECT_EQ(printed.size(), 1u);
    EXPECT_EQ(web.evaluatedScripts().back(), toast);
}

TEST_F(PrintCommandsTest, LibraryTargetsMustBeAListOfPaths) {
    const std::string doc = writeDoc(1);
    auto wc = tabFor(doc);
    auto &web = page(*wc);
    nlohmann::json answer;
    web.evaluateResponder = [&](const std::string &) {
        return platform::ScriptResult::success(answer);
    };
    const std::string a = writeMarked({1}, "a.pdf");
    for (const nlohmann::json &bad :
         {nlohmann::json(nullptr), nlohmann::json("a.pdf"), nlohmann::json::array({a, 3})}) {
        answer = bad;
        PrintCommands::printLibraryTargets(*wc);
        settle();
    }
    EXPECT_EQ(beeps, 3);
    EXPECT_TRUE(printed.empty());
    answer = nlohmann::json::array({a});
    PrintCommands::printLibraryTargets(*wc);
    settle();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].title, "a");
}

} // namespace
