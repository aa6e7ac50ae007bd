/*
 * Plans page commands against generated PDFs, checks the sentence, names or refusal each plan
 * gives, then executes plans by id and reads the written files back. Planning yields either a
 * PagePlan or a Failure, and execute takes the plan's id together with the document path. Between
 * the two calls the plan lives in the runner, not in the fixture, so later calls can find it used,
 * expired or purged. Its age follows the manual dispatcher's clock, and inputs and outputs share
 * one scratch directory, so a test can disturb either before executing.
 */
#include "app/pagecommands/PageCommandRunner.h"
#include "platform/ByteCount.h"
#include "platform/FileIO.h"
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
namespace R = PageCommandRunner;
using Op = PageCommand::Op;

namespace {

class RunnerTest : public ::testing::Test {
protected:
    // The dispatcher goes in before any plan is made, so that plan ages are measured on a clock
    // the tests move with advance.
    void SetUp() override {
        dispatcher = qmtest::ManualDispatcher::install();
        dir = qmtest::makeScratchDir("runner");
    }
    // Page markers in these files count from 0 while commands count pages from 1, so page 4
    // carries QMPAGE-3. A test needing several documents must pass distinct names, because the
    // default name leads to the same path each time.
    std::string doc(int pages, const std::string& name = "Report.pdf") {
        return qmtest::PdfFixture::pages(pages).write(dir / name).string();
    }
    R::Result<PagePlan> plan(PageCommand c, const std::string& path) { return R::plan(c, path); }
    // Flattens both outcomes into one string so a single expected text can cover either. The
    // "FAIL: " prefix keeps a refusal from passing as a plan summary with the same words.
    static std::string summary(const R::Result<PagePlan>& r) {
        if (auto* f = std::get_if<R::Failure>(&r)) return "FAIL: " + f->message;
        return std::get<PagePlan>(r).summary;
    }
    // The page markers of a written document, in order.
    static std::vector<std::string> markers(const std::string& path) {
        // A file that won't open yields an empty list, so a comparison with expected markers fails
        // instead of dereferencing a null document.
        auto opened = platform::pdf::PdfDocument::open(path);
        std::vector<std::string> out;
        if (!opened.document) return out;
        for (int i = 0; i < opened.document->pageCount(); ++i) {
            std::string text = opened.document->text(i);
            auto at = text.find("QMPAGE-");
            // The marker ends at the next space or newline. If neither follows, the search returns
            // npos, and npos minus the start is still longer than the text, so substr takes all
            // that remains. For "QMPAGE-3 x" the start is 0 and the space is at 8, giving
            // "QMPAGE-3".
            out.push_back(at == std::string::npos ? "blank" : text.substr(at, text.find_first_of(" \n", at) - at));
        }
        return out;
    }

    std::shared_ptr<qmtest::ManualDispatcher> dispatcher;
    fs::path dir;
};

} // namespace

