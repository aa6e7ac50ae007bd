// A folder search in the reader, end to end under the virtual display: the
// search is typed into the reader's own field in the Folders scope, a hit in
// another document is clicked in the Search tab, and that document opens in a
// tab of its own at the hit's page with the hit outlined, while the list in
// the first tab keeps its place. A second hit is opened with Return. Tabs on
// two folders search in turn, each answered from the index at once.
#include "app/review/core/ReviewLifecycle.h"
#include "app/review/tools/ReviewRuns.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using nlohmann::json;
using qmtest::gtk::pumpUntil;

namespace {

// The delegate opens readers through the test's own opening routes, as the
// application's services do.
struct FolderSearchServices : ShellServices {
    std::function<void(const std::string &, const ReaderOpening &)> open;
    void openReader(const std::string &path, const ReaderOpening &how) override {
        if (open)
            open(path, how);
    }
};

class FolderSearchDesktop : public ReaderDesktopTest {
protected:
    void SetUp() override {
        ReaderDesktopTest::SetUp();
        if (IsSkipped())
            return;
        services = std::make_shared<FolderSearchServices>();
        services->open = [this](const std::string &path, const ShellServices::ReaderOpening &how) {
            OpeningRoutes(*routes, destinations)
                .openReader(path, how.page, how.restoreView, {}, how.verb);
        };
        delegate = std::make_shared<AppDelegate>(app, services);
        delegate->attachReviewWindows();
        dir = qmtest::makeScratchDir("folder-search");
    }
    void TearDown() override {
        if (delegate) {
            qmtest::closeAll(delegate->windows);
            setReviewLifecycleHost({});
            setReviewRunsHost({});
        }
        ReviewVerbs::resetForTests();
        ReaderDesktopTest::TearDown();
    }

    // A PDF whose listed pages (from 1) hold the line; the others hold filler.
    static std::string pdfWith(const fs::path &path, int pages, const std::vector<int> &on,
                               const std::string &line) {
        auto f = qmtest::PdfFixture::pages(pages);
        for (int p = 0; p < pages; ++p) {
            const bool has = std::find(on.begin(), on.end(), p + 1) != on.end();
            f.pageList()[p].texts.push_back(
                {72, 500, 14, has ? line : "nothing to see on this page"});
        }
        return f.write(path).string();
    }

    // The hit button of `name` at `page` in the Search tab gets the id
    // `id`; false when the list has none.
    bool tagHit(ReviewWC &tab, const std::string &name, int page, const std::string &id) {
        const json title = "Open " + name + " at page " + std::to_string(page) + " in a new tab";
        return qmtest::evaluate(tab,
                                "(function(){var b=[...document.querySelectorAll('.searchhit')]"
                                ".find(b=>b.title===" +
                                    title.dump() +
                                    ");"
                                    "if(!b)return false;b.id=" +
                                    json(id).dump() + ";return true})()") == true;
    }
    // The reader of `path` the routes opened last, once its page shows.
    std::shared_ptr<ReviewWC> readerOf(const std::string &path, size_t count) {
        if (!pumpUntil([&] { return windows.size() == count; }, 30))
            return nullptr;
        auto tab = windows.back();
        if (tab->sourcePaths != std::vector<std::string>{path} || !qmtest::readerDisplayed(*tab))
            return nullptr;
        return tab;
    }
    // Whether the tab's reader shows `page` with the search outline on it.
    static json outlinedAt(ReviewWC &tab, int page) {
        return qmtest::settled(
            tab,
            "pdfViewer.currentPageNumber===" + std::to_string(page) +
                "&&!!document.querySelector('.page[data-page-number=\"" + std::to_string(page) +
                "\"] .searchoutline')&&document.querySelectorAll('.searchoutline').length",
            1, 45);
    }

    // The Folders scope of the tab's field, with every answer and progress
    // report the page gets from now on noted in window.__answers as
    // [indexed, indexing, docCount] and in window.__progress.
    bool foldersScopeNoted() {
        if (!clickOn("#searchscope") ||
            settled("document.getElementById('searchscope').textContent", "Folders") != "Folders")
            return false;
        return evaluate("window.__answers=[];window.__progress=0;var f=window.qmrSearchResults;"
                        "window.qmrSearchResults=function(p){__answers.push([p.indexed,p.indexing,p.docCount]);f(p)};"
                        "var g=window.qmrIndexProgress;"
                        "window.qmrIndexProgress=function(p){__progress++;if(g)g(p)};true") == true;
    }
    bool searchFolders(const std::string &text) {
        return qmtest::typeIntoField(*wc, "#searchbox", text) && qmtest::gtk::pressKey(GDK_KEY_Return);
    }

