// The menu bar's document commands on fake review windows and real files in a
// scratch folder: the rename answer rule, the rename and its refusals, the
// duplicate's names and its exclusive copy, and the commands that go through
// the tab menu's hooks.
#include "app/menus/commands/DocumentCommands.h"
#include "app/menus/docmenu/QmrDocMenu.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/ReviewLifecycle.h"
#include "app/review/core/tests/ReaderRoadTestUtil.h"
#include "app/review/tools/FileActions.h"
#include "platform/FileIO.h"
#include "platform/testing/FakeWorkspace.h"
#include "platform/testing/TestHome.h"

#include <sys/stat.h>

#include <fstream>
#include <set>

namespace fs = std::filesystem;
using namespace DocumentCommands;

namespace {

// Drives the document commands by action name, then checks the files on disk, the review window
// and the recorded calls. The fixture replaces the workspace, the lifecycle host, the tab menu's
// hooks and the modal runner with recorders, all of them shared state that TearDown has to undo. A
// test sets its answer, and whileAsking if it needs one, before it runs a command, because the
// modal runner reads both during the call. Fixture tests work in one scratch folder, dir. The two
// DocumentCommandRules tests need no window and check the naming rules as tables.
class DocumentCommandsTest : public ReaderRoadTest {
protected:
    std::shared_ptr<qmtest::FakeWorkspace> workspace = std::make_shared<qmtest::FakeWorkspace>();
    int beeps = 0;
    int titleSyncs = 0;
    std::vector<std::string> copied, editorCalls;
    std::vector<VKDialogContent> asked;
    std::vector<void *> parents;
    // What the rename dialog answers (none: cancelled), and what happens
    // while it is up.
    std::optional<std::string> answer;
    // Called after the dialog's content is recorded and before its answer is returned, so a test
    // can change the folder between the question and the rename.
    std::function<void()> whileAsking;
    fs::path dir;

    // The base SetUp must come first: the host it leaves is read back below and changed in one
    // field.
    void SetUp() override {
        ReaderRoadTest::SetUp();
        // Works on a copy of the current host, because setting a new ReviewWCHost would drop
        // whatever else the base installed.
        ReviewWCHost host = reviewWCHost();
        host.workspace = workspace;
        setReviewWCHost(host);
        ReviewLifecycleHost lifecycle;
        lifecycle.syncTitleVisibility = [this](platform::TabWindow &) { ++titleSyncs; };
        setReviewLifecycleHost(lifecycle);
        auto &hooks = QmrDocMenu::shared().hooks;
        // The hooks belong to a shared object, so they are emptied first; a hook not set below
        // stays empty for the test.
        hooks = {};
        hooks.beep = [this] { ++beeps; };
        hooks.copyText = [this](const std::string &t) {
            copied.push_back(t);
            return true;
        };
        hooks.enterEditor = [this](ReviewWC &) { editorCalls.push_back("enter"); };
        hooks.exitEditor = [this](ReviewWC &) { editorCalls.push_back("exit"); };
        // The fake dialog answers within the call, so a rename has run to its end when run()
        // returns.
        QMMenuKit::runModal = [this](const VKDialogContent &content, const VKMenuStyle &,
                                     void *parent) {
            asked.push_back(content);
            parents.push_back(parent);
            if (whileAsking)
                whileAsking();
            // Tests whether an answer exists, not whether it has text: an empty string would still
            // be a confirmed answer, and std::nullopt alone cancels.
            return answer ? VKDialogResult::confirmed(answer) : VKDialogResult::canceled();
        };
        dir = qmtest::makeScratchDir("doc-commands");
    }
    // The recorders capture this fixture, so they are taken out of the shared objects before the
    // fixture goes away.
    void TearDown() override {
        QMMenuKit::runModal = nullptr;
        QmrDocMenu::shared().hooks = {};
        setReviewLifecycleHost({});
        ReaderRoadTest::TearDown();
    }

