#include "ReaderRoadTestUtil.h"
#include "app/review/core/FileEventSource.h"
#include "app/review/core/ReaderLoading.h"
#include "app/support/GeneratedPages.h"
#include "platform/testing/PdfFixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Loading the same address twice still counts as two loads. The stale gen values 9 and 8 are
// dropped in favour of the window's own count, so the second load carries gen=2 in front and the
// other items keep their order.
TEST_F(ReaderRoadTest, EachLoadGetsOneGenerationAndABinding) {
    auto wc = readerTab("/tmp/qmr-road/Memo.docx");
    std::string withGen = *withQueryItems("file:///opt/qm/reader.html",
                                          {{"pdf", "/tmp/c/Memo.pdf"}, {"gen", "9"}, {"orig", "/tmp/qmr-road/Memo.docx"}, {"gen", "8"}});
    wc->loadReader(withGen);
    wc->loadReader(withGen);
    EXPECT_EQ(wc->loadGen, 2);
    const std::string& loaded = page(*wc).loads.back();
    auto items = queryItemsOf(loaded);
    ASSERT_TRUE(items);
    std::vector<std::string> names;
    for (const auto& i : *items) names.push_back(i.name);
    EXPECT_EQ(names, (std::vector<std::string>{"gen", "pdf", "orig"}));
    EXPECT_EQ((*items)[0].value, "2");
    EXPECT_EQ(wc->expectedPdf, "/tmp/c/Memo.pdf");
    ASSERT_TRUE(wc->docBinding);
    // The binding ties the generation to the path the tab was opened for and to the PDF being
    // shown. These differ here because the PDF was converted from the Word document.
    EXPECT_EQ(*wc->docBinding, (DocBinding{2, "/tmp/qmr-road/Memo.docx", "/tmp/c/Memo.pdf", "Memo.docx"}));
    ASSERT_TRUE(wc->loadTiming);
    EXPECT_EQ(wc->loadTiming->gen, 2);
    EXPECT_EQ(wc->loadTiming->path, "/tmp/qmr-road/Memo.docx");
    EXPECT_NE(wc->identityRing.back().find(" load 2: Memo.pdf for Memo.docx"), std::string::npos);
}

// Real files are written because the test asks which paths resolve.
TEST_F(ReaderRoadTest, TheDocumentsATabMayReadFollowWhatItShows) {
    const fs::path dir = qmtest::makeScratchDir("docs");
    const std::string a = (dir / "A.pdf").string(), b = (dir / "B.pdf").string();
    platform::FileIO::writeAtomic(a, "%PDF-1.4 a");
    platform::FileIO::writeAtomic(b, "%PDF-1.4 b");
    auto wc = readerTab(a);
    // Fetched once, before the first load, and used throughout: what it resolves must follow the
    // window's later loads without being fetched again.
    auto docs = wc->documents();
    ASSERT_TRUE(docs);
    auto readable = [&] {
        std::vector<std::string> out;
        for (const auto& p : {a, b})
            if (docs->resolve(p)) out.push_back(fs::path(p).filename().string());
        return out;
    };
    using V = std::vector<std::string>;
    wc->loadReader(address(a));
    EXPECT_EQ(readable(), V{"A.pdf"});
    wc->loadReader(address(b));
    EXPECT_EQ(readable(), V{"B.pdf"}) << "the earlier document is no longer the tab's";
    // Loading the same document again must not take away the access it already had.
    wc->loadReader(address(b));
    EXPECT_EQ(readable(), V{"B.pdf"});
    wc->loadPage(platform::fileURLForPath(newLoadingFile()));
    EXPECT_EQ(readable(), V{}) << "a page without a document reads none";
}

TEST_F(ReaderRoadTest, SelectedPathFallsBackToOrigThenPdf) {
    // This window is created on a plain page with no path of its own, so the binding has to take
    // its selected path from the address: orig when it is filled, else pdf.
    auto wc = ReviewWC::create("file:///tmp/.welcome.html");
    wc->loadReader(address("/tmp/p.pdf", "/tmp/o.docx"));
    EXPECT_EQ(wc->docBinding->selected, "/tmp/o.docx");
    wc->loadReader(address("/tmp/p.pdf", ""));
    EXPECT_EQ(wc->docBinding->selected, "/tmp/p.pdf");
}

