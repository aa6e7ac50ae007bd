/*
 * Checks where files dropped on a review tab end up: read as a signature, inserted into the open
 * PDF, opened in the tab, or handed to the compare intake. The fixture swaps the host's callbacks
 * for recorders and answers the page's scripts from two strings. A test sets those strings, sends
 * a drop through the container and runs the queue dry, then reads the recorders, the dialogs and
 * the page order of the file on disk.
 */
#include "PageOpsTestUtil.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

class ReaderDropsTest : public PageOpsTest {
protected:
    // Each recorder gets one entry per callback call, so its size counts the calls and its entries
    // show which paths arrived.
    std::vector<std::vector<std::string>> openedHere;
    std::vector<std::string> signatures;
    std::vector<std::vector<std::string>> intake;
    // What the fake page answers: its mode, and where the rail says a drop lands.
    std::string mode;
    std::string rail;

    void SetUp() override {
        PageOpsTest::SetUp();
        // Works on a copy of the current host, so whatever the base SetUp installed stays in place
        // beside the three recorders.
        ReviewWCHost host = reviewWCHost();
        host.openHere = [this](ReviewWC &, const std::vector<std::string> &paths) {
            openedHere.push_back(paths);
        };
        host.signImportDropped = [this](ReviewWC &, const std::string &path, platform::WebView &) {
            signatures.push_back(path);
        };
        host.compareIntakeDrop = [this](ReviewWC &, const std::vector<std::string> &paths,
                                        DropPoint) { intake.push_back(paths); };
        setReviewWCHost(host);
    }
    std::shared_ptr<ReviewWC> answeringTab(const std::string &doc) {
        auto wc = tabFor(doc);
        // Reads mode and rail when a script runs, not when the tab is made, so a test can change
        // them between two drops on one tab.
        page(*wc).evaluateResponder = [this](const std::string &script) {
            if (script.find("signmodal") != std::string::npos)
                return platform::ScriptResult::success(mode);
            if (script.find("__qmrRailDropIndex") != std::string::npos)
                return platform::ScriptResult::success(rail);
            return platform::ScriptResult::success(nullptr);
        };
        return wc;
    }
    // The drop arrives as the drop views deliver it.
    void drop(ReviewWC &wc, const std::vector<std::string> &paths, DropPoint point = {60, 700}) {
        wc.container.onDropAt(paths, point);
        // The expectations that follow a drop rely on its queued work having finished here.
        d->runUntilIdle();
    }
};

TEST_F(ReaderDropsTest, RoutesByThePagesAnswers) {
    const std::string doc = writeDoc(3);
    const std::string pdf = writeMarked({7}, "add.pdf");
    // The upper-case extension also checks that an image is recognised whatever its case.
    const std::string png = (dir / "sig.PNG").string();
    std::ofstream(png) << "png";
    const std::string txt = (dir / "notes.txt").string();
    std::ofstream(txt) << "text";
    enum Route { kSignature, kOpenHere, kInsert };
    // The rows vary one condition at a time. In "dirty" mode one image is a signature but two open
    // in the tab; a text file beside a PDF does not stop the insertion and adds no page; a rail
    // answer that is empty, unreadable or not "over" opens the PDF instead.
    struct Case {
        std::string mode;
        std::vector<std::string> paths;
        std::string rail;
        Route route;
    } cases[] = {
        {"sign", {png}, "", kSignature},
        {"sign", {pdf}, "", kSignature},                   // the import decides how to read a PDF
        {"", {png}, R"({"over":true,"at":1})", kOpenHere}, // no PDF: opens in the tab
        {"assist", {png}, "", kSignature},
        {"dirty", {png}, "", kSignature},
        {"dirty", {png, png}, "", kOpenHere},
        {"assist", {pdf}, R"({"over":true,"at":1})", kInsert},
        {"", {pdf, txt}, R"({"over":true,"at":1})", kInsert},
        {"", {pdf}, R"({"over":false,"at":3})", kOpenHere},
        {"", {pdf}, "", kOpenHere},
        {"", {pdf}, "not json", kOpenHere},
    };
    // Keeps the insertion rows from depending on the answer to a dialog.
    updateConfig([](ConfigDict &d) { d["pageops_confirm"] = false; });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode + " " + c.rail + " " + std::to_string(c.paths.size()));
        // An insertion changes the file itself, so each row starts again from pages 0, 1, 2.
        ASSERT_TRUE(platform::FileIO::writeAtomic(doc, qmtest::PdfFixture::pages(3).bytes()).ok);
        auto wc = answeringTab(doc);
        mode = c.mode;
        rail = c.rail;
        openedHere.clear();
        signatures.clear();
        drop(*wc, c.paths);
        EXPECT_EQ(signatures.size(), c.route == kSignature ? 1u : 0u);
        // Tests for empty before indexing, because an EXPECT that failed above does not stop the
        // row.
        EXPECT_EQ(signatures.empty() ? "" : signatures[0], c.route == kSignature ? c.paths[0] : "");
        EXPECT_EQ(openedHere.size(), c.route == kOpenHere ? 1u : 0u);
        EXPECT_EQ(openedHere.empty() ? std::vector<std::string>{} : openedHere[0],
                  c.route == kOpenHere ? c.paths : std::vector<std::string>{});
        // Index 1 puts the page marked 7 before the old page 1, giving 0, 7, 1, 2; the other
        // routes must leave the file as it was.
        const std::vector<int> want =
            c.route == kInsert ? std::vector<int>{0, 7, 1, 2} : std::vector<int>{0, 1, 2};
        EXPECT_EQ(order(doc), want);
        // The arming script is expected only when a signature arrives while the page is not
        // already in sign mode, as in the "assist" and "dirty" rows. The tab is new for each row,
        // so earlier scripts cannot count.
        const bool armed = page(*wc).evaluatedContaining("__qmrSaArmPending");
        EXPECT_EQ(armed, c.route == kSignature && c.mode != "sign");
    }
}

