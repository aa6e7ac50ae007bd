// The tab document menu on fake review windows: which block each kind of tab
// gets, what each command does, and the two page commands of the menu.
#include "app/menus/docmenu/DocMenuVerbs.h"
#include "app/review/tools/FileActionVerbs.h"
#include "app/menus/docmenu/QmrDocMenu.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/tests/ReaderRoadTestUtil.h"
#include "app/review/tools/tests/PageOpsTestUtil.h"
#include "app/support/Stats.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/testing/FakeWorkspace.h"
#include "platform/testing/TestHome.h"

#include <fstream>

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// Runs the menu against fake desktop and workspace objects and records what reaches the hooks:
// notices, beeps, copied text, copied files and pop-ups. The tests then compare these records with
// what a command should have done.
class QmrDocMenuTest : public ReaderRoadTest {
protected:
    std::shared_ptr<qmtest::FakeWorkspace> workspace = std::make_shared<qmtest::FakeWorkspace>();
    std::vector<std::pair<std::string, std::string>> notices;
    int beeps = 0;
    Strings copied, copiedFiles;
    std::vector<std::vector<DocMenuItem>> popups;
    fs::path dir;

    void SetUp() override {
        // The base comes first: the code below changes its `apps` and edits the hosts in place at
        // that point.
        ReaderRoadTest::SetUp();
        // The host is copied, given the fake workspace and set again, which leaves its other
        // fields as they were.
        ReviewWCHost host = reviewWCHost();
        host.workspace = workspace;
        setReviewWCHost(host);
        ReviewBridgeHost bridge = reviewBridgeHost();
        bridge.notice = [this](const std::string& t, const std::string& b) { notices.emplace_back(t, b); };
        setReviewBridgeHost(bridge);
        auto& hooks = QmrDocMenu::shared().hooks;
        // The menu is one shared object, so hooks from an earlier test would still be there. The
        // editor and sharing hooks stay empty, which is why those items start out greyed out.
        hooks = {};
        hooks.beep = [this] { ++beeps; };
        hooks.copyText = [this](const std::string& t) { copied.push_back(t); return true; };
        hooks.copyFile = [this](const std::string& p) { copiedFiles.push_back(p); return true; };
        hooks.popUp = [this](ReviewWC&, std::vector<DocMenuItem> items) { popups.push_back(std::move(items)); };
        dir = qmtest::makeScratchDir("docmenu");
        apps->types["docx"] = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
        // One application for PDFs and no default, so the PDF menus below list a plain "Viewer".
        apps->entries["application/pdf"] = {entry("/usr/share/applications/viewer.desktop", "Viewer")};
    }
    void TearDown() override {
        // The hooks capture this fixture while the menu object outlives it, so they are cleared
        // before the fixture goes.
        QmrDocMenu::shared().hooks = {};
        ReaderRoadTest::TearDown();
    }

    static platform::DefaultApps::AppEntry entry(const std::string& file, const std::string& name) {
        platform::DefaultApps::AppEntry e;
        // The id is the bare file name, as in "viewer.desktop", so two entries with the same file
        // name in different folders would share an id.
        e.id = fs::path(file).filename().string();
        e.file = file;
        e.name = name;
        return e;
    }
    std::string file(const std::string& name) {
        const std::string path = (dir / name).string();
        // The menu needs a file that exists, not a real document, so one byte will do. The
        // temporary stream closes at the end of the statement, before the path is returned.
        std::ofstream(path) << "x";
        return path;
    }
    // Flattens a menu into strings that are easy to compare. A greyed out command with a shortcut
    // reads "Duplicate [off] <Control>d", with the mark before the shortcut.
    static Strings titles(const std::vector<DocMenuItem>& items) {
        Strings out;
        for (const auto& i : items) {
            std::string t = i.kind == DocMenuItem::Kind::separator ? "---" : i.title;
            // The header is disabled too, but it is not a command and so gets no mark.
            if (i.kind == DocMenuItem::Kind::command && !i.enabled) t += " [off]";
            if (!i.accel.empty()) t += " " + i.accel;
            out.push_back(t);
        }
        return out;
    }
    static const DocMenuItem& find(const std::vector<DocMenuItem>& items, const std::string& title) {
        for (const auto& i : items)
            if (i.title == title) return i;
        // On a miss the caller gets a reference to this blank item, so the test is marked as
        // failed but can go on. On a hit the reference points into `items`, which must outlive its
        // use.
        static DocMenuItem none;
        ADD_FAILURE() << "no item " << title;
        return none;
    }
    void run(const std::shared_ptr<ReviewWC>& wc, const std::string& cmd, const std::string& path) {
        // The shared pointer becomes a weak one in the command, as the real payload holds it.
        QmrDocMenu::shared().run({cmd, path, wc});
    }
};