TEST_F(ReaderRoadTest, AnAddressWithoutPdfBindsNothingAndChecksNothing) {
    auto wc = readerTab();
    wc->loadReader(address("/tmp/qmr-road/A.pdf"));
    // Taken after the first load has scheduled its checks. An equal count at the end shows that
    // the second load added none.
    size_t timers = d->pendingTimers();
    // The load still uses up generation 2, as the log entry below shows, but the binding of the
    // first load must be cleared, or the window would go on claiming A.pdf.
    wc->loadReader("file:///opt/qm/reader.html?theme=dark");
    EXPECT_FALSE(wc->expectedPdf);
    EXPECT_FALSE(wc->docBinding);
    EXPECT_NE(wc->identityRing.back().find("load 2: - for A.pdf"), std::string::npos);
    EXPECT_EQ(d->pendingTimers(), timers);
}

TEST_F(ReaderRoadTest, ADroppedNavigationIsReissuedOncePerCheck) {
    auto wc = readerTab();
    auto& web = page(*wc);
    wc->loadReader(address("/tmp/qmr-road/A.pdf"));
    // Kept with its generation, to show that the repeated navigation uses exactly this address.
    std::string stamped = web.loads.back();
    size_t before = web.loads.size();
    web.setCurrentUrl("file:///tmp/.welcome.html"); // the view ignored the load
    d->advance(platform::seconds(2));
    ASSERT_EQ(web.loads.size(), before + 1);
    EXPECT_EQ(web.loads.back(), stamped); // the same address: no new generation
    // The repeat belongs to the same load, so messages from the page that carry gen 1 still match.
    EXPECT_EQ(wc->loadGen, 1);
    EXPECT_TRUE(logHas("reader load dropped the navigation: window " + wc->bridgeId +
                       " expected A.pdf, web view on .welcome.html after 2 s, loading="));
    // At 5 s it shows the document: nothing more.
    d->advance(platform::seconds(3));
    // Repeating the load put the view back on the right address, so the check at 2 + 3 = 5 s finds
    // nothing to do.
    EXPECT_EQ(web.loads.size(), before + 1);
    EXPECT_EQ(countContaining(readerLogMessages(), "dropped the navigation"), 1);
}

TEST_F(ReaderRoadTest, ASlowLoadIsLeftAloneAndTimedOnce) {
    // A busy machine: the view is still loading the address at both checks,
    // and the page reports only after them.
    for (bool warm : {false, true}) {
        SCOPED_TRACE(warm ? "warm view" : "new view");
        auto wc = readerTab();
        // Both kinds of view are tried, because an adopted one goes through the same checks with
        // other log lines.
        wc->adoptedWarm = warm;
        auto& web = page(*wc);
        wc->loadReader(address("/tmp/qmr-road/A.pdf"));
        size_t loads = web.loads.size();
        // The log keeps growing across the two rounds, so the lines of the earlier round are cut
        // off by this count before anything is counted.
        const size_t before = readerLogMessages().size();
        // Passes both the 2 s and the 5 s check while the view is still loading. Repeating the
        // navigation at this point would start the slow load over.
        d->advance(platform::seconds(6));
        EXPECT_TRUE(web.isLoading());
        web.finishLoad();
        d->advance(platform::seconds(3));
        // Arrives at 6 + 3 = 9 s, which gives the 9000 ms logged for the first page. The paint
        // message comes 2 s later and gives 11000 ms.
        ASSERT_TRUE(web.postMessage("quillmar", {{"action", "firstpage"}, {"gen", 1}, {"kind", "page"}, {"pages", 3}}));
        ASSERT_TRUE(web.postMessage("quillmar", {{"action", "displayed"}, {"gen", 1}, {"pdf", "/tmp/qmr-road/A.pdf"}, {"orig", ""}}));
        d->advance(platform::seconds(2));
        ASSERT_TRUE(web.postMessage("quillmar", {{"action", "firstpage"}, {"gen", 1}, {"kind", "paint"}, {"pages", 3}}));

        EXPECT_EQ(web.loads.size(), loads);
        EXPECT_EQ(wc->loadGen, 1);
        auto lines = readerLogMessages();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(countContaining(lines, "dropped the navigation"), 0);
        EXPECT_EQ(countContaining(lines, "timing: load-to-first-page 9000 ms (load 1, "), 1);
        EXPECT_EQ(countContaining(lines, "timing: load-to-first-paint 11000 ms (load 1, "), 1);
    }
}

