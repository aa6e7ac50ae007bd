#include "PageOpsTestUtil.h"
#include "app/review/core/PDFPageImageSchemeHandler.h"
#include "app/review/tools/PageEditQueue.h"
#include "app/support/VersionStore.h"

#include "platform/url/UrlComponents.h"

#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace fs = std::filesystem;
using Answer = VKDialogResult::Kind;

namespace {

// Every in-place verb: what the file holds afterwards, the question asked and
// the page's calls.
TEST_F(PageOpsTest, EachInPlaceVerbRewritesTheFileAndTellsThePageFirst) {
    // The queries mix two ways of counting: page and pages count from 1, while at, from, to and
    // order count from 0. So from=3 is "page 4" in the title, and page=2 turns the second entry of
    // rotations. The order field lists the markers left in the file, with -1 for a page without
    // one, the inserted blank. A rotate without deg adds 90, and deg=-90 reads back as 270.
    // Duplicate takes just the first page of its list: pages=3,1 repeats marker 2 and leaves
    // marker 0 single.
    struct Case {
        std::string query;
        std::vector<int> order;
        std::vector<int> rotations;
        std::string title;
        std::string toast;
    } cases[] = {
        {"op=Rotate&page=2",
         {0, 1, 2, 3},
         {0, 90, 0, 0},
         "Rotate page 2 in \u201cDoc.pdf\u201d?",
         "Rotated page 2"},
        {"op=rotate&pages=1,3&deg=-90",
         {0, 1, 2, 3},
         {270, 0, 270, 0},
         "Rotate 2 pages in \u201cDoc.pdf\u201d?",
         "Rotated 2 pages"},
        {"op=delete&pages=2,3",
         {0, 3},
         {0, 0},
         "Delete 2 pages from \u201cDoc.pdf\u201d?",
         "Deleted 2 pages"},
        {"op=duplicate&pages=3,1",
         {0, 1, 2, 2, 3},
         {0, 0, 0, 0, 0},
         "Duplicate page 3 in \u201cDoc.pdf\u201d?",
         "Duplicated page 3"},
        {"op=insertblank&at=1",
         {0, -1, 1, 2, 3},
         {0, 0, 0, 0, 0},
         "Insert a blank page into \u201cDoc.pdf\u201d?",
         "Inserted a blank page"},
        {"op=reorder&from=3&to=0",
         {3, 0, 1, 2},
         {0, 0, 0, 0},
         "Move page 4 in \u201cDoc.pdf\u201d?",
         "Moved page 4"},
        {"op=reorderfull&order=3,2,1,0",
         {3, 2, 1, 0},
         {0, 0, 0, 0},
         "Reorder 4 pages in \u201cDoc.pdf\u201d?",
         "Reordered 4 pages"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        // A new four-page file and a new tab per case, with the file removed at the end, so no
        // case starts from the pages another one left.
        const std::string doc = writeDoc(4);
        auto wc = tabFor(doc);
        auto &web = page(*wc);
        dialogs.clear();
        pageop(*wc, c.query);
        EXPECT_EQ(order(doc), c.order);
        EXPECT_EQ(rotations(doc), c.rotations);
        // Stops the test here on a wrong count, because the lines below index dialogs[0].
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].title, c.title);
        EXPECT_EQ(dialogs[0].cancel, "Cancel");
        EXPECT_EQ(dialogs[0].alternate, dialogs[0].confirm + " and Don\u2019t Ask Again");
        EXPECT_TRUE(dialogs[0].cautious);
        EXPECT_EQ(dialogParents.back(), reinterpret_cast<void *>(wc->window()->hostWindow()));
        EXPECT_NE(dialogParents.back(), nullptr);
        EXPECT_FALSE(dialogs[0].destructive);
        // Cuts the verb out between "op=" and the first "&": in "op=Rotate&page=2" the "&" is at
        // 9, so 9 - 3 = 6 characters, "Rotate". It is lowered because the page is told the verb in
        // lower case however the query spelled it.
        std::string op = c.query.substr(3, c.query.find('&') - 3);
        std::transform(op.begin(), op.end(), op.begin(), ::tolower);
        // Comparing the whole list fixes the order too: the done call must be evaluated before the
        // toast, and neither may come twice.
        EXPECT_EQ(pageCalls(web),
                  (std::vector<std::string>{"done:" + op, "toast:" + c.toast + "|ok"}));
        EXPECT_TRUE(filesStarting(".qmr-pageop-").empty());
        fs::remove(doc);
    }
}