    // The tab's page in light and dark, as PNGs in QM_TEST_SHOTS when set.
    static void snapshotTab(ReviewWC &tab, const std::string &name) {
        qmtest::snapshotBothThemes(
            *tab.web, name,
            [&](const std::string &theme) {
                qmtest::evaluate(tab, "__qmrScheme('" + theme + "'), true");
            },
            0.4);
        qmtest::evaluate(tab, "__qmrScheme('light'), true");
    }

    qmtest::FakeApplication app;
    std::shared_ptr<FolderSearchServices> services;
    std::shared_ptr<AppDelegate> delegate;
    fs::path dir;
};

TEST_F(FolderSearchDesktop, AHitInAnotherDocumentOpensAtItsPageOutlinedAndTheListKeepsItsPlace) {
    const fs::path folder = dir / "Matter";
    fs::create_directories(folder);
    const std::string brief =
        pdfWith(folder / "Brief.pdf", 2, {1}, "the indemnity clause of the brief");
    // Enough other documents with hits that the list scrolls.
    for (int i = 1; i <= 10; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Note %02d.pdf", i);
        pdfWith(folder / name, 3, {1, 2, 3}, "an indemnity clause in a note");
    }
    const std::string exhibit =
        pdfWith(folder / "Exhibit.pdf", 4, {3, 4}, "Indemnity clause of the exhibit");
    const std::string letter =
        pdfWith(folder / "Letter.pdf", 2, {2}, "the indemnity clause, once more");
    // Listed after the exhibit (fewer hits), so that its hit can sit mid-list.
    for (int i = 1; i <= 6; ++i)
        pdfWith(folder / ("Memo " + std::to_string(i) + ".pdf"), 1, {1},
                "a memo on the indemnity clause");

    ASSERT_TRUE(open(brief));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    awaitReaderRequests();

    // The Folders scope, then the query typed into the field and Return.
    ASSERT_TRUE(clickOn("#searchscope"));
    ASSERT_EQ(settled("document.getElementById('searchscope').textContent", "Folders"), "Folders");
    ASSERT_TRUE(qmtest::typeIntoField(*wc, "#searchbox", "indemnity clause"));
    ASSERT_TRUE(qmtest::gtk::pressKey(GDK_KEY_Return));
    // The index is brought up to date first; its own answer lists every document.
    ASSERT_EQ(settled("document.getElementById('searchsummary').textContent",
                      "40 matches in 19 documents", 90),
              "40 matches in 19 documents");
    ASSERT_TRUE(tagHit(*wc, "Exhibit.pdf", 3, "exhibit-hit"))
        << evaluate("document.getElementById('searchresults').innerText");
    ASSERT_TRUE(tagHit(*wc, "Letter.pdf", 2, "letter-hit"));

    // The list scrolls; the Exhibit's hit is brought to the middle of it.
    const std::string sidebar = "document.getElementById('sidebar')";
    ASSERT_EQ(evaluate(sidebar + ".scrollHeight>" + sidebar + ".clientHeight+200"), true);
    evaluate("document.getElementById('exhibit-hit').scrollIntoView({block:'center'}), true");
    const json place = evaluate(sidebar + ".scrollTop");
    ASSERT_GT(place.get<double>(), 0);
    ASSERT_LT(place.get<double>(),
              evaluate(sidebar + ".scrollHeight-" + sidebar + ".clientHeight").get<double>())
        << "a place of its own, not the end of the list";

    ASSERT_TRUE(clickOn("#exhibit-hit"));
    auto exhibitTab = readerOf(exhibit, 2);
    ASSERT_TRUE(exhibitTab) << "windows " << windows.size();
    EXPECT_EQ(exhibitTab->window()->group(), wc->window()->group()) << "a tab beside the search";
    EXPECT_EQ(outlinedAt(*exhibitTab, 3), 1)
        << qmtest::evaluate(*exhibitTab, "document.getElementById('searchsummary').textContent");
    EXPECT_EQ(qmtest::evaluate(*exhibitTab, "document.getElementById('searchbox').value"),
              "Indemnity clause")
        << "searched for the words as they stand in the document";
    EXPECT_EQ(
        qmtest::evaluate(*exhibitTab,
                         "document.querySelector('.searchhit.current .searchwhere').textContent"),
        "Page 3");
    // The outline is on screen.
    EXPECT_EQ(
        qmtest::evaluate(
            *exhibitTab,
            "(function(){var r=document.querySelector('.searchoutline').getBoundingClientRect(),"
            "c=document.getElementById('viewerContainer').getBoundingClientRect();"
            "return r.top>=c.top&&r.bottom<=c.bottom})()"),
        true);
    snapshotTab(*exhibitTab, "folder-search-opened-hit");

    // The first tab's list is where it was, the clicked hit marked.
    EXPECT_EQ(evaluate(sidebar + ".scrollTop"), place);
    EXPECT_EQ(evaluate("document.getElementById('exhibit-hit').classList.contains('current')"),
              true);
    EXPECT_EQ(evaluate("document.getElementById('searchsummary').textContent"),
              "40 matches in 19 documents");

    // Back in the first tab, Return on a focused hit opens it too.
    wc->window()->makeKeyAndOrderFront();
    ASSERT_TRUE(qmtest::clickReached(*wc, "#searchsummary")); // the page takes the keyboard
    evaluate("document.getElementById('letter-hit').focus(), true");
    ASSERT_EQ(settled("document.activeElement.id", "letter-hit"), "letter-hit");
    const json placeNow = evaluate(sidebar + ".scrollTop");
    ASSERT_TRUE(qmtest::gtk::pressKey(GDK_KEY_Return));
    auto letterTab = readerOf(letter, 3);
    ASSERT_TRUE(letterTab);
    EXPECT_EQ(outlinedAt(*letterTab, 2), 1);
    EXPECT_EQ(evaluate(sidebar + ".scrollTop"), placeNow);
    snapshotTab(*wc, "folder-search-list");
}

// A tab on one folder and a tab on another search in turn: each folder is
// indexed once, and going back to the first answers from the index at once,
// listing only that folder's documents.
TEST_F(FolderSearchDesktop, TabsOnTwoFoldersSearchInTurnWithoutARebuild) {
    fs::create_directories(dir / "Estate");
    fs::create_directories(dir / "Lease");
    const std::string will =
        pdfWith(dir / "Estate" / "Will.pdf", 1, {1}, "the settlement terms of the estate");
    pdfWith(dir / "Estate" / "Codicil.pdf", 1, {1}, "settlement terms amended");
    const std::string lease =
        pdfWith(dir / "Lease" / "Lease.pdf", 1, {1}, "the settlement terms of the lease");

    ASSERT_TRUE(open(will));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    awaitReaderRequests();
    auto estateTab = wc;
    ASSERT_TRUE(foldersScopeNoted());
    ASSERT_TRUE(searchFolders("settlement terms"));
    const json built2 = {{false, true, 2}, {true, false, 2}};
    ASSERT_EQ(settled("__answers", built2, 90), built2) << "the first search of a folder indexes it";

    ASSERT_TRUE(open(lease));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    awaitReaderRequests();
    ASSERT_TRUE(foldersScopeNoted());
    ASSERT_TRUE(searchFolders("settlement terms"));
    const json built1 = {{false, true, 1}, {true, false, 1}};
    ASSERT_EQ(settled("__answers", built1, 90), built1);

    // Back in the first tab: one answer, from the index, nothing rebuilt.
    wc = estateTab;
    wc->window()->makeKeyAndOrderFront();
    evaluate("window.__answers=[];window.__progress=0;true");
    ASSERT_TRUE(searchFolders("terms of the"));
    const json once = {{true, false, 1}};
    EXPECT_EQ(settled("__answers", once, 60), once);
    EXPECT_EQ(settled("document.getElementById('searchsummary').textContent", "1 match in 1 document"),
              "1 match in 1 document");
    const std::string listed = "Array.from(document.querySelectorAll('#searchresults .searchdoc'))"
                               ".map(e=>e.textContent).join('|')";
    EXPECT_EQ(settled(listed, "Will.pdf"), "Will.pdf") << "the other folder's lease is not listed";
    // A moment later still nothing more came.
    qmtest::gtk::pumpUntil([] { return false; }, 1.5);
    EXPECT_EQ(evaluate("__answers"), once);
    EXPECT_EQ(evaluate("__progress"), 0);
}

} // namespace