TEST_F(ReaderRoadTest, ALaterLoadSilencesTheEarlierChecks) {
    auto wc = readerTab();
    auto& web = page(*wc);
    wc->loadReader(address("/tmp/qmr-road/A.pdf"));
    d->advance(platform::seconds(1));
    wc->loadReader(address("/tmp/qmr-road/B.pdf"));
    size_t loads = web.loads.size();
    // The clock stands at 1 + 1.5 = 2.5 s for the first load and 1.5 s for the second. The view
    // now shows B.pdf, so a check still expecting A.pdf would take that for a dropped navigation.
    d->advance(platform::seconds(1.5)); // the first load's 2 s check
    // Ends at 6.5 s for the first load and 5.5 s for the second, past all four checks.
    d->advance(platform::seconds(4));   // its 5 s check and the second load's checks
    EXPECT_EQ(web.loads.size(), loads);
    EXPECT_EQ(countContaining(readerLogMessages(), "dropped the navigation"), 0);
}

TEST_F(ReaderRoadTest, AWarmWindowLogsTheVerifiedAdoptionAtTwoSecondsOnly) {
    auto wc = readerTab();
    // Set before the load, as it would be after a real adoption; the checks word their log lines
    // by it.
    wc->adoptedWarm = true;
    wc->loadReader(address("/tmp/qmr-road/A.pdf"));
    d->advance(platform::seconds(6));
    auto lines = readerLogMessages();
    EXPECT_EQ(countContaining(lines, "warm adoption verified: window " + wc->bridgeId + " on A.pdf after 2 s"), 1);
    EXPECT_EQ(countContaining(lines, "after 5 s"), 0);

    auto cold = readerTab();
    cold->loadReader(address("/tmp/qmr-road/A.pdf"));
    d->advance(platform::seconds(6));
    // The count covers the whole log, so staying at 1 means the ordinary window added no such
    // line.
    EXPECT_EQ(countContaining(readerLogMessages(), "warm adoption verified"), 1);
}

// A window that adopts the warm spare while its page waits for a document,
// and is given a PDF in the same turn (the opening route does exactly that).
class SpareHandOverTest : public ReaderRoadTest {
protected:
    void SetUp() override {
        ReaderRoadTest::SetUp();
        // Removed so that the result does not depend on the environment the tests are started in.
        unsetenv("QMR_NO_WARM");
        ReaderWarmer::setHooks({[] { return std::optional<int>(1); }, {}});
        pdf = (qmtest::makeScratchDir("spare") / "A.pdf").string();
        // A real file, since the tests resolve it through the window's documents.
        qmtest::PdfFixture::pages(2).write(pdf);
    }
    // The order matters: the spare is made, its page finishes loading, and then the tab adopts it.
    // The main queue is not run here, so the caller is still in the turn of the adoption, when a
    // PDF can be handed over.
    std::shared_ptr<ReviewWC> adoptLoadedSpare() {
        ReaderWarmer::prime();
        factory->last().finishLoad();
        auto wc = readerTab(pdf);
        EXPECT_TRUE(wc->adoptedWarm);
        return wc;
    }
    std::string pdf;
};