TEST_F(PageOpsTest, InsertedFileGoesWhereAsked) {
    const std::string doc = writeDoc(3);
    const std::string a = writeMarked({7}, "a.pdf");
    const std::string b = writeMarked({8, 9}, "b.pdf");
    // Has the extension of a PDF but no PDF content, so it can be picked in the panel and must
    // then be left out without stopping the other two files.
    std::ofstream(dir / "notes.pdf") << "not a pdf";
    auto wc = tabFor(doc);
    // One answer of the panel holding three paths; the unreadable one sits in the middle, to show
    // that the files after it are still inserted.
    panels->openAnswers.push_back({a, (dir / "notes.pdf").string(), b});
    pageop(*wc, "op=insertfile&at=1");
    ASSERT_EQ(panels->openRequests.size(), 1u);
    EXPECT_EQ(panels->openRequests[0].prompt, "Insert PDF");
    EXPECT_TRUE(panels->openRequests[0].multiple);
    ASSERT_EQ(dialogs.size(), 1u);
    // The question counts pages, not files: one from a.pdf and two from b.pdf make 3.
    EXPECT_EQ(dialogs[0].title, "Insert 3 pages into \u201cDoc.pdf\u201d?");
    // at=1 is the gap after the first page. The inserted pages keep the order in which the files
    // were chosen, then the old pages 1 and 2 follow.
    EXPECT_EQ(order(doc), (std::vector<int>{0, 7, 8, 9, 1, 2}));
    EXPECT_EQ(pageCalls(page(*wc)),
              (std::vector<std::string>{"done:insertfile", "toast:Inserted 3 pages|ok"}));

    // Nothing chosen that opens: no question, nothing changed.
    dialogs.clear();
    panels->openAnswers.push_back({(dir / "notes.pdf").string()});
    pageop(*wc, "op=insertfile&at=0");
    EXPECT_TRUE(dialogs.empty());
    // Still the 3 + 3 pages of the first insertion.
    EXPECT_EQ(order(doc).size(), 6u);
}

TEST_F(PageOpsTest, SilentStopsAskNothingAndChangeNothing) {
    const std::string doc = writeDoc(3);
    auto wc = tabFor(doc);
    auto &web = page(*wc);
    // Taken after the load, so the comparison at the end catches any script sent by the
    // operations, not just toasts and done calls.
    const size_t scripts = web.evaluations.size();
    // Requests that cannot be carried out as written: an unknown or absent verb, a page or
    // position that is absent or not a number, and a path that does not exist. For the three-page
    // document, order=0,1,2 would change nothing, 0,0,1 names a page twice and 2,0 leaves one out.
    // These stop without a word, unlike the edits in
    // RefusedLockedAndUnreadableFilesStayAsTheyWere, which end in an error toast.
    for (const char *query :
         {"op=rotateall&page=1", "page=1", "op=rotate", "op=rotate&pages=%201,x",
          "op=delete&page=x", "op=duplicate", "op=reorder&from=1", "op=reorder&from=1&to=x",
          "op=reorderfull", "op=reorderfull&order=0,1,2", "op=reorderfull&order=0,0,1",
          "op=reorderfull&order=2,0", "op=extract", "op=splitat&after=x",
          "op=rotate&page=1&path=%2Fno%2Fsuch.pdf"}) {
        pageop(*wc, query);
        EXPECT_TRUE(dialogs.empty()) << query;
    }
    EXPECT_EQ(web.evaluations.size(), scripts);
    EXPECT_TRUE(panels->openRequests.empty());
    EXPECT_TRUE(panels->saveRequests.empty());
    EXPECT_EQ(order(doc), (std::vector<int>{0, 1, 2}));
}

