// The sign-apply harness as its launch runs it: the real application over
// three same-form documents, with QMR_TEST_SIGNAPPLY and QMR_TEST_DIR, on a
// display, bus and home of its own (scripts/with-display). The run opens the
// documents as a sign run, places a test stamp through the page, signs every
// copy into the folder and quits by itself; each signed copy shows the stamp
// on its first page, and the originals are untouched.
#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/pdfdoc/PdfDocument.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::pdf::PdfDocument;

namespace {

// Dark pixels of page 1 inside the stamp's place (fractions of the page from
// its top left: x 0.12 to 0.30, y 0.12 to 0.17), drawn at one pixel a point.
int darkPixelsWhereTheStampGoes(const fs::path &path) {
    auto doc = PdfDocument::open(path.string()).document;
    if (!doc)
        return -1;
    auto page = doc->render(0);
    if (!page || page->empty())
        return -1;
    int dark = 0;
    for (int y = int(page->height * 0.12); y < int(page->height * 0.17); ++y)
        for (int x = int(page->width * 0.12); x < int(page->width * 0.30); ++x) {
            const auto *p = page->pixel(x, y);
            if (p[0] + p[1] + p[2] < 3 * 160)
                ++dark;
        }
    return dark;
}

TEST(SignApplyLaunch, TheHarnessSignsEverySameFormCopyIntoTheFolderAndQuits) {
    const fs::path dir = qmtest::makeScratchDir("signapply");
    const fs::path out = dir / "Signed";
    fs::create_directories(out);
    std::vector<std::string> docs;
    std::vector<std::string> before;
    for (const char *name : {"Lease A", "Lease B", "Lease C"}) {
        const fs::path doc = qmtest::PdfFixture::pages(1).write(dir / (std::string(name) + ".pdf"));
        docs.push_back(doc.string());
        before.push_back(platform::FileIO::read(doc).value_or(""));
    }

    platform::ProcessSpec spec;
    spec.argv = {QM_QUILLMAR};
    spec.setEnv = {{"QMR_TEST", "1"},
                   {"QMR_TEST_SIGNAPPLY", docs[0] + ":" + docs[1] + ":" + docs[2]},
                   {"QMR_TEST_DIR", out.string()},
                   {"QMR_LOG_STDERR", "1"}};
    spec.timeout = std::chrono::seconds(150);
    const auto run = platform::Process::run(spec);
    ASSERT_TRUE(run.started) << run.startError;
    ASSERT_FALSE(run.timedOut) << "the run did not end by itself:\n" << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("[qmr] QMR_TEST_SIGNAPPLY: fired"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("[qmr] QMR_TEST_SIGNAPPLY DONE n=3 failed=0 folder=Signed"),
              std::string::npos)
        << run.err;

    // Three signed copies, each with the stamp where the page was blank.
    const int blank = darkPixelsWhereTheStampGoes(docs[0]);
    ASSERT_GE(blank, 0);
    for (const char *name :
         {"Lease A (signed).pdf", "Lease B (signed).pdf", "Lease C (signed).pdf"}) {
        const fs::path copy = out / name;
        ASSERT_TRUE(fs::exists(copy)) << name;
        auto doc = PdfDocument::open(copy.string()).document;
        ASSERT_TRUE(doc) << name;
        EXPECT_EQ(doc->pageCount(), 1) << name;
        EXPECT_GT(darkPixelsWhereTheStampGoes(copy), blank + 50) << name << ": no stamp drawn";
    }
    size_t files = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(out))
        ++files;
    EXPECT_EQ(files, 3u) << "nothing else is left in the folder";
    for (size_t i = 0; i < docs.size(); ++i)
        EXPECT_EQ(platform::FileIO::read(docs[i]).value_or(""), before[i]) << docs[i];
}

} // namespace
