// The library surfaces from end to end under the virtual display: the history
// window with covers and a favorite clicked in the page, the welcome page, a
// previous version restored from the reader's status bar, a document renamed
// from the reader's title or by another program that keeps its notes and
// versions, and the draft timeline opened by its launch harness, with a
// redline in the page.
#include "app/library/history/HistoryStore.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/tools/ReviewRuns.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "app/support/AnnotSidecars.h"
#include "app/support/VersionStore.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/AnnotatedPdf.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using qmtest::PdfFixture;
using qmtest::gtk::pumpUntil;

namespace {

// The delegate's services that these surfaces reach: opening goes through the
// test's own routes.
struct DesktopLibraryServices : ShellServices {
    // Empty unless a test sets it, and then a request to open files is dropped without an error.
    std::function<void(const std::vector<std::string>&)> run;
    void runEngine(const std::vector<std::string>& paths, const std::optional<std::string>&) override {
        if (run) run(paths);
    }
};

// Joins the base class, which drives one reader page through wc, to an AppDelegate with its own
// list of windows. Tabs the delegate makes are picked up with driveNewest(); a tab made with
// open() is pushed into the delegate's list by the test, so that the delegate's work reaches it.
class LibraryDesktop : public ReaderDesktopTest {
protected:
    void SetUp() override {
        ReaderDesktopTest::SetUp();
        // A skip in the base SetUp only returns from that function. Without this line the rest
        // would run with no display.
        if (IsSkipped()) return;
        HistoryStore::resetForTesting();
        services = std::make_shared<DesktopLibraryServices>();
        delegate = std::make_shared<AppDelegate>(app, services);
        delegate->attachReviewWindows();
        dir = qmtest::makeScratchDir("library-desktop");
    }
    void TearDown() override {
        // The delegate is null when SetUp stopped at the skip. The resets below the block run
        // either way. Windows are closed first, while the hosts they may call are still set.
        if (delegate) {
            qmtest::closeAll(delegate->windows);
            setReviewLifecycleHost({});
            setReviewRunsHost({});
        }
        ReviewVerbs::resetForTests();
        HistoryStore::resetForTesting();
        ReaderDesktopTest::TearDown();
    }

    // The newest tab of the delegate becomes the one the helpers drive.
    void driveNewest() { wc = delegate->windows.back(); }
    // The caller passes the scripts for both themes because the pages name them differently: the
    // history page has a palette on its body, the others a theme on the root element. The page is
    // left in the light theme. The ";true" ends each script on a plain value.
    void snapshot(const std::string& name, const std::string& lightJS, const std::string& darkJS) {
        qmtest::snapshotBothThemes(*wc->web, name, [&](const std::string& theme) {
            evaluate((theme == "dark" ? darkJS : lightJS) + ";true");
        }, 0.4);
        evaluate(lightJS + ";true");
    }

