// The file tools on chosen files ("toolop"): selections, outputs beside the
// sources under free names, the closing sentences and what the page hears.
#include "PageOpsTestUtil.h"
#include "app/feedback/Feedback.h"
#include "app/pdf/compress/CompressModel.h"
#include "app/pdf/tests/CompressFixtures.h"
#include "app/pagecommands/PageTools.h"
#include "app/review/tools/BatchTools.h"
#include "app/support/FailureRecords.h"
#include "platform/Defaults.h"
#include "platform/image/ImageCodec.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

// The paths travel as a JSON array, whose quotes, brackets and commas have to be escaped before
// they can stand as one query value.
std::string enc(std::string_view text) { return platform::percentEncodeQueryPart(text); }

// Each test has a window open on Open.pdf, sends it a "toolop" command and then judges the run by
// three traces: the scripts evaluated on the fake page, the files in the test folder and the paths
// the workspace was asked to reveal. Open.pdf lies in the same folder as the inputs, so it turns
// up in folder listings too.
class BatchToolsTest : public PageOpsTest {
protected:
    // The base set-up has to come first, because the record store is placed under its `dir` and
    // the window is opened on a document written there. The failure records are reset before they
    // get their new store, so a test counts only its own failures.
    void SetUp() override {
        PageOpsTest::SetUp();
        FailureRecords::resetForTests();
        FailureRecords::setStoreURL(dir / "records" / "records.json");
        Feedback::recordsEnabled = true;
        wc = tabFor(writeDoc(1, "Open.pdf"));
    }
    // Queued work is drained first, while the record store still points into this test's folder.
    // Only then is the store taken away and the base torn down.
    void TearDown() override {
        d->runUntilIdle();
        FailureRecords::resetForTests();
        FailureRecords::setStoreURL(std::nullopt);
        PageOpsTest::TearDown();
    }

    // Only the paths are encoded. The operation name goes into the query as it stands, so it must
    // be a plain word.
    void toolop(const std::string &op, const std::vector<std::string> &paths) {
        toolopQuery("op=" + op + "&paths=" + enc(nlohmann::json(paths).dump()));
    }
    // Hands the command straight to the handler instead of going through the window's router, then
    // settles, so that a test can check the page and the folder as soon as this returns.
    void toolopQuery(const std::string &query) {
        wc->handleToolOp(ReviewCommand{"qeliz://toolop?" + query, "toolop", wc.get(), wc->web.get()});
        settle();
    }
    // The arguments of the page calls to `function`, in order.
    std::vector<nlohmann::json> calls(const std::string &function) {
        // This has to match the wrapper around the page calls character for character. If the
        // wrapper changes, the list comes back empty, and a check that expects no calls would then
        // pass for the wrong reason.
        const std::string prefix = "if(window." + function + "){try{" + function + "(";
        std::vector<nlohmann::json> out;
        // A script counts only if it starts with the prefix. The end of the argument is searched
        // from the back, so a payload that itself contains the closing text is not cut short. The
        // call must carry a single JSON argument, since anything else makes the parse throw.
        for (const auto &script : page(*wc).evaluatedScripts())
            if (script.rfind(prefix, 0) == 0)
                out.push_back(nlohmann::json::parse(script.substr(prefix.size(), script.rfind(")}catch") - prefix.size())));
        return out;
    }
    // Gives the last closing call, so after several runs it speaks for the latest. With no call at
    // all it is a JSON null, which fails the comparison with an expected object or sentence
    // instead of crashing.
    nlohmann::json done() {
        auto all = calls("qmrToolDone");
        return all.empty() ? nlohmann::json() : all.back();
    }
    std::string path(const std::string &name) const { return (dir / name).string(); }
    // A PDF of one photo that the balanced preset shrinks well.
    std::string photoPdf(const std::string &name) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the path is handed out. The 600 pixels are drawn 144 points wide,
        // which is 2 inches, so the photo sits on the page at 300 pixels per inch.
        std::ofstream(dir / name, std::ios::binary)
            << cfix::onePageImage(cfix::photo(600, 600), 600, 600, "144 0 0 144 100 100");
        return path(name);
    }
    // It has three pages, so when the split test skips this file, the reason is the password and
    // not a single page.
    std::string lockedPdf(const std::string &name) {
        return qmtest::PdfFixture::pages(3).userPassword("secret").write(dir / name).string();
    }
    std::string image(const std::string &name, bool jpeg) {
        // Four bytes for each of the 40 × 30 pixels make 4800 bytes, all with the same value.
        platform::image::Bitmap bitmap{40, 30, std::vector<uint8_t>(40 * 30 * 4, 200)};
        auto bytes = jpeg ? platform::image::encodeJPEG(bitmap, 80) : platform::image::encodePNG(bitmap);
        std::ofstream(dir / name, std::ios::binary) << *bytes;
        return path(name);
    }
    // A directory iterator promises no order, so the names are sorted to be comparable. Folders
    // and names with a leading dot are listed as well, which the split test needs to notice
    // leftovers.
    std::vector<std::string> names(const fs::path &folder) const {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(folder))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::shared_ptr<ReviewWC> wc;
};

