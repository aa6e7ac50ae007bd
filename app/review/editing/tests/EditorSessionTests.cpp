// The document editor on a review tab, on fakes: entering and its refusals,
// the page's changes and keys, saving in place and as a copy, the warning
// before a save that loses something, the questions asked before unsaved
// edits could go (leaving, closing, quitting), and the toasts.
#include "app/review/core/tests/ReaderRoadTestUtil.h"

#include "app/editor/codec/DocumentCodec.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/ReviewLifecycle.h"
#include "app/review/editing/EditorSession.h"
#include "platform/FileIO.h"
#include "platform/testing/FakeFilePanels.h"
#include "platform/testing/WordFixture.h"

#include <fstream>

namespace {

namespace fs = std::filesystem;

// What the editor did to its native parts. The fixture owns the log, so it can still be read after
// the chrome is destroyed. One log serves every chrome a test makes: spec and actions are those of
// the latest, while statuses and counts add up.
struct ChromeLog {
    EditorChromeSpec spec;
    EditorActions actions;
    std::vector<std::string> statuses;
    int selectEdit = 0;
    bool noticeHidden = false;
    bool alive = false;
};

// Stands in for the native parts around the page. The view handles are arbitrary but distinct
// numbers, so a test can tell which view ended up where.
class FakeChrome : public EditorChrome {
public:
    // The flag follows the object's lifetime, so a test sees both that no chrome was made and that
    // one was destroyed.
    explicit FakeChrome(ChromeLog& log) : log_(log) { log_.alive = true; }
    ~FakeChrome() override { log_.alive = false; }
    platform::ViewHandle hostView() const override { return 11; }
    platform::ViewHandle statusView() const override { return 12; }
    platform::ViewHandle switchView() const override { return 13; }
    // 0 means no view: either the spec carried no notice or it has been hidden since.
    platform::ViewHandle noticeView() const override { return log_.spec.notice && !log_.noticeHidden ? 14 : 0; }
    void setStatus(const std::string& text) override { log_.statuses.push_back(text); }
    void hideNotice() override { log_.noticeHidden = true; }
    void selectEdit() override { ++log_.selectEdit; }
    void focusPage() override {}

private:
    ChromeLog& log_;
};

// Puts a fake in place of each thing the editor reaches outside itself: file panels, dialogs, the
// fidelity warning, the chrome and the reader's reload. Tests script the answers beforehand and
// afterwards read what was asked.
class EditorSessionTest : public ReaderRoadTest {
protected:
    ChromeLog chrome;
    std::shared_ptr<qmtest::FakeFilePanels> panels = std::make_shared<qmtest::FakeFilePanels>();
    std::vector<VKDialogContent> asked;
    // Answers for the modal dialogs, used up from the front, one per question.
    std::deque<VKDialogResult> replies;
    std::vector<FidelityAsk> warnings;
    FidelityAnswer warningAnswer;
    std::vector<bool> dirtyNotes;
    // Paths the reader was asked to convert again, which is how a reload shows up in these tests.
    std::vector<std::string> reloads;
    fs::path dir;