// An empty page list means something different per operation: rotate and extract refuse it, delete
// treats it like removing everything, duplicate wants exactly one page, and toImages takes it as
// the whole document. An empty split list means one part per page, which a one-page document can't
// satisfy.
TEST_F(RunnerTest, SummariesAndRefusalsPerOp) {
    auto one = doc(1, "One.pdf"), four = doc(4, "Four.pdf"), six = doc(6, "Six.pdf"), ten = doc(10, "Ten.pdf"),
         two = doc(2, "Two.pdf"), three = doc(3, "Three.pdf"), nine = doc(9, "Nine.pdf");
    struct Case {
        PageCommand command;
        std::string path;
        std::string expected;
    };
    // An order lists old page numbers in their new positions, so {2, 3, 4, 1} puts page 2 first
    // and page 1 last. Turning the whole document around has its own sentence, which wins even for
    // {2, 1}. Split points must leave pages on both sides: in four pages, 0 and 4 are refused. A
    // blank page may go at 0 through the page count, so 4 is accepted there and 5 is not. Counts
    // in the sentences are results: 10 - 9 leaves "1 page", and merging 3, 2 and 4 pages gives 9.
    const Case cases[] = {
        {{.op = Op::rotate, .pages = {1}, .degrees = 90}, one, "Turn page 1 right (90\u00b0 clockwise)."},
        {{.op = Op::rotate, .pages = {1, 2, 3, 4}, .degrees = 180}, four, "Turn every page upside down (180\u00b0)."},
        {{.op = Op::rotate, .pages = {2, 3}, .degrees = -90}, four, "Turn pages 2\u20133 left (90\u00b0 counterclockwise)."},
        {{.op = Op::rotate, .pages = {1}, .degrees = 270}, four, "FAIL: Say which pages and which way to turn them."},
        {{.op = Op::rotate, .degrees = 90}, four, "FAIL: Say which pages and which way to turn them."},
        {{.op = Op::rotate, .pages = {5}, .degrees = 90}, four,
         "FAIL: This document has 4 pages; the command names a page it doesn't have."},
        {{.op = Op::delete_, .pages = {0}}, four,
         "FAIL: This document has 4 pages; the command names a page it doesn't have."},
        {{.op = Op::delete_, .pages = {1, 2, 3, 4}}, four, "FAIL: That would remove every page."},
        {{.op = Op::delete_}, four, "FAIL: That would remove every page."},
        {{.op = Op::delete_, .pages = {2, 5}}, ten, "Remove pages 2 and 5 (2 of 10). The new PDF has 8 pages."},
        {{.op = Op::delete_, .pages = {1, 2, 3, 4, 5, 6, 7, 8, 9}}, ten,
         "Remove pages 1\u20139 (9 of 10). The new PDF has 1 page."},
        {{.op = Op::extract, .pages = {1, 3}}, four, "Copy pages 1 and 3 into a new 2-page PDF."},
        {{.op = Op::extract}, four, "FAIL: Say which pages to copy out."},
        {{.op = Op::reorder, .order = {1, 2, 3, 4}}, four, "FAIL: That order is the same as the document's."},
        {{.op = Op::reorder, .order = {4, 3, 2, 1}}, four, "Reverse the page order (page 4 first, page 1 last)."},
        {{.op = Op::reorder, .order = {2, 1, 3, 4}}, four, "Move page 1 so it comes right after page 2."},
        {{.op = Op::reorder, .order = {2, 3, 4, 1}}, four, "Move page 1 to the end."},
        {{.op = Op::reorder, .order = {4, 1, 2, 3}}, four, "Move page 4 to the front."},
        {{.op = Op::reorder, .order = {1, 4, 3, 2}}, four, "Swap pages 2 and 4."},
        {{.op = Op::reorder, .order = {3, 4, 1, 2}}, four, "Put the pages in this order: 3, 4, 1, 2."},
        {{.op = Op::reorder, .order = {1, 2, 2, 4}}, four, "FAIL: The new order has to list every page once."},
        {{.op = Op::reorder, .order = {1, 5, 4, 3, 2, 6}}, six, "Reverse pages 2\u20135."},
        {{.op = Op::reorder, .order = {2, 1}}, two, "Reverse the page order (page 2 first, page 1 last)."},
        {{.op = Op::duplicate, .pages = {2}}, four, "Add a copy of page 2 right after it. The new PDF has 5 pages."},
        {{.op = Op::duplicate}, four, "FAIL: Duplicate works on one page at a time."},
        {{.op = Op::insertBlank, .at = 4}, four, "Add a blank page at the end, after page 4."},
        {{.op = Op::insertBlank, .at = 0}, four, "Add a blank page at the beginning."},
        {{.op = Op::insertBlank, .at = 2}, four, "Add a blank page after page 2."},
        {{.op = Op::insertBlank, .at = 5}, four, "FAIL: That position isn't in this document."},
        {{.op = Op::split, .after = {4}}, four, "FAIL: That split point isn't inside this document."},
        {{.op = Op::split, .after = {0}}, four, "FAIL: That split point isn't inside this document."},
        {{.op = Op::split}, one, "FAIL: That split point isn't inside this document."},
        {{.op = Op::split, .after = {3}}, nine, "Split into 2 PDFs: pages 1\u20133 and pages 4\u20139, in a new folder."},
        {{.op = Op::split, .after = {1, 2}}, three, "Split into 3 PDFs: page 1, page 2 and page 3, in a new folder."},
        {{.op = Op::split}, three, "Split into 3 one-page PDFs, in a new folder."},
        {{.op = Op::toImages, .pages = {4}}, ten, "Save page 4 as 1 PNG image (150 dpi) in a new folder."},
        {{.op = Op::toImages, .jpeg = true}, four, "Save every page as 4 JPEG images (150 dpi) in a new folder."},
        {{.op = Op::merge}, four, "FAIL: Choose the PDFs to merge with this one."},
        {{.op = Op::merge, .others = {four}}, four, "FAIL: That merges the document with itself."},
        {{.op = Op::merge, .others = {two, four}}, three,
         "Combine \u201cThree.pdf\u201d with \u201cTwo.pdf\u201d, \u201cFour.pdf\u201d into one 9-page PDF, in that order."},
    };
    // The phrase is printed on a mismatch to show which row failed, since the loop carries on
    // through the remaining rows.
    for (const auto& c : cases) EXPECT_EQ(summary(plan(c.command, c.path)), c.expected) << c.command.phrase();
}