// The sentence depends on the two counts alone. With something made, the noun follows the made
// count and a tail is added only when files were skipped. With nothing made, a skipped file
// selects the operation's own sentence, and two zeros give the general one.
TEST(BatchToolsSentence, CountsAndTails) {
    struct Case {
        const char *op;
        int made, skipped;
        const char *sentence;
    } cases[] = {
        {"compress", 1, 0, "Made 1 compressed copy."},
        {"compress", 2, 1, "Made 2 compressed copies. 1 already compact."},
        {"compress", 0, 3, "All selected PDFs are already compact."},
        {"split", 1, 2, "Made 1 file split into pages. 2 skipped."},
        {"split", 3, 0, "Made 3 files split into pages."},
        {"split", 0, 1, "Nothing to split (single-page PDFs)."},
        {"blank", 1, 0, "Made 1 cleaned copy."},
        {"blank", 4, 2, "Made 4 cleaned copies. 2 had no blank pages."},
        {"blank", 0, 1, "No blank pages found in the selection."},
        {"blank", 0, 0, "Nothing to do."},
    };
    // The operation and both counts are printed on failure without separators, so "compress21"
    // means two made and one skipped.
    for (const auto &c : cases)
        EXPECT_EQ(BatchTools::batchSentence(c.op, c.made, c.skipped), c.sentence) << c.op << c.made << c.skipped;
}

// Each selection is left with too few usable files once it is filtered: the wrong kind, a missing
// file, an unknown operation, or a merge whose second file is an image and so leaves one PDF.
TEST_F(BatchToolsTest, SelectionsThatRunNothing) {
    std::ofstream(dir / "Notes.docx") << "not a pdf";
    const std::string one = writeDoc(2, "One.pdf");
    const std::string photo = image("photo.png", false);
    struct Case {
        std::string op;
        std::vector<std::string> paths;
        std::string sentence;
    } cases[] = {
        {"compress", {path("Notes.docx")}, BatchTools::kSelectPdfs},
        {"split", {path("Missing.pdf")}, BatchTools::kSelectPdfs},
        {"unknown", {one}, BatchTools::kSelectPdfs},
        {"merge", {one, photo}, BatchTools::kSelectTwoPdfs},
        {"imagestopdf", {one}, BatchTools::kSelectImages},
        {"toimages", {photo}, BatchTools::kSelectPdfs},
    };
    // The page still gets a closing call for each refused selection, with both counts at zero.
    // Files that were filtered out are therefore not reported as skipped.
    for (const auto &c : cases) {
        toolop(c.op, c.paths);
        EXPECT_EQ(done(), (nlohmann::json{{"op", c.op}, {"made", 0}, {"skipped", 0}, {"msg", c.sentence}})) << c.op;
    }
    // Not an array of strings: no paths at all.
    toolopQuery("op=blank&paths=" + enc(R"(["a.pdf",3])"));
    EXPECT_EQ(done()["msg"], BatchTools::kSelectPdfs);
    // Covers all the runs above: a refused selection ends before the first progress call.
    EXPECT_TRUE(calls("qmrToolProgress").empty());
    // The inputs and the open document are all there is, so no output was written. Capitals come
    // first because the names are compared byte by byte.
    EXPECT_EQ(names(dir), (std::vector<std::string>{"Notes.docx", "One.pdf", "Open.pdf", "photo.png"}));
    EXPECT_TRUE(workspace->revealed.empty());
}