    fs::path file(const std::string &name, const std::string &bytes = "x") {
        // The stream is a temporary that closes at the end of this statement, so the bytes are
        // written before the path is returned. A file of the same name is overwritten.
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }
    static std::string contentOf(const fs::path &path) {
        // The marker keeps a missing or unreadable file distinct from an empty one in a failed
        // comparison.
        return platform::FileIO::read(path).value_or("<none>");
    }
    std::set<std::string> names() const {
        // A set, because directory_iterator gives no fixed order.
        std::set<std::string> out;
        for (const auto &entry : fs::directory_iterator(dir))
            out.insert(entry.path().filename().string());
        return out;
    }
    // The "pdf" item of the window's last load; "" without one.
    static std::string loadedPdf(ReviewWC &wc) {
        if (page(wc).loads.empty())
            return "";
        // An address whose query items cannot be had counts as one without items and ends in the
        // final return.
        for (const auto &item :
             queryItemsOf(page(wc).loads.back()).value_or(std::vector<platform::QueryItem>{}))
            if (item.name == "pdf")
                return item.value.value_or("");
        return "";
    }
};

// No file is made under /d: the expected targets follow from the current path and the answer
// alone. "  New name.pdf  " is trimmed to "New name.pdf" and joined to the folder, giving /d/New
// name.pdf.
TEST(DocumentCommandRules, RenameAnswers) {
    const fs::path current = "/d/Old name.pdf";
    struct Case {
        const char *why;
        std::string answer;
        std::optional<fs::path> target;
    };
    // The rows fix the order of the steps: trimming comes before the comparison with the current
    // name, so " Old name.pdf " gives no target. The comparison heeds case, and an answer with a
    // slash is refused wherever the slash stands.
    const std::vector<Case> cases = {
        {"blanks around the name are dropped", "  New name.pdf  ", fs::path("/d/New name.pdf")},
        {"tabs too", "\tNew.pdf \t", fs::path("/d/New.pdf")},
        {"the extension may change", "Old name.txt", fs::path("/d/Old name.txt")},
        {"a name that differs only in case is a new name", "old name.pdf",
         fs::path("/d/old name.pdf")},
        {"the name unchanged", "Old name.pdf", std::nullopt},
        {"the name unchanged once trimmed", " Old name.pdf ", std::nullopt},
        {"empty", "", std::nullopt},
        {"only blanks", " \t ", std::nullopt},
        {"into a sub-folder", "sub/New.pdf", std::nullopt},
        {"up a folder", "../New.pdf", std::nullopt},
        {"a bare slash", "/", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(renameTarget(current, c.answer), c.target) << c.why;
}

// The n-th duplicate name of x.pdf: "x copy.pdf", then "x copy 2.pdf" and on.
std::string copyName(const std::string &stem, int n, const std::string &ext = ".pdf") {
    // The number appears from the second copy on: n = 1 gives "x copy.pdf" and n = 2 gives "x copy
    // 2.pdf".
    return stem + " copy" + (n >= 2 ? " " + std::to_string(n) : "") + ext;
}

// Runs the copy on real files, since the name chosen depends on what the folder already holds.
TEST(DocumentCommandRules, DuplicateNames) {
    struct Case {
        const char *name;
        std::vector<std::string> taken;
        const char *want; // nullptr: refused
    };
    // Holds each name the command may try for x.pdf, from n = 1 to the limit itself, so no free
    // one is left.
    std::vector<std::string> all;
    for (int n = 1; n <= kMaxDuplicates; ++n)
        all.push_back(copyName("x", n));
    // The copy mark goes before the last extension alone, so "a.b.pdf" becomes "a.b copy.pdf", and
    // the extension keeps its case. The lowest free number wins: with copies 1, 2 and 4 taken the
    // answer is 3, not 5.
    const std::vector<Case> cases = {
        {"Report.pdf", {}, "Report copy.pdf"},
        {"a.b.pdf", {}, "a.b copy.pdf"},
        {"notes", {}, "notes copy"},
        {"Scan.PDF", {}, "Scan copy.PDF"},
        {"x.pdf", {"x copy.pdf"}, "x copy 2.pdf"},
        {"x.pdf", {"x copy.pdf", "x copy 2.pdf", "x copy 4.pdf"}, "x copy 3.pdf"},
        // Every name up to 200 taken: nothing is written.
        {"x.pdf", all, nullptr},
    };
    for (const auto &c : cases) {
        // Each row needs a folder that starts empty, or the names taken by an earlier row would
        // shift the result and the count below.
        const fs::path dir = qmtest::makeScratchDir("duplicate-names");
        ASSERT_TRUE(platform::FileIO::writeAtomic(dir / c.name, "doc").ok);
        for (const auto &name : c.taken)
            ASSERT_TRUE(platform::FileIO::writeAtomic(dir / name, "taken").ok);
        const auto got = FileActions::duplicate(dir / c.name, kMaxDuplicates);
        if (!c.want) {
            EXPECT_FALSE(got) << c.name;
            // The source and the taken names are all that may be there, so a partly written copy
            // would show as one entry too many.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
                      std::ptrdiff_t(c.taken.size() + 1));
            // A refused row has no path, so it must not reach the checks below that dereference
            // it.
            continue;
        }
        ASSERT_TRUE(got) << c.name << " with " << c.taken.size() << " taken";
        EXPECT_EQ(*got, dir / c.want);
        // The source holds "doc" and the occupied names hold "taken", so the bytes show which file
        // was copied.
        EXPECT_EQ(platform::FileIO::read(*got).value_or(""), "doc");
    }
}

TEST_F(DocumentCommandsTest, RenameMovesTheDocumentAndTheReaderLoadsItFromTheNewPlace) {
    const fs::path old = file("Old.pdf", "%PDF-old");
    auto wc = readerTab(old.string());
    answer = "  New name.pdf  ";
    // Counted after the tab is opened, so that only loads caused by the rename are compared.
    const size_t loadsBefore = page(*wc).loads.size();

    run("renameCurrentDoc", wc, old.string());

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Rename \u201COld.pdf\u201D");
    EXPECT_EQ(asked[0].message, "The file stays in its folder; this window follows the new name.");
    EXPECT_EQ(asked[0].confirm, "Rename");
    ASSERT_TRUE(asked[0].field);
    EXPECT_EQ(asked[0].field->placeholder, "File name");
    // The field starts with the whole file name, extension included, so confirming it untouched is
    // the unchanged-name case.
    EXPECT_EQ(asked[0].field->initial, "Old.pdf");
    EXPECT_EQ(parents[0], reinterpret_cast<void *>(wc->window()->hostWindow()));

    const fs::path moved = dir / "New name.pdf";
    EXPECT_EQ(names(), std::set<std::string>{"New name.pdf"});
    EXPECT_EQ(contentOf(moved), "%PDF-old");
    // The old path is replaced, not kept beside the new one.
    EXPECT_EQ(wc->sourcePaths, std::vector<std::string>{moved.string()});
    EXPECT_EQ(wc->window()->title(), "New name.pdf");
    EXPECT_EQ(wc->window()->representedPath(), moved.string());
    EXPECT_EQ(titleSyncs, 1);
    // Asks for at least one more load, which also makes sure that loadedPdf below reads a load
    // made after the rename.
    ASSERT_GT(page(*wc).loads.size(), loadsBefore);
    EXPECT_EQ(loadedPdf(*wc), moved.string());
    EXPECT_EQ(beeps, 0);
}

TEST_F(DocumentCommandsTest, ARenameThatAsksForNothingOrIsRefusedLeavesFilesAndWindowAsTheyWere) {
    struct Case {
        const char *why;
        std::optional<std::string> answer;
        std::function<void()> before;      // files made before the command
        std::function<void()> whileAsking; // files made while the dialog is up
        int beeps;
    };
    // Answers that ask for no rename end in silence, while a target that is already there beeps
    // once. The dangling link needs its own row because fs::exists follows links and would report
    // that nothing is there.
    const std::vector<Case> cases = {
        {"cancelled", std::nullopt, {}, {}, 0},
        {"the initial text unchanged", "Doc.pdf", {}, {}, 0},
        {"a slash", "sub/Doc.pdf", {}, {}, 0},
        {"blank", "   ", {}, {}, 0},
        {"an existing file", "Taken.pdf", [this] { file("Taken.pdf", "theirs"); }, {}, 1},
        {"a link that leads nowhere",
         "Taken.pdf",
         [this] { fs::create_symlink(dir / "gone", dir / "Taken.pdf"); },
         {},
         1},
        {"a file made while the dialog was up",
         "Taken.pdf",
         {},
         [this] { file("Taken.pdf", "theirs"); },
         1},
    };
    for (const auto &c : cases) {
        // The rows share one folder, so it is emptied first; otherwise a Taken.pdf from one row
        // would still be there in the next.
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path doc = file("Doc.pdf", "mine");
        if (c.before)
            c.before();
        auto wc = readerTab(doc.string());
        const size_t loads = page(*wc).loads.size();
        answer = c.answer;
        // Assigned in each row, even when empty, so that the action of an earlier row cannot run
        // again.
        whileAsking = c.whileAsking;
        beeps = 0;
        titleSyncs = 0;

        run("renameCurrentDoc", wc, doc.string());

        EXPECT_EQ(beeps, c.beeps) << c.why;
        EXPECT_EQ(contentOf(doc), "mine") << c.why;
        // symlink_status does not follow links, so the content check is skipped for the dangling
        // link as well as for rows without a Taken.pdf.
        if (fs::is_regular_file(fs::symlink_status(dir / "Taken.pdf"))) {
            EXPECT_EQ(contentOf(dir / "Taken.pdf"), "theirs") << c.why;
        }
        EXPECT_EQ(wc->sourcePaths, std::vector<std::string>{doc.string()}) << c.why;
        EXPECT_EQ(wc->window()->title(), "Doc.pdf") << c.why;
        EXPECT_EQ(page(*wc).loads.size(), loads) << c.why;
        EXPECT_EQ(titleSyncs, 0) << c.why;
    }
}

TEST_F(DocumentCommandsTest,
       RenameOfAWindowThatIsNotAReaderFollowsWithoutALoadAndAnOpenEditorSavesToTheNewName) {
    const fs::path old = file("Notes.txt", "words");
    auto wc = readerTab(old.string());
    // Changed after opening, so the window has its path and page but is treated as something other
    // than a reader.
    wc->isReader = false;
    wc->editorDocPath = old.string();
    const size_t loads = page(*wc).loads.size();
    answer = "Renamed.txt";

    run("renameCurrentDoc", wc, old.string());

    EXPECT_EQ(names(), std::set<std::string>{"Renamed.txt"});
    EXPECT_EQ(wc->sourcePaths, std::vector<std::string>{(dir / "Renamed.txt").string()});
    // The editor keeps a path of its own, which must move too, or it would name a file that no
    // longer exists.
    EXPECT_EQ(wc->editorDocPath, (dir / "Renamed.txt").string());
    EXPECT_EQ(page(*wc).loads.size(), loads);
}

TEST_F(DocumentCommandsTest, DuplicateWritesTheFirstFreeCopyExclusivelyAndShowsIt) {
    const fs::path doc = file("x.pdf", "%PDF-bytes");
    ::chmod(doc.c_str(), 0600);
    // Occupies the first name, so the first free one is "x copy 2.pdf".
    file("x copy.pdf", "older copy");

    // There is no window here: the path alone is enough to duplicate a document.
    run("duplicateCurrentDoc", nullptr, doc.string());

    const fs::path copy = dir / "x copy 2.pdf";
    EXPECT_EQ(contentOf(copy), "%PDF-bytes");
    // The source was set to 0600 and the copy must be no more open than that. The mask keeps just
    // the read, write and execute bits.
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(contentOf(dir / "x copy.pdf"), "older copy");
    EXPECT_EQ(workspace->revealed, std::vector<std::vector<std::string>>{{copy.string()}});
    EXPECT_EQ(beeps, 0);

    // Every name taken: the copy refuses the last one, which keeps its bytes.
    for (int n = 3; n <= kMaxDuplicates; ++n)
        file(copyName("x", n), "taken");
    // Copies 1 and 2 exist from the first part and the loop adds the rest, so the listing has no
    // gap.
    const auto before = names();
    run("duplicateCurrentDoc", nullptr, doc.string());
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(names(), before);
    EXPECT_EQ(contentOf(dir / "x copy 200.pdf"), "taken");
    // Still the one entry from the first copy: a refused duplicate reveals nothing.
    EXPECT_EQ(workspace->revealed.size(), 1u);
}

TEST_F(DocumentCommandsTest, CopyPathAndEditGoThroughTheTabMenusHooks) {
    const fs::path doc = file("Brief.docx");
    auto wc = readerTab(doc.string());

    run("copyCurrentDocPath", wc, doc.string());
    // Without a path nothing is copied, so the list keeps a single entry.
    run("copyCurrentDocPath", wc, std::nullopt);
    EXPECT_EQ(copied, std::vector<std::string>{doc.string()});

    run("editCurrentDoc", wc, doc.string());
    // The fake enter hook does not change the window, so the test sets the host by hand; a nonzero
    // value turns the same command from enter into exit.
    wc->editorHost = 1; // the native editor shows
    run("editCurrentDoc", wc, doc.string());
    run("editCurrentDoc", nullptr, std::nullopt);
    EXPECT_EQ(editorCalls, (std::vector<std::string>{"enter", "exit"}));
    // The 1 stands for no real widget, so it is cleared before the window is used again.
    wc->editorHost = 0;

    // Nothing to act on: nothing is asked, copied or shown.
    run("renameCurrentDoc", nullptr, std::nullopt);
    // A window without a path is not enough to duplicate: the path decides.
    run("duplicateCurrentDoc", wc, std::nullopt);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(workspace->revealed.empty());
    EXPECT_EQ(beeps, 0);
}

} // namespace