TEST_F(RunnerTest, SnapshotRefusals) {
    // The name ends in .pdf but the content is plain text, so the refusal has to come from reading
    // the file, not from its extension.
    auto notPdf = (dir / "notes.pdf").string();
    platform::FileIO::writeAtomic(notPdf, "plain words");
    // Needing a password gets its own message, because the user can act on it, unlike a file that
    // can't be read at all.
    auto locked = qmtest::PdfFixture::pages(2).userPassword("secret").write(dir / "Locked.pdf").string();
    auto fifo = (dir / "pipe.pdf").string();
    // Asserted because a missing path gets the same message as a pipe, so a failed mkfifo would
    // let the merge check below pass without testing a pipe.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto good = doc(3, "Good.pdf");
    EXPECT_EQ(summary(plan({.op = Op::extract, .pages = {1}}, notPdf)), "FAIL: Quillmar couldn\u2019t read \u201cnotes.pdf\u201d.");
    EXPECT_EQ(summary(plan({.op = Op::extract, .pages = {1}}, locked)),
              "FAIL: \u201cLocked.pdf\u201d is locked. Unlock it first, then try again.");
    EXPECT_EQ(summary(plan({.op = Op::extract, .pages = {1}}, (dir / "gone.pdf").string())),
              "FAIL: Quillmar couldn\u2019t read \u201cgone.pdf\u201d.");
    // A merge source that is no regular file is refused, never read (a pipe would block).
    EXPECT_EQ(summary(plan({.op = Op::merge, .others = {fifo}}, good)), "FAIL: Quillmar couldn\u2019t read \u201cpipe.pdf\u201d.");
    // A directory is refused like the pipe. Its name is taken from the path because the test
    // doesn't fix what the scratch directory is called.
    EXPECT_EQ(summary(plan({.op = Op::merge, .others = {dir.string()}}, good)),
              "FAIL: Quillmar couldn\u2019t read \u201c" + dir.filename().string() + "\u201d.");
}

TEST_F(RunnerTest, NamesOfOutputsAndParts) {
    auto report = doc(12);
    // The output is placed beside the source document, with the change described in brackets
    // before the extension.
    auto first = std::get<PagePlan>(plan({.op = Op::rotate, .pages = {1}, .degrees = 90}, report));
    EXPECT_EQ(first.outputs, std::vector<std::string>{(dir / "Report (rotated).pdf").string()});
    // Occupying the planned name makes the next plan for the same command pick a numbered one,
    // with the " 2" placed before the extension.
    platform::FileIO::writeAtomic(first.outputs[0], "taken");
    auto second = std::get<PagePlan>(plan({.op = Op::rotate, .pages = {1}, .degrees = 90}, report));
    EXPECT_EQ(second.outputs[0], (dir / "Report (rotated) 2.pdf").string());

    // The extract row gives its pages as 5, 1, 3 and expects them sorted in the name. Split and
    // toImages name a folder that will hold several files, hence no extension.
    const std::pair<PageCommand, std::string> names[] = {
        {{.op = Op::extract, .pages = {5, 1, 3}}, "Report (pages 1, 3, 5).pdf"},
        {{.op = Op::delete_, .pages = {2}}, "Report (page removed).pdf"},
        {{.op = Op::delete_, .pages = {2, 3}}, "Report (pages removed).pdf"},
        {{.op = Op::duplicate, .pages = {7}}, "Report (page 7 duplicated).pdf"},
        {{.op = Op::split, .after = {6}}, "Report (split)"},
        {{.op = Op::toImages}, "Report (images)"},
    };
    for (const auto& [command, name] : names) {
        auto p = std::get<PagePlan>(plan(command, report));
        EXPECT_EQ(fs::path(p.outputs[0]).filename().string(), name);
    }
    EXPECT_EQ(R::splitPartNames({.op = Op::split}, "/x/Report.pdf", 3),
              (std::vector<std::string>{"Report (page 1).pdf", "Report (page 2).pdf", "Report (page 3).pdf"}));
    // Each split point closes a part: after page 2 of 5 gives 1-2, and the rest runs to the last
    // page as 3-5.
    EXPECT_EQ(R::splitPartNames({.op = Op::split, .after = {2}}, "/x/Report.pdf", 5),
              (std::vector<std::string>{"Report (pages 1-2).pdf", "Report (pages 3-5).pdf"}));
    // Page numbers are padded to the digits of the document's page count, not of the pages chosen,
    // so names sort in page order. With 120 pages, page 7 becomes 007; with 9 pages it stays 7.
    EXPECT_EQ(R::imagePartNames({.op = Op::toImages, .pages = {7}}, "/x/Report.pdf", 120),
              std::vector<std::string>{"Report p007.png"});
    EXPECT_EQ(R::imagePartNames({.op = Op::toImages, .pages = {7}, .jpeg = true}, "/x/Report.pdf", 9),
              std::vector<std::string>{"Report p7.jpg"});
}