TEST_F(BatchToolsTest, CompressKeepsOnlyCopiesThatShrinkAndFollowsTheSavedPreset) {
    const std::string photo = photoPdf("Photo.pdf");
    // A copy that was compressed already gains too little a second time.
    auto compact = PageTools::compress(qmtest::PdfFixture::pages(2).bytes(), 0);
    ASSERT_TRUE(compact);
    std::ofstream(dir / "Text.pdf", std::ios::binary) << compact->data;
    const std::string text = path("Text.pdf");
    const std::string photoBytes = *platform::FileIO::read(photo);
    // The operation is accepted in capitals and reported in lower case. Notes.txt is dropped
    // before the run, so it counts neither as skipped nor in the progress total of 2.
    toolop("COMPRESS", {photo, text, path("Notes.txt")});
    EXPECT_EQ(done(), (nlohmann::json{{"op", "compress"},
                                      {"made", 1},
                                      {"skipped", 1},
                                      {"msg", "Made 1 compressed copy. 1 already compact."}}));
    // The `done` value counts the files finished before the named one, so two files give 0 and 1,
    // and no call says 2 of 2.
    EXPECT_EQ(calls("qmrToolProgress"),
              (std::vector<nlohmann::json>{{{"op", "compress"}, {"done", 0}, {"total", 2}, {"name", "Photo.pdf"}},
                                           {{"op", "compress"}, {"done", 1}, {"total", 2}, {"name", "Text.pdf"}}}));
    const std::string copy = path("Photo (compressed).pdf");
    ASSERT_TRUE(fs::exists(copy));
    // A copy has to be at least 8 percent smaller than its source: for a source of 100,000 bytes,
    // 92,000 or less.
    EXPECT_LE(fs::file_size(copy), photoBytes.size() * 0.92);
    EXPECT_EQ(reopen(copy)->pageCount(), 1);
    EXPECT_EQ(platform::FileIO::read(photo), photoBytes);
    EXPECT_FALSE(fs::exists(path("Text (compressed).pdf")));
    // The outer list holds the reveal requests and the inner one the paths of each, so this is one
    // request for one file.
    EXPECT_EQ(workspace->revealed, (std::vector<std::vector<std::string>>{{copy}}));

    // Without "paths", the "path" item names the one PDF; a second copy takes a free name.
    toolopQuery("op=compress&path=" + enc(photo));
    EXPECT_TRUE(fs::exists(path("Photo (compressed) 2.pdf")));
    EXPECT_EQ(done()["msg"], "Made 1 compressed copy.");

    // The Compress window's lossless choice rewrites no image: nothing shrinks enough.
    platform::Defaults::standard().set(CompressModel::kPresetKey, std::string("lossless"));
    // Photo.pdf shrank well enough twice above, so the saved preset is the only thing that changes
    // the outcome here.
    toolop("compress", {photo});
    platform::Defaults::standard().set(CompressModel::kPresetKey, std::string("balanced"));
    EXPECT_EQ(done()["msg"], "All selected PDFs are already compact.");
    // Names one and two are taken by the earlier copies, so this is the name a third copy would
    // have been given.
    EXPECT_FALSE(fs::exists(path("Photo (compressed) 3.pdf")));
}

// A name that is not a known preset falls back to the balanced one. The switches are laid over the
// chosen preset without disturbing its other values, as the unchanged dpi shows.
TEST(BatchToolsOptions, PresetsAndSwitches) {
    EXPECT_EQ(BatchTools::compressOptions("smallest", false, false), PDFCompressOptions::smallest);
    EXPECT_EQ(BatchTools::compressOptions("high", false, false), PDFCompressOptions::highQuality);
    EXPECT_EQ(BatchTools::compressOptions("custom", false, false), PDFCompressOptions::balanced);
    auto options = BatchTools::compressOptions("small", true, true);
    EXPECT_EQ(options.dpi, PDFCompressOptions::small.dpi);
    EXPECT_TRUE(options.grayscale);
    EXPECT_TRUE(options.stripMetadata);
}