TEST_F(SpareHandOverTest, TheSparesPageIsHandedTheDocumentInsteadOfANavigation) {
    auto wc = adoptLoadedSpare();
    auto &web = page(*wc);
    ASSERT_EQ(web.loads.size(), 1u) << "the window holds its own page back for this turn";
    // The hand-over replaces the window's own page that was held back. Running the queue next
    // gives that page its chance to load, and it must not.
    wc->loadReader(address(pdf));
    d->runUntilIdle();

    EXPECT_EQ(web.loads.size(), 1u) << "no navigation, and no loading page after all";
    ASSERT_EQ(web.asyncCalls.size(), 1u);
    EXPECT_NE(web.asyncCalls[0].body.find("__qmrHandOver(address)"), std::string::npos);
    // A hand-over counts as load 1 and its address is stamped like that of any navigation.
    const std::string stamped = stampGeneration(address(pdf), 1);
    EXPECT_EQ(web.asyncCalls[0].arguments["address"], ReviewWC::webAddress(stamped));
    ASSERT_TRUE(wc->documents());
    // Access is granted before the page answers, since it needs the file to take the document.
    EXPECT_TRUE(wc->documents()->resolve(pdf)) << "the page may read the document";
    EXPECT_TRUE(logHas("warm spare handed A.pdf: window " + wc->bridgeId));

    // Taken: the window tells the page what it tells a page that finished loading.
    EXPECT_FALSE(web.evaluatedContaining("QMR_DEFAULT_OK"));
    // The value true is what counts as taken; the next test shows that other answers lead to a
    // normal load.
    web.answerAsyncCall(0, platform::ScriptResult::success(true));
    EXPECT_TRUE(web.evaluatedContaining("QMR_DEFAULT_OK"));

    // Nothing navigated, so nothing is checked for a dropped navigation.
    d->advance(platform::seconds(6));
    EXPECT_EQ(web.loads.size(), 1u);
    EXPECT_EQ(countContaining(readerLogMessages(), "dropped the navigation"), 0);

    // The next document of the window is a load like any other.
    wc->loadReader(address(pdf));
    // The page is no longer a waiting spare, so generation 2 goes out as a navigation and no
    // second script call is made.
    EXPECT_EQ(web.loads.back(), ReviewWC::webAddress(stampGeneration(address(pdf), 2)));
    EXPECT_EQ(web.asyncCalls.size(), 1u);
}