    void SetUp() override {
        ReaderRoadTest::SetUp();
        dir = qmtest::makeScratchDir("editor");
        // The base fixture has already set up this host, so only the panels are replaced and the
        // rest is written back as it was. The bridge host below is handled the same way.
        ReviewWCHost host = reviewWCHost();
        host.filePanels = panels;
        setReviewWCHost(host);
        ReviewBridgeHost bridge = reviewBridgeHost();
        bridge.showSpinner = [](ReviewWC&) {};
        // The completion is never called: a test sees that a reload was requested, and the
        // conversion itself stays out of the picture.
        bridge.convertToPDF = [this](const std::string& path, std::function<void(std::optional<std::string>)>) {
            reloads.push_back(path);
        };
        setReviewBridgeHost(bridge);
        ReviewLifecycleHost lifecycle;
        lifecycle.noteEditorDirty = [this](ReviewWC&, bool dirty) { dirtyNotes.push_back(dirty); };
        setReviewLifecycleHost(lifecycle);
        EditorHost editor;
        // The spec is copied into the log before the chrome is built, because the fake reads its
        // notice from there.
        editor.makeChrome = [this](ReviewWC&, platform::WebView&, const EditorChromeSpec& spec,
                                   EditorActions actions) -> std::unique_ptr<EditorChrome> {
            chrome.spec = spec;
            chrome.actions = std::move(actions);
            return std::make_unique<FakeChrome>(chrome);
        };
        editor.askFidelity = [this](ReviewWC&, const FidelityAsk& ask) {
            warnings.push_back(ask);
            return warningAnswer;
        };
        setEditorServices(editor);
        EditorSessions::install();
        // An unscripted question is answered with cancel, so a dialog a test did not expect cannot
        // save or discard anything; it still shows up in asked.
        QMMenuKit::runModal = [this](const VKDialogContent& content, const VKMenuStyle&, void*) {
            asked.push_back(content);
            if (replies.empty()) return VKDialogResult::canceled();
            auto r = replies.front();
            replies.pop_front();
            return r;
        };
    }
    void TearDown() override {
        // The handlers installed in SetUp capture this fixture, so they are taken out before it is
        // destroyed; one left behind would point into a dead object in the next test.
        QMMenuKit::runModal = nullptr;
        setEditorServices({});
        setReviewLifecycleHost({});
        ReaderRoadTest::TearDown();
    }

    fs::path file(const std::string& name, const std::string& bytes) {
        fs::path p = dir / name;
        // Truncates, so a test can write the same name again and start from known bytes. The
        // temporary stream closes at the end of the statement, so the content is on disk before
        // the path is returned.
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
        return p;
    }
    static std::string bytes(const fs::path& p) { return platform::FileIO::read(p).value_or("<none>"); }

