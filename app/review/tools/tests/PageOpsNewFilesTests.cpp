/*
 * Runs the page commands that create new files from a document (extract, merge, split, split at,
 * page images) and checks what lands on disk, which toast appears and what is revealed. A test
 * writes a document with marked pages, opens it in a tab, queues the answers the file panels will
 * give, then sends a pageop command. Answers must be queued before the command that uses them. The
 * marks read back by order() show which source pages ended up in a file and in what sequence.
 */
#include "PageOpsTestUtil.h"
#include "app/pagecommands/PageTools.h"
#include "app/review/tools/PageOpsNewFiles.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

class PageOpsNewFilesTest : public PageOpsTest {
protected:
    // The list covers the whole life of the tab, so later checks either repeat the earlier toasts
    // or look only at the last one.
    std::vector<std::string> toasts(ReviewWC &wc) { return pageCalls(page(wc)); }
};

TEST_F(PageOpsNewFilesTest, ExtractWritesTheChosenPagesWhereSavedAndReplacesAtomically) {
    // Page marks count from zero, so pages 4,2,4 come back as 3,1,3, with the repeat kept.
    const std::string doc = writeDoc(5);
    auto wc = tabFor(doc);
    const std::string out = (dir / "out.pdf").string();
    // An existing file at the chosen place must be replaced in full by the extracted pages.
    std::ofstream(out) << "old";
    panels->saveAnswers.push_back(out);
    pageop(*wc, "op=extract&pages=4,2,4");
    ASSERT_EQ(panels->saveRequests.size(), 1u);
    EXPECT_EQ(panels->saveRequests[0].suggestedName, "Doc - pages.pdf");
    EXPECT_EQ(order(out), (std::vector<int>{3, 1, 3}));
    EXPECT_EQ(order(doc).size(), 5u);
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(toasts(*wc), std::vector<std::string>{"toast:Extracted 3 pages|ok"});
    EXPECT_EQ(workspace->revealed, (std::vector<std::vector<std::string>>{{out}}));

    // Out of range, and a place that cannot be written: the failure toast.
    panels->saveAnswers.push_back((dir / "a.pdf").string());
    // The document has 5 pages. This run must use up its own queued answer, or the next one would
    // write a.pdf and break the check below.
    pageop(*wc, "op=extract&page=9");
    panels->saveAnswers.push_back((dir / "no" / "such" / "b.pdf").string());
    pageop(*wc, "op=extract&page=1");
    // Cancelled: nothing at all.
    pageop(*wc, "op=extract&page=1");
    // Three failing or cancelled runs add only two toasts: the last finds no queued answer, which
    // stands for a cancelled panel and stays silent.
    EXPECT_EQ(toasts(*wc), (std::vector<std::string>{"toast:Extracted 3 pages|ok",
                                                     "toast:Couldn\u2019t extract pages|bad",
                                                     "toast:Couldn\u2019t extract pages|bad"}));
    EXPECT_FALSE(fs::exists(dir / "a.pdf"));
    EXPECT_EQ(workspace->revealed.size(), 1u);
}

TEST_F(PageOpsNewFilesTest, MergeCountsOnlyTheDocumentsThatOpen) {
    const std::string doc = writeDoc(2);
    // Marks 7 to 9 cannot be confused with the open document's 0 and 1, so the merged order proves
    // that its own pages come first.
    const std::string other = writeMarked({7, 8, 9}, "other.pdf");
    std::ofstream(dir / "fake.pdf") << "no pdf here";
    auto wc = tabFor(doc);
    // The fake file is skipped without failing the merge: the toast counts the open document and
    // other.pdf, 2 documents with 2 + 3 = 5 pages.
    panels->openAnswers.push_back({(dir / "fake.pdf").string(), other});
    const std::string out = (dir / "merged.pdf").string();
    panels->saveAnswers.push_back(out);
    pageop(*wc, "op=merge");
    EXPECT_EQ(panels->openRequests.at(0).prompt, "Add PDFs to Merge");
    EXPECT_EQ(panels->saveRequests.at(0).suggestedName, "Doc - merged.pdf");
    EXPECT_EQ(order(out), (std::vector<int>{0, 1, 7, 8, 9}));
    EXPECT_EQ(toasts(*wc), std::vector<std::string>{"toast:Merged 2 documents \u2192 5 pages|ok"});
    EXPECT_EQ(workspace->revealed.back(), std::vector<std::string>{out});

    panels->openAnswers.push_back({other});
    panels->saveAnswers.push_back((dir / "missing" / "m.pdf").string());
    pageop(*wc, "op=merge");
    EXPECT_EQ(toasts(*wc).back(), "toast:Couldn\u2019t merge|bad");
}