TEST_F(SpareHandOverTest, APageThatDoesNotTakeTheDocumentLoadsItAfterAll) {
    struct Case {
        const char *name;
        // A text result is a refusal that states its reason, although the script itself succeeded;
        // a failure carries the script's error. Both texts end up in the log.
        platform::ScriptResult answer;
        const char *why;
    } cases[] = {
        {"a reason", platform::ScriptResult::success("the spare was handed a document already"),
         "the spare was handed a document already"},
        {"a script error", platform::ScriptResult::failure("ReferenceError"), "ReferenceError"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto wc = adoptLoadedSpare();
        auto &web = page(*wc);
        wc->loadReader(address(pdf));
        ASSERT_EQ(web.asyncCalls.size(), 1u);
        web.answerAsyncCall(0, c.answer);
        // Falling back keeps generation 1: it is the same load reaching the page by another way,
        // so the binding made for it still holds.
        EXPECT_EQ(web.loads.back(), ReviewWC::webAddress(stampGeneration(address(pdf), 1)));
        EXPECT_TRUE(logHas(std::string("warm spare did not take A.pdf (") + c.why +
                           "); loading the reader"));
        EXPECT_FALSE(web.evaluatedContaining("QMR_DEFAULT_OK")) << "told when that load finishes";
    }
}

TEST_F(SpareHandOverTest, OnlyAPdfOpenedInTheTurnOfTheAdoptionIsHandedOver) {
    // A later load (a converted document arrives after the loading page showed).
    auto late = adoptLoadedSpare();
    // Ends the turn of the adoption, so the window loads its own page and the spare is no longer
    // waiting.
    d->runUntilIdle();
    ASSERT_EQ(page(*late).loads.size(), 2u);
    EXPECT_NE(page(*late).loads[1].find("/.loading-"), std::string::npos)
        << "its own page, a turn later";
    late->loadReader(address(pdf));
    EXPECT_TRUE(page(*late).asyncCalls.empty());
    // The load goes out as a plain navigation, and it is generation 1 because the loading page did
    // not count as one.
    EXPECT_EQ(page(*late).loads.back(), ReviewWC::webAddress(stampGeneration(address(pdf), 1)));

    // An address without a document.
    auto none = adoptLoadedSpare();
    none->loadReader("file:///opt/qm/reader.html?theme=dark");
    EXPECT_TRUE(page(*none).asyncCalls.empty());

    // A spare taken before its page loaded.
    ReaderWarmer::prime();
    // No finishLoad comes before this adoption, so there is no page yet that could run the
    // hand-over script, and the load has to be a navigation.
    auto early = readerTab(pdf);
    ASSERT_TRUE(early->adoptedWarm);
    early->loadReader(address(pdf));
    EXPECT_TRUE(page(*early).asyncCalls.empty());

    // An answer that comes after a later load took over changes nothing.
    auto overtaken = adoptLoadedSpare();
    auto &web = page(*overtaken);
    overtaken->loadReader(address(pdf));
    overtaken->loadReader(address(pdf));
    const size_t loads = web.loads.size();
    // The answer belongs to generation 1, but generation 2 is already loading. A refusal would
    // normally load the reader; here that would put the older address over the newer one.
    web.answerAsyncCall(0, platform::ScriptResult::success(false));
    EXPECT_EQ(web.loads.size(), loads);
}

TEST_F(ReaderRoadTest, ADroppedWarmLoadSaysWarmAdoption) {
    auto wc = readerTab();
    wc->adoptedWarm = true;
    wc->loadReader(address("/tmp/qmr-road/A.pdf"));
    // An empty address counts as a dropped navigation too, and the adoption flag changes how the
    // log line names it.
    page(*wc).setCurrentUrl("");
    d->advance(platform::seconds(2));
    EXPECT_TRUE(logHas("warm adoption dropped the navigation"));
}

TEST_F(ReaderRoadTest, PendingToastAndViewRestoreRunOnceWithQuotedValues) {
    auto wc = readerTab();
    auto& web = page(*wc);
    d->advance(platform::seconds(1)); // past the identity check of the tab coming forward
    web.evaluations.clear();
    // The same answer is given to each script, so the position that the restore script reads back
    // can be recognised in the log.
    web.evaluateResponder = [](const std::string&) { return platform::ScriptResult::success("3/9 at 125%"); };
    // The text holds a closing script tag, to show that a value put into a script can't end it
    // early.
    wc->pendingToast = ReviewWC::PendingToast{"Signed “A”</script>", true};
    wc->pendingViewRestore = "{\"page\":3}";
    wc->applyPendingViewRestore();
    auto scripts = web.evaluatedScripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], "if(window.__qmrToast){__qmrToast(\"Signed “A”\\u003c\\/script>\", true)}");
    // The saved view is JSON text passed on as a string, so its own quotes are escaped once more.
    // Only the start of the script is compared, as the rest reads the position.
    EXPECT_EQ(scripts[1].rfind("if(window.__qmrRestoreView){try{__qmrRestoreView(\"{\\\"page\\\":3}\")}catch(e){}}; "
                               "window.pdfViewer ? ",
                               0),
              0u);
    EXPECT_FALSE(wc->pendingToast);
    EXPECT_FALSE(wc->pendingViewRestore);
    EXPECT_TRUE(logHas("view restore: applied, now on 3/9 at 125%"));
    d->advance(platform::seconds(1.5));
    EXPECT_TRUE(logHas("view restore: 1.5 s later on 3/9 at 125%"));
    wc->applyPendingViewRestore(); // nothing left to do
    // Two scripts ran at once and one read the position 1.5 s later, which makes three. The second
    // call found both pending values cleared and added none.
    EXPECT_EQ(web.evaluatedScripts().size(), 3u);
}