TEST_F(ReaderDropsTest, TabsThatAreNotReadersOfAPdf) {
    const std::string doc = writeDoc(2);
    const std::string pdf = writeMarked({7}, "add.pdf");
    // Would allow an insertion if the rail were asked; the last check shows that it is not.
    rail = R"({"over":true,"at":0})";
    // The compare intake page takes every drop.
    auto wc = answeringTab(doc);
    wc->isCompareIntake = true;
    drop(*wc, {pdf});
    EXPECT_EQ(intake, std::vector<std::vector<std::string>>{{pdf}});
    // Not a reader, or a reader of a word-processing document: open here.
    wc->isCompareIntake = false;
    wc->isReader = false;
    drop(*wc, {pdf});
    // Reader again, so that only the .docx source can keep the PDF from being inserted.
    wc->isReader = true;
    const std::string letter = (dir / "Letter.docx").string();
    std::ofstream(letter) << "docx";
    wc->sourcePaths = {letter};
    drop(*wc, {pdf});
    EXPECT_EQ(openedHere, (std::vector<std::vector<std::string>>{{pdf}, {pdf}}));
    EXPECT_TRUE(dialogs.empty());
    EXPECT_FALSE(page(*wc).evaluatedContaining("__qmrRailDropIndex"));
}

TEST_F(ReaderDropsTest, TwoPDFsDroppedBeforePageTwoOfTen) {
    const std::string doc = writeDoc(10);
    const std::string a = writeMarked({20, 21}, "a.pdf");
    const std::string b = writeMarked({22, 23, 24}, "b.pdf");
    auto wc = answeringTab(doc);
    // The drop point is measured from the bottom and the page's from the top: 900 - 812.5 = 87.5.
    wc->container.height = 900;
    rail = R"({"over":true,"at":1})";
    drop(*wc, {a, b}, {120, 812.5});
    EXPECT_TRUE(page(*wc).evaluatedContaining("__qmrRailDropIndex(120.0,87.5)"));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Insert 5 pages into \u201cDoc.pdf\u201d?");
    EXPECT_EQ(dialogs[0].message,
              "This adds the dropped pages to the saved file. You can remove them the same way.");
    EXPECT_EQ(dialogs[0].confirm, "Insert");
    // Both files go in at index 1 in the order dropped, 2 + 3 = 5 pages, with each file's own page
    // order kept.
    EXPECT_EQ(order(doc), (std::vector<int>{0, 20, 21, 22, 23, 24, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(pageCalls(page(*wc)),
              (std::vector<std::string>{"done:insertfile", "toast:Inserted 5 pages|ok"}));
    EXPECT_TRUE(filesStarting(".qmr-pageop-").empty());

    // One page, cancelled: nothing changes; then one page inserted at the start
    // when the rail names no index.
    const std::string one = writeMarked({30}, "one.pdf");
    // The single cancel serves the first drop, which leaves 10 + 5 = 15 pages; the second drop
    // goes through.
    answers = {VKDialogResult::Kind::canceled};
    rail = R"({"over":true})";
    drop(*wc, {one});
    EXPECT_EQ(order(doc).size(), 15u);
    drop(*wc, {one});
    EXPECT_EQ(order(doc).front(), 30);
    EXPECT_EQ(dialogs.back().title, "Insert 1 page into \u201cDoc.pdf\u201d?");
    EXPECT_EQ(pageCalls(page(*wc)).back(), "toast:Inserted 1 page|ok");
}

TEST_F(ReaderDropsTest, DroppedFilesThatDoNotOpenAskNothing) {
    const std::string doc = writeDoc(2);
    std::ofstream(dir / "bad.pdf") << "not a pdf";
    const std::string locked = (dir / "locked.pdf").string();
    // A valid PDF that needs a password, next to one whose bytes are no PDF at all.
    qmtest::PdfFixture::pages(1).userPassword("pw").write(locked);
    auto wc = answeringTab(doc);
    rail = R"({"over":true,"at":1})";
    drop(*wc, {(dir / "bad.pdf").string(), locked});
    EXPECT_TRUE(dialogs.empty());
    // Files that cannot be read are not passed on to the tab either, though the rail said they
    // were over it.
    EXPECT_TRUE(openedHere.empty());
    EXPECT_EQ(order(doc), (std::vector<int>{0, 1}));
}

} // namespace