TEST_F(RunnerTest, PlansOfOneCommandShareAFingerprintNotAnId) {
    auto report = doc(5);
    // Pages {3, 1, 3} and {1, 3} reduce to the same canonical command, so the fingerprint matches.
    // The ids must still differ, because executing one plan uses up its own id only.
    auto a = std::get<PagePlan>(plan({.op = Op::rotate, .pages = {3, 1, 3}, .degrees = 90}, report));
    auto b = std::get<PagePlan>(plan({.op = Op::rotate, .pages = {1, 3}, .degrees = 90}, report));
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.fingerprint, b.fingerprint);
    // The plan keeps the canonical command, not the one passed in: sorted and without the repeated
    // 3.
    EXPECT_EQ(a.command, (PageCommand{.op = Op::rotate, .pages = {1, 3}, .degrees = 90}));
}

TEST_F(RunnerTest, ExecuteWritesExactlyThePlannedFileOnce) {
    auto report = doc(4);
    auto p = std::get<PagePlan>(plan({.op = Op::reorder, .order = {4, 1, 2, 3}}, report));
    auto before = platform::FileIO::read(report);
    auto done = R::execute(p.id, report);
    // The failure message is evaluated only when the assertion fails. Reading the Failure from a
    // successful result would throw.
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(done)) << std::get<R::Failure>(done).message;
    EXPECT_EQ(std::get<std::vector<std::string>>(done), p.outputs);
    // Order {4, 1, 2, 3} in zero-based markers is 3, 0, 1, 2.
    EXPECT_EQ(markers(p.outputs[0]), (std::vector<std::string>{"QMPAGE-3", "QMPAGE-0", "QMPAGE-1", "QMPAGE-2"}));
    EXPECT_EQ(platform::FileIO::read(report), before) << "the original is never changed";
    // The successful run used up the id, so repeating the identical call is refused and can't
    // write a second file.
    EXPECT_EQ(std::get<R::Failure>(R::execute(p.id, report)).message,
              "That preview was already used or has expired, so nothing was done. Ask again to see a fresh preview.");
}

