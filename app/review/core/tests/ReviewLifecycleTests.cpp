// A review window over its life, on fakes and virtual time: what a finished
// page load is told and in which order, the window title, coming forward,
// the close gates, the tear-down, and the tab-label notice.
#include "ReaderRoadTestUtil.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/PageFunctions.h"
#include "app/review/core/ReviewLifecycle.h"
#include "app/review/core/TabLabelRepairNotice.h"
#include "app/support/ProcessValues.h"

namespace {

using platform::ScriptResult;

// Fixture that replaces the window's outside services with hooks that write to one log, so a test
// can compare the order of hook calls and page scripts in a single list.
class ReviewLifecycleTest : public ReaderRoadTest {
protected:
    // Everything the window did, in order: hook calls by name, scripts as
    // "js:" and the script text.
    std::vector<std::string> log;
    // The drag mode and the brand are globals that tests overwrite. These copies are taken when
    // the fixture is built, before the test body runs, and TearDown puts them back.
    int savedDragMode = kDragMode;
    Brand savedBrand = kBrand;
    std::vector<std::string> claimed = {"application/pdf", "image/png"};
    // What the page answers: the view capture and the flush.
    std::function<ScriptResult(const std::string&)> answer = [](const std::string&) {
        return ScriptResult::success(nullptr);
    };
    // The hooks read choice and saveWorks when they are called, so a test can change them after
    // the host is installed.
    EditorSaveChoice choice = EditorSaveChoice::cancel;
    bool saveWorks = true;

    void SetUp() override {
        ReaderRoadTest::SetUp();
        setReviewLifecycleHost(recordingHost(true));
    }
    void TearDown() override {
        kDragMode = savedDragMode;
        kBrand = savedBrand;
        // The recording hooks hold a pointer to this fixture, so they are replaced by an empty
        // host before the fixture is destroyed.
        setReviewLifecycleHost({});
        ReaderRoadTest::TearDown();
    }

    // Builds a host whose hooks mostly just note their name. The flag stands for a running
    // application delegate, which some of the window's steps depend on.
    ReviewLifecycleHost recordingHost(bool appDelegate) {
        ReviewLifecycleHost h;
        h.appDelegate = appDelegate;
        // Each hook keeps its own copy of note, because this local is gone once the host is
        // returned. The copy still writes to the fixture's log.
        auto note = [this](const std::string& what) { log.push_back(what); };
        h.leaveWindows = [note](ReviewWC&) { note("leaveWindows"); };
        h.scheduleOpenTabsWrite = [note] { note("scheduleOpenTabsWrite"); };
        h.recordClosedTab = [note](ReviewWC&) { note("recordClosedTab"); };
        // Not logged itself. Its text shows up in the log as js:SCHEME(pages) or js:SCHEME(ui)
        // when the window runs it in the page.
        h.schemePushJS = [](bool pages) { return std::string("SCHEME(") + (pages ? "pages" : "ui") + ")"; };
        h.claimedDefaultAppTypes = [this] { return claimed; };
        h.pinnedJSON = [] { return std::string("[\"/p.pdf\"]"); };
        h.pushPageState = [note](ReviewWC&, platform::WebView&) { note("pushPageState"); };
        h.startWatching = [note](ReviewWC&) { note("startWatching"); };
        h.stopWatching = [note](ReviewWC&) { note("stopWatching"); };
        h.startReaderPoll = [note](ReviewWC&) { note("startReaderPoll"); };
        // The virtual time is part of the entry, so a test can check when a delayed call ran as
        // well as that it ran.
        h.stripWebDrag = [this, note](ReviewWC&) { note("stripWebDrag@" + std::to_string(nowMs())); };
        h.auditTheme = [this, note](ReviewWC&, const std::string& reason) {
            note("auditTheme:" + reason + "@" + std::to_string(nowMs()));
        };
        h.scheduleTabLabelHeal = [note](platform::TabWindow&) { note("scheduleTabLabelHeal"); };
        h.syncTitleVisibility = [note](platform::TabWindow&) { note("syncTitleVisibility"); };
        h.editorSavePrompt = [this, note](ReviewWC&) {
            note("editorSavePrompt");
            return choice;
        };
        h.saveEditorDocNow = [this, note](ReviewWC&) {
            note("saveEditorDocNow");
            return saveWorks;
        };
        h.removeEditorMonitors = [note](ReviewWC&) { note("removeEditorMonitors"); };
        h.stopSpeaking = [note](ReviewWC&) { note("stopSpeaking"); };
        h.closeSheet = [note](ReviewWC&) { note("closeSheet"); };
        h.noteEditorDirty = [note](ReviewWC&, bool dirty) {
            note(std::string("noteEditorDirty:") + (dirty ? "1" : "0"));
        };
        h.forgetLiveWork = [note](ReviewWC&) { note("forgetLiveWork"); };
        return h;
    }

