/*
 * Drives page navigations and posted messages through a reader tab and checks which commands reach
 * their handlers. The fixture puts recording handlers behind four verbs, so a test reads the
 * outcome from `ran`, from the scripts the page was made to evaluate, from the log and from the
 * sheets put up. To run, a command has to come from the main frame of a page of the application's
 * own, name a path within the window's scope, and pass the identity check, which compares the
 * document the page confirmed with the one the tab is bound to. The later tests take up the
 * identity check itself: the verdicts, the ring of notes, the sheet with its two buttons, and the
 * label drawn on a tab.
 */
#include "ReaderRoadTestUtil.h"
#include "app/library/history/HistoryStore.h"
#include "app/review/core/ReviewCommandRouter.h"
#include "app/support/Stats.h"

namespace fs = std::filesystem;

namespace {

using platform::NavigationPolicy;

// A command that gets through leaves one entry in `ran`, and one that is stopped leaves none. The
// handlers capture `this`, so they are good only for the fixture that installed them; SetUp
// installs new ones for each test.
class RouterTest : public ReaderRoadTest {
protected:
    std::vector<ReviewCommand> ran;
    void SetUp() override {
        // A derived SetUp replaces the base's, so without this call the reader set-up would not
        // happen at all.
        ReaderRoadTest::SetUp();
        for (const char* verb : {"pageop", "autosaveannot", "histfav", "printdoc"})
            ReviewVerbs::install(verb, [this](const ReviewCommand& c) { ran.push_back(c); });
        // The history page's commands name documents of the history.
        HistoryStore::resetForTesting();
        // This entry is what lets `histfav?path=/a.pdf` pass the scope check in the tests below; a
        // path that was not recorded, such as /etc/passwd, is dropped there.
        HistoryStore::record("/a.pdf", false, "open");
        // Lets work queued by the set-up finish before a test starts to count anything.
        d->runUntilIdle();
    }
    // A tab whose page confirmed load 1 of A.
    std::shared_ptr<ReviewWC> confirmedTab(const std::string& shows = "/tmp/qmr-road/A.pdf") {
        // One loadReader brings `loadGen` to 1, the number the confirmation below speaks for.
        auto wc = readerTab();
        wc->loadReader(address("/tmp/qmr-road/A.pdf"));
        // A `shows` other than A.pdf gives a tab whose page confirmed the wrong document while the
        // tab stays bound to A.pdf. That is how the tests here bring about a mismatch.
        wc->docDisplayed = std::make_shared<const DocDisplayed>(DocDisplayed{1, shows, shows});
        return wc;
    }
};

// Each address has two results: the policy returned, and whether it was handed to the desktop,
// seen in `opened`. In the table they go together: a cancelled address is opened outside once, an
// allowed one not at all.
TEST_F(RouterTest, WebLinksAndForeignFilesLeaveTheTab) {
    auto wc = readerTab();
    auto& web = page(*wc);
    const std::string generated = platform::fileURLForPath(newLoadingFile());
    // Each decoy differs from a generated page in one way: visible.html has no leading dot,
    // .nested.html sits one folder down, .page.html lies in another folder, .link.html leads
    // there, and .missing.html does not exist.
    const fs::path work = kArchive;
    platform::FileIO::writeAtomic(work / "visible.html", "<p>x</p>");
    fs::create_directories(work / "sub");
    platform::FileIO::writeAtomic(work / "sub" / ".nested.html", "<p>x</p>");
    const fs::path elsewhere = qmtest::makeScratchDir("elsewhere") / ".page.html";
    platform::FileIO::writeAtomic(elsewhere, "<p>x</p>");
    // The link has a hidden name and sits directly in the archive folder, so a check of the name
    // and folder alone would let it load in the tab. Its target decides.
    fs::create_symlink(elsewhere, work / ".link.html");
    struct Case {
        std::string url;
        NavigationPolicy want;
        bool opened;
    } cases[] = {
        {"https://example.org/help", NavigationPolicy::cancel, true},
        {"http://example.org/", NavigationPolicy::cancel, true},
        {"file:///tmp/qmr-road/other.pdf", NavigationPolicy::cancel, true},
        {"file:///tmp/qmr-road/page.htm", NavigationPolicy::cancel, true},
        // Only pages the application generated load in the tab; any other
        // HTML file opens outside it, without the bridge.
        {generated + "?_=1", NavigationPolicy::allow, false},
        {"file:///tmp/qmr-road/page.HTML", NavigationPolicy::cancel, true},
        {platform::fileURLForPath(elsewhere.string()), NavigationPolicy::cancel, true},
        {platform::fileURLForPath((work / "visible.html").string()), NavigationPolicy::cancel, true},
        {platform::fileURLForPath((work / "sub" / ".nested.html").string()), NavigationPolicy::cancel, true},
        {platform::fileURLForPath((work / ".link.html").string()), NavigationPolicy::cancel, true},
        {platform::fileURLForPath((work / ".missing.html").string()), NavigationPolicy::cancel, true},
        {"about:blank", NavigationPolicy::allow, false},
        {"data:text/plain,hi", NavigationPolicy::allow, false},
        {"xqengine://pdfjs/page/reader.html", NavigationPolicy::allow, false},
    };
    for (const auto& c : cases) {
        // Emptied for each row, so that the count below is that of this address alone.
        opened.clear();
        EXPECT_EQ(web.navigate(c.url), c.want) << c.url;
        EXPECT_EQ(opened.size(), c.opened ? 1u : 0u) << c.url;
    }
    // The address is a command with a handler installed, yet the download flag decides: the answer
    // is `download` and the handler does not run.
    platform::NavigationAction download = command("qeliz://pageop?op=rotate");
    download.shouldDownload = true;
    EXPECT_EQ(web.navigate(download), NavigationPolicy::download);
    EXPECT_TRUE(ran.empty());
}

// The last three addresses have no host to take a verb from; in "qeliz:pageop" the word is the
// path. All four are cancelled with no script, no handler run and, for the unknown verb, no log
// line.
TEST_F(RouterTest, UnknownAndHostlessCommandsAreCancelledSilently) {
    auto wc = readerTab();
    auto& web = page(*wc);
    // Counted first because setting up the tab may already have evaluated scripts.
    size_t scripts = web.evaluations.size();
    for (const char* url : {"qeliz://nosuchverb?x=1", "qeliz:", "qeliz://", "qeliz:pageop"})
        EXPECT_EQ(web.navigate(command(url)), NavigationPolicy::cancel) << url;
    EXPECT_EQ(web.evaluations.size(), scripts);
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(logHas("nosuchverb"));
}

TEST_F(RouterTest, AFrameInsideThePageCannotCommandTheTab) {
    auto wc = confirmedTab();
    // The false marks the command as sent from an inner frame. The tab is confirmed and the path
    // is in the history, so the frame is the one thing left that can stop it.
    EXPECT_EQ(page(*wc).navigate(command("qeliz://histfav?path=%2Fa.pdf", false)), NavigationPolicy::cancel);
    EXPECT_TRUE(ran.empty());
}

// The answer is `cancel` for every row, so the policy says nothing about whether the command ran;
// only `ran` does. The tab and the command stay the same, and just the address the page shows
// changes.
TEST_F(RouterTest, OnlyAPageOfOursShowingInTheTabCommandsIt) {
    auto wc = confirmedTab();
    auto& web = page(*wc);
    const std::string generated = platform::fileURLForPath(newLoadingFile());
    // This file exists and has a hidden name like a page of the archive, but it lies in another
    // folder, so its commands are dropped.
    const fs::path foreign = qmtest::makeScratchDir("foreign") / ".page.html";
    platform::FileIO::writeAtomic(foreign, "<p>x</p>");
    struct Case {
        std::string shows;
        bool runs;
    } cases[] = {
        {ReviewWC::webAddress(address("/tmp/qmr-road/A.pdf")), true},
        {"xqengine://pdfjs/page/other.html", true},
        {"xqengine://pdfjs/tool/bates.html?folder=%2Fp", true},
        {generated, true},
        {generated + "?_=12#x", true},
        {platform::fileURLForPath(foreign.string()), false},
        {"file:///tmp/qmr-road/page.html", false},
        {"about:blank", false},
        {"data:text/html,<a href='qeliz://histfav'>x</a>", false},
        {"xqengine://pdfjs/cmaps/page/x.html", false},
        {"xqengine://elsewhere/page/reader.html", false},
        {"xqpdf://doc/?p=%2Ftmp%2Fqmr-road%2FA.pdf", false},
        {"https://example.org/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        ran.clear();
        // Changes the address the page reports without a new load, so the confirmation made by
        // confirmedTab still holds and cannot be the reason for a drop.
        web.setCurrentUrl(c.shows);
        EXPECT_EQ(web.navigate(command("qeliz://histfav?path=%2Fa.pdf")), NavigationPolicy::cancel) << c.shows;
        EXPECT_EQ(ran.size(), c.runs ? 1u : 0u) << c.shows;
    }
    // Nine of the fourteen rows expect no run, and each must leave this line exactly once.
    EXPECT_EQ(countContaining(readerLogMessages(), "router: dropped a command from a page that is not the tab's own"),
              9);
}

TEST_F(RouterTest, HandlersGetTheCommandAndTheSendingPage) {
    auto wc = confirmedTab();
    EXPECT_EQ(page(*wc).navigate(command("qeliz://histfav?path=%2Fa.pdf")), NavigationPolicy::cancel);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].verb, "histfav");
    // The address carries %2Fa.pdf; the path read from it is the decoded one.
    EXPECT_EQ(qpath(ran[0].url), "/a.pdf");
    EXPECT_EQ(ran[0].window, wc.get());
    EXPECT_EQ(ran[0].page, wc->web.get());
    // Locking yields the page while it lives and null once it is gone, so a handler that answers
    // later can tell that there is nobody left to answer.
    EXPECT_EQ(ran[0].pageRef.lock(), wc->web) << "held for a later answer";
}