TEST_F(RunnerTest, ExecuteRefusesWhatNoLongerHolds) {
    auto report = doc(3), other = doc(2, "Other.pdf");
    const std::string used =
        "That preview was already used or has expired, so nothing was done. Ask again to see a fresh preview.";

    auto wrongPath = std::get<PagePlan>(plan({.op = Op::delete_, .pages = {1}}, report));
    // Executing against another path is refused and also consumes the plan, so going back to the
    // right path afterwards can't revive it.
    EXPECT_EQ(std::get<R::Failure>(R::execute(wrongPath.id, other)).message,
              "That preview was for a different document, so nothing was done.");
    EXPECT_EQ(std::get<R::Failure>(R::execute(wrongPath.id, report)).message, used) << "a refused plan is gone";

    auto expired = std::get<PagePlan>(plan({.op = Op::delete_, .pages = {1}}, report));
    // At 599 seconds the first plan is still alive, so storing the second one doesn't purge it.
    // Two seconds later it is 601 seconds old and still stored, which is why it gets the "has
    // expired" message instead of the one for an unknown id. The second plan is then only 2
    // seconds old.
    dispatcher->advance(platform::seconds(599));
    auto fresh = std::get<PagePlan>(plan({.op = Op::delete_, .pages = {2}}, report));
    dispatcher->advance(platform::seconds(2));
    EXPECT_EQ(std::get<R::Failure>(R::execute(expired.id, report)).message,
              "That preview has expired, so nothing was done. Ask again to see a fresh preview.");
    // This brings the second plan to 602 seconds. Here a new plan is stored before the execute, so
    // the stale one is already gone and the answer is the message for a used id.
    dispatcher->advance(platform::seconds(600));
    plan({.op = Op::delete_, .pages = {3}}, report); // a put after the expiry purges the stale plan
    EXPECT_EQ(std::get<R::Failure>(R::execute(fresh.id, report)).message, used);

    auto changed = std::get<PagePlan>(plan({.op = Op::delete_, .pages = {1}}, report));
    auto bytes = *platform::FileIO::read(report);
    // Swaps the last byte for one that is certain to differ while keeping the length, so the
    // change can't be noticed by file size alone.
    bytes.back() = bytes.back() == '\n' ? ' ' : '\n';
    platform::FileIO::writeAtomic(report, bytes);
    EXPECT_EQ(std::get<R::Failure>(R::execute(changed.id, report)).message,
              "The document changed after the preview, so nothing was done. Ask again to see a fresh preview.");

    auto appeared = std::get<PagePlan>(plan({.op = Op::delete_, .pages = {1}}, report));
    // The name was free at planning time and is taken before execution. The plan must refuse,
    // neither overwriting the file nor silently choosing another name.
    platform::FileIO::writeAtomic(appeared.outputs[0], "someone else's file");
    EXPECT_EQ(std::get<R::Failure>(R::execute(appeared.id, report)).message,
              "A file with the planned name appeared, so nothing was done.");
    EXPECT_EQ(platform::FileIO::read(appeared.outputs[0]), "someone else's file");

    // The other merge sources are needed again at execution, so renaming one after the preview
    // causes a refusal that quotes its planned name.
    auto merged = std::get<PagePlan>(plan({.op = Op::merge, .others = {other}}, report));
    fs::rename(other, dir / "Renamed.pdf");
    EXPECT_EQ(std::get<R::Failure>(R::execute(merged.id, report)).message,
              "Quillmar couldn\u2019t read \u201cOther.pdf\u201d.");
}

TEST_F(RunnerTest, SplitImagesAndMergeWriteTheirOutputs) {
    auto report = doc(5);
    auto split = std::get<PagePlan>(plan({.op = Op::split, .after = {2}}, report));
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(R::execute(split.id, report)));
    // For a split, the single output is the new folder, and the part files are found inside it.
    fs::path folder = split.outputs[0];
    EXPECT_EQ(markers((folder / "Report (pages 1-2).pdf").string()), (std::vector<std::string>{"QMPAGE-0", "QMPAGE-1"}));
    EXPECT_EQ(markers((folder / "Report (pages 3-5).pdf").string()),
              (std::vector<std::string>{"QMPAGE-2", "QMPAGE-3", "QMPAGE-4"}));

    auto twelve = doc(12, "Twelve.pdf");
    auto images = std::get<PagePlan>(plan({.op = Op::toImages, .pages = {2, 4}}, twelve));
    // Twelve pages need two digits, so pages 2 and 4 become 02 and 04.
    EXPECT_EQ(images.parts, (std::vector<std::string>{"Twelve p02.png", "Twelve p04.png"}));
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(R::execute(images.id, twelve)));
    auto png = platform::FileIO::read(fs::path(images.outputs[0]) / "Twelve p02.png");
    ASSERT_TRUE(png);
    // A PNG file starts with one non-text byte followed by the letters PNG, hence the offset of 1.
    EXPECT_EQ(png->substr(1, 3), "PNG");

    auto extra = doc(2, "Extra.pdf");
    auto merge = std::get<PagePlan>(plan({.op = Op::merge, .others = {extra}}, report));
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(R::execute(merge.id, report)));
    EXPECT_EQ(markers(merge.outputs[0]).size(), 7u);
}