    // Milliseconds of virtual time since t0, which tab sets to the moment it hands over the
    // window. A test that starts measuring later must set t0 itself.
    long long nowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d->manualClock().now() - t0).count();
    }
    platform::MonoTime t0{};

    // A window whose page answers through `answer` and whose scripts go into the log.
    std::shared_ptr<ReviewWC> tab(bool reader, std::vector<std::string> sources) {
        // A reader opens its first source, or a stock path if there is none. The fields below are
        // then set by hand, so that the window matches the sources given.
        auto wc = reader ? readerTab(sources.empty() ? "/tmp/qmr-road/A.pdf" : sources.front())
                         : ReviewWC::create("file:///tmp/.review.html");
        wc->isReader = reader;
        wc->hasContent = !sources.empty();
        wc->sourcePaths = sources;
        // The script is logged before it is answered, and answer is looked up on each call. A test
        // may therefore assign answer after the window exists.
        page(*wc).evaluateResponder = [this](const std::string& script) {
            log.push_back("js:" + script);
            return answer(script);
        };
        // Past the checks of the window's first coming forward.
        d->advance(platform::seconds(1));
        // Whatever the window did while it was being set up is dropped, so the log and the times
        // start from zero for the test.
        log.clear();
        t0 = d->manualClock().now();
        return wc;
    }
    std::vector<std::string> scripts() const {
        std::vector<std::string> out;
        // A prefix test, since hook entries share the log. The three characters of js: are cut off
        // again, which lets the result be compared with the script constants.
        for (const auto& l : log)
            if (l.rfind("js:", 0) == 0) out.push_back(l.substr(3));
        return out;
    }
    static auto& fakeTab(ReviewWC& wc) { return static_cast<qmtest::FakeTabWindow&>(*wc.window()); }
};

// The page scripts are compared as exact text, so these constants must match the window's scripts
// to the character. JSON.stringify turns a null view into the text null, which is why that text
// has a case of its own in the capture test.
const std::string kCapture =
    "(function(){try{return JSON.stringify(window.__qmrCaptureView&&window.__qmrCaptureView())}"
    "catch(e){return null}})()";
// Gives the number 1 only when the page's flush function exists and returns something truthy. A
// missing function or an exception gives 0.
const std::string kFlush =
    "(function(){try{return (window.__qmrFlush&&window.__qmrFlush())?1:0}catch(e){return 0}})()";
// Gives JSON text, not an array. A page without the function, or one whose function throws,
// reports an empty list.
const std::string kUnsaved =
    "(function(){try{return window.__qmrUnsavedWork?JSON.stringify(window.__qmrUnsavedWork()):'[]'}"
    "catch(e){return '[]'}})()";

} // namespace