TEST_F(BatchToolsTest, SplitPublishesAWholePagesFolder) {
    // Twelve pages are enough to need two digits, which brings out the zero padding in the file
    // names: p01 to p12.
    const std::string doc = writeDoc(12, "Report.pdf");
    const std::string single = writeDoc(1, "Single.pdf");
    const std::string locked = lockedPdf("Locked.pdf");
    toolop("split", {doc, single, locked});
    EXPECT_EQ(done()["msg"], "Made 1 file split into pages. 2 skipped.");
    const fs::path folder = dir / "Report (pages)";
    std::vector<std::string> expected;
    for (int i = 1; i <= 12; ++i)
        expected.push_back("Report p" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".pdf");
    ASSERT_EQ(names(folder), expected);
    // The fixture's marks count from 0 while the file names count from 1, so p01 holds mark 0 and
    // p12 holds mark 11.
    EXPECT_EQ(order((folder / "Report p01.pdf").string()), std::vector<int>{0});
    EXPECT_EQ(order((folder / "Report p12.pdf").string()), std::vector<int>{11});
    EXPECT_EQ(workspace->revealed.back(), std::vector<std::string>{folder.string()});
    EXPECT_FALSE(fs::exists(dir / "Single (pages)"));
    EXPECT_FALSE(fs::exists(dir / "Locked (pages)"));

    // The first folder is left alone and the new one takes the next free name with a full set of
    // pages.
    toolop("split", {doc});
    EXPECT_EQ(names(dir / "Report (pages) 2").size(), 12u);
    toolop("split", {single});
    EXPECT_EQ(done()["msg"], "Nothing to split (single-page PDFs).");

    // A folder that refuses new entries: the file counts as skipped and no
    // part of a pages folder is left behind.
    if (!lockFolder(dir, true))
        GTEST_SKIP() << "this file system cannot refuse writes to root";
    toolop("split", {doc});
    // Writing has to be allowed again before anything else happens in this folder, and the checks
    // below come after it so that a failing one cannot leave it locked.
    lockFolder(dir, false);
    // A failed file is counted as skipped, so with nothing made the sentence is the same as for a
    // single-page PDF.
    EXPECT_EQ(done()["msg"], "Nothing to split (single-page PDFs).");
    EXPECT_FALSE(fs::exists(dir / "Report (pages) 3"));
    // A name with a leading dot would be a folder in which the pages were being gathered before
    // they were published.
    for (const auto &name : names(dir))
        EXPECT_NE(name.front(), '.') << "a stage folder was left: " << name;
}

TEST_F(BatchToolsTest, BlankPagesAreRemovedButADocumentIsNeverEmptied) {
    qmtest::PdfFixture mixed = qmtest::PdfFixture::pages(4);
    // The indexes count from 0, so the second and fourth pages lose their mark, and marks 0 and 2
    // are what the cleaned copy must keep.
    for (int blank : {1, 3}) {
        mixed.pageList()[blank].marker.clear();
        mixed.pageList()[blank].useDefaultMarker = false;
    }
    const std::string withBlanks = mixed.write(dir / "Scan.pdf").string();
    qmtest::PdfFixture empty = qmtest::PdfFixture::pages(2);
    for (auto &page : empty.pageList())
        page.useDefaultMarker = false;
    const std::string allBlank = empty.write(dir / "Empty.pdf").string();
    const std::string noBlank = writeDoc(3, "Full.pdf");

    // One file for each outcome: some blank pages, only blank pages and none. The second is
    // skipped because removing its pages would leave an empty document, and it shares the tail of
    // the sentence with the third.
    toolop("blank", {withBlanks, allBlank, noBlank});
    EXPECT_EQ(done()["msg"], "Made 1 cleaned copy. 2 had no blank pages.");
    EXPECT_EQ(order(path("Scan (no blanks).pdf")), (std::vector<int>{0, 2}));
    EXPECT_EQ(reopen(withBlanks)->pageCount(), 4);
    EXPECT_FALSE(fs::exists(path("Empty (no blanks).pdf")));

    toolop("blank", {noBlank});
    EXPECT_EQ(done()["msg"], "No blank pages found in the selection.");
}