TEST_F(QmrDocMenuTest, EachKindOfTabGetsItsBlock) {
    const std::string doc = file("Brief.docx"), pdf = file("Scan.pdf");
    const std::string docxType = apps->types["docx"];
    apps->defaults[docxType] = {"writer.desktop", "Writer"};

    auto word = readerTab(doc);
    // What counts for the menu is that the probe has answered at all; items() looks at
    // has_value(), not at the answer.
    word->editProbeEditable = true;
    auto reader = readerTab(pdf);
    reader->isPdfEdit = true;
    reader->editProbeEditable = true;
    auto editing = readerTab(doc);
    // Any non-zero number will do: the menu tests just whether an editor host is set.
    editing->editorHost = 42;

    // The file commands: a reader's own; renaming waits while the editor is
    // up, and a menu without a window has none of them.
    const Strings tail = {"---", "Rename…", "Duplicate <Control>d", "Compress", "Copy File", "Copy Path"};
    const Strings noRename = {"---", "Rename… [off]", "Duplicate <Control>d", "Compress", "Copy File",
                              "Copy Path"};
    // Without a window three commands are greyed out, while the two copy commands still act
    // because they need a hook and a path alone.
    const Strings windowless = {"---", "Rename… [off]", "Duplicate [off] <Control>d", "Compress [off]",
                                "Copy File", "Copy Path"};
    // Builds an expected list from the part that differs, the four shared entries, the file
    // commands and the ending. An empty `files` stands for the usual `tail`, so the reader cases
    // need not pass it.
    auto with = [&](Strings head, const Strings& end = {}, const Strings& files = {}) {
        head.insert(head.end(), {"Open With", "Show in File Manager", "Open Enclosing Folder", "Get Info"});
        const Strings& middle = files.empty() ? tail : files;
        head.insert(head.end(), middle.begin(), middle.end());
        head.insert(head.end(), end.begin(), end.end());
        return head;
    };
    const std::string table = file("Budget.csv");
    auto grid = readerTab(table);
    // Turns an ordinary reader tab into a grid tab by its flags, which is what items() reads.
    grid->isReader = false;
    grid->isGrid = true;
    const struct {
        const char* what;
        const ReviewWC* wc;
        std::string path;
        Strings want;
    } cases[] = {
        {"a word-processing document in a reader", word.get(), doc,
         with({"Brief.docx", "Edit This Document [off]", "Open in Writer", "---"}, {"---", "Print… <Control>p"})},
        {"a PDF in a reader", reader.get(), pdf,
         with({"Scan.pdf", "Edit This PDF [off]", "---", "Share Online… [off]", "---"},
              {"---", "Compress PDF…", "---", "Print… <Control>p"})},
        {"the editor showing", editing.get(), doc,
         with({"Brief.docx", "Save [off] <Control>s", "Save a Copy… [off]", "Stop Editing [off]", "Open in Writer", "---"},
              {"---", "Print… <Control>p"}, noRename)},
        {"a table in the grid", grid.get(), table, with({"Budget.csv"}, {}, noRename)},
        {"no window (the status item's copy)", nullptr, pdf, with({"Scan.pdf"}, {}, windowless)},
    };
    // The case's description is printed on failure, since the lists alone would not tell which
    // kind of tab went wrong.
    for (const auto& c : cases)
        EXPECT_EQ(titles(QmrDocMenu::shared().items(c.wc, c.path, true)), c.want) << c.what;

    // A disabled item says why; the header is the file with its icon.
    const auto block = QmrDocMenu::shared().items(reader.get(), pdf, true);
    EXPECT_FALSE(find(block, "Share Online…").reason.empty());
    EXPECT_FALSE(find(QmrDocMenu::shared().items(editing.get(), doc, true), "Rename…").reason.empty());
    EXPECT_FALSE(find(QmrDocMenu::shared().items(grid.get(), table, true), "Rename…").reason.empty());
    EXPECT_EQ(block.front().kind, DocMenuItem::Kind::header);
    EXPECT_EQ(block.front().icon, pdf);
    // No default is set for PDFs, so the label carries no "(default)" mark.
    EXPECT_EQ(titles(find(block, "Open With").submenu), Strings{"Viewer"});

    // Once the editor's commands exist the document's edit item acts; a PDF
    // has no editing mode in its reader page, so its item stays off.
    QmrDocMenu::shared().hooks.enterEditor = [](ReviewWC&) {};
    // Built without the header, so the first entry is the edit item itself.
    EXPECT_EQ(titles(QmrDocMenu::shared().items(word.get(), doc, false))[0], "Edit This Document");
    // Sharing online acts once the application hands in its share route,
    // for the reader it was asked in.
    std::vector<const ReviewWC*> shared;
    QmrDocMenu::shared().hooks.shareOnline = [&](ReviewWC& w) { shared.push_back(&w); };
    EXPECT_TRUE(find(QmrDocMenu::shared().items(reader.get(), pdf, true), "Share Online…").reason.empty());
    QmrDocMenu::shared().run({"shareonline", pdf, reader});
    // The second run happens while the tab is not a reader and must add nothing, so the list
    // checked below still holds one window.
    reader->isReader = false;
    QmrDocMenu::shared().run({"shareonline", pdf, reader});
    reader->isReader = true;
    EXPECT_EQ(shared, (std::vector<const ReviewWC*>{reader.get()}));
    // The hook refers to a local list of this test, so it is taken out once the list has been
    // checked.
    QmrDocMenu::shared().hooks.shareOnline = nullptr;
    // The enterEditor hook is still installed here, so it is isPdfEdit that keeps the item greyed
    // out.
    EXPECT_EQ(titles(QmrDocMenu::shared().items(reader.get(), pdf, false))[0], "Edit This PDF [off]");

    // The "Open in" item names the word processor the reader's button names:
    // our own default entry is passed over for the next application of the
    // type, and with none left there is no item.
    auto openIn = [&] {
        // Collects the matching titles instead of the first one, so a missing item and a doubled
        // one both show up.
        Strings found;
        for (const auto& t : titles(QmrDocMenu::shared().items(word.get(), doc, false)))
            if (t.rfind("Open in", 0) == 0) found.push_back(t);
        return found;
    };
    apps->defaults[docxType] = {platform::Bundle::identifier() + ".desktop", "Quillmar"};
    // The application's own entry heads the list, so the search has to step over it to reach
    // "Editor".
    apps->others[docxType] = {apps->defaults[docxType], {"editor.desktop", "Editor"}};
    EXPECT_EQ(openIn(), Strings{"Open in Editor"});
    // Removes "Editor" and leaves the application's own entry as the sole candidate.
    apps->others[docxType].pop_back();
    EXPECT_EQ(openIn(), Strings{});
    // Gives the desktop an answer for the file itself; the item must still be absent, as the
    // lookup goes by the type's entries.
    apps->forFiles = platform::DefaultApps::AppForFile{"Writer", std::nullopt};
    EXPECT_EQ(openIn(), Strings{}) << "the desktop's plain answer for the file is not what the button uses";
}