class LoadingWatchTest : public ReaderRoadTest {
protected:
    // Creates the working folder when it is absent and overwrites a page of the same name, so the
    // tests need no order among themselves.
    std::string writePage(const std::string& name, const std::string& text) {
        fs::create_directories(kArchive);
        std::string path = (fs::path(kArchive) / name).string();
        std::ofstream(path) << text;
        return path;
    }
    static std::string redirectTo(const std::string& fileUrl) {
        // The URL is written as a JSON string, with double quotes and escapes. That is the form
        // the result is read from, which the single-quoted case below shows.
        return "<script>location.replace(" + nlohmann::json(fileUrl).dump() + ");</script>";
    }
};

TEST_F(LoadingWatchTest, OnlyHiddenPagesOfTheWorkingFolderAreFollowed) {
    // The blank in the name makes the encoded and the plain form of the URL differ; both must lead
    // to this file.
    std::string result = writePage(".review-result 1.html", "<html></html>");
    std::string outside = (qmtest::makeScratchDir("elsewhere") / ".x.html").string();
    std::ofstream(outside) << "x";
    std::string visible = writePage("result.html", "x");
    std::string notHtml = writePage(".result.pdf", "x");
    fs::create_directories(fs::path(kArchive) / "sub");
    std::string nested = writePage("sub/.r.html", "x");
    std::string link = (fs::path(kArchive) / ".link.html").string();
    // The link has a fitting name and place but leads to a file outside, so the place of its
    // target has to be judged, not that of the link.
    fs::create_symlink(outside, link);

    struct Case {
        std::string page;
        std::optional<std::string> want;
    } cases[] = {
        {redirectTo(platform::fileURLForPath(result)), result},
        {redirectTo("file://" + result), result}, // unencoded blanks are fine too
        {redirectTo(platform::fileURLForPath(outside)), std::nullopt},
        {redirectTo(platform::fileURLForPath(visible)), std::nullopt},
        {redirectTo(platform::fileURLForPath(notHtml)), std::nullopt},
        {redirectTo(platform::fileURLForPath(nested)), std::nullopt},
        {redirectTo(platform::fileURLForPath(link)), std::nullopt},
        {redirectTo(platform::fileURLForPath(kArchive + "/.missing.html")), std::nullopt},
        {redirectTo("https://example.org/.x.html"), std::nullopt},
        {"<script>location.replace('file:///x');</script>", std::nullopt}, // not JSON
        {"<p>preparing…</p>", std::nullopt},
    };
    std::string loading = writePage(".loading-test.html", "");
    for (const auto& c : cases) {
        // The same page is rewritten for each case; truncating keeps the end of a longer redirect
        // from staying behind a shorter one. The temporary stream closes here, before the page is
        // read.
        std::ofstream(loading, std::ios::trunc) << c.page;
        EXPECT_EQ(reviewResultOf(loading), c.want) << c.page;
    }
}

TEST_F(LoadingWatchTest, TheRewrittenPageLoadsTheResultOnce) {
    auto wc = readerTab();
    // The file has to exist before the watch is armed, since arming without it gives no watch.
    wc->loadingFile = newLoadingFile();
    wc->armLoadingWatch();
    ASSERT_TRUE(wc->loadWatch);
    auto& web = page(*wc);
    size_t loads = web.loads.size();

    // A redirect to a file that does not exist: nothing changes, still armed.
    std::ofstream(*wc->loadingFile, std::ios::trunc) << redirectTo(platform::fileURLForPath(kArchive + "/.nope.html"));
    // Called directly, so the test need not wait for the watch thread. A target that can't be
    // followed must leave the watch armed, or the real result would go unnoticed.
    wc->loadingFileChanged();
    EXPECT_EQ(web.loads.size(), loads);
    EXPECT_TRUE(wc->loadWatch);

    std::string result = writePage(".review-r.html", "ok");
    std::ofstream(*wc->loadingFile, std::ios::trunc) << redirectTo(platform::fileURLForPath(result));
    wc->loadingFileChanged();
    ASSERT_EQ(web.loads.size(), loads + 1);
    EXPECT_EQ(web.loads.back(), platform::fileURLForPath(result));
    // Following the result ends the watch, so a later change to the loading page can't load it a
    // second time.
    EXPECT_FALSE(wc->loadWatch);
}

