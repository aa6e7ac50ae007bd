// The state a review window pushes into its pages, as the literal scripts the
// pages receive; read-aloud progress from the window's own synthesizer.
#include "ReaderRoadTestUtil.h"
#include "FakeSpeaker.h"

namespace {

// Checks the exact script text that a review window sends to its page. The fixture replaces the
// speaker, the signature vault, the signed-field reader, the disk access query and the activity
// calls with members a test can change. A test notes how many scripts the page has received,
// triggers a push or a speaker event, and compares just the scripts added since. Because the text
// is compared in full, a changed function name, argument order or escape shows up here.
class PagePushes : public ReaderRoadTest {
protected:
    // The host hands this same object to the window, so a test can fire the window's speech events
    // from outside.
    std::shared_ptr<FakeSpeaker> speaker = std::make_shared<FakeSpeaker>();
    // Read again at each vault request, so a test can change it between two pushes on one tab.
    ReviewBridgeHost::SignatureVaultState vault;
    std::vector<std::string> migrated;
    std::vector<std::string> signedRead;
    bool fullDiskAccess = true;
    std::vector<std::string> ended; // activities ended

    void SetUp() override {
        ReaderRoadTest::SetUp();
        ReviewWCHost host = reviewWCHost();
        host.makeSpeaker = [this] { return speaker; };
        // A fixed token, so the end of the activity can be recognised as "7" in the list.
        host.beginActivity = [](const std::string&) { return ActivityToken(7); };
        host.endActivity = [this](ActivityToken t) { ended.push_back(std::to_string(t)); };
        setReviewWCHost(host);
        ReviewBridgeHost bridge = reviewBridgeHost();
        bridge.signatureVault = [this] { return vault; };
        // Looks at the readable flag before the stored text: an unreadable vault is noted as
        // unknown even if something is stored, and a readable one with nothing stored as empty.
        bridge.migrateLegacySignatures = [this](ReviewWC&, const ReviewBridgeHost::SignatureVaultState& s) {
            migrated.push_back(s.readable ? s.stored.value_or("<empty>") : "<unknown>");
        };
        // Keeps the path it was asked for, so tests can count the reads as well as see their
        // result.
        bridge.signedFieldRects = [this](const std::string& pdf) {
            signedRead.push_back(pdf);
            return nlohmann::json::parse(R"([[10,20,110,60]])");
        };
        bridge.hasFullDiskAccess = [this] { return fullDiskAccess; };
        setReviewBridgeHost(bridge);
    }
    // The scripts a tab's page got since `from`.
    static std::vector<std::string> since(ReviewWC& wc, size_t from) {
        auto all = page(wc).evaluatedScripts();
        // The start is held to the list's size, so a count larger than the list gives an empty
        // result and not a range past the end.
        return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
    }
    static size_t count(ReviewWC& wc) { return page(wc).evaluatedScripts().size(); }
};

using Scripts = std::vector<std::string>;

// One tab is taken through both pushes while its fields change. The edit state goes out once the
// probe has an answer, whichever it is; the set state sends the number of files and the word for
// how they are treated.
TEST_F(PagePushes, EditAndSetState) {
    auto wc = readerTab();
    size_t n = count(*wc);
    wc->pushEditState();
    EXPECT_EQ(since(*wc, n), Scripts{}) << "nothing before the probe answered";

    wc->editProbeEditable = false; // not fully editable: still true, with the reasons
    wc->editProbeWhy = {"Tracked changes </script>", "Comments"};
    wc->pushEditState();
    wc->isPdfEdit = true;
    // The text holds a byte that is not valid UTF-8. The push must still go through, and in PDF
    // editing it sends an empty list of reasons.
    wc->editProbeWhy = {"bad \xff utf-8"};
    wc->pushEditState();
    // Three paths give the 3 in both calls; the reader flag alone turns "separately" into
    // "together".
    wc->setPaths = {"/a.pdf", "/b.pdf", "/c.pdf"};
    wc->pushSetState();
    wc->isReader = false;
    wc->pushSetState();
    EXPECT_EQ(since(*wc, n),
              (Scripts{
                  R"(if(window.qmrEditState){try{qmrEditState(true,["Tracked changes \u003c\/script>","Comments"],"doc")}catch(e){}})",
                  R"(if(window.qmrEditState){try{qmrEditState(true,[],"pdf")}catch(e){}})",
                  R"(if(window.qmrSetState){try{qmrSetState(3,"separately")}catch(e){}})",
                  R"(if(window.qmrSetState){try{qmrSetState(3,"together")}catch(e){}})",
              }));
}

// Goes from the file's extension to its type, from there to the default application, and on to the
// label and icon. The button also depends on the document being a Word kind: the ".pages" case has
// a type and an application and still gets none.
TEST_F(PagePushes, TheWordButtonNamesTheDesktopsApplicationForTheType) {
    using App = platform::DefaultApps::App;
    const std::string docx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    const std::string dotx = "application/vnd.openxmlformats-officedocument.wordprocessingml.template";
    const std::string rtf = "application/rtf";
    const App writer{"libreoffice-writer.desktop", "LibreOffice Writer"};
    const App ours{"com.lumevaro.quillmar.desktop", "Quillmar"};
    const App words{"org.example.Words.desktop", "Words"};
    // Extensions are listed in lower case, so "/docs/Brief.DOCX" finds its type only if the
    // extension's case is ignored.
    apps->types["docx"] = docx;
    apps->types["dotx"] = dotx;
    apps->types["rtf"] = rtf;
    apps->types["pages"] = "application/x-iwork-pages-sffpages";
    apps->icons[writer.id] = "data:image/png;base64,iVBOR";
    apps->defaults = {{docx, writer}, {dotx, writer}, {rtf, ours}, {"application/x-iwork-pages-sffpages", writer}};
    // This app comes first in the list, so the search has to step over it to reach "Words".
    apps->others = {{rtf, {ours, words}}};
    // An explicit call without a button, which differs from making no call: the last case, a
    // window that is not a reader, must send nothing.
    const std::string none = R"(if(window.qmrWordButton){try{qmrWordButton(false,null,null)}catch(e){}})";
    struct Case {
        std::string source;
        bool reader;
        std::optional<std::string> script; // none: no call
    } cases[] = {
        {"/docs/Brief.DOCX", true,
         R"(if(window.qmrWordButton){try{qmrWordButton(true,"data:image\/png;base64,iVBOR","Open in LibreOffice Writer")}catch(e){}})"},
        {"/docs/Letter.dotx", true,
         R"(if(window.qmrWordButton){try{qmrWordButton(true,"data:image\/png;base64,iVBOR","Open in LibreOffice Writer")}catch(e){}})"},
        // Our own entry is the type's default: the next application, without an icon.
        {"/docs/Notes.rtf", true, R"(if(window.qmrWordButton){try{qmrWordButton(true,null,"Open in Words")}catch(e){}})"},
        {"/docs/Deck.pages", true, none}, // not a Word document, whatever opens it
        {"/docs/Brief.odt", true, none},  // no application takes the type
        {"/docs/Brief.pdf", true, none},
        {"", true, none},
        {"/docs/Brief.docx", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto wc = readerTab(c.source);
        // An empty path would still be a path; clearing the list gives a window that has no
        // document at all.
        if (c.source.empty()) wc->sourcePaths.clear();
        wc->isReader = c.reader;
        size_t n = count(*wc);
        wc->pushWordButton();
        EXPECT_EQ(since(*wc, n), c.script ? Scripts{*c.script} : Scripts{}) << c.source;
    }
    // Only our own entries take the type: no button.
    apps->others = {{rtf, {ours}}};
    auto wc = readerTab("/docs/Notes.rtf");
    size_t n = count(*wc);
    wc->pushWordButton();
    EXPECT_EQ(since(*wc, n), Scripts{none});
}

// The page gets an empty list both when nothing is stored and when the vault cannot be read, so
// the second argument has to tell the two apart. With false the page knows that "[]" does not mean
// there are no signatures.
TEST_F(PagePushes, SignatureVaultTellsEmptyFromUnreadable) {
    struct Case {
        const char* stored; // null: nothing stored
        bool readable;
        std::string script, migrated;
    } cases[] = {
        {R"([{"n":"A"}])", true, R"(if(window.qmrSignaturesLoad){try{qmrSignaturesLoad("[{\"n\":\"A\"}]",true)}catch(e){}})", R"([{"n":"A"}])"},
        {nullptr, true, R"(if(window.qmrSignaturesLoad){try{qmrSignaturesLoad("[]",true)}catch(e){}})", "<empty>"},
        {"secret", false, R"(if(window.qmrSignaturesLoad){try{qmrSignaturesLoad("[]",false)}catch(e){}})", "<unknown>"},
    };
    auto wc = readerTab();
    for (const auto& c : cases) {
        // Starts from a fresh state, so the stored text of one case does not leak into the case
        // that stores nothing.
        vault = {};
        if (c.stored) vault.stored = c.stored;
        vault.readable = c.readable;
        migrated.clear();
        size_t n = count(*wc);
        wc->pushSignatureVault();
        // The stored JSON travels as a quoted string and not as an array, hence the escaped quotes
        // in the expected text.
        EXPECT_EQ(since(*wc, n), Scripts{c.script});
        EXPECT_EQ(migrated, Scripts{c.migrated}) << "after the page call, with the same state";
    }
}

// The rectangles are read in the background and delivered later, so the window must compare its
// document again before it sends them. Otherwise the marks of one file would be drawn over
// another.
TEST_F(PagePushes, SignedFieldsReachOnlyAPageStillShowingTheDocument) {
    auto wc = readerTab("/docs/signed.pdf");
    size_t n = count(*wc);
    wc->pushSignedSignatures(wc->web);
    EXPECT_EQ(since(*wc, n), Scripts{}) << "read off the main thread first";
    // Runs the queued work and its delivery back to the page; before this no script may have been
    // sent.
    d->runUntilIdle();
    EXPECT_EQ(signedRead, Scripts{"/docs/signed.pdf"});
    EXPECT_EQ(since(*wc, n), Scripts{"if(window.qmrSignedSignatures){try{qmrSignedSignatures([[10,20,110,60]])}catch(e){}}"});

    // The tab moved on to another document while the fields were read.
    n = count(*wc);
    wc->pushSignedSignatures(wc->web);
    // Changed after the request and before the queue runs, which is the moment the second check is
    // for.
    wc->sourcePaths = {"/docs/other.pdf"};
    d->runUntilIdle();
    EXPECT_EQ(since(*wc, n), Scripts{});
    // A window without a document reads nothing.
    wc->sourcePaths.clear();
    wc->pushSignedSignatures(wc->web);
    d->runUntilIdle();
    // The dropped result still cost a read, so there are two: the first push and the outdated one.
    // The push without a document adds none.
    EXPECT_EQ(signedRead.size(), 2u);
}

TEST_F(PagePushes, TheFullDiskAccessBannerNeverShowsHere) {
    auto wc = readerTab();
    size_t n = count(*wc);
    wc->injectFDABanner();
    EXPECT_EQ(since(*wc, n), Scripts{}) << "nothing to grant on this desktop";
    fullDiskAccess = false; // forced: the banner script runs, idempotent per page
    wc->injectFDABanner();
    auto sent = since(*wc, n);
    ASSERT_EQ(sent.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // The prefix holds the two early returns: the banner is there already, or the page has neither
    // a grid nor a stage.
    EXPECT_EQ(sent[0].rfind("(function(){if(document.getElementById('__fdab'))return;"
                            "if(!document.getElementById('grid')&&!document.getElementById('stage'))return;",
                            0),
              0u);
    EXPECT_NE(sent[0].find("a.href='qeliz://fda'"), std::string::npos);
    EXPECT_NE(sent[0].find("One switch in the desktop\\'s settings"), std::string::npos);
}

// Each call to the page ends in the generation number, so a page can tell the events of its
// present reading from those of an earlier one.
TEST_F(PagePushes, ReadAloudProgressNamesItsGeneration) {
    auto wc = readerTab();
    // The handlers must be set by now; calling an empty function below would throw.
    ASSERT_TRUE(speaker->events.started);
    wc->speakGen = 4;
    wc->beginAwake(wc->speakAwake, "reading aloud");
    size_t n = count(*wc);
    speaker->events.started();
    // Position and length are passed on as they come, with the generation third: (120,7,4).
    speaker->events.willSpeakRange(120, 7);
    speaker->events.paused();
    speaker->events.continued();
    speaker->events.cancelled();
    // Changed between two events, so the expected 5 shows that the number is read when the event
    // arrives and not when speech began.
    wc->speakGen = 5;
    // Pausing, continuing and even cancelling leave the activity running in this sequence; the
    // finish releases it.
    EXPECT_TRUE(ended.empty());
    speaker->events.finished();
    EXPECT_EQ(ended, Scripts{"7"});
    EXPECT_FALSE(wc->speakAwake.has_value()) << "released before the page hears it";
    EXPECT_EQ(since(*wc, n), (Scripts{
                                 "if(window.qmrSpeakState){try{qmrSpeakState('playing',4)}catch(e){}}",
                                 "if(window.qmrSpeakRange){try{qmrSpeakRange(120,7,4)}catch(e){}}",
                                 "if(window.qmrSpeakState){try{qmrSpeakState('paused',4)}catch(e){}}",
                                 "if(window.qmrSpeakState){try{qmrSpeakState('playing',4)}catch(e){}}",
                                 "if(window.qmrSpeakState){try{qmrSpeakState('stopped',4)}catch(e){}}",
                                 "if(window.qmrSpeakDone){try{qmrSpeakDone(5)}catch(e){}}",
                             }));
    // A window that is gone hears nothing, and nothing fails.
    auto events = speaker->events;
    wc.reset();
    // These are the handlers the window installed, copied beforehand, now called after the test
    // has let go of the window.
    events.paused();
}

} // namespace