// A command posted as a "command" message runs as its navigation would, after
// the same checks, and the page hears each one was taken; two sent back to
// back both run.
TEST_F(RouterTest, CommandsPostedAsMessagesPassTheSameChecksAndAreConfirmed) {
    auto wc = confirmedTab();
    auto& web = page(*wc);
    // postMessage returns true even for the malformed bodies below, so its result says that the
    // message was taken in, not that a command ran. `ran` and the evaluated scripts tell that.
    auto post = [&](const nlohmann::json& body, bool mainFrame = true) {
        EXPECT_TRUE(web.postMessage("quillmar", body, mainFrame, web.url()));
    };
    post({{"action", "command"}, {"url", "qeliz://histfav?path=%2Fa.pdf"}, {"seq", 7}});
    post({{"action", "command"}, {"url", "qeliz://pageop?op=rotate&path=%2Ftmp%2Fqmr-road%2FA.pdf"}, {"seq", 8}});
    // Both handlers have run without a call to runUntilIdle in this test, and in the order in
    // which the messages were posted.
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0].verb, "histfav");
    EXPECT_EQ(ran[1].verb, "pageop");
    EXPECT_EQ(ran[1].page, wc->web.get());
    // The number in the confirmation is the message's own `seq`, which lets the page match each
    // answer to the command it sent.
    EXPECT_TRUE(web.evaluatedContaining("qmrCommandReceived(7)"));
    EXPECT_TRUE(web.evaluatedContaining("qmrCommandReceived(8)"));

    // Malformed messages run nothing and are not confirmed.
    ran.clear();
    const size_t scripts = web.evaluations.size();
    // The first four bodies spoil `seq`: missing, negative, a fraction, a string. The last two
    // spoil `url`: another scheme, and a number where text belongs.
    for (const nlohmann::json& body : {
             nlohmann::json{{"action", "command"}, {"url", "qeliz://histfav?path=%2Fa.pdf"}},
             nlohmann::json{{"action", "command"}, {"url", "qeliz://histfav?path=%2Fa.pdf"}, {"seq", -1}},
             nlohmann::json{{"action", "command"}, {"url", "qeliz://histfav?path=%2Fa.pdf"}, {"seq", 1.5}},
             nlohmann::json{{"action", "command"}, {"url", "qeliz://histfav?path=%2Fa.pdf"}, {"seq", "3"}},
             nlohmann::json{{"action", "command"}, {"url", "https://example.org/"}, {"seq", 3}},
             nlohmann::json{{"action", "command"}, {"url", 5}, {"seq", 3}},
         })
        post(body);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(web.evaluations.size(), scripts);

    // A frame inside the page, a page that is not ours, a path outside the
    // window's scope: taken, but nothing runs.
    post({{"action", "command"}, {"url", "qeliz://histfav?path=%2Fa.pdf"}, {"seq", 9}}, false);
    // /etc/passwd is neither the tab's document nor in the history that SetUp recorded, so the
    // command is dropped with a log line that names the verb.
    post({{"action", "command"}, {"url", "qeliz://histfav?path=%2Fetc%2Fpasswd"}, {"seq", 10}});
    web.setCurrentUrl("about:blank");
    post({{"action", "command"}, {"url", "qeliz://histfav?path=%2Fa.pdf"}, {"seq", 11}});
    EXPECT_TRUE(ran.empty());
    // The message from the inner frame is not confirmed to the page, unlike the well-formed ones
    // sent by the main frame above.
    EXPECT_FALSE(web.evaluatedContaining("qmrCommandReceived(9)"));
    EXPECT_TRUE(logHas("router: dropped histfav: it names a path outside what the window shows"));
}