TEST_F(LoadingWatchTest, AWatchWithoutALoadingPageIsNoWatch) {
    auto wc = readerTab();
    // No loading file is set yet; further down one is named that does not exist. Both leave the
    // window without a watch and raise no error.
    wc->armLoadingWatch();
    EXPECT_FALSE(wc->loadWatch);
    wc->loadingFile = kArchive + "/.loading-gone.html";
    wc->armLoadingWatch();
    EXPECT_FALSE(wc->loadWatch);
}

TEST_F(LoadingWatchTest, FileEventsArriveOnTheMainQueueUntilCancelled) {
    std::string path = writePage(".loading-events.html", "a");
    int calls = 0;
    auto source = FileEventSource::open(path, [&] { ++calls; });
    ASSERT_TRUE(source);
    std::ofstream(path, std::ios::app) << "b";
    // The watch thread posts to the main queue; wait (bounded) for the post.
    for (int i = 0; i < 500 && calls == 0; ++i) {
        d->runUntilIdle();
        if (calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A single write may be reported as more than one event, so the exact number is left open.
    EXPECT_GE(calls, 1);
    source->cancel();
    // Events may still be queued at this point. They must be dropped along with those of the next
    // write, because the queue is run once more before the comparison.
    int seen = calls;
    std::ofstream(path, std::ios::app) << "c";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    d->runUntilIdle();
    EXPECT_EQ(calls, seen);
    // A file that does not exist gives no source, which callers have to check for.
    EXPECT_FALSE(FileEventSource::open(kArchive + "/.no-such.html", [] {}));
}

TEST_F(ReaderRoadTest, ReloadInPlaceByKindOfSource) {
    // No sources: reload what is shown.
    auto plain = ReviewWC::create("file:///tmp/.welcome.html");
    reloadReaderInPlace(*plain);
    EXPECT_EQ(page(*plain).reloads, 1);

    // A word-processing source: loading page, conversion, the converted PDF
    // with the source as orig.
    std::vector<std::string> converted;
    ReviewBridgeHost bridge = reviewBridgeHost();
    // Answers within the call itself, so the loading page and the converted PDF are both loaded by
    // the time the reload returns.
    bridge.convertToPDF = [&](const std::string& source, std::function<void(std::optional<std::string>)> done) {
        converted.push_back(source);
        done(std::string("/tmp/qmr-road/cache/Memo.pdf"));
    };
    setReviewBridgeHost(bridge);
    // The extension is in capitals to show that the kind of source is told without regard to case.
    auto memo = readerTab("/tmp/qmr-road/Memo.DOCX");
    reloadReaderInPlace(*memo);
    ASSERT_TRUE(memo->loadingFile);
    auto& web = page(*memo);
    // At least the tab's first page, the loading page and the reader; the last two are then
    // checked from the end of the list.
    ASSERT_GE(web.loads.size(), 3u);
    EXPECT_EQ(web.loads[web.loads.size() - 2], platform::fileURLForPath(*memo->loadingFile));
    EXPECT_EQ(converted, (std::vector<std::string>{"/tmp/qmr-road/Memo.DOCX"}));
    EXPECT_EQ(urlQuery(web.loads.back(), "pdf"), "/tmp/qmr-road/cache/Memo.pdf");
    EXPECT_EQ(urlQuery(web.loads.back(), "orig"), "/tmp/qmr-road/Memo.DOCX");
    // The loading page does not use up a generation; the reader's load is the first.
    EXPECT_EQ(memo->loadGen, 1);

    // A PDF with a fresh address reloads; with a stale one loads the rebuilt one.
    auto pdf = readerTab();
    reloadReaderInPlace(*pdf);
    EXPECT_EQ(page(*pdf).reloads, 1);
    // Returning an address means that the one shown is out of date. The window then loads the new
    // one as generation 1 instead of reloading.
    bridge.readerURLIfSchemeStale = [](ReviewWC&) { return std::optional<std::string>(address("/tmp/qmr-road/A.pdf")); };
    setReviewBridgeHost(bridge);
    reloadReaderInPlace(*pdf);
    EXPECT_EQ(pdf->loadGen, 1);
    EXPECT_TRUE(logHas("refresh: address carried an old light/dark answer; loading it rebuilt (light)"));
}

TEST_F(ReaderRoadTest, TheLoadingPageIsHeldBeforeTheTabMovesOn) {
    // The loading page replaces itself on a timer; left running, that
    // replacement cancels the reader load started after a conversion.
    std::function<void(std::optional<std::string>)> finish;
    ReviewBridgeHost bridge = reviewBridgeHost();
    bridge.convertToPDF = [&](const std::string&, std::function<void(std::optional<std::string>)> done) {
        // The callback is kept unanswered, so the window stays on its loading page until the test
        // finishes the conversion.
        finish = std::move(done);
    };
    setReviewBridgeHost(bridge);
    auto memo = readerTab("/tmp/qmr-road/Memo.docx");
    reloadReaderInPlace(*memo);
    auto& web = page(*memo);
    ASSERT_TRUE(finish && memo->loadingFile);
    EXPECT_FALSE(web.evaluatedContaining(kHoldLoadingPageJS)) << "the spinner itself is not held";
    // The page has replaced itself once meanwhile: its address carries a query.
    web.setCurrentUrl(platform::fileURLForPath(*memo->loadingFile) + "?_=1700000000000");
    finish(std::string("/tmp/qmr-road/cache/Memo.pdf"));
    ASSERT_EQ(urlQuery(web.loads.back(), "pdf"), "/tmp/qmr-road/cache/Memo.pdf");
    auto scripts = web.evaluatedScripts();
    ASSERT_FALSE(scripts.empty());
    // It is the last script run, and by then the reader's load has been issued.
    EXPECT_EQ(scripts.back(), kHoldLoadingPageJS);

    // A reader that replaces a reader is not held: its timers are its own.
    const size_t before = web.evaluations.size();
    memo->loadReader(address("/tmp/qmr-road/cache/Other.pdf"));
    // The count is unchanged because the page being left is a reader, not the loading page.
    EXPECT_EQ(web.evaluations.size(), before);
}

TEST_F(ReaderRoadTest, AFailedConversionReloadsWhatIsShown) {
    auto memo = readerTab("/tmp/qmr-road/Memo.docx");
    reloadReaderInPlace(*memo); // the default conversion answers no PDF
    // This tab had shown no reader yet, so there is no earlier address to return to and the page
    // is simply reloaded.
    EXPECT_EQ(page(*memo).reloads, 1);
    EXPECT_EQ(memo->loadGen, 0);

    // A tab that showed the reader goes back to it, not to a loading page
    // that would stay.
    const std::string earlier = address("/tmp/qmr-road/cache/Memo.pdf", "/tmp/qmr-road/Memo.docx");
    memo->loadReader(earlier);
    // Read after the load, so it includes the generation; the failed conversion must bring back
    // exactly this address.
    const std::string shown = page(*memo).url();
    reloadReaderInPlace(*memo);
    // Still 1 from the first part: the view is on the loading page by now, and a reload would only
    // show that again.
    EXPECT_EQ(page(*memo).reloads, 1);
    EXPECT_EQ(page(*memo).loads.back(), shown);
    EXPECT_EQ(memo->loadedPdfParam(), "/tmp/qmr-road/cache/Memo.pdf");
    EXPECT_TRUE(logHas("refresh: Memo.docx could not be converted again; the reader shows it as before"));
}

} // namespace