    // A reader tab on the document whose probe answered, with the editor up
    // and its page loaded.
    std::shared_ptr<ReviewWC> editing(const fs::path& path, std::vector<std::string> why = {}) {
        auto wc = readerTab(path.string());
        // Both probe fields must be set before entering: without an answer the editor refuses to
        // come up, and the reasons decide the notice in the chrome's spec.
        wc->editProbeEditable = true;
        wc->editProbeWhy = std::move(why);
        wc->enterEditorMode();
        d->runUntilIdle(); // the file is read on a background queue
        // Entering can be refused, and then there is no page to report ready. The tab is returned
        // either way, so a test that expects a refusal checks editor itself.
        if (wc->editor) {
            editorPage(*wc).postMessage(EditorSessions::kMessageHandler, {{"kind", "ready"}});
        }
        return wc;
    }
    static qmtest::FakeWebView& editorPage(ReviewWC& wc) {
        // The cast is unchecked: it needs an editor that is up and a page made by the fake
        // factory. Tests that replace the editor must call this again, not hold on to the
        // reference.
        return static_cast<qmtest::FakeWebView&>(*wc.editor->page);
    }
    // The page reports the person's edit: the document with `text` as its
    // first paragraph.
    static void type(ReviewWC& wc, const std::string& text, const std::string& kind = "changed",
                     const std::string& cmd = "") {
        // Starts from the document as the page last sent it, so successive edits build on each
        // other and the other blocks stay as they are. at(0) throws on a document without blocks.
        editor::EditDocument doc = wc.editor->edited;
        doc.blocks.at(0).runs = {{text, {}}};
        nlohmann::json body = {{"kind", kind}, {"doc", editor::toJson(doc)}};
        if (!cmd.empty()) body["cmd"] = cmd;
        editorPage(wc).postMessage(EditorSessions::kMessageHandler, body);
    }
    // Sends a shortcut the way the page does, by script message, so the test runs through the
    // message handler and not straight into the operation.
    static void key(ReviewWC& wc, const std::string& cmd) {
        editorPage(wc).postMessage(EditorSessions::kMessageHandler, {{"kind", "key"}, {"cmd", cmd}});
    }
};

TEST_F(EditorSessionTest, EntersOnlyForAReaderWhoseProbeAnswered) {
    fs::path doc = file("notes.txt", "one\ntwo\n");
    auto waiting = readerTab(doc.string());
    waiting->enterEditorMode();
    EXPECT_FALSE(waiting->editor) << "the probe has not answered";

    auto notReader = readerTab(doc.string());
    // The probe has answered here, so being no reader is the only thing left to refuse it.
    notReader->isReader = false;
    notReader->editProbeEditable = true;
    notReader->enterEditorMode();
    EXPECT_FALSE(notReader->editor);

    // A probe that says "not fully editable" still lets the person edit.
    auto wc = readerTab(doc.string());
    // false is an answer, unlike the unset value in the first case; entering needs only that the
    // probe has answered.
    wc->editProbeEditable = false;
    ReviewCommand command{"qeliz://editmode", "editmode", wc.get(), wc->web.get()};
    // Goes through the verb table instead of calling enterEditorMode. The fallback runs only for
    // an unknown verb, so reaching it means install() did not register "editmode".
    ReviewVerbs::dispatch(command, [](const ReviewCommand&) { FAIL() << "editmode is installed"; });
    d->runUntilIdle();
    ASSERT_TRUE(wc->editor);
    // 11 is the fake chrome's host view: the tab took the view the chrome offered.
    EXPECT_EQ(wc->editorHost, 11u);
    EXPECT_EQ(wc->editorDocPath, doc.string());
    EXPECT_EQ(wc->window()->title(), "notes.txt · Editing");
    EXPECT_TRUE(chrome.spec.plain) << "text shows no formatting controls";
    EXPECT_EQ(chrome.spec.status, "Editing: saves the real file");
    // The page is the engine's editor page, and it goes nowhere else.
    auto& page = editorPage(*wc);
    EXPECT_EQ(page.url(), EditorSessions::kPageAddress);
    EXPECT_TRUE(page.config().handlerFor("xqengine"));
    // Entering twice changes nothing.
    auto first = wc->editor;
    // A second entry must not replace the session, since that would drop whatever edits it holds.
    wc->enterEditorMode();
    EXPECT_EQ(wc->editor, first);
}

TEST_F(EditorSessionTest, TheReadyPageGetsTheDocumentAndItsLook) {
    fs::path doc = file("notes.txt", "first\nsecond\n");
    auto wc = editing(doc);
    ASSERT_TRUE(wc->editor);
    auto scripts = editorPage(*wc).evaluatedScripts();
    ASSERT_FALSE(scripts.empty());
    // Nothing runs in the page after the ready message is handled, so the load call is the last
    // script.
    const std::string& load = scripts.back();
    EXPECT_NE(load.find("qmrEditorLoad("), std::string::npos);
    EXPECT_NE(load.find("\"first\""), std::string::npos);
    EXPECT_NE(load.find("\"plain\":true"), std::string::npos);
    EXPECT_NE(load.find("\"widthMax\":760"), std::string::npos);
}

TEST_F(EditorSessionTest, AFileTheCodecCannotReadLeavesTheReaderAsItWas) {
    // The byte 0xE9 opens a three-byte UTF-8 sequence, but a newline follows, so the text is not
    // valid UTF-8 and the read fails.
    fs::path doc = file("latin1.txt", std::string("caf\xe9\n"));
    auto wc = readerTab(doc.string());
    wc->editProbeEditable = true;
    wc->enterEditorMode();
    d->runUntilIdle();
    EXPECT_FALSE(wc->editor);
    EXPECT_EQ(wc->editorHost, 0u);
    EXPECT_FALSE(chrome.alive);
    // page() is the reader's web view, not the editor's: with no editor page up, the reason has to
    // be shown there.
    EXPECT_TRUE(page(*wc).evaluatedContaining("Could not open for editing: "));
    // The one page is the reader's own. The editor page is made only after the document has been
    // read, so a refusal leaves nothing to take down.
    EXPECT_EQ(factory->made.size(), 1u) << "no editor page was made";
}

TEST_F(EditorSessionTest, TheDocumentIsReadOffTheMainThreadWhileTheReaderShowsProgress) {
    fs::path doc = file("notes.txt", "first\nsecond\n");
    auto wc = readerTab(doc.string());
    wc->editProbeEditable = true;
    wc->enterEditorMode();
    // Nothing was read on the spot: the read waits on its queue, the reader
    // stays and its title says what is happening (a toast follows when the
    // read takes long).
    EXPECT_FALSE(wc->editor);
    EXPECT_GT(d->pendingJobs(), 0u);
    EXPECT_EQ(wc->window()->title(), "notes.txt · Opening for editing…");
    // The first read is still waiting, so this press must not start a second one; the page count
    // below shows that it did not.
    wc->enterEditorMode(); // pressed again meanwhile
    d->runUntilIdle();
    EXPECT_TRUE(wc->editor) << "the read answered";
    // One page is the reader's and one the editor's; a second read carried through would have made
    // a third.
    EXPECT_EQ(factory->made.size(), 2u) << "one editor page for two presses";
    EXPECT_EQ(wc->window()->title(), "notes.txt · Editing");
    // Moves the clock well past the point where a slow read would announce itself, to show that
    // the pending toast was dropped once the answer came.
    d->advance(platform::seconds(10));
    EXPECT_FALSE(page(*wc).evaluatedContaining("opening notes.txt for editing"))
        << "no toast after the answer";
    EXPECT_FALSE(page(*wc).evaluatedContaining("Opening notes.txt for editing"));

    // A refused read gives the reader its title back.
    fs::path bad = file("latin1.txt", std::string("caf\xe9\n"));
    auto refused = readerTab(bad.string());
    refused->editProbeEditable = true;
    // Taken before entering, because the title changes as soon as the read is queued.
    std::string before = refused->window()->title();
    refused->enterEditorMode();
    EXPECT_NE(refused->window()->title(), before);
    d->runUntilIdle();
    EXPECT_EQ(refused->window()->title(), before);
    EXPECT_FALSE(refused->editor);
}

// Each is refused before the editor comes up, so there is never an edit to
// lose: a document nested past the limit, and a package that could be read
// but not saved into (one damaged member the editor would not touch).
TEST_F(EditorSessionTest, DocumentsTheEditorCouldNotKeepAreRefusedBeforeAnyEdit) {
    std::string docx;
    {
        fs::path sound = dir / "sound.docx";
        ASSERT_TRUE(qmtest::writeDocxFixture(sound));
        docx = bytes(sound);
        // The last occurrence is the one wanted: a ZIP's central directory comes after all its
        // members, and the name also stands in the member's local header.
        auto at = docx.rfind("word/comments.xml"); // its central directory entry
        ASSERT_NE(at, std::string::npos);
        // In a central directory entry the name follows 46 fixed bytes, and the CRC-32 sits at
        // offset 16 of these. XOR with a value other than zero is sure to change the byte,
        // whatever the checksum was.
        docx[at - 46 + 16] ^= 0x5a; // the checksum it records
    }
    struct Case {
        const char *name;
        std::string bytes;
        const char *says;
    };
    // The first case opens 1,048,576 groups and closes none, far deeper than the limit. The second
    // is a sound package except for one checksum, so only a check of members the editor leaves
    // alone can catch it.
    const Case cases[] = {
        {"deep.rtf", "{\\rtf1 " + std::string(size_t(1) << 20, '{'),
         "nests its content too deeply to edit here"},
        {"damaged.docx", docx, "so edits could not be saved into it; it can still be read here"},
    };
    for (const Case &c : cases) {
        fs::path path = file(c.name, c.bytes);
        auto wc = readerTab(path.string());
        wc->editProbeEditable = true;
        wc->enterEditorMode();
        d->runUntilIdle();
        EXPECT_FALSE(wc->editor) << c.name;
        EXPECT_TRUE(page(*wc).evaluatedContaining(std::string("Could not open for editing: ")))
            << c.name;
        EXPECT_TRUE(page(*wc).evaluatedContaining(c.says)) << c.name;
        // The refusal must not have touched the file, not even the damaged one.
        EXPECT_EQ(bytes(path), c.bytes) << c.name;
    }
    EXPECT_FALSE(chrome.alive);
}

TEST_F(EditorSessionTest, TheFirstChangeMakesTheEditorDirtyOnceAndCtrlSSavesIt) {
    fs::path doc = file("notes.txt", "first\nsecond\n");
    auto wc = editing(doc);
    type(*wc, "first word");
    // The editor is already dirty here, so this change updates the document but adds neither a
    // note nor a status, as the two checks below show.
    type(*wc, "first words");
    EXPECT_TRUE(wc->editorDirty);
    EXPECT_EQ(dirtyNotes, std::vector<bool>{true}) << "later changes record nothing";
    EXPECT_EQ(chrome.statuses, std::vector<std::string>{"Edited: Ctrl+S saves the real file"});

    key(*wc, "save");
    // The latest text is written, and the second line, which the edit did not touch, comes back as
    // it was.
    EXPECT_EQ(bytes(doc), "first words\nsecond\n");
    EXPECT_FALSE(wc->editorDirty);
    EXPECT_EQ(dirtyNotes, (std::vector<bool>{true, false}));
    ASSERT_EQ(chrome.statuses.size(), 2u);
    // Only the start is compared, since the rest is the time of day; rfind from position 0 is a
    // prefix test.
    EXPECT_EQ(chrome.statuses.back().rfind("Saved ", 0), 0u);
    // The page is told as well, so that its later changes count from the saved document.
    EXPECT_TRUE(editorPage(*wc).evaluatedContaining("qmrEditor.rebase("));
    EXPECT_TRUE(asked.empty()) << "an unchanged file is saved without a question";
}

TEST_F(EditorSessionTest, ASaveOverAFileChangedOnDiskAsksAndCanBeRefused) {
    fs::path doc = file("notes.txt", "first\n");
    auto wc = editing(doc);
    // Records the file as it is now. It has to come before the append below, or the appended text
    // would count as the version that was loaded.
    wc->stampLoadedFile(doc.string());
    type(*wc, "mine");
    // Another program's write: the stream closes at the end of the statement, so the newer file is
    // in place before the save looks at it.
    std::ofstream(doc, std::ios::app) << "theirs, written meanwhile\n";
    replies = {VKDialogResult::canceled()};
    EXPECT_FALSE(wc->saveEditorDocNow());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Saving would replace a newer “notes.txt”");
    EXPECT_EQ(bytes(doc), "first\ntheirs, written meanwhile\n");
    // A refused save leaves the edits unsaved, so leaving or closing will still ask about them.
    EXPECT_TRUE(wc->editorDirty);
    EXPECT_TRUE(editorPage(*wc).evaluatedContaining("Save canceled: this file is newer on disk"));
}

TEST_F(EditorSessionTest, TheWarningNamesWhatALossySaveDropsAndRemembersDontAskAgain) {
    fs::path doc = file("notes.txt", "first\n");
    auto wc = editing(doc, {"tables", "comments"});
    EXPECT_EQ(chrome.spec.notice, std::optional<std::string>("This document's tables and comments can't be kept by "
                                                             "the editor. Save a Copy to keep the original whole."));
    type(*wc, "changed");

    // The second value is the "don't ask again" box. It is ticked together with Cancel, to show
    // that the box counts only when the save goes ahead.
    warningAnswer = {FidelityAnswer::Choice::cancel, true};
    EXPECT_FALSE(wc->saveEditorDocNow());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "Saving removes this document's tables and comments");
    EXPECT_EQ(warnings[0].information, "Save a Copy keeps notes.txt exactly as it is and puts your edits in a new "
                                       "file.\n\nTurn this ask back on any time in Settings.");
    EXPECT_EQ(warnings[0].overwrite, "Overwrite notes.txt");
    EXPECT_EQ(bytes(doc), "first\n");
    EXPECT_TRUE(ReviewWC::editFidelityWarnEnabled()) << "cancel does not read the box";