TEST_F(QmrDocMenuTest, NoBlockWithoutAFileAndTheTabItemsAlwaysFollow) {
    const std::string pdf = file("A.pdf");
    auto one = readerTab(pdf);
    EXPECT_TRUE(QmrDocMenu::shared().items(one.get(), (dir / "gone.pdf").string(), true).empty());
    EXPECT_TRUE(QmrDocMenu::shared().items(one.get(), dir.string(), true).empty()) << "a folder";

    // Alone in its window, the tab cannot move out of it.
    auto menu = QmrDocMenu::shared().tabMenu(*one);
    const Strings all = titles(menu);
    // An assertion that stops the test, because the next line steps back three places from the
    // end.
    ASSERT_GE(all.size(), 3u);
    const Strings end(all.end() - 3, all.end());
    EXPECT_EQ(end, (Strings{"---", "Move Tab to New Window [off]", "Close Tab"}));
    EXPECT_FALSE(find(menu, "Move Tab to New Window").reason.empty());

    auto welcome = readerTab(pdf);
    welcome->sourcePaths.clear();
    // With no document there is neither a block nor a separator. The move is enabled now because
    // the second tab joined the first one's group.
    EXPECT_EQ(titles(QmrDocMenu::shared().tabMenu(*welcome)), (Strings{"Move Tab to New Window", "Close Tab"}));

    // Built twice, the menu holds one block.
    EXPECT_EQ(QmrDocMenu::shared().tabMenu(*one).size(), QmrDocMenu::shared().tabMenu(*one).size());
}