TEST_F(BatchToolsTest, MergeIsAllOrNothing) {
    // No mark occurs twice across the three files, so the sequence 1 to 9 proves both the order of
    // the files and the order of the pages within them: 2 + 3 + 4 = 9.
    const std::string a = writeMarked({1, 2}, "A.pdf");
    const std::string b = writeMarked({3, 4, 5}, "B.pdf");
    const std::string c = writeMarked({6, 7, 8, 9}, "C.pdf");
    toolop("merge", {a, b, c});
    EXPECT_EQ(done(), (nlohmann::json{{"op", "merge"},
                                      {"made", 1},
                                      {"skipped", 0},
                                      {"msg", "Merged 3 PDFs into one 9-page file."}}));
    EXPECT_EQ(order(path("A (merged).pdf")), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(workspace->revealed.back(), std::vector<std::string>{path("A (merged).pdf")});

    const std::string locked = lockedPdf("Locked.pdf");
    std::ofstream(dir / "Broken.pdf") << "%PDF-1.7 no more";
    // The unreadable file stands between two good ones, so the run has a readable first file to
    // name its output after and must still publish nothing.
    for (const auto &bad : {locked, path("Broken.pdf")}) {
        toolop("merge", {b, bad, c});
        EXPECT_EQ(done()["msg"], BatchTools::kMergeUnreadable);
        EXPECT_EQ(done()["made"], 0);
    }
    EXPECT_FALSE(fs::exists(path("B (merged).pdf")));
    d->runUntilIdle();
    auto recorded = FailureRecords::snapshot().pending;
    // Both failed merges share a feature and a code, so they are folded into one record with a
    // count of 2.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].feature, "export");
    EXPECT_EQ(recorded[0].code, "merge_unreadable");
    EXPECT_EQ(recorded[0].count, 2);
    // The one request is from the successful merge at the top; the failed ones reveal nothing.
    EXPECT_EQ(workspace->revealed.size(), 1u);
}

TEST_F(BatchToolsTest, ImagesBecomeOnePdfNamedAfterTheFirst) {
    const std::string photo = image("PHOTO.JPG", true);
    const std::string drawing = image("drawing.png", false);
    // A single image gets the "(PDF)" ending and several get "(combined)". The extension may be in
    // capitals, and the stem keeps its spelling.
    toolop("imagestopdf", {photo});
    EXPECT_EQ(done()["msg"], "Made a 1-page PDF from 1 image.");
    EXPECT_EQ(reopen(path("PHOTO (PDF).pdf"))->pageCount(), 1);

    // The PDF in the middle is left out without a word, and the sentence counts only the two
    // images.
    toolop("imagestopdf", {drawing, path("Open.pdf"), photo});
    EXPECT_EQ(done()["msg"], "Made a 2-page PDF from 2 images.");
    auto combined = reopen(path("drawing (combined).pdf"));
    ASSERT_TRUE(combined);
    EXPECT_EQ(combined->pageCount(), 2);

    // The extension gets this file past the selection and only decoding finds it out. One such
    // image stops the whole run, so the good photo yields no PDF either.
    std::ofstream(dir / "bad.gif") << "GIF89a but nothing else";
    toolop("imagestopdf", {photo, path("bad.gif")});
    EXPECT_EQ(done(), (nlohmann::json{{"op", "imagestopdf"},
                                      {"made", 0},
                                      {"skipped", 0},
                                      {"msg", BatchTools::kImageUnreadable}}));
    EXPECT_FALSE(fs::exists(path("PHOTO (combined).pdf")));
}

TEST_F(BatchToolsTest, PagesBecomePngImagesInAFolderPerPdf) {
    const std::string doc = writeDoc(12, "Deck.PDF");
    const std::string locked = lockedPdf("Locked.pdf");
    // The locked file is not mentioned: the sentence counts only the PDFs that gave images. When
    // no PDF gives any, as in the last step, a sentence of its own is used.
    toolop("toimages", {doc, locked});
    EXPECT_EQ(done()["msg"], "Saved 12 page images from 1 PDF.");
    const fs::path folder = dir / "Deck (images)";
    auto files = names(folder);
    ASSERT_EQ(files.size(), 12u);
    EXPECT_EQ(files.front(), "Deck p01.png");
    EXPECT_EQ(files.back(), "Deck p12.png");
    // 150 dpi: a US Letter page is 1275 × 1650 pixels.
    auto info = platform::image::probe(*platform::FileIO::read(folder / "Deck p01.png"));
    ASSERT_TRUE(info);
    // 8.5 inches × 150 is 1275, and 11 inches × 150 is 1650.
    EXPECT_EQ(info->width, 1275);
    EXPECT_EQ(info->height, 1650);
    EXPECT_EQ(workspace->revealed.back(), std::vector<std::string>{folder.string()});

    toolop("toimages", {locked});
    EXPECT_EQ(done()["msg"], BatchTools::kNoPageImages);
}

TEST_F(BatchToolsTest, AWindowClosedDuringARunGetsNoCalls) {
    const std::string doc = writeDoc(3, "Late.pdf");
    // Holding the web view separately keeps it alive after the window is released, so its scripts
    // can still be counted.
    auto web = std::static_pointer_cast<qmtest::FakeWebView>(wc->web);
    // The handler is called directly because toolopQuery would settle and finish the run before
    // the window could be closed.
    wc->handleToolOp(ReviewCommand{"qeliz://toolop?op=split&path=" + enc(doc), "toolop",
                                   wc.get(), web.get()});
    // Counted after the command, so that calls made while the window was still open are not held
    // against the run.
    const size_t before = page(*wc).evaluatedScripts().size();
    wc.reset();
    d->runUntilIdle();
    EXPECT_EQ(web->evaluatedScripts().size(), before);
    EXPECT_FALSE(fs::exists(dir / "Late (pages)")) << "a run whose window is gone does not start";
    EXPECT_TRUE(workspace->revealed.empty());
}

} // namespace