    warningAnswer = {FidelityAnswer::Choice::overwrite, true};
    EXPECT_TRUE(wc->saveEditorDocNow());
    EXPECT_EQ(bytes(doc), "changed\n");
    EXPECT_FALSE(ReviewWC::editFidelityWarnEnabled());
    // Once overwritten, the file no longer holds what the reasons spoke of, so they and the notice
    // go, and the next save has nothing to warn about.
    EXPECT_TRUE(wc->editProbeWhy.empty());
    EXPECT_TRUE(chrome.noticeHidden);

    // Turned off, a document with reasons shows no notice and saves unasked.
    wc->teardownEditor();
    // A different tab and file, to show that the choice is a setting of the application and not of
    // one document.
    auto other = editing(file("other.txt", "x\n"), {"images"});
    EXPECT_FALSE(chrome.spec.notice);
    type(*other, "y");
    EXPECT_TRUE(other->saveEditorDocNow());
    // Still the two warnings from before: this save went through without asking.
    EXPECT_EQ(warnings.size(), 2u);
}

TEST_F(EditorSessionTest, SaveACopyOffersTheEditedNameAndTheTabThenEditsTheCopy) {
    fs::path doc = file("Report.txt", "first\n");
    auto wc = editing(doc, {"format"});
    type(*wc, "edited");
    fs::path copy = dir / "Report (edited).txt";
    // One answer per panel: the first is cancelled, the second picks the offered name in the
    // document's own folder.
    panels->saveAnswers = {std::nullopt, copy.string()};

    // Starts as true, so that the false below can only come from the callback; the second save
    // then has to turn it back.
    bool result = true;
    wc->saveEditorCopy([&](bool ok) { result = ok; });
    // The panel answers later, not within saveEditorCopy, so nothing is written and the callback
    // has not run until this call.
    panels->answerPending();
    EXPECT_FALSE(result) << "a cancelled panel writes nothing";
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(wc->editorDirty);

    wc->saveEditorCopy([&](bool ok) { result = ok; });
    panels->answerPending();
    ASSERT_EQ(panels->saveRequests.size(), 2u);
    const auto& request = panels->saveRequests.back();
    EXPECT_EQ(request.suggestedName, "Report (edited).txt");
    EXPECT_EQ(request.extensions, std::vector<std::string>{"txt"});
    EXPECT_EQ(request.startFolder, dir.string());
    EXPECT_TRUE(result);
    EXPECT_EQ(bytes(doc), "first\n") << "the original stays untouched";
    EXPECT_EQ(bytes(copy), "edited\n");
    // The tab now belongs to the copy: path, sources and title all move together, so that later
    // saves and a reload of the reader reach the same file.
    EXPECT_EQ(wc->editorDocPath, copy.string());
    EXPECT_EQ(wc->sourcePaths, std::vector<std::string>{copy.string()});
    EXPECT_EQ(wc->window()->title(), "Report (edited).txt · Editing");
    EXPECT_TRUE(wc->editProbeWhy.empty());
    EXPECT_TRUE(chrome.noticeHidden);

    // From now on Ctrl+S writes the copy.
    type(*wc, "edited again");
    key(*wc, "save");
    EXPECT_EQ(bytes(copy), "edited again\n");
    EXPECT_EQ(bytes(doc), "first\n");
}