TEST_F(QmrDocMenuTest, CommandsActOnTheDocumentAndItsTab) {
    // The quotation marks in the name would show up any step that passes the path on without
    // proper quoting.
    const std::string pdf = file("Deed \"1\".pdf");
    auto wc = readerTab(pdf);
    auto other = readerTab(file("B.pdf"));

    run(wc, "openapp:/usr/share/applications/viewer.desktop", pdf);
    // The fake records the desktop file and the document as one string with a blank between them.
    EXPECT_EQ(apps->launched, Strings{"/usr/share/applications/viewer.desktop " + pdf});
    run(wc, "reveal", pdf);
    EXPECT_EQ(workspace->revealed, (std::vector<Strings>{{pdf}}));
    run(wc, "enclosing", pdf);
    EXPECT_EQ(apps->opened, Strings{platform::fileURLForPath(dir.string())});
    run(wc, "copypath", pdf);
    run(wc, "copyfile", pdf);
    EXPECT_EQ(copied, Strings{pdf});
    EXPECT_EQ(copiedFiles, Strings{pdf});
    run(wc, "print", pdf);
    EXPECT_TRUE(page(*wc).evaluatedContaining("if(window.__qmrPrint){__qmrPrint()}"));
    // The command must reach the page of its own tab and not that of its neighbour.
    EXPECT_FALSE(page(*other).evaluatedContaining("__qmrPrint"));
    // Checked before the failing start below, so that a notice found later can come from that
    // start alone.
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(beeps, 0);

    // A failed start is told, not swallowed.
    apps->failWith = "no such program";
    run(wc, "openapp:/usr/share/applications/viewer.desktop", pdf);
    // Stops the test here if there is no notice, since the next line reads the first one.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].second.find("no such program"), std::string::npos);

    // The tab's own items.
    auto* group = wc->window()->group();
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->count(), 2u);
    // The path is empty, as in the real menu item; this also shows that the tab's commands do not
    // pass the file check.
    run(wc, "movetab", "");
    // The neighbour stays behind, so the old group shrinks from two tabs to one.
    EXPECT_EQ(group->count(), 1u);
    EXPECT_NE(wc->window()->group(), group);
    other->isReader = false; // no page to flush first: the close is immediate
    run(other, "closetab", "");
    EXPECT_EQ(other->window()->group(), nullptr);
}

TEST_F(QmrDocMenuTest, ACommandForAFileThatWentAwayBeepsAndDoesNothing) {
    const std::string pdf = file("A.pdf");
    auto wc = readerTab(pdf);
    // The file goes while the tab stays open, so it is the file check and not a missing window
    // that stops the commands.
    fs::remove(pdf);
    for (const char* cmd : {"reveal", "openapp:/usr/share/applications/viewer.desktop", "getinfo", "print", "copypath"})
        run(wc, cmd, pdf);
    // Five commands were run, and each sounds one beep before its own branch is reached.
    EXPECT_EQ(beeps, 5);
    EXPECT_TRUE(workspace->revealed.empty());
    EXPECT_TRUE(workspace->properties.empty());
    EXPECT_TRUE(apps->launched.empty());
    EXPECT_TRUE(copied.empty());
    EXPECT_FALSE(page(*wc).evaluatedContaining("__qmrPrint"));
}