    // Report.pdf with a past: a highlight kept beside it (its notes) and two
    // earlier versions; opening it keeps the current one too, which Previous
    // versions does not offer.
    fs::path documentWithAPast() {
        using qmtest::FixtureText;
        const FixtureText line{.onPage = 0, .x = 72, .y = 600, .text = "Fees are due monthly"};
        // The highlight is placed from the measured extent of the text, so it lies on the words
        // themselves.
        const auto span = qmtest::spanOf(line);
        const std::string plain = qmtest::withAnnotations(qmtest::PdfFixture::pages(2).bytes(), {line}, {});
        const fs::path report = dir / "Report.pdf";
        // EXPECT and not ASSERT, because this function returns a value and ASSERT can be used only
        // in functions returning void.
        EXPECT_TRUE(platform::FileIO::writeAtomic(report, plain).ok);
        // The same pages and the same text as the plain file, with the highlight added. The plain
        // bytes become the document and these become the file beside it, so a highlight seen in
        // the reader can only have come from the second.
        const std::string annotated = qmtest::withAnnotations(
            qmtest::PdfFixture::pages(2).bytes(), {line},
            {{.onPage = 0, .subtype = "Highlight", .x0 = span.x0, .y0 = span.y0, .x1 = span.x1,
              .y1 = span.y1, .quadPoints = qmtest::quadOf(span)}});
        EXPECT_TRUE(platform::FileIO::writeAtomic(annotSidecarPath(report.string()), annotated).ok);
        // Two versions with equal bytes, kept apart by the time at the start of their names. The
        // size in each name is the real length of the content.
        for (const char* seconds : {"1700000000", "1710000000"})
            EXPECT_TRUE(platform::FileIO::writeAtomic(versionStoreDir(report.string()) + "/" + seconds + "-" +
                                                          std::to_string(plain.size()) + "__Report.pdf",
                                                      plain)
                            .ok);
        return report;
    }
    // The reader shows `doc` with its highlight, and its status bar's
    // Previous versions offers both earlier versions.
    void expectThePastShows(const fs::path& doc) {
        // The page is handed the annotated copy and not the document. After a rename this path
        // must be the one derived from the new name.
        EXPECT_EQ(wc->loadedPdfParam(), std::optional<std::string>(annotSidecarPath(doc.string())));
        EXPECT_EQ(settled("document.querySelectorAll('.page[data-page-number=\"1\"] .annotationLayer "
                          ".highlightAnnotation').length > 0",
                          true),
                  true)
            << "the notes show at the new name";
        // Requests still under way are let finish before the button is pressed.
        awaitReaderRequests();
        ASSERT_TRUE(qmtest::clickUntil(*wc, "#versionsbtn", "!!document.querySelector('.qmr-menu')", true));
        // The item count is waited for as well, since the menu element can be there before its
        // entries are.
        EXPECT_EQ(settled("document.querySelectorAll('.qmr-menu [role=menuitem]').length", 2), 2)
            << "the versions show at the new name";
    }