// Leaving the editor and closing the tab ask the same question; only a
// successful save or a discard lets the edits go.
TEST_F(EditorSessionTest, LeavingAndClosingWithUnsavedEditsAsk) {
    // left says whether the editor may go, and fileAfter what is on disk then. The failing save
    // runs into a file that changed meanwhile, so the other writer's text must survive.
    struct Case {
        const char* what;
        VKDialogResult answer;
        bool saveFails;
        bool left;
        const char* fileAfter;
    } cases[] = {
        {"save", VKDialogResult::confirmed(std::nullopt), false, true, "typed\n"},
        {"save that fails", VKDialogResult::confirmed(std::nullopt), true, false, "old\nchanged on disk\n"},
        {"discard", VKDialogResult::alternate(std::nullopt), false, true, "old\n"},
        {"keep editing", VKDialogResult::canceled(), false, false, "old\n"},
    };
    // Runs the four answers through both ways out, eight rounds in all, so the two cannot drift
    // apart.
    for (bool closing : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (closing ? " (closing)" : " (leaving)"));
            fs::path doc = file("gate.txt", "old\n");
            auto wc = editing(doc);
            type(*wc, "typed");
            if (c.saveFails) {
                // Stamp first, append second: the save then finds a newer file and asks a second
                // question, which the extra reply below turns down.
                wc->stampLoadedFile(doc.string());
                std::ofstream(doc, std::ios::app) << "changed on disk\n";
            }
            asked.clear();
            replies = {c.answer};
            if (c.saveFails) replies.push_back(VKDialogResult::canceled()); // "overwrite the newer file?" no
            // The log is shared by all rounds and its count keeps growing, so only the difference
            // made by this round means anything.
            int selectBefore = chrome.selectEdit;
            bool closes = false;
            // Closing passes either when the window agrees at once or when the answer has settled
            // the edits; a tab that is still dirty and was refused counts as kept.
            if (closing) closes = wc->windowShouldClose() || !wc->editorDirty;
            else wc->exitEditorToRead();
            ASSERT_FALSE(asked.empty());
            EXPECT_EQ(asked[0].title, "Save changes to gate.txt?");
            EXPECT_EQ(asked[0].confirm, "Save");
            EXPECT_EQ(asked[0].cancel, std::optional<std::string>("Keep Editing"));
            EXPECT_EQ(asked[0].alternate, std::optional<std::string>("Discard Changes"));
            EXPECT_EQ(bytes(doc), c.fileAfter);
            if (closing) {
                EXPECT_EQ(closes, c.left);
                EXPECT_EQ(wc->editorDirty, !c.left);
            } else {
                EXPECT_EQ(!wc->editor, c.left);
                if (!c.left) {
                    // The person had already moved the switch to Read, so staying in the editor
                    // has to move it back, or it would show the wrong mode.
                    EXPECT_EQ(chrome.selectEdit, selectBefore + 1) << "the switch goes back to Edit";
                }
            }
            // Rounds that kept the editor still have one up; taking it down here lets the next
            // round start with its own chrome on the shared log.
            wc->teardownEditor();
        }
    }
}