TEST_F(QmrDocMenuTest, TheEditItemsReachTheEditorsCommandsAndEditIsCounted) {
    // The counters get an empty folder of their own, so that the list read below holds what this
    // test recorded and nothing else.
    Stats::_resetForTests(qmtest::makeScratchDir("stats").string());
    const std::string doc = file("Brief.docx");
    auto wc = readerTab(doc);
    Strings called;
    auto& hooks = QmrDocMenu::shared().hooks;
    auto note = [&](const char* what) {
        // The hook checks that it was given the right window. It holds a strong pointer to that
        // window, which is released when the hooks are cleared; `called` is held by reference and
        // must outlive the calls.
        return [&called, what, wc](ReviewWC& target) {
            EXPECT_EQ(&target, wc.get()) << what;
            called.push_back(what);
        };
    };
    hooks.enterEditor = note("enter");
    hooks.saveEditor = note("save");
    hooks.saveEditorCopy = note("copy");
    hooks.exitEditor = note("exit");
    for (const char* cmd : {"edit", "save", "savecopy", "stopedit"}) run(wc, cmd, doc);
    EXPECT_EQ(called, (Strings{"enter", "save", "copy", "exit"}));
    // Queued work is run out before the counts are read.
    d->runUntilIdle();
    Strings counted;
    for (const auto& row : Stats::snapshot()) counted.push_back(row.id);
    // One row shows that saving, saving a copy and leaving the editor are not counted.
    EXPECT_EQ(counted, Strings{"doc.edit"});

    // A window that went away reaches nothing.
    called.clear();
    // The document still exists, so the command passes the file check and stops at the window that
    // cannot be locked.
    QmrDocMenu::shared().run({"edit", doc, std::weak_ptr<ReviewWC>()});
    EXPECT_TRUE(called.empty());
}

TEST_F(QmrDocMenuTest, OpenInSendsTheReadersOwnCommandThroughTheRouter) {
    const std::string doc = file("Brief.docx");
    auto wc = readerTab(doc);
    std::vector<ReviewWC*> asked;
    // Stands in for the real handler and notes the window, which shows that the command went
    // through the router and kept its tab.
    ReviewVerbs::install("openinword", [&](const ReviewCommand& command) { asked.push_back(command.window); });
    run(wc, "word", doc);
    EXPECT_EQ(asked, std::vector<ReviewWC*>{wc.get()});

    // Without its handler the page is told the command is not available.
    ReviewVerbs::resetForTests();
    // The handler is gone after the reset, so the list cannot grow; the router answers in the page
    // instead.
    run(wc, "word", doc);
    EXPECT_TRUE(page(*wc).evaluatedContaining(ReviewVerbs::kNotAvailableYet));
}

TEST_F(QmrDocMenuTest, GetInfoAsksTheFileManagerAndSaysWhenNoneAnswers) {
    // Accents, a backslash and quotation marks have to reach both the file manager and the notice
    // unchanged.
    const std::string pdf = file("Ünïcode \\ \"q\".pdf");
    auto wc = readerTab(pdf);
    run(wc, "getinfo", pdf);
    EXPECT_EQ(workspace->properties, Strings{pdf});
    EXPECT_TRUE(notices.empty());

    // From here the fake answers that no properties window was shown, which is the false branch of
    // the callback in getInfo().
    workspace->propertiesShown = false;
    run(wc, "getinfo", pdf);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "Get Info Is Not Available");
    EXPECT_NE(notices[0].second.find("Ünïcode \\ \"q\".pdf"), std::string::npos);
}