TEST_F(PageOpsNewFilesTest, SplitWritesFreeNamesAndNeverReplaces) {
    const std::string doc = writeDoc(3);
    auto wc = tabFor(doc);
    const fs::path into = qmtest::makeScratchDir("into");
    // Takes the name the first page would get, so that page has to move on to "Doc - p1 2.pdf".
    std::ofstream(into / "Doc - p1.pdf") << "keep me";
    panels->openAnswers.push_back({into.string()});
    pageop(*wc, "op=split");
    EXPECT_EQ(panels->openRequests.at(0).prompt, "Split Into");
    EXPECT_TRUE(panels->openRequests.at(0).chooseFolders);
    EXPECT_EQ(platform::FileIO::read(into / "Doc - p1.pdf"), "keep me");
    // The numbered copy comes first because a space sorts before a dot.
    EXPECT_EQ(filesStarting("Doc", into),
              (std::vector<std::string>{"Doc - p1 2.pdf", "Doc - p1.pdf", "Doc - p2.pdf",
                                        "Doc - p3.pdf"}));
    EXPECT_EQ(order((into / "Doc - p1 2.pdf").string()), std::vector<int>{0});
    EXPECT_EQ(order((into / "Doc - p3.pdf").string()), std::vector<int>{2});
    EXPECT_EQ(toasts(*wc), std::vector<std::string>{"toast:Split into 3 files|ok"});
    EXPECT_EQ(workspace->revealed.back(), std::vector<std::string>{into.string()});

    // A one-page document gives nothing to split: a failure, nothing revealed.
    const std::string one = writeDoc(1, "One.pdf");
    // A new tab has its own toast list, so the earlier success does not appear in it.
    auto single = tabFor(one);
    panels->openAnswers.push_back({into.string()});
    pageop(*single, "op=split");
    EXPECT_EQ(toasts(*single),
              std::vector<std::string>{"toast:Couldn\u2019t split \u201cOne.pdf\u201d|bad"});
    EXPECT_EQ(workspace->revealed.size(), 1u);
}

TEST_F(PageOpsNewFilesTest, SplitAtCutsAtSortedDistinctPagesIntoANewFolder) {
    const std::string doc = writeDoc(10);
    auto wc = tabFor(doc);
    // The cuts reduce to 1 and 3, each falling after that page: page 1, pages 2-3 and pages 4-10,
    // or marks 0, 1-2 and 3-9.
    pageop(*wc, "op=splitat&after=3,1,3");
    const fs::path folder = dir / "Doc (split)";
    ASSERT_TRUE(fs::is_directory(folder));
    std::vector<std::vector<int>> parts;
    for (const auto &name : filesStarting("", folder))
        parts.push_back(order((folder / name).string()));
    // Sorting by page marks keeps the check independent of how the parts are named.
    std::sort(parts.begin(), parts.end());
    EXPECT_EQ(parts, (std::vector<std::vector<int>>{{0}, {1, 2}, {3, 4, 5, 6, 7, 8, 9}}));
    EXPECT_EQ(toasts(*wc),
              std::vector<std::string>{
                  "toast:Split into 3 new files; \u201cDoc.pdf\u201d is unchanged|ok"});
    EXPECT_EQ(workspace->revealed.back(), std::vector<std::string>{folder.string()});
    EXPECT_EQ(order(doc).size(), 10u);

    // Page 10 is the last, so a cut after it would leave an empty second part.
    pageop(*wc, "op=splitat&after=10");
    EXPECT_EQ(toasts(*wc).back(), "toast:Can\u2019t split \u201cDoc.pdf\u201d there|bad");
    // A second run gets a folder of its own.
    pageop(*wc, "op=splitat&after=5");
    EXPECT_TRUE(fs::is_directory(dir / "Doc (split) 2"));
}