TEST_F(EditorSessionTest, LeavingAfterASaveShowsTheSavedFileInTheReader) {
    fs::path doc = file("notes.txt", "first\n");
    auto clean = editing(doc);
    // Leaves without an edit: no question is asked and, as no file was written, no reload is
    // requested.
    key(*clean, "exit");
    EXPECT_FALSE(clean->editor);
    EXPECT_TRUE(reloads.empty()) << "nothing was written: the reader is left as it is";
    EXPECT_TRUE(asked.empty());

    auto wc = editing(doc);
    type(*wc, "saved text");
    key(*wc, "save");
    key(*wc, "exit");
    EXPECT_FALSE(wc->editor);
    EXPECT_TRUE(asked.empty());
    // The reader still shows the document from before the save, so leaving converts the file
    // again, once, even though the save came earlier than the exit.
    EXPECT_EQ(reloads, std::vector<std::string>{doc.string()});
    EXPECT_EQ(wc->window()->title(), "notes.txt");
    EXPECT_FALSE(chrome.alive) << "the editor's parts are gone";
}

TEST_F(EditorSessionTest, QuittingAsksForEveryEditorWithUnsavedEdits) {
    fs::path a = file("a.txt", "a\n"), b = file("b.txt", "b\n");
    auto first = editing(a);
    auto second = editing(b);
    auto clean = editing(file("c.txt", "c\n"));
    type(*first, "a2");
    type(*second, "b2");
    std::vector<std::shared_ptr<ReviewWC>> windows = {first, second, clean};
    // Titles come in the order of the windows, and the clean editor is left out.
    EXPECT_EQ(EditorSessions::unsavedTitles(windows), (std::vector<std::string>{"a.txt", "b.txt"}));

    // The first window saves and the second keeps editing. The save to a.txt stands although
    // quitting is then called off: each window is settled in turn, and nothing is rolled back.
    replies = {VKDialogResult::confirmed(std::nullopt), VKDialogResult::canceled()};
    EXPECT_FALSE(EditorSessions::settleBeforeQuit(windows)) << "Keep Editing keeps the application running";
    EXPECT_EQ(bytes(a), "a2\n");
    EXPECT_EQ(bytes(b), "b\n");
    EXPECT_EQ(asked.size(), 2u);

    // One answer is enough now, as the first window was saved in the round before and is not asked
    // again.
    replies = {VKDialogResult::alternate(std::nullopt)};
    EXPECT_TRUE(EditorSessions::settleBeforeQuit(windows));
    EXPECT_EQ(bytes(b), "b\n");
    // Discarding writes nothing but does clear the unsaved state, so a further quit would not ask
    // about the same edits.
    EXPECT_TRUE(EditorSessions::unsavedTitles(windows).empty());
}