TEST_F(QmrDocMenuTest, PageCommandsOpenThePopupAndGetInfo) {
    const std::string pdf = file("A b.pdf");
    auto wc = readerTab(pdf);
    // The page commands have no handlers until these two installs have run, and the navigation
    // below depends on them.
    DocMenuVerbs::install();
    FileActionVerbs::install();
    platform::NavigationAction action;
    action.url = "qeliz://openmenu?path=" + platform::percentEncodeQueryPart(pdf);
    wc->decidePolicyFor(action);
    ASSERT_EQ(popups.size(), 1u);
    // The pop-up is a separate, shorter list than the "Open With" submenu: its labels start with
    // "Open in" and it ends with the file manager's command.
    EXPECT_EQ(titles(popups[0]), (Strings{"Open in Viewer", "---", "Show in File Manager"}));
    EXPECT_EQ(popups[0][0].cmd, "openapp:/usr/share/applications/viewer.desktop");

    // This command takes its path under the key "p", whereas "openmenu" uses "path".
    action.url = "qeliz://getinfo?p=" + platform::percentEncodeQueryPart(pdf);
    wc->decidePolicyFor(action);
    EXPECT_EQ(workspace->properties, Strings{pdf});

    action.url = "qeliz://openmenu";
    wc->decidePolicyFor(action);
    // The count includes the pop-up opened earlier in this test, so 1 means that nothing was
    // added.
    EXPECT_EQ(popups.size(), 1u) << "no path, no pop-up";
}

TEST_F(QmrDocMenuTest, ALauncherOrAProgramGetsNoApplicationToOpenIt) {
    const std::string launcher = file("Tools.desktop");
    const std::string script = file("setup.sh");
    // The add option sets the owner's execute bit and leaves the other permissions as they were.
    fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
    auto wc = readerTab(file("A.pdf"));
    // Shown by the tab, so its router lets the menu ask about them.
    wc->sourcePaths.push_back(launcher);
    wc->sourcePaths.push_back(script);
    DocMenuVerbs::install();
    // Each text is the beginning of the expected message. The checks search for it as a part, so
    // words that follow do not matter.
    for (const auto& [path, why] : std::vector<std::pair<std::string, std::string>>{
             {launcher, "“Tools.desktop” was not opened: it is an application launcher"},
             {script, "“setup.sh” was not opened: it is a program or script"}}) {
        platform::NavigationAction action;
        action.url = "qeliz://openmenu?path=" + platform::percentEncodeQueryPart(path);
        wc->decidePolicyFor(action);
        // The list is not cleared between the two rounds, so it must stay empty throughout.
        EXPECT_TRUE(popups.empty()) << path;
        EXPECT_TRUE(page(*wc).evaluatedContaining(why)) << path;

        // The tab menu's Open With runs the same check.
        notices.clear();
        // The same wording is expected by another road: here it arrives in a notice and not in the
        // page.
        run(wc, "openapp:/usr/share/applications/viewer.desktop", path);
        EXPECT_TRUE(apps->launched.empty()) << path;
        ASSERT_EQ(notices.size(), 1u) << path;
        EXPECT_NE(notices[0].second.find(why), std::string::npos);
    }
}

// The file commands on real files, through the reader's own commands and
// their router (path check and identity guard) as the page sends them.
class QmrDocMenuFileTest : public PageOpsTest {
protected:
    std::vector<VKDialogContent> asked;
    // The question is cancelled unless a test sets another answer.
    VKDialogResult reply = VKDialogResult::canceled();

    void SetUp() override {
        PageOpsTest::SetUp();
        FileActionVerbs::install();
        // With the hooks emptied, the tests below show that duplicating, compressing and renaming
        // do without them.
        QmrDocMenu::shared().hooks = {};
        // Answers the modal question at once and keeps its content, so no window opens and the
        // test does not wait.
        QMMenuKit::runModal = [this](const VKDialogContent& c, const VKMenuStyle&, void*) {
            asked.push_back(c);
            return reply;
        };
    }
    void run(const std::shared_ptr<ReviewWC>& wc, const std::string& cmd) {
        // Takes the path from the tab at the time of the call, so it follows the tab after a
        // rename. settle() then lets the work finish before the checks.
        QmrDocMenu::shared().run({cmd, wc->sourcePaths.front(), wc});
        settle();
    }
};