TEST_F(PageOpsTest, OnlyTheTabsOwnDocumentIsTouched) {
    const std::string mine = writeDoc(2);
    const std::string other = writeDoc(2, "Other.pdf");
    fs::create_symlink(mine, dir / "alias.pdf");
    auto wc = tabFor(mine);
    // The target can be named by path or by p, so both spellings are tried, and both with a file
    // that exists and could be edited but is not the one in this tab.
    pageop(*wc, "op=rotate&page=1&path=" + platform::percentEncodeQueryPart(other));
    pageop(*wc, "op=extract&page=1&p=" + platform::percentEncodeQueryPart(other));
    pageop(*wc, "op=toimages&p=" + platform::percentEncodeQueryPart(other));
    EXPECT_TRUE(dialogs.empty());
    EXPECT_TRUE(panels->saveRequests.empty());
    EXPECT_EQ(rotations(other), (std::vector<int>{0, 0}));
    EXPECT_EQ(filesStarting("Other (images)"), std::vector<std::string>{});

    // Another spelling of the tab's own document is the document.
    pageop(*wc, "op=rotate&page=1&path=" +
                    platform::percentEncodeQueryPart((dir / "alias.pdf").string()));
    EXPECT_EQ(rotations(mine), (std::vector<int>{90, 0}));
    // The link must survive the edit. Replacing the file under the spelling given in the query
    // would put a regular file in place of the link and leave Doc.pdf unrotated.
    EXPECT_TRUE(fs::is_symlink(dir / "alias.pdf"));
}