// Four threads race to execute one plan. Looking up the id and removing it must be one indivisible
// step, or two threads could both find the plan and both succeed.
TEST_F(RunnerTest, TwoExecutionsOfOneIdGiveOneResult) {
    auto report = doc(3);
    auto p = std::get<PagePlan>(plan({.op = Op::duplicate, .pages = {2}}, report));
    // Atomic because the threads increment them concurrently. The lambdas hold references to these
    // and other locals, so every thread has to be joined before the test returns.
    std::atomic<int> successes{0}, refusals{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            auto r = R::execute(p.id, report);
            (std::holds_alternative<R::Failure>(r) ? refusals : successes)++;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(refusals, 3);
}

// Works on the order alone, so no document is needed. Moving a page by one place reads as a move,
// not a swap: {1, 3, 2} sends page 2 to the end. Reversing a run of three only exchanges its ends,
// so {1, 4, 3, 2, 5} is a swap, while a run of four is called a reversal. Moving a block, as in
// {3, 4, 1, 2}, has no single-change sentence and gives nullopt; the plan summary then lists the
// whole order.
TEST(DescribeMove, OrdersThatReadAsOneChange) {
    const std::pair<std::vector<int>, std::optional<std::string>> cases[] = {
        {{2, 1, 3, 4}, "Move page 1 so it comes right after page 2."},
        {{1, 3, 2}, "Move page 2 to the end."},
        {{1, 3, 4, 2, 5}, "Move page 2 so it comes right after page 4."},
        {{5, 2, 3, 4, 1}, "Swap pages 1 and 5."},
        {{1, 4, 3, 2, 5}, "Swap pages 2 and 4."},
        {{1, 5, 4, 3, 2, 6}, "Reverse pages 2\u20135."},
        {{3, 4, 1, 2}, std::nullopt},
    };
    for (const auto& [order, sentence] : cases) EXPECT_EQ(R::describeMove(order), sentence);
}

TEST_F(RunnerTest, CompressPlansCarryTheirBytesAndSayWhy) {
    qmtest::PdfFixture photos;
    for (int i = 0; i < 3; ++i) photos.add({.noise = true});
    auto heavy = photos.write(dir / "Photos.pdf").string();
    // The target is set to the exact file size to test the boundary: a file equal to its target
    // already counts as meeting it.
    auto size = static_cast<long long>(fs::file_size(heavy));

    EXPECT_EQ(summary(plan({.op = Op::compress, .targetBytes = size}, heavy)),
              "FAIL: This PDF is already " + platform::formatByteCountFile(static_cast<std::uint64_t>(size)) +
                  ", under the " + platform::formatByteCountFile(static_cast<std::uint64_t>(size)) +
                  " you asked for, so there is nothing to do.");

    auto planned = plan({.op = Op::compress}, heavy);
    ASSERT_TRUE(std::holds_alternative<PagePlan>(planned)) << summary(planned);
    const PagePlan& p = std::get<PagePlan>(planned);
    EXPECT_EQ(p.summary, "Make a smaller copy: images are downsampled to 150 dpi and re-encoded; text, links and "
                         "bookmarks stay exactly as they are.");
    ASSERT_TRUE(p.payload);
    // Multiplying before dividing keeps the integer arithmetic close to 90% of the size. The bound
    // matches the rule that a saving below 10% is refused.
    EXPECT_LT(static_cast<long long>(p.payload->size()), size * 9 / 10);
    // Only fixed fragments of the detail are checked, because the sizes and the percentage depend
    // on how well the images compress.
    EXPECT_NE(p.detail.find(" \u2192 "), std::string::npos) << p.detail;
    EXPECT_NE(p.detail.find("% smaller)"), std::string::npos) << p.detail;
    EXPECT_EQ(fs::path(p.outputs[0]).filename(), "Photos (compressed).pdf");
    auto done = R::execute(p.id, heavy);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(done));
    EXPECT_EQ(platform::FileIO::read(p.outputs[0]), p.payload) << "execute writes the planned bytes, no second pass";

    // The compressed copy itself has nothing more to give.
    EXPECT_EQ(summary(plan({.op = Op::compress}, p.outputs[0])),
              "FAIL: This PDF is already compact: a compressed copy would save less than 10%, so there is nothing to do.");
}