// The identity guard holds a consequential command however it came.
TEST_F(RouterTest, APostedCommandIsHeldWhenThePageShowsAnotherDocument) {
    // The tab is bound to A.pdf while its page confirmed B.pdf, so a verb that changes something
    // must not run.
    auto wc = confirmedTab("/tmp/qmr-road/B.pdf");
    auto& web = page(*wc);
    EXPECT_TRUE(web.postMessage("quillmar", {{"action", "command"}, {"url", "qeliz://pageop?x=1"}, {"seq", 1}},
                                true, web.url()));
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(logHas("identity: HELD pageop"));
}

TEST_F(RouterTest, AVerbNotBuiltYetTellsThePage) {
    auto wc = confirmedTab();
    auto& web = page(*wc);
    // This verb is known but has no handler here, so the page is told. A verb that is not known at
    // all, as in the silent test above, gets no toast.
    EXPECT_EQ(web.navigate(command("qeliz://rank")), NavigationPolicy::cancel);
    EXPECT_EQ(web.evaluatedScripts().back(),
              "if(window.__qmrToast){__qmrToast(\"This command is not available yet. Nothing was changed.\", true)}");
}

// Sets the kind of verb against the state of the page. A mismatch holds both pageop and
// autosaveannot, but only pageop is counted as a held action. A page that has not confirmed yet
// lets pageop run and logs that it would be held. The verb histfav, and a tab with `isReader` off,
// leave no identity counter at all.
TEST_F(RouterTest, GuardMatrix) {
    struct Case {
        const char* name;
        bool reader;
        std::optional<std::string> shows; // what the page confirmed; none: not yet
        std::string verb;
        bool runs;
        bool observeLine;
        std::vector<std::string> counted; // usage counters, sorted
    } cases[] = {
        {"confirmed tab runs a consequential verb", true, "/tmp/qmr-road/A.pdf", "pageop", true, false,
         {"identity.action.ready"}},
        {"page shows another document: held", true, "/tmp/qmr-road/B.pdf", "pageop", false, false,
         {"identity.action.mismatch", "identity.held", "identity.not_ready"}},
        {"page still loading: runs, observed", true, std::nullopt, "pageop", true, true,
         {"identity.action.loading"}},
        {"background verb under a mismatch: held, not counted", true, "/tmp/qmr-road/B.pdf", "autosaveannot",
         false, false, {"identity.not_ready"}},
        {"read-only verb on a mismatched tab runs", true, "/tmp/qmr-road/B.pdf", "histfav", true, false, {}},
        {"folder review: no guard", false, "/tmp/qmr-road/B.pdf", "pageop", true, false, {}},
    };
    for (const auto& c : cases) {
        // Nothing may carry over between rows: the last row expects no "HELD pageop" line although
        // the second one logged it, and each row compares the full list of counters.
        qmtest::resetTestHome();
        Stats::_resetForTests(qmtest::makeScratchDir("stats").string());
        ran.clear();
        auto wc = readerTab();
        wc->loadReader(address("/tmp/qmr-road/A.pdf"));
        wc->isReader = c.reader;
        // Without a confirmed path the tab stays as loadReader left it, which is the loading
        // state.
        if (c.shows) wc->docDisplayed = std::make_shared<const DocDisplayed>(DocDisplayed{1, *c.shows, *c.shows});
        EXPECT_EQ(page(*wc).navigate(command("qeliz://" + c.verb + "?x=1")), NavigationPolicy::cancel) << c.name;
        EXPECT_EQ(ran.size(), c.runs ? 1u : 0u) << c.name;
        // The held line and the run exclude each other: each row must show exactly one of them.
        EXPECT_EQ(logHas("identity: HELD " + c.verb), !c.runs) << c.name;
        EXPECT_EQ(logHas("identity: " + c.verb + " would be held (observe only): loading ("), c.observeLine) << c.name;
        // Lets queued work finish before the snapshot, so that a count still on its way is not
        // missed.
        d->runUntilIdle();
        std::vector<std::string> counted;
        for (const auto& row : Stats::snapshot()) counted.push_back(row.id);
        // The expected lists are sorted, so the order of the snapshot's rows does not matter. Only
        // the names of the counters are compared, not how high they stand.
        std::sort(counted.begin(), counted.end());
        EXPECT_EQ(counted, c.counted) << c.name;
    }
}