TEST_F(PageOpsNewFilesTest, PublishingAndEditingInAFolderThatRefusesWrites) {
    const std::string doc = writeDoc(4);
    auto wc = tabFor(doc);
    // With confirmation off, the rotate below goes straight to its write attempt.
    updateConfig([](ConfigDict &d) { d["pageops_confirm"] = false; });
    const auto before = platform::FileIO::read(doc);
    // Permission bits do not stop root, so the test is skipped where the folder cannot be made to
    // refuse writes.
    if (!lockFolder(dir, true))
        GTEST_SKIP() << "this file system cannot refuse writes to root";
    pageop(*wc, "op=splitat&after=2");
    pageop(*wc, "op=toimages&page=1");
    pageop(*wc, "op=rotate&page=1");
    lockFolder(dir, false);
    // Each command reports the refusal in its own way; the image run counts what it managed to
    // save, here 0 of 1.
    EXPECT_EQ(toasts(*wc),
              (std::vector<std::string>{
                  "toast:" + std::string(PageTools::kCantWriteInFolder) + "|bad",
                  "toast:Saved 0 of 1 images|bad", "toast:Couldn\u2019t update Doc.pdf|bad"}));
    EXPECT_EQ(platform::FileIO::read(doc), before);
    // No partly made folder or file starting with "Doc" may remain beside the document.
    EXPECT_EQ(filesStarting("Doc"), std::vector<std::string>{"Doc.pdf"});
}

// imageName takes an index from zero and pads the page number to the width of the page count:
// index 6 of 120 gives "007", but of 9 just "7". Equal widths make the names sort in page order.
TEST_F(PageOpsNewFilesTest, PageImagesAreNumberedToThePageCount) {
    EXPECT_EQ(PageOpsNewFiles::imageName("Doc", 6, 120, false), "Doc p007.png");
    EXPECT_EQ(PageOpsNewFiles::imageName("Doc", 119, 120, true), "Doc p120.jpg");
    EXPECT_EQ(PageOpsNewFiles::imageName("Doc", 6, 9, false), "Doc p7.png");
    EXPECT_EQ(PageOpsNewFiles::imageName("Doc", 9, 10, false), "Doc p10.png");

    const std::string doc = writeDoc(12);
    auto wc = tabFor(doc);
    pageop(*wc, "op=toimages&dpi=10"); // rendered at the lowest resolution, 36
    const fs::path folder = dir / "Doc (images)";
    auto names = filesStarting("", folder);
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names.front(), "Doc p01.png");
    EXPECT_EQ(names.back(), "Doc p12.png");
    const std::string png = platform::FileIO::read(folder / names.front()).value_or("");
    // Must stop the test here when the file is missing or short, since the reads below index up to
    // byte 19.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // Going through unsigned char keeps bytes above 127 from turning negative before they are
    // shifted.
    const auto byte = [&](size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(png[i]));
    };
    // A PNG stores its width as four bytes from offset 16, highest first. At 72 points to the
    // inch, 612 * 36 / 72 = 306 pixels.
    EXPECT_EQ((byte(16) << 24) | (byte(17) << 16) | (byte(18) << 8) | byte(19),
              306u); // 612 pt at 36 dpi
    EXPECT_EQ(toasts(*wc), std::vector<std::string>{"toast:Saved 12 images|ok"});
    EXPECT_EQ(workspace->revealed.back(), std::vector<std::string>{folder.string()});

    // Chosen pages as JPEG, in a second folder; the first is left alone.
    pageop(*wc, "op=toimages&pages=3,1&fmt=JPEG&dpi=40");
    EXPECT_EQ(filesStarting("", dir / "Doc (images) 2"),
              (std::vector<std::string>{"Doc p01.jpg", "Doc p03.jpg"}));
    EXPECT_EQ(filesStarting("", folder).size(), 12u);
    EXPECT_EQ(toasts(*wc).back(), "toast:Saved 2 images|ok");

    pageop(*wc, "op=toimages&page=40");
    EXPECT_EQ(toasts(*wc).back(), "toast:Couldn\u2019t make images from \u201cDoc.pdf\u201d|bad");
}

} // namespace