    qmtest::FakeApplication app;
    std::shared_ptr<DesktopLibraryServices> services;
    std::shared_ptr<AppDelegate> delegate;
    fs::path dir;
};

// Takes a file with an ordinary name and one whose path contains a closing script tag. If that
// path ended the page's script, neither the two items nor their covers would appear.
TEST_F(LibraryDesktop, HistoryWindowShowsCoversAndTakesAFavoriteFromThePage) {
    const fs::path one = PdfFixture::pages(2).write(dir / "Engagement letter.pdf");
    // A folder "a<" holding "script>b.pdf": the path reads a</script>b.pdf.
    fs::create_directories(dir / "a<");
    // A page wider than it is high, so the covers include both shapes.
    const fs::path two = PdfFixture::pages(1, 842, 595).write(dir / "a<" / "script>b.pdf");
    HistoryStore::record(one.string(), false, "open");
    HistoryStore::record(two.string(), false, "open");
    ASSERT_EQ(HistoryStore::count(), 2u);

    delegate->openHistory("recents");
    ASSERT_FALSE(delegate->windows.empty());
    driveNewest();
    EXPECT_EQ(wc->window()->title(), "File History");
    EXPECT_EQ(settled("document.querySelectorAll('.item').length", 2), 2);
    // The page shows just the last part of each path. The names are sorted in the script, so the
    // check does not depend on which was opened last.
    EXPECT_EQ(settled("[...document.querySelectorAll('.item .name')].map(e=>e.textContent).sort().join('|')",
                      "Engagement letter.pdf|script>b.pdf"),
              "Engagement letter.pdf|script>b.pdf");
    // Both covers arrive from the application and load.
    EXPECT_EQ(settled("[...document.querySelectorAll('.cover img')].filter(i=>i.complete&&i.naturalWidth>0).length",
                      2, 60),
              2);

    // Matches the end of the path, which spares the selector the scratch folder's name.
    const std::string favorite = ".item[data-path$='Engagement letter.pdf'] button[aria-label=Favorite]";
    ASSERT_TRUE(clickOn(favorite));
    EXPECT_EQ(settled("document.querySelector(\"" + favorite + "\").getAttribute('aria-pressed')", "true"), "true");
    EXPECT_EQ(HistoryStore::favorites(), std::vector<std::string>{one.string()});
    // The click is followed to the disk as well as to the store in memory: the file is a flat JSON
    // array of paths.
    auto stored = platform::FileIO::read(platform::Paths::supportDir() / "favorites.json");
    ASSERT_TRUE(stored);
    EXPECT_EQ(nlohmann::json::parse(*stored), nlohmann::json::array({one.string()}));

    snapshot("history-window", "document.body.dataset.palette='cream'", "document.body.dataset.palette='pagedark'");
}

TEST_F(LibraryDesktop, WelcomePageListsRecentsAndOffersTheTimeline) {
    const fs::path doc = PdfFixture::pages(1).write(dir / "Brief.pdf");
    // One file and one folder; the flag is true for the folder, and the last number sets the time,
    // the file being the newer.
    setRecentItems({{doc.string(), false, 2000}, {dir.string(), true, 1000}});
    // No tab is passed and none is open, so the delegate makes one, which driveNewest() then
    // finds.
    delegate->showWelcome(nullptr);
    ASSERT_FALSE(delegate->windows.empty());
    driveNewest();
    EXPECT_EQ(settled("document.querySelectorAll('#recents li a').length", 2), 2);
    EXPECT_EQ(settled("[...document.querySelectorAll('button')].some(b=>b.textContent==='Compare drafts on a timeline')",
                      true),
              true);
    snapshot("welcome-page", "document.documentElement.dataset.theme='light'",
             "document.documentElement.dataset.theme='dark'");
}

// Restores through the reader's own menu, with real clicks, and compares the file on the disk byte
// for byte with the earlier version.
TEST_F(LibraryDesktop, RestoreChosenInThePagePutsTheCopyBackAndKeepsThePage) {
    const fs::path doc = PdfFixture::pages(3).write(dir / "Contract.pdf");
    ASSERT_TRUE(open(doc.string()));
    ASSERT_TRUE(displayed());
    delegate->windows.push_back(wc);
    // The size belongs in a snapshot's name but is known only once the PDF is written. The file is
    // therefore written under a temporary name, measured, and renamed to the name with its true
    // size.
    const std::string earlier = versionStoreDir(doc.string()) + "/1700000000-0__Contract.pdf";
    PdfFixture::pages(3, 595, 842).write(earlier + ".tmp");
    const auto bytes = platform::FileIO::read(earlier + ".tmp");
    // Needed before the wait below: both sides there are optional values, and two failed reads
    // would compare as equal.
    ASSERT_TRUE(bytes);
    const std::string named = versionStoreDir(doc.string()) + "/1700000000-" + std::to_string(bytes->size()) +
                              "__Contract.pdf";
    fs::rename(earlier + ".tmp", named);

    // Page 2 is chosen so that a reader that merely started again at the first page would fail the
    // last check.
    evaluate("window.pdfViewer.currentPageNumber=2;true");
    EXPECT_EQ(settled("window.pdfViewer.currentPageNumber", 2), 2);
    ASSERT_TRUE(clickOn("#versionsbtn"));
    // Only the earlier version is on offer; the document as it stands is not an entry.
    EXPECT_EQ(settled("document.querySelectorAll('.qmr-menu [role=menuitem]').length", 1), 1);
    ASSERT_TRUE(clickOn(".qmr-menu [role=menuitem]"));
    EXPECT_TRUE(pumpUntil([&] { return platform::FileIO::read(doc) == bytes; }, 20));
    // The whole list is compared, so a second question, such as one about unsaved changes, would
    // fail the test too.
    EXPECT_EQ(questions, std::vector<std::string>{"Restore this version?"});
    ASSERT_TRUE(displayed());
    EXPECT_EQ(settled("window.pdfViewer.currentPageNumber", 2), 2) << "the reader comes back to its page";
}

TEST_F(LibraryDesktop, ATitleRenameTakesTheNotesAndVersionsAlong) {
    const fs::path report = documentWithAPast();
    ASSERT_TRUE(open(report.string()));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    delegate->windows.push_back(wc);
    // Two versions written by the helper and the one kept when the reader opened the document.
    ASSERT_EQ(listVersionSnapshots(report.string()).size(), 3u);

    // F2 goes to whatever has the focus, so the title must be the active element before the key is
    // pressed.
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#docname", "document.activeElement.id", "docname"));
    ASSERT_TRUE(qmtest::gtk::pressKey(XK_F2));
    ASSERT_EQ(settled("!!document.getElementById('docrename')", true), true);
    // Only the stem is typed. The extension is kept, which gives Final.pdf below.
    ASSERT_TRUE(qmtest::typeIntoField(*wc, "#docrename", "Final"));
    ASSERT_TRUE(qmtest::gtk::pressKey(XK_Return));

    const fs::path renamed = dir / "Final.pdf";
    // The tab's own source path is the sign that the rename went through; until then the page may
    // still be on the old name.
    ASSERT_TRUE(pumpUntil([&] { return wc->sourcePaths == std::vector<std::string>{renamed.string()}; }, 20));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    expectThePastShows(renamed);
    snapshotBothThemes("reader-renamed-versions");
    // Nothing may remain under the old name: the versions and the notes are moved and not copied.
    EXPECT_TRUE(listVersionSnapshots(report.string()).empty());
    EXPECT_FALSE(annotSidecarExists(report.string()));
}

TEST_F(LibraryDesktop, ARenameByAnotherProgramIsFollowedWithTheNotesAndVersions) {
    const fs::path report = documentWithAPast();
    ASSERT_TRUE(open(report.string()));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    delegate->windows.push_back(wc);
    // The rename must come after the watcher is in place, as a change made earlier would go
    // unnoticed and the wait below would run out.
    ASSERT_TRUE(pumpUntil([&] { return wc->watcher != nullptr; }, 10)) << "the reader watches its folder";

    // As a file manager renames it: one rename on the disk, nothing else.
    const fs::path renamed = dir / "Report (signed).pdf";
    fs::rename(report, renamed);
    ASSERT_TRUE(pumpUntil([&] { return wc->sourcePaths == std::vector<std::string>{renamed.string()}; }, 20));
    // rfind with position 0 finds a match only at the very start, so this asks that the title
    // begin with the new name and allows text after it.
    EXPECT_EQ(wc->window()->title().rfind("Report (signed).pdf", 0), 0u) << wc->window()->title();
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    expectThePastShows(renamed);
}

TEST_F(LibraryDesktop, TimelineHarnessOpensOneWindowWithARedline) {
    qmtest::FixturePage first;
    // Position, size and text. The two drafts share their opening words and differ from "monthly"
    // to "weekly in advance", which gives the redline an insertion to show.
    first.texts.push_back({72, 700, 14, "The tenant pays rent monthly"});
    qmtest::FixturePage second;
    second.texts.push_back({72, 700, 14, "The tenant pays rent weekly in advance"});
    const fs::path a = PdfFixture().add(first).write(dir / "lease-v1.pdf");
    const fs::path b = PdfFixture().add(second).write(dir / "lease-v2.pdf");
    ::setenv("QMR_TEST", "1", 1);
    ::setenv("QMR_TEST_TIMELINE_PATHS", (a.string() + ":" + b.string()).c_str(), 1);
    // The harness takes its paths from the environment, joined by a colon, during this call; that
    // variable can be cleared right after. QMR_TEST stays set until the log reports the window.
    delegate->startTimelineHarnessIfAsked();
    ::unsetenv("QMR_TEST_TIMELINE_PATHS");
    EXPECT_EQ(app.activationPolicy(), platform::ActivationPolicy::prohibited);
    // The wait is on the log line, which states both the number of paths and the number of
    // timeline windows. A second window would change the text and let the wait run out.
    EXPECT_TRUE(pumpUntil([] {
        return qmtest::readerLogText().find("harness timeline: 2 paths, Draft Timeline windows 1") !=
               std::string::npos;
    }, 30));
    ::unsetenv("QMR_TEST");
    ASSERT_FALSE(delegate->windows.empty());
    driveNewest();
    EXPECT_EQ(settled("document.querySelectorAll('.redline ins').length>0", true, 60), true);
    EXPECT_EQ(wc->window()->title(), "Draft Timeline \u00b7 2 drafts");
    // "weekly" stands only in the second file, so finding it in an insertion also shows the order
    // of comparison, from v1 to v2.
    EXPECT_EQ(settled("document.querySelector('.redline ins').textContent.includes('weekly')", true), true);
    snapshot("draft-timeline", "document.documentElement.dataset.theme='light'",
             "document.documentElement.dataset.theme='dark'");
}

} // namespace