TEST_F(PageOpsTest, ConfirmationMatrix) {
    // The question appears only when pageops_confirm is not false and the skip flag of the verb is
    // not set. The rows that must not ask still script a canceled answer: if a question came up
    // after all, it would stop the rotation and the row would fail.
    struct Case {
        std::optional<bool> confirm; // "pageops_confirm"; absent: default
        bool skip;                   // "pageops_skip_rotate"
        Answer answer;
        bool asked, rotated, skipAfter;
    } cases[] = {
        {std::nullopt, false, Answer::confirmed, true, true, false},
        {std::nullopt, false, Answer::canceled, true, false, false},
        {std::nullopt, false, Answer::alternate, true, true, true},
        {true, true, Answer::canceled, false, true, true},
        {false, false, Answer::canceled, false, true, false},
        {false, true, Answer::canceled, false, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "confirm " << (c.confirm ? int(*c.confirm) : -1)
                                        << " skip " << c.skip << " answer " << int(c.answer));
        const std::string doc = writeDoc(2);
        updateConfig([&](ConfigDict &d) {
            // Erased first, so that the rows with nullopt test the default for an absent key and
            // not a value left by an earlier row.
            d.erase("pageops_confirm");
            if (c.confirm)
                d["pageops_confirm"] = *c.confirm;
            d["pageops_skip_rotate"] = c.skip;
        });
        auto wc = tabFor(doc);
        dialogs.clear();
        settingsRefreshes = 0;
        answers = {c.answer};
        pageop(*wc, "op=rotate&page=1");
        EXPECT_EQ(dialogs.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(rotations(doc)[0], c.rotated ? 90 : 0);
        EXPECT_EQ(cfgBool("pageops_skip_rotate", false), c.skipAfter);
        // The settings panel is refreshed once, when the alternate answer stores the skip flag,
        // and not for a plain confirm or cancel.
        EXPECT_EQ(settingsRefreshes, c.answer == Answer::alternate && c.asked ? 1 : 0);
        // A canceled edit says nothing to the page: neither a done call nor a toast.
        if (!c.rotated) {
            EXPECT_TRUE(pageCalls(page(*wc)).empty());
        }
        answers.clear();
        fs::remove(doc);
    }
}

TEST_F(PageOpsTest, DontAskAgainIsPerFamilyAndInsertIsSharedWithDrops) {
    const std::string doc = writeDoc(4);
    auto wc = tabFor(doc);
    // The alternate answer does two things at once: it carries out this edit and stores the skip
    // flag for later ones of the same kind.
    answers = {Answer::alternate};
    pageop(*wc, "op=delete&page=4");
    EXPECT_TRUE(cfgBool("pageops_skip_delete", false));
    EXPECT_EQ(order(doc).size(), 3u);
    dialogs.clear();
    pageop(*wc, "op=delete&page=3");
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(order(doc).size(), 2u);
    // Rotate has a flag of its own, so skipping the question for delete leaves this one in place.
    // No scripted answer is left, which means confirmed.
    pageop(*wc, "op=rotate&page=1");
    EXPECT_EQ(dialogs.size(), 1u);

    // A blank page answered "Don’t Ask Again" also stops the question for a drop.
    dialogs.clear();
    answers = {Answer::alternate};
    pageop(*wc, "op=insertblank&at=0");
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(cfgBool("pageops_skip_insert", false));
    const std::string extra = writeMarked({5}, "extra.pdf");
    wc->insertDroppedPDFs({extra}, 0, doc);
    d->runUntilIdle();
    // The one dialog is still that of the blank page; the drop added none.
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(order(doc).front(), 5);
}

TEST_F(PageOpsTest, RefusedLockedAndUnreadableFilesStayAsTheyWere) {
    // Here the request is well formed but the edit cannot be done: deleting the sole page, an
    // angle that is no quarter turn, page 9 of 2, a file that needs a password, and damaged bytes.
    // A page out of range therefore gets an error toast, while a page that is no number is dropped
    // silently.
    struct Case {
        std::string name;
        std::string bytes;
        std::string query;
    } cases[] = {
        {"Only.pdf", qmtest::PdfFixture::pages(1).bytes(), "op=delete&page=1"},
        {"Odd.pdf", qmtest::PdfFixture::pages(2).bytes(), "op=rotate&page=1&deg=45"},
        {"Far.pdf", qmtest::PdfFixture::pages(2).bytes(), "op=rotate&page=9"},
        {"Locked.pdf", qmtest::PdfFixture::pages(2).userPassword("pw").bytes(), "op=rotate&page=1"},
        {"Broken.pdf", qmtest::PdfFixture::pages(2).damage(qmtest::FixtureDamage::Garbage).bytes(),
         "op=rotate&page=1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string doc = (dir / c.name).string();
        // Written as raw bytes, so the check afterwards can compare the file byte for byte instead
        // of opening it, which two of these files do not allow.
        ASSERT_TRUE(platform::FileIO::writeAtomic(doc, c.bytes).ok);
        auto wc = tabFor(doc);
        auto &web = page(*wc);
        const size_t loads = web.loads.size();
        pageop(*wc, c.query);
        EXPECT_EQ(platform::FileIO::read(doc), c.bytes);
        // The error toast is the whole answer: a done call would make this list longer.
        EXPECT_EQ(pageCalls(web),
                  std::vector<std::string>{"toast:Couldn\u2019t update " + c.name + "|bad"});
        EXPECT_EQ(web.loads.size(), loads);
        EXPECT_TRUE(filesStarting(".qmr-pageop-").empty());
    }
}

TEST_F(PageOpsTest, AFailedReplaceLeavesTheFileAndNoTemporaryFile) {
    const std::string doc = writeDoc(2);
    auto wc = tabFor(doc);
    const auto before = platform::FileIO::read(doc);
    // A folder in the document's place: the replace is refused, nothing is
    // written directly.
    fs::rename(doc, dir / "saved.pdf");
    // A regular file cannot be renamed over a directory, which makes the replace fail for root as
    // well, where permission bits would not.
    fs::create_directory(doc);
    wc->sourcePaths = {doc};
    pageop(*wc, "op=rotate&page=1");
    EXPECT_TRUE(fs::is_directory(doc));
    EXPECT_TRUE(filesStarting(".qmr-pageop-").empty());

    // The file replaced by an edit keeps its mode and its user attributes.
    fs::remove(doc);
    fs::rename(dir / "saved.pdf", doc);
    // A file put in place of another is a new inode with its own mode and attributes, so both have
    // to be carried over by the edit. 0640 is picked to differ from the usual 0644 of a new file.
    ASSERT_EQ(::chmod(doc.c_str(), 0640), 0);
    const std::string id = "3F2A6B1C-0000-4000-8000-00000000ABCD";
    ASSERT_EQ(::setxattr(doc.c_str(), "user.qmr.docid", id.data(), id.size(), 0), 0);
    pageop(*wc, "op=rotate&page=2");
    EXPECT_EQ(rotations(doc), (std::vector<int>{0, 90}));
    struct stat st {};
    ASSERT_EQ(::stat(doc.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    char value[64] = {};
    ssize_t n = ::getxattr(doc.c_str(), "user.qmr.docid", value, sizeof value);
    // getxattr returns -1 on failure; that becomes an empty string here and a readable mismatch,
    // not a huge length.
    EXPECT_EQ(std::string(value, n > 0 ? size_t(n) : 0), id);
    EXPECT_NE(platform::FileIO::read(doc), before);
}

// Every edit in place keeps the document as it was just before it, so the
// last step alone can be restored.
TEST_F(PageOpsTest, EachEditKeepsTheVersionJustBeforeIt) {
    const std::string doc = writeDoc(3);
    auto wc = tabFor(doc);
    updateConfig([](ConfigDict &d) { d["pageops_confirm"] = false; });
    const auto original = platform::FileIO::read(doc);
    pageop(*wc, "op=rotate&page=1");
    const auto rotated = platform::FileIO::read(doc);
    pageop(*wc, "op=delete&page=2");
    // Page 2 of the rotated file is marker 1, so markers 0 and 2 remain.
    ASSERT_EQ(order(doc), (std::vector<int>{0, 2}));

    // Both in one second: the store orders them by name, not by age.
    std::set<std::optional<std::string>> kept;
    // Two edits must leave two versions: the untouched file and the rotated one. The state after
    // the delete is the document itself and not among them. A snapshot that could not be read
    // would enter the set as nullopt and break the comparison.
    for (const auto &snapshot : listVersionSnapshots(doc))
        kept.insert(platform::FileIO::read(snapshot.path));
    EXPECT_EQ(kept, (std::set<std::optional<std::string>>{original, rotated}));
}

TEST_F(PageOpsTest, TwoQuickRotatesBothLand) {
    const std::string doc = writeDoc(2);
    auto wc = tabFor(doc);
    updateConfig([](ConfigDict &d) { d["pageops_confirm"] = false; });
    // Both requests are made before any posted work runs. The second must start from the result of
    // the first: 90 + 90 = 180. If both had read the original file, the later write would leave
    // 90.
    for (int i = 0; i < 2; ++i)
        wc->handlePageOp(
            ReviewCommand{"qeliz://pageop?op=rotate&page=1", "pageop", wc.get(), wc->web.get()});
    d->runUntilIdle();
    EXPECT_EQ(rotations(doc), (std::vector<int>{180, 0}));
    // Both spellings of one file share its edit queue; another file has its own.
    fs::create_symlink(doc, dir / "alias.pdf");
    EXPECT_EQ(PageEditQueue::forFile(doc), PageEditQueue::forFile((dir / "alias.pdf").string()));
    EXPECT_NE(PageEditQueue::forFile(doc), PageEditQueue::forFile(writeDoc(1, "Other.pdf")));
}

TEST_F(PageOpsTest, AfterAnEditTheReaderComesBackToItsPlace) {
    const std::string doc = writeDoc(3);
    auto wc = tabFor(doc);
    auto &web = page(*wc);
    // Cleared so that the stamp found below can only come from the edit.
    wc->loadedStamp.reset();
    // The page image cache holds the old document.
    ASSERT_TRUE(PDFPageImageSchemeHandler::doc(doc));
    ASSERT_EQ(PDFPageImageSchemeHandler::cachedDocumentCount(), 1u);
    const long long gen = wc->loadGen;
    // Stands in for the page: the script that captures the view gets a position and zoom, other
    // scripts get null. The edit must keep that text unchanged in pendingViewRestore for the
    // reload.
    web.evaluateResponder = [](const std::string &script) {
        if (script.find("__qmrCaptureView") != std::string::npos)
            return platform::ScriptResult::success(R"({"page":2,"zoom":"page-width"})");
        return platform::ScriptResult::success(nullptr);
    };
    pageop(*wc, "op=rotate&page=2");
    ASSERT_TRUE(wc->loadedStamp);
    EXPECT_EQ(wc->loadedStamp->path, doc);
    EXPECT_EQ(wc->loadedStamp->size, static_cast<std::int64_t>(fs::file_size(doc)));
    EXPECT_EQ(PDFPageImageSchemeHandler::cachedDocumentCount(), 0u);
    EXPECT_GT(wc->loadGen, gen); // a new reader load
    EXPECT_NE(web.url().find("pdf="), std::string::npos);
    EXPECT_EQ(wc->pendingViewRestore, R"({"page":2,"zoom":"page-width"})");
    // The toast is held on the tab because one shown in the old page would be lost with the
    // reload.
    ASSERT_TRUE(wc->pendingToast);
    EXPECT_EQ(wc->pendingToast->text, "Rotated page 2");
}

TEST_F(PageOpsTest, ATabThatMovedOnIsNotTakenBackToTheEditedFile) {
    const std::string doc = writeDoc(2);
    const std::string next = writeDoc(1, "Next.pdf");
    auto wc = tabFor(doc);
    auto &web = page(*wc);
    web.evaluateResponder = [](const std::string &) { return platform::ScriptResult::success(""); };
    updateConfig([](ConfigDict &d) { d["pageops_confirm"] = false; });
    // The edit is only posted here; the tab moves to Next.pdf before the work runs.
    wc->handlePageOp(
        ReviewCommand{"qeliz://pageop?op=rotate&page=1", "pageop", wc.get(), wc->web.get()});
    wc->sourcePaths = {next};
    wc->loadReader(address(next, next));
    wc->stampLoadedFile(next);
    // Counted after the move, so a further load could come only from the finished edit.
    const size_t loads = web.loads.size();
    d->runUntilIdle();
    EXPECT_EQ(rotations(doc), (std::vector<int>{90, 0}));
    EXPECT_EQ(web.loads.size(), loads);
    EXPECT_EQ(wc->loadedStamp->path, next);
    EXPECT_FALSE(wc->pendingToast);
    // With no reload to wait for, the toast goes straight to the page and nothing is left pending.
    // It still reports the edit, which did reach Doc.pdf.
    EXPECT_EQ(pageCalls(web), (std::vector<std::string>{"done:rotate", "toast:Rotated page 1|ok"}));
}

TEST_F(PageOpsTest, AWindowClosedMeanwhileStillGetsItsSuccessToastOnly) {
    const std::string doc = writeDoc(2);
    auto wc = tabFor(doc);
    // Keeps the web view alive past the tab, so its scripts can be read after wc is gone.
    auto web = std::static_pointer_cast<qmtest::FakeWebView>(wc->web);
    updateConfig([](ConfigDict &d) { d["pageops_confirm"] = false; });
    wc->handlePageOp(
        ReviewCommand{"qeliz://pageop?op=rotate&page=1", "pageop", wc.get(), wc->web.get()});
    // Fails, since there is no page 9. Its error toast must not appear once the tab has gone.
    wc->handlePageOp(
        ReviewCommand{"qeliz://pageop?op=rotate&page=9", "pageop", wc.get(), wc->web.get()});
    const size_t loads = web->loads.size();
    // Lets go of the tab while both edits are still waiting. The work must finish without relying
    // on it.
    wc.reset();
    d->runUntilIdle();
    EXPECT_EQ(rotations(doc), (std::vector<int>{90, 0}));
    // One call in all: no done call for the first edit and no error toast for the second.
    EXPECT_EQ(pageCalls(*web), std::vector<std::string>{"toast:Rotated page 1|ok"});
    EXPECT_EQ(web->loads.size(), loads);
}

} // namespace