TEST_F(RouterTest, AHeldCommandShowsTheSheetAndReopensOnTheSecondButton) {
    auto wc = confirmedTab("/tmp/qmr-road/B.pdf");
    // The sheet's text names the tab, so the title is set to a known name before the command is
    // sent.
    wc->window()->setTitle("A.pdf");
    page(*wc).navigate(command("qeliz://printdoc"));
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].message, "This tab is showing a different document");
    EXPECT_EQ(sheets[0].informative,
              "The tab is named “A.pdf”, but the page in it is showing another document, so nothing was "
              "printed. Reopen “A.pdf” to continue. Unsaved changes on this page will not be kept.");
    EXPECT_EQ(sheets[0].buttons, (std::vector<std::string>{"Keep Viewing", "Reopen “A.pdf”"}));
    // Holds the number of the load at which the command was held, here the first.
    EXPECT_EQ(wc->identityHeldGen, 1);
    // The argument is the index of the button in the list above. The fake sheet just keeps its
    // callback, so both answers can be tried on the same sheet.
    sheets[0].done(0); // Keep Viewing: nothing happens
    EXPECT_EQ(wc->loadGen, 1);
    sheets[0].done(1); // Reopen: a fresh load of the bound PDF
    EXPECT_EQ(wc->loadGen, 2);
    // The new load asks for A.pdf, the document the tab is bound to, and not for B.pdf, which the
    // page was showing.
    EXPECT_EQ(urlQuery(page(*wc).loads.back(), "pdf"), "/tmp/qmr-road/A.pdf");
    EXPECT_TRUE(logHas("identity: reopening A.pdf on window " + wc->bridgeId + " after a hold"));
}