// Runs a finished load for several kinds of window and compares the whole log, so both a missing
// step and a changed order fail.
TEST_F(ReviewLifecycleTest, AFinishedLoadTellsThePageItsFlagsAndStateInOrder) {
    kBrand.name = "Qm \"Lab\"</script>";
    kBrand.domain = "qm.example";
    const std::string brand = "try{window.QMR_BRAND_NAME=\"Qm \\\"Lab\\\"\\u003c\\/script>\";"
                              "window.QMR_BRAND_DOMAIN=\"qm.example\";window.QMR_CLAIMS_IMAGES=";
    // Each load asks the page which View and Go functions it defines.
    const std::string probe = "js:" + PageFunctions::probeScript();
    // The compare flag is sent only for a reader with exactly one source, and the poll starts only
    // for readers. Without content nothing is watched.
    struct Case {
        const char* name;
        bool appDelegate, reader, redact;
        std::vector<std::string> sources, claimedTypes, want;
    } cases[] = {
        {"reader of one document, application delegate, redaction on", true, true, true,
         {"/tmp/qmr-road/A.pdf"}, {"application/pdf", "image/png"},
         {"js:SCHEME(pages)", "js:try{window.QMR_REDACT=true}catch(e){}", "js:" + brand + "true}catch(e){}",
          "js:try{window.QMR_DEFAULT_OK=1}catch(e){}",
          "js:window.__qmrVerbCompareable&&__qmrVerbCompareable(true)", "pushPageState", probe,
          "js:if(window.qmrSetPinned){try{qmrSetPinned([\"/p.pdf\"])}catch(e){}}", "startWatching",
          "startReaderPoll"}},
        {"reader of two documents claiming one type: nothing to compare, no images", true, true, false,
         {"/tmp/qmr-road/A.pdf", "/tmp/qmr-road/B.pdf"}, {"application/pdf"},
         {"js:SCHEME(pages)", "js:try{window.QMR_REDACT=false}catch(e){}", "js:" + brand + "false}catch(e){}",
          "js:try{window.QMR_DEFAULT_OK=1}catch(e){}", "pushPageState", probe,
          "js:if(window.qmrSetPinned){try{qmrSetPinned([\"/p.pdf\"])}catch(e){}}", "startWatching",
          "startReaderPoll"}},
        {"tool page of a folder", true, false, false, {"/tmp/qmr-road"}, {"a", "b"},
         {"js:SCHEME(ui)", "js:try{window.QMR_REDACT=false}catch(e){}", "js:" + brand + "true}catch(e){}",
          "js:try{window.QMR_DEFAULT_OK=1}catch(e){}", "pushPageState", probe,
          "js:if(window.qmrSetPinned){try{qmrSetPinned([\"/p.pdf\"])}catch(e){}}", "startWatching"}},
        {"without the application delegate: no scheme, images or pins", false, true, false,
         {"/tmp/qmr-road/A.pdf"}, {"a", "b"},
         {"js:try{window.QMR_REDACT=false}catch(e){}", "js:" + brand + "false}catch(e){}",
          "js:try{window.QMR_DEFAULT_OK=1}catch(e){}",
          "js:window.__qmrVerbCompareable&&__qmrVerbCompareable(true)", "pushPageState", probe, "startWatching",
          "startReaderPoll"}},
        {"welcome page without content: nothing watched", true, false, false, {}, {},
         {"js:SCHEME(ui)", "js:try{window.QMR_REDACT=false}catch(e){}", "js:" + brand + "false}catch(e){}",
          "js:try{window.QMR_DEFAULT_OK=1}catch(e){}", "pushPageState", probe,
          "js:if(window.qmrSetPinned){try{qmrSetPinned([\"/p.pdf\"])}catch(e){}}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setReviewLifecycleHost(recordingHost(c.appDelegate));
        kBrand.modules = {{"redact", c.redact}};
        // The image flag follows the number of claimed types, not their names: a and b give true,
        // application/pdf alone gives false. Without the delegate it is false even with two types.
        claimed = c.claimedTypes;
        auto wc = tab(c.reader, c.sources);
        page(*wc).finishLoad();
        EXPECT_EQ(log, c.want);

        // The theme audit follows 2.5 s after a reader load, with the delegate.
        log.clear();
        // Stopping 10 ms short and then taking the last step pins the delay to 2500 ms from both
        // sides.
        d->advance(platform::seconds(2.49));
        EXPECT_TRUE(log.empty());
        d->advance(platform::seconds(0.01));
        std::vector<std::string> audit;
        // Both conditions are needed: a tool page has no audit, and neither has a reader without
        // the delegate.
        if (c.reader && c.appDelegate) audit = {"auditTheme:after load@2500"};
        EXPECT_EQ(log, audit);
    }
}

TEST_F(ReviewLifecycleTest, AReloadOfTheSameContentKeepsTheWatcherButRestartsThePoll) {
    auto wc = tab(true, {"/tmp/qmr-road/A.pdf"});
    // Returns the watch and poll entries since the last call and then empties the log, so each
    // check below sees one load only.
    auto hooks = [this] {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l == "startWatching" || l == "startReaderPoll") out.push_back(l);
        log.clear();
        return out;
    };
    page(*wc).finishLoad();
    EXPECT_EQ(hooks(), (std::vector<std::string>{"startWatching", "startReaderPoll"}));
    // The window remembers which paths it watches. The next load compares them with its sources to
    // decide whether the watcher must start again.
    EXPECT_EQ(wc->watchedPaths, wc->sourcePaths);
    page(*wc).finishLoad();
    EXPECT_EQ(hooks(), (std::vector<std::string>{"startReaderPoll"}));
    // New sources no longer equal watchedPaths, so this load starts the watcher again and records
    // the new path.
    wc->sourcePaths = {"/tmp/qmr-road/B.pdf"};
    page(*wc).finishLoad();
    EXPECT_EQ(hooks(), (std::vector<std::string>{"startWatching", "startReaderPoll"}));
    EXPECT_EQ(wc->watchedPaths, (std::vector<std::string>{"/tmp/qmr-road/B.pdf"}));
}

// In mode 2 the strip runs at the load and again 300, 900 and 1800 ms later; in mode 1 it does not
// run at all.
TEST_F(ReviewLifecycleTest, DragModeTwoStripsAtOnceAndAfterThePageSettles) {
    for (int mode : {2, 1}) {
        SCOPED_TRACE(mode);
        kDragMode = mode;
        auto wc = tab(false, {});
        page(*wc).finishLoad();
        // Three seconds is well past the last strip at 1800 ms, so a further one up to then would
        // show up as well.
        d->advance(platform::seconds(3));
        std::vector<std::string> strips;
        for (const auto& l : log)
            if (l.rfind("stripWebDrag", 0) == 0) strips.push_back(l);
        std::vector<std::string> want;
        if (mode == 2)
            want = {"stripWebDrag@0", "stripWebDrag@300", "stripWebDrag@900", "stripWebDrag@1800"};
        EXPECT_EQ(strips, want);
    }
    // A window that closed before the page settled is not touched again.
    kDragMode = 2;
    auto wc = tab(false, {});
    page(*wc).finishLoad();
    // The weak pointer shows whether the strips still waiting keep the closed window alive. They
    // must not, or the check for expiry below fails.
    std::weak_ptr<ReviewWC> weak = wc;
    wc->window()->close();
    wc.reset();
    d->runUntilIdle();
    ASSERT_TRUE(weak.expired());
    // Drops what the close itself logged, so an entry after this point can only come from a
    // delayed call.
    log.clear();
    d->advance(platform::seconds(3));
    EXPECT_TRUE(log.empty());
}

// The page's title is taken only if it is not empty, the window has no represented path and it is
// not a timeline. The title visibility is synced in every case, even when the title stays.
TEST_F(ReviewLifecycleTest, ToolPagesNameTheirWindowAndDocumentsKeepTheirTitle) {
    struct Case {
        const char* name;
        std::string represented, pageTitle, want;
        bool timeline = false;
    } cases[] = {
        {"tool page with a title", "", "Folder review", "Folder review"},
        {"tool page with an empty title", "", "", "Before"},
        {"document window", "/tmp/qmr-road/A.pdf", "Other", "Before"},
        // The waiting page's title arriving after the timeline was named.
        {"draft timeline", "", "Quillmar \u00b7 preparing\u2026", "Before", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto wc = tab(false, {});
        wc->isTimeline = c.timeline;
        wc->window()->setTitle("Before");
        wc->window()->setRepresentedPath(c.represented);
        page(*wc).changeTitle(c.pageTitle);
        EXPECT_EQ(wc->window()->title(), c.want);
        EXPECT_EQ(log, (std::vector<std::string>{"syncTitleVisibility"}));
    }
}

// The heal and the write of the open tabs are logged at once; the identity script and the audit
// wait 800 ms.
TEST_F(ReviewLifecycleTest, ComingForwardHealsAtOnceAndChecksIdentityAndThemeLater) {
    for (bool reader : {true, false}) {
        SCOPED_TRACE(reader);
        auto other = tab(reader, {"/tmp/qmr-road/B.pdf"});
        auto wc = tab(reader, {"/tmp/qmr-road/A.pdf"});
        // Another window goes to the front first, so that bringing wc forward is a real change.
        // The second that follows lets the delayed checks of this step run out before the log is
        // cleared.
        other->window()->makeKeyAndOrderFront();
        d->advance(platform::seconds(1));
        log.clear();
        // Times must count from the moment wc comes forward, not from when tab created it.
        t0 = d->manualClock().now();
        wc->window()->makeKeyAndOrderFront();
        EXPECT_EQ(log, (std::vector<std::string>{"scheduleTabLabelHeal", "scheduleOpenTabsWrite"}));
        log.clear();
        d->advance(platform::seconds(0.79));
        EXPECT_TRUE(log.empty());
        d->advance(platform::seconds(0.01));
        std::vector<std::string> want = {
            "js:window.__qmrIdentityHold=false;window.__qmrIdentityAsk=true;"};
        // The identity script is sent to tool pages as well, but only a reader has its theme
        // audited.
        if (reader) want.push_back("auditTheme:tab came forward@800");
        EXPECT_EQ(log, want);
    }
}

// A tool page has no view to capture, no form entries to ask about and no flush to wait for, so it
// closes within the call and no script runs.
TEST_F(ReviewLifecycleTest, ClosingAToolPageNeverAsksThePage) {
    auto wc = tab(false, {"/tmp/qmr-road"});
    wc->window()->performClose();
    EXPECT_TRUE(fakeTab(*wc).closed());
    EXPECT_TRUE(scripts().empty());
}

TEST_F(ReviewLifecycleTest, TheViewCaptureKeepsTheLastGoodView) {
    // Only a real view replaces the stored one. The text null, a missing value and a script error
    // all leave the old view, so a page that cannot answer does not wipe it.
    struct Case {
        const char* name;
        ScriptResult capture;
        std::optional<std::string> want;
    } cases[] = {
        {"a view", ScriptResult::success("{\"page\":3}"), "{\"page\":3}"},
        {"the text null", ScriptResult::success("null"), "{\"old\":1}"},
        {"no value", ScriptResult::success(nullptr), "{\"old\":1}"},
        {"a failure", ScriptResult::failure("TypeError"), "{\"old\":1}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto wc = tab(true, {"/tmp/qmr-road/A.pdf"});
        wc->lastViewState = "{\"old\":1}";
        // All other scripts get 0, which is neither a list of unsaved work nor a flush of 1, so
        // the close goes straight through.
        answer = [&](const std::string& s) { return s == kCapture ? c.capture : ScriptResult::success(0); };
        wc->window()->performClose();
        EXPECT_EQ(wc->lastViewState, c.want);
        // The order matters: the view is captured first, then unsaved work is checked, and the
        // flush comes last, once nothing can call the close off.
        EXPECT_EQ(scripts(), (std::vector<std::string>{kCapture, kUnsaved, kFlush}));
    }
}

// The editor prompt comes after the view capture and before the page is asked about unsaved work.
// Cancel or a failed save stops the close there, so neither later script runs.
TEST_F(ReviewLifecycleTest, UnsavedEditorEditsGateTheClose) {
    struct Case {
        const char* name;
        EditorSaveChoice choice;
        bool saveWorks;
        std::vector<std::string> want;
        bool closed, dirtyAfter;
    } cases[] = {
        {"Keep Editing", EditorSaveChoice::cancel, true, {"js:" + kCapture, "editorSavePrompt"}, false, true},
        {"save fails or is cancelled", EditorSaveChoice::save, false,
         {"js:" + kCapture, "editorSavePrompt", "saveEditorDocNow"}, false, true},
        {"save works", EditorSaveChoice::save, true,
         {"js:" + kCapture, "editorSavePrompt", "saveEditorDocNow", "js:" + kUnsaved, "js:" + kFlush}, true, true},
        {"discard", EditorSaveChoice::discard, true,
         {"js:" + kCapture, "editorSavePrompt", "noteEditorDirty:0", "js:" + kUnsaved, "js:" + kFlush}, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto wc = tab(true, {"/tmp/qmr-road/A.pdf"});
        // An editor host and the dirty flag are both set, since the prompt is for an open editor
        // with unsaved edits.
        wc->editorHost = 7;
        wc->editorDirty = true;
        choice = c.choice;
        saveWorks = c.saveWorks;
        answer = [](const std::string& s) {
            return ScriptResult::success(s == kCapture ? nlohmann::json("{\"page\":2}") : nlohmann::json(0));
        };
        wc->window()->performClose();
        // forgetLiveWork is the first step of the tear-down, so cutting there leaves only the
        // gates. If the window stayed open, find returns the end and the whole log is compared.
        std::vector<std::string> seen(log.begin(), std::find(log.begin(), log.end(), "forgetLiveWork"));
        EXPECT_EQ(seen, c.want);
        EXPECT_EQ(fakeTab(*wc).closed(), c.closed);
        // Discarding clears the flag through the window. After a save it stays set here, because
        // the recording hook only reports success and changes nothing.
        EXPECT_EQ(wc->editorDirty, c.dirtyAfter);
        EXPECT_EQ(wc->lastViewState, std::optional<std::string>("{\"page\":2}"))
            << "the capture is refreshed even when the close is called off";
    }
    // A clean editor, or none, does not ask.
    auto wc = tab(true, {"/tmp/qmr-road/A.pdf"});
    // The editor is open but editorDirty is left alone, so the close goes through without a
    // prompt.
    wc->editorHost = 7;
    answer = [](const std::string&) { return ScriptResult::success(0); };
    wc->window()->performClose();
    EXPECT_EQ(std::count(log.begin(), log.end(), "editorSavePrompt"), 0);
    EXPECT_TRUE(fakeTab(*wc).closed());
}

// Values typed into a form are only in the page: closing asks before it
// drops them; annotations are kept by the flush and ask nothing.
TEST_F(ReviewLifecycleTest, UnsavedFormEntriesAskBeforeTheTabCloses) {
    // The modal dialog is a replaceable function, kept here so that it can be put back at the end
    // of the test. The replacement records what it was asked and returns the current reply at
    // once.
    auto keptModal = QMMenuKit::runModal;
    std::vector<VKDialogContent> asked;
    VKDialogResult reply = VKDialogResult::canceled();
    QMMenuKit::runModal = [&](const VKDialogContent &content, const VKMenuStyle &, void *) {
        asked.push_back(content);
        return reply;
    };
    // Form entries ask whether or not annotations are listed with them. Annotations alone do not,
    // and JSON that is not a list counts as nothing unsaved.
    struct Case {
        const char *name;
        std::string unsaved;
        VKDialogResult reply;
        size_t questions;
        bool closed;
    } cases[] = {
        {"entries, Cancel", "[\"form entries\"]", VKDialogResult::canceled(), 1, false},
        {"entries and annotations, Close Without Saving", "[\"form entries\",\"annotations\"]",
         VKDialogResult::confirmed(std::nullopt), 1, true},
        {"annotations only", "[\"annotations\"]", VKDialogResult::canceled(), 0, true},
        {"nothing", "[]", VKDialogResult::canceled(), 0, true},
        {"a page that answers no list", "{\"form entries\":1}", VKDialogResult::canceled(), 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        reply = c.reply;
        auto wc = tab(true, {"/tmp/qmr-road/Form A.pdf"});
        // Only the question about unsaved work gets the row's text. The flush gets 0, so a close
        // that is allowed happens without a delay.
        answer = [&](const std::string &s) {
            return s == kUnsaved ? ScriptResult::success(c.unsaved) : ScriptResult::success(0);
        };
        wc->window()->performClose();
        // Must hold before asked[0] is read below, as the vector may be empty.
        ASSERT_EQ(asked.size(), c.questions);
        if (c.questions) {
            // The title names the file without its folder.
            EXPECT_EQ(asked[0].title, "Close \u201cForm A.pdf\u201d without saving your form entries?");
            EXPECT_EQ(asked[0].confirm, "Close Without Saving");
            EXPECT_TRUE(asked[0].destructive);
        }
        EXPECT_EQ(fakeTab(*wc).closed(), c.closed);
        // Cancelling must leave readerClosing unset, or the next close would skip the questions.
        EXPECT_EQ(wc->readerClosing, c.closed);
        // The page is asked to finish its work only when the tab goes.
        EXPECT_EQ(std::count(log.begin(), log.end(), "js:" + kFlush), c.closed ? 1 : 0);
    }
    QMMenuKit::runModal = keptModal;
}

// A flush answering the number 1 delays the close by 1.5 seconds. Every other answer tried, even 2
// or the text 1, closes the tab at once.
TEST_F(ReviewLifecycleTest, OnlyAFlushAnsweringOneEarnsTheGrace) {
    struct Case {
        const char* name;
        ScriptResult flush;
    } atOnce[] = {
        {"0", ScriptResult::success(0)},
        {"the text 1", ScriptResult::success("1")},
        {"2", ScriptResult::success(2)},
        {"nothing", ScriptResult::success(nullptr)},
        {"an error", ScriptResult::failure("ReferenceError")},
    };
    for (const Case& c : atOnce) {
        SCOPED_TRACE(c.name);
        auto wc = tab(true, {"/tmp/qmr-road/A.pdf"});
        answer = [&](const std::string& s) { return s == kFlush ? c.flush : ScriptResult::success(nullptr); };
        wc->window()->performClose();
        EXPECT_TRUE(wc->readerClosing);
        EXPECT_TRUE(fakeTab(*wc).closed());
    }

    auto wc = tab(true, {"/tmp/qmr-road/A.pdf"});
    // The capture and the question about unsaved work get 0, so only the flush holds this close
    // back.
    answer = [](const std::string& s) { return ScriptResult::success(s == kFlush ? 1 : 0); };
    wc->window()->performClose();
    EXPECT_FALSE(fakeTab(*wc).closed());
    // One second into the grace. The first close is due at 1.5 s, and the one requested next at
    // 2.5 s, since it starts a delay of its own.
    d->advance(platform::seconds(1.0));
    // Closing again during the grace asks the page again.
    wc->window()->performClose();
    EXPECT_EQ(std::count(log.begin(), log.end(), "js:" + kFlush), 2);
    // Now at 1.49 s, so the second request has neither cut the first grace short nor put it off.
    d->advance(platform::seconds(0.49));
    EXPECT_FALSE(fakeTab(*wc).closed());
    EXPECT_FALSE(wc->readerClosing);
    d->advance(platform::seconds(0.01));
    EXPECT_TRUE(fakeTab(*wc).closed());
    EXPECT_TRUE(wc->readerClosing);
    // The second delayed close finds the window closing and does nothing.
    log.clear();
    // Reaches 2.5 s, when the second delayed close runs. A second tear-down would log
    // forgetLiveWork again.
    d->advance(platform::seconds(1.0));
    EXPECT_EQ(std::count(log.begin(), log.end(), "forgetLiveWork"), 0);
    // And a closing reader closes at once, without asking.
    auto closing = tab(true, {"/tmp/qmr-road/A.pdf"});
    // With the flag already set, the close asks the page nothing, not even for its view.
    closing->readerClosing = true;
    closing->window()->performClose();
    EXPECT_TRUE(fakeTab(*closing).closed());
    EXPECT_TRUE(scripts().empty());
}

TEST_F(ReviewLifecycleTest, TheDelayedCloseHoldsItsWindow) {
    auto wc = tab(true, {"/tmp/qmr-road/A.pdf"});
    answer = [](const std::string& s) { return ScriptResult::success(s == kFlush ? 1 : 0); };
    // Kept separately, because wc is given up below and the closed state must still be readable
    // afterwards.
    auto window = wc->window();
    wc->window()->performClose();
    std::weak_ptr<ReviewWC> weak = wc;
    wc.reset();
    // No one in the test owns the controller now, so it is the pending close that keeps it alive
    // for the 1.5 seconds.
    EXPECT_FALSE(weak.expired());
    d->advance(platform::seconds(1.5));
    EXPECT_TRUE(static_cast<qmtest::FakeTabWindow&>(*window).closed());
    // Work queued by the close may still hold the controller; once that has run, the last
    // reference must be gone.
    d->runUntilIdle();
    EXPECT_TRUE(weak.expired());
}

TEST_F(ReviewLifecycleTest, ClosingTearsDownInOrderAndLeavesTheListOnTheNextTurn) {
    std::vector<ActivityToken> begun;
    // Starts from the host already in place and replaces only the two activity functions, so its
    // other services go on working.
    ReviewWCHost host = reviewWCHost();
    host.beginActivity = [&](const std::string&) {
        // The size is read before the token is added, so the first token is 500 and the second
        // 501.
        begun.push_back(500 + begun.size());
        return begun.back();
    };
    host.endActivity = [&](ActivityToken t) { log.push_back("endActivity:" + std::to_string(t)); };
    setReviewWCHost(host);
    auto wc = tab(true, {"/tmp/qmr-road/A.pdf"});
    wc->openSpan = StallSpan{};
    wc->paintSpan = StallSpan{};
    // Reading begins first and so gets 500, speaking gets 501. The expected log depends on this
    // order.
    wc->beginAwake(wc->readAwake, "reading");
    wc->beginAwake(wc->speakAwake, "speaking");
    bool polled = false;
    // Would fire after one second if the close left it running; the five-second wait at the end
    // checks that it did not.
    wc->pollTimer = platform::Dispatch::repeating(platform::Dispatch::main(), platform::seconds(1),
                                                  [&] { polled = true; });
    // Nonzero values mark these monitors as installed, so the check after the close can tell that
    // each was reset to zero.
    wc->editorKeyMonitor = 1;
    wc->editObserver = 2;
    wc->editorClipObserver = 3;
    // Skips the questions to the page, so the log holds the tear-down steps and nothing else.
    wc->readerClosing = true;

    wc->window()->performClose();
    std::vector<std::string> want = {"forgetLiveWork", "recordClosedTab", "stopSpeaking", "stopWatching",
                                     "endActivity:500", "endActivity:501", "removeEditorMonitors",
                                     "closeSheet"};
    ASSERT_EQ(begun.size(), 2u);
    EXPECT_EQ(log, want);
    // Everything the window held for its running work must be released within the close itself,
    // before the next turn.
    EXPECT_FALSE(wc->openSpan || wc->paintSpan || wc->pollTimer || wc->loadWatch || wc->watcher);
    EXPECT_FALSE(wc->readAwake || wc->speakAwake);
    EXPECT_FALSE(wc->editorKeyMonitor || wc->editObserver || wc->editorClipObserver);
    log.clear();
    // Leaving the window list waits for the next turn, and the open tabs are written after that,
    // so the list written no longer has this window.
    d->runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"leaveWindows", "scheduleOpenTabsWrite"}));
    d->advance(platform::seconds(5));
    EXPECT_FALSE(polled);

    // Without the application delegate nothing is recorded.
    setReviewLifecycleHost(recordingHost(false));
    auto other = tab(false, {});
    other->window()->performClose();
    EXPECT_EQ(std::count(log.begin(), log.end(), "recordClosedTab"), 0);
}

// Only an object whose msg is a string is shown. The text goes into the script as a quoted string,
// and other notices are ignored without an error.
TEST_F(ReviewLifecycleTest, ATabLabelNoticeWithATextShowsItInThePage) {
    auto wc = tab(false, {});
    struct Case {
        const char* name;
        nlohmann::json info;
        bool shown;
    } cases[] = {
        {"a text", {{"msg", "Tab “A.pdf” was renamed"}}, true},
        {"no msg", {{"other", "x"}}, false},
        {"a number", {{"msg", 3}}, false},
        {"not an object", "msg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // The post only queues the notice, so the log must still be empty when it returns.
        TabLabelRepairNotice::post(*wc->window(), c.info);
        EXPECT_TRUE(log.empty()) << "delivered on the next turn";
        d->runUntilIdle();
        std::vector<std::string> want;
        if (c.shown) want = {"js:window.__qmrToast && __qmrToast(\"Tab “A.pdf” was renamed\")"};
        EXPECT_EQ(log, want);
    }
    // Another window's notice is not ours; a gone window hears nothing.
    auto other = tab(false, {});
    // Both windows are alive and listening, so this shows that a notice is matched to the window
    // it was posted for.
    TabLabelRepairNotice::post(*other->window(), {{"msg", "for the other tab"}});
    d->runUntilIdle();
    EXPECT_TRUE(page(*other).evaluatedContaining("for the other tab"));
    EXPECT_FALSE(page(*wc).evaluatedContaining("for the other tab"));
    log.clear();
    // The window outlives its controller here, so the notice still has a valid target but no one
    // left to handle it.
    auto window = wc->window();
    wc.reset();
    TabLabelRepairNotice::post(*window, {{"msg", "x"}});
    d->runUntilIdle();
    EXPECT_TRUE(log.empty());
}

// An identity sheet is open when the tab closes. Closing must take it down, and its answer may
// still arrive after the controller is gone.
TEST_F(ReviewLifecycleTest, ClosingATabTakesItsSheetDownAndALateAnswerDoesNothing) {
    auto wc = tab(true, {"/tmp/qmr-road/A.pdf"});
    // The mismatch opens the sheet, and the fixture keeps its done callback so that the test can
    // answer it later.
    wc->holdForIdentity("printdoc", IdentityVerdict::mismatch({"test"}));
    ASSERT_EQ(sheets.size(), 1u);
    auto& web = page(*wc); // the factory keeps the web view
    // Counted before the close, so that a reload started by the late answer would show as a
    // difference.
    const size_t loads = web.loads.size();
    wc->readerClosing = true;
    wc->window()->performClose();
    EXPECT_EQ(std::count(log.begin(), log.end(), "closeSheet"), 1);
    std::weak_ptr<ReviewWC> weak = wc;
    wc.reset();
    d->runUntilIdle();
    // The sheet's callback is still stored, so expiry here proves that it does not own the
    // controller.
    ASSERT_TRUE(weak.expired());
    sheets[0].done(1); // Reopen, too late
    EXPECT_EQ(web.loads.size(), loads);
    EXPECT_FALSE(logHas("identity: reopening"));
}