TEST_F(EditorSessionTest, ThePaperToggleKeepsUnsavedEdits) {
    // Has to be set before the editor opens, since the chrome's spec is filled in on entry; with
    // no paper choice made, the paper follows the app.
    updateConfig([](ConfigDict& c) { c["appearance"] = "dark"; });
    fs::path doc = file("notes.txt", "first\n");
    auto wc = editing(doc);
    EXPECT_TRUE(chrome.spec.appDark);
    EXPECT_TRUE(chrome.spec.paperDark);
    type(*wc, "unsaved");
    // Brings up a new page and chrome in the other look. The edits are not on disk, so they have
    // to be carried over in the session.
    wc->edTogglePaper();
    EXPECT_EQ(ReviewWC::editorPaperPref(), "light");
    ASSERT_TRUE(wc->editor);
    EXPECT_FALSE(chrome.spec.paperDark) << "the white page in a dark app";
    EXPECT_TRUE(chrome.spec.appDark);
    EXPECT_TRUE(wc->editorDirty);
    // A new chrome starts with its plain status, so the edited one has to be set again for a
    // document that is still dirty.
    EXPECT_EQ(chrome.statuses.back(), "Edited: Ctrl+S saves the real file");
    // The new page has to report ready before it can take anything; only then are the carried
    // edits put into it.
    editorPage(*wc).postMessage(EditorSessions::kMessageHandler, {{"kind", "ready"}});
    EXPECT_TRUE(editorPage(*wc).evaluatedContaining("\"unsaved\""));
    // Carrying the edits over must not save them by the way.
    EXPECT_EQ(bytes(doc), "first\n");
}

TEST_F(EditorSessionTest, ToastsReachThePageUnchanged) {
    fs::path doc = file("notes.txt", "first\n");
    auto wc = editing(doc);
    wc->editorToast("It's \"done\"\nnow");
    // The text goes into a script, so quotes and the line break must arrive escaped inside one
    // string literal; unescaped, they would end the literal early and break the call.
    EXPECT_TRUE(editorPage(*wc).evaluatedContaining(R"(__qmrToast("It's \"done\"\nnow"))"));

    auto reader = wc->web;
    ReviewWC::readerToast(reader, "later");
    // Nothing has run in the page yet: the toast is only queued, so it may be asked for away from
    // the main thread.
    EXPECT_FALSE(page(*wc).evaluatedContaining("\"later\"")) << "always through the main queue";
    d->runUntilIdle();
    EXPECT_TRUE(page(*wc).evaluatedContaining("__qmrToast(\"later\")"));
    // A page that went away takes nothing.
    std::weak_ptr<platform::WebView> gone;
    // An empty weak pointer locks to nothing, just like one whose page was destroyed before the
    // queue ran; the test passes if running the queue does no harm.
    ReviewWC::readerToast(gone, "nobody");
    d->runUntilIdle();
}

} // namespace