// The counts trace the rule: two autosaves under one load give 1 sheet, two page operations add
// one each for 3, and a further one while a sheet is up adds none.
TEST_F(RouterTest, BackgroundHoldsShowOneSheetPerLoadOthersEveryTime) {
    auto wc = confirmedTab("/tmp/qmr-road/B.pdf");
    for (int i = 0; i < 2; ++i) page(*wc).navigate(command("qeliz://autosaveannot"));
    EXPECT_EQ(sheets.size(), 1u);
    for (int i = 0; i < 2; ++i) page(*wc).navigate(command("qeliz://pageop"));
    EXPECT_EQ(sheets.size(), 3u);
    sheetUp = true; // never a second sheet while one is attached
    page(*wc).navigate(command("qeliz://pageop"));
    EXPECT_EQ(sheets.size(), 3u);
    EXPECT_TRUE(ran.empty());
}

TEST_F(RouterTest, IdentityChecksNoteAChangedVerdictOnce) {
    // A window on a page that is not the reader has no document to compare, so its verdict is
    // ready and the page is told not to hold.
    auto welcome = ReviewWC::create("file:///tmp/.welcome.html");
    EXPECT_TRUE(welcome->checkIdentity("action pageop").isReady());
    EXPECT_EQ(page(*welcome).evaluatedScripts().back(),
              "window.__qmrIdentityHold=false;window.__qmrIdentityAsk=true;");

    auto wc = confirmedTab("/tmp/qmr-road/B.pdf");
    size_t notes = wc->identityRing.size();
    // The script goes to the page at each check, but the note and the log line are written only
    // when the verdict changes, so the second round adds neither.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(wc->checkIdentity("action pageop").isMismatch());
        EXPECT_EQ(page(*wc).evaluatedScripts().back(), "window.__qmrIdentityHold=true;window.__qmrIdentityAsk=true;");
    }
    EXPECT_EQ(wc->identityRing.size(), notes + 1);
    EXPECT_EQ(countContaining(readerLogMessages(), "identity: window " + wc->bridgeId + " MISMATCH: "), 1);
}