TEST_F(QmrDocMenuFileTest, DuplicateCompressAndRenameAreTheReadersOwn) {
    const std::string report = writeDoc(2, "Report.pdf");
    auto wc = tabFor(report);
    settle();

    // Duplicate shows the copy in the file manager; Compress toasts the archive.
    run(wc, "duplicate");
    EXPECT_TRUE(fs::exists(dir / "Report copy.pdf"));
    EXPECT_EQ(workspace->revealed, std::vector<Strings>{{(dir / "Report copy.pdf").string()}});
    run(wc, "compress");
    EXPECT_TRUE(fs::exists(dir / "Report.zip"));
    EXPECT_TRUE(page(*wc).evaluatedContaining("Compressed to “Report.zip”"));
    // The tab must stay on the original; neither the copy nor the archive takes its place.
    EXPECT_EQ(wc->sourcePaths, Strings{report});
    EXPECT_TRUE(asked.empty());

    // Rename asks over the window with the name filled in; cancelled, nothing moves.
    run(wc, "rename");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Rename “Report.pdf”");
    // Guards the next line, which reads through the field.
    ASSERT_TRUE(asked[0].field);
    EXPECT_EQ(asked[0].field->initial, "Report.pdf");
    // The default answer is a cancel, so the file must still be in its place.
    EXPECT_TRUE(fs::exists(report));

    // Answered, the reader's rules apply: the extension is kept and the
    // reader reloads at the new path.
    reply = VKDialogResult::confirmed(std::string(" Final "));
    const size_t loadsBefore = page(*wc).loads.size();
    run(wc, "rename");
    const std::string renamed = (dir / "Final.pdf").string();
    EXPECT_TRUE(fs::exists(renamed));
    EXPECT_FALSE(fs::exists(report));
    EXPECT_EQ(wc->sourcePaths, Strings{renamed});
    EXPECT_EQ(wc->window()->title(), "Final.pdf");
    // Proves that a new load took place, so that the last entry read below belongs to the rename
    // and not to the first opening.
    ASSERT_GT(page(*wc).loads.size(), loadsBefore);
    EXPECT_EQ(urlQuery(page(*wc).loads.back(), "orig"), renamed);
}

TEST_F(QmrDocMenuFileTest, RenameRefusesATabThatMovedOnOrIsEditingAndOtherTabsDuplicateDirectly) {
    const std::string report = writeDoc(1, "Report.pdf");
    auto wc = tabFor(report);
    settle();
    reply = VKDialogResult::confirmed(std::string("Other"));

    // The tab went to another document while the question was up.
    const std::string next = writeDoc(1, "Next.pdf");
    // Changes the tab's document while the question is up and then confirms. rename() compares the
    // first source path with the one it asked about, finds another and sends nothing.
    QMMenuKit::runModal = [&](const VKDialogContent& c, const VKMenuStyle&, void*) {
        asked.push_back(c);
        wc->sourcePaths = {next};
        return reply;
    };
    QmrDocMenu::shared().run({"rename", report, wc});
    settle();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(fs::exists(report));
    EXPECT_TRUE(fs::exists(next));
    // "Other" was confirmed, so this file would exist if the late check were absent.
    EXPECT_FALSE(fs::exists(dir / "Other.pdf"));

    // Under the editor nothing is asked.
    wc->sourcePaths = {report};
    wc->editorHost = 7;
    run(wc, "rename");
    // The count is still the one from the first question: run() stops at the editor test before a
    // prompt is made.
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(fs::exists(report));
    wc->editorHost = 0;

    // A table in the grid has no page command for its file: the same
    // actions run for it directly.
    const std::string table = (dir / "Budget.csv").string();
    ASSERT_TRUE(platform::FileIO::writeAtomic(table, "a,b\n1,2\n").ok);
    auto grid = readerTab(table);
    grid->isReader = false;
    grid->isGrid = true;
    run(grid, "rename");
    // The grid tab is not a reader, so its rename ends before the question as well.
    EXPECT_EQ(asked.size(), 1u);
    run(grid, "duplicate");
    // Comparing the content shows that the direct route made a real copy and not an empty file of
    // that name.
    EXPECT_EQ(platform::FileIO::read(dir / "Budget copy.csv"), "a,b\n1,2\n");
    run(grid, "compress");
    EXPECT_TRUE(fs::exists(dir / "Budget.zip"));
}

} // namespace