TEST_F(RouterTest, TheRingKeepsFortyNotesAndAHoldListsTwelve) {
    auto wc = readerTab();
    // One note more than the ring keeps: "note 1" falls out, and "note 2" becomes the oldest.
    for (int i = 1; i <= 41; ++i) wc->identityNote("note " + std::to_string(i));
    ASSERT_EQ(wc->identityRing.size(), 40u);
    EXPECT_NE(wc->identityRing.front().find(" note 2"), std::string::npos);
    wc->holdForIdentity("signsave", IdentityVerdict::mismatch({"r"}));
    auto lines = readerLogMessages();
    ASSERT_FALSE(lines.empty());
    // Twelve notes on one line are parted by eleven bars. The hold was called directly, with no
    // page or command behind it.
    EXPECT_EQ(std::count(lines.back().begin(), lines.back().end(), '|'), 11);
}

TEST_F(RouterTest, DrawnTabLabelNeedsTwoTabsAndMatchingLabels) {
    auto a = readerTab();
    EXPECT_FALSE(a->drawnTabLabel()); // alone in its group
    auto b = readerTab("/tmp/qmr-road/B.pdf");
    a->window()->setTitle("A.pdf");
    b->window()->setTitle("B.pdf");
    ASSERT_EQ(a->window()->group(), b->window()->group());
    EXPECT_EQ(a->drawnTabLabel(), "A.pdf");
    EXPECT_EQ(b->drawnTabLabel(), "B.pdf");
    auto* group = static_cast<qmtest::FakeTabGroup*>(a->window()->group());
    // Labels are matched to tabs by position: `a` comes first and so gets "B.pdf", though its
    // title is A.pdf. The answer is what is drawn, not what the title says.
    group->drawnLabelsOverride = {"B.pdf", "A.pdf"};
    EXPECT_EQ(a->drawnTabLabel(), "B.pdf");
    // One label for two tabs cannot be matched by position, so no label is given rather than a
    // wrong one.
    group->drawnLabelsOverride = {"only one"};
    EXPECT_FALSE(a->drawnTabLabel());
}

} // namespace
