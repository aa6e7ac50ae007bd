// The file-action verbs as pages send them: through the window's router, the
// sending page and path checks, the off-main work and the answers (fileOpDone,
// toasts, the reader's reload at a renamed document).
#include "app/review/tools/FileActionVerbs.h"
#include "app/review/core/BridgeValues.h"
#include "app/review/core/ReviewLifecycle.h"
#include "app/review/tools/tests/PageOpsTestUtil.h"
#include "platform/FileIO.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;
using Strings = std::vector<std::string>;

namespace {

// Paths and names are encoded before they go into an address, because a name may hold characters
// such as #, + or a space that have a meaning of their own in a query.
std::string encodedPart(const std::string& text) { return platform::percentEncodeQueryPart(text); }

// Each test sends addresses to a window with send() and then reads what the page was told, what
// the disk holds and what the workspace, panels and dialogs recorded. Nothing calls the verbs
// directly, so the router and the path checks run in front of them each time.
class FileActionVerbsTest : public PageOpsTest {
protected:
    // Kept beside the workspace's own setting so that a test can clear that setting to make the
    // trash refuse, and then put it back.
    fs::path trashFolder;

    void SetUp() override {
        // The base set-up comes first because workspace is used below.
        PageOpsTest::SetUp();
        FileActionVerbs::install();
        trashFolder = qmtest::makeScratchDir("trash");
        workspace->trashFolder = trashFolder;
    }

    void touch(const fs::path& path, const std::string& text = "x") {
        // An ofstream does not create folders, so the parents are made first. touch(dir /
        // "one/a.pdf") therefore also makes "one".
        fs::create_directories(path.parent_path());
        // The stream is a temporary that closes at the end of the statement, so the text is in the
        // file before the next line runs.
        std::ofstream(path) << text;
    }

    // A folder page's window showing `folders`.
    std::shared_ptr<ReviewWC> folderTab(const Strings& folders) {
        // The address only gives the window something to load. What the window may act on comes
        // from sourcePaths, set just after.
        auto wc = ReviewWC::create(platform::fileURLForPath(newLoadingFile()));
        wc->sourcePaths = folders;
        return wc;
    }

    // Passing false for mainFrame makes the command look as if it came from a frame inside the
    // page.
    void send(ReviewWC& wc, const std::string& url, bool mainFrame = true) {
        // The file work runs off the main thread, so settle() has to follow before a test looks at
        // the disk or at the answers.
        wc.decidePolicyFor(command(url, mainFrame));
        settle();
    }

    // Every fileOpDone answer the page received, in order.
    static std::vector<json> posted(ReviewWC& wc) {
        // The JSON is whatever stands between this text and the first ")}catch" after it. A script
        // that starts with fileOpDone({"op":"trash"})}catch gives {"op":"trash"}. Scripts that do
        // not begin with this text are skipped.
        const std::string head = "if(window.fileOpDone){try{fileOpDone(";
        std::vector<json> out;
        // The list is rebuilt from the scripts recorded so far on each call, so tests take back()
        // for the newest answer or compare sizes before and after a send.
        for (const auto& script : page(wc).evaluatedScripts())
            if (script.rfind(head, 0) == 0)
                out.push_back(json::parse(script.substr(head.size(), script.find(")}catch") - head.size())));
        return out;
    }

    // The item is a JSON array written as text and then encoded as one query value: two paths
    // become ["/a","/b"] before the encoding.
    static std::string pathsItem(const Strings& paths) { return encodedPart(json(paths).dump()); }
};

// The steps depend on each other: the move makes dest/a.pdf and dest/a 2.pdf, the rename turns the
// first into B.pdf, and the trash takes B.pdf.
TEST_F(FileActionVerbsTest, AFolderPageMovesRenamesAndTrashesInsideWhatItShows) {
    touch(dir / "one/a.pdf");
    touch(dir / "two/a.pdf");
    fs::create_directory(dir / "dest");
    auto wc = folderTab({dir.string()});
    const Strings items = {(dir / "one/a.pdf").string(), (dir / "two/a.pdf").string()};

    send(*wc, "qeliz://move?dest=" + encodedPart((dir / "dest").string()) + "&paths=" + pathsItem(items));
    // An assertion that stops the test, since the next line indexes the first answer.
    ASSERT_EQ(posted(*wc).size(), 1u);
    // Both items are called a.pdf. The first takes dest/a.pdf, so the second has to land at "a
    // 2.pdf".
    EXPECT_EQ(posted(*wc)[0]["moved"][1]["to"], (dir / "dest/a 2.pdf").string());

    send(*wc, "qeliz://rename?path=" + encodedPart((dir / "dest/a.pdf").string()) + "&name=B.pdf");
    // The answer is an object with the old path as its key and the new path as its value, so it is
    // filled in by assignment.
    json renamed = json::object();
    renamed[(dir / "dest/a.pdf").string()] = (dir / "dest/B.pdf").string();
    EXPECT_EQ(posted(*wc).back(), (json{{"op", "rename"}, {"renamed", renamed}}));

    send(*wc, "qeliz://trash?paths=" + pathsItem({(dir / "dest/B.pdf").string()}));
    EXPECT_EQ(posted(*wc).back(), (json{{"op", "trash"}, {"trashed", {(dir / "dest/B.pdf").string()}}, {"failed", json::array()}}));
    // The answer alone would not prove that the file went anywhere, so the trash folder is checked
    // too.
    EXPECT_TRUE(fs::exists(trashFolder / "B.pdf"));

    // Without a paths item, trash still answers, with two empty lists. The move and the rename
    // below, which lack a required item, answer nothing at all.
    send(*wc, "qeliz://trash");
    EXPECT_EQ(posted(*wc).back(), (json{{"op", "trash"}, {"trashed", json::array()}, {"failed", json::array()}}));

    // Missing required items: nothing happens.
    const size_t before = posted(*wc).size();
    send(*wc, "qeliz://move?paths=" + pathsItem(items));
    // This file exists and lies in the shown folder, so the missing name is the only reason for
    // the rename to be dropped.
    send(*wc, "qeliz://rename?path=" + encodedPart((dir / "dest/a 2.pdf").string()));
    EXPECT_EQ(posted(*wc).size(), before);
}

TEST_F(FileActionVerbsTest, PathsOutsideTheWindowAndForeignFramesAreDroppedUntouched) {
    fs::path shown = dir / "shown";
    touch(shown / "in.pdf");
    touch(dir / "outside/out.pdf");
    // By its text, shown/link/out.pdf lies in the shown folder, but the link leads to
    // outside/out.pdf. The check has to follow links to tell the two apart.
    fs::create_symlink(dir / "outside", shown / "link");
    auto wc = folderTab({shown.string()});
    const std::string in = (shown / "in.pdf").string();
    const std::string out = (dir / "outside/out.pdf").string();
    // One bad path drops the whole request: the first address also names in.pdf, which must stay.
    // The others reach outside by a link, by "..", by a relative path, by the destination or by
    // the parent. The last six name the shown folder itself, once with a trailing slash.
    const Strings dropped = {
        "qeliz://trash?paths=" + pathsItem({in, out}),
        "qeliz://trash?paths=" + pathsItem({(shown / "link/out.pdf").string()}),
        "qeliz://trash?paths=" + pathsItem({(shown / "../outside/out.pdf").string()}),
        "qeliz://trash?paths=" + pathsItem({"relative.pdf"}),
        "qeliz://move?dest=" + encodedPart((dir / "outside").string()) + "&paths=" + pathsItem({in}),
        "qeliz://rename?path=" + encodedPart(out) + "&name=x.pdf",
        "qeliz://newfolder?parent=" + encodedPart((dir / "outside").string()),
        "qeliz://movepick?paths=" + pathsItem({out}),
        // The shown folder holds the items; it is not one of them.
        "qeliz://trash?paths=" + pathsItem({shown.string()}),
        "qeliz://trash?paths=" + pathsItem({shown.string() + "/"}),
        "qeliz://move?dest=" + encodedPart((shown / "sub").string()) +
            "&paths=" + pathsItem({shown.string()}),
        "qeliz://movepick?paths=" + pathsItem({shown.string()}),
        "qeliz://newfolder?parent=" + encodedPart(shown.string()) + "&paths=" + pathsItem({shown.string()}),
        "qeliz://rename?path=" + encodedPart(shown.string()) + "&name=renamed",
    };
    // All addresses go to the same window and the checks follow afterwards, so one accepted
    // address is enough to leave an answer, an open panel or a changed file behind.
    for (const std::string& url : dropped)
        send(*wc, url);
    // The window shows in.pdf and would accept this path from its main frame, so only the frame
    // makes the difference.
    send(*wc, "qeliz://trash?paths=" + pathsItem({in}), false); // from a frame
    EXPECT_TRUE(posted(*wc).empty());
    // The two movepick addresses have to be dropped before the person is asked for a folder, not
    // after.
    EXPECT_TRUE(panels->openRequests.empty());
    EXPECT_TRUE(fs::exists(shown / "in.pdf"));
    EXPECT_TRUE(fs::exists(out));
    EXPECT_TRUE(fs::is_empty(trashFolder));
    // A rename keeps the item in its parent folder, so renaming the shown folder would have made
    // this one beside it.
    EXPECT_FALSE(fs::exists(dir / "renamed"));
}

TEST_F(FileActionVerbsTest, NewFolderNeedsAParentInTheFolderAndMovePickAsksForTheFolder) {
    touch(dir / "a.pdf");
    auto wc = folderTab({dir.string()});
    // Without a parent there is no folder to make it in: never the home folder.
    const fs::path home = std::getenv("HOME");
    // An item to move is named but no parent. The folder is not guessed from where the item lies.
    send(*wc, "qeliz://newfolder?paths=" + pathsItem({(dir / "a.pdf").string()}));
    // A parent that is present but empty counts as missing, even with a usable name beside it.
    send(*wc, "qeliz://newfolder?parent=&name=Page");
    EXPECT_TRUE(posted(*wc).empty());
    EXPECT_FALSE(fs::exists(home / "untitled folder"));
    EXPECT_FALSE(fs::exists(home / "Page"));
    EXPECT_TRUE(fs::exists(dir / "a.pdf"));
    // With a parent and no name, the folder gets the default name. No items are sent, so the
    // answer is a plain "newfolder" without a list of moves.
    send(*wc, "qeliz://newfolder?parent=" + encodedPart(dir.string()));
    EXPECT_EQ(posted(*wc).back(), (json{{"op", "newfolder"},
                                        {"dest", (dir / "untitled folder").string()},
                                        {"folder", "untitled folder"}}));
    EXPECT_TRUE(fs::is_directory(dir / "untitled folder"));

    // The picked folder may lie anywhere: the person chose it.
    fs::path elsewhere = qmtest::makeScratchDir("picked");
    // The panel's answer is queued before the command is sent, because the panel opens while
    // send() runs. An empty list, used further down, stands for a cancelled panel.
    panels->openAnswers.push_back({elsewhere.string()});
    send(*wc, "qeliz://movepick?paths=" + pathsItem({(dir / "a.pdf").string()}));
    ASSERT_EQ(panels->openRequests.size(), 1u);
    // The title counts the items sent, here the single a.pdf.
    EXPECT_EQ(panels->openRequests[0].title, "Choose a folder to move 1 item into");
    EXPECT_EQ(panels->openRequests[0].prompt, "Move Here");
    EXPECT_TRUE(panels->openRequests[0].chooseFolders);
    // A page that names such a folder itself in a move is dropped, as the test before this one
    // shows. Here the folder came from the panel.
    EXPECT_EQ(posted(*wc).back()["moved"][0]["to"], (elsewhere / "a.pdf").string());

    // Cancelled: nothing moves, nothing is posted.
    touch(dir / "b.pdf");
    // The answers from the steps above are still in the list, so the size is compared and not
    // tested for zero.
    const size_t before = posted(*wc).size();
    panels->openAnswers.push_back({});
    send(*wc, "qeliz://movepick?paths=" + pathsItem({(dir / "b.pdf").string()}));
    EXPECT_EQ(posted(*wc).size(), before);
    EXPECT_TRUE(fs::exists(dir / "b.pdf"));
}

TEST_F(FileActionVerbsTest, ATitleRenameReloadsTheReaderAtTheNewPath) {
    const std::string doc = writeDoc(1, "report.pdf");
    auto wc = tabFor(doc);
    settle();
    // Counted after settle(), so that the loads from opening the tab are not taken for the reload.
    const size_t loadsBefore = page(*wc).loads.size();
    // The typed name is trimmed to "Final.txt". Its ending is not the document's .pdf, so .pdf is
    // added and the file becomes "Final.txt.pdf".
    send(*wc, "qeliz://readerrename?path=" + encodedPart(doc) + "&name=" + encodedPart(" Final.txt "));
    const std::string renamed = (dir / "Final.txt.pdf").string();
    EXPECT_TRUE(fs::exists(renamed));
    EXPECT_FALSE(fs::exists(doc));
    // The window has to follow the file. Later commands are checked against sourcePaths, so with
    // the old path left there the window would no longer accept its own document.
    EXPECT_EQ(wc->sourcePaths, Strings{renamed});
    EXPECT_EQ(wc->window()->title(), "Final.txt.pdf");
    EXPECT_EQ(wc->window()->representedPath(), renamed);
    ASSERT_GT(page(*wc).loads.size(), loadsBefore);
    // The reader's address carries the document in its "pdf" item, so the last load must name the
    // new path.
    EXPECT_EQ(urlQuery(page(*wc).loads.back(), "pdf"), renamed);

    // The same name again does nothing; another file's path is not this window's.
    send(*wc, "qeliz://readerrename?path=" + encodedPart(renamed) + "&name=Final.txt.pdf");
    // The other document is real and lies in the same folder, so only the check against the
    // window's own document can stop the rename to Gone.pdf.
    const std::string other = writeDoc(1, "other.pdf");
    send(*wc, "qeliz://readerrename?path=" + encodedPart(other) + "&name=Gone");
    EXPECT_TRUE(fs::exists(renamed));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_FALSE(fs::exists(dir / "Gone.pdf"));

    // A move that fails tells the page and keeps the reader where it is.
    auto again = tabFor(renamed);
    settle();
    // A rename changes the folder that holds the file, so locking the folder makes it fail while
    // the document itself stays readable.
    ASSERT_TRUE(lockFolder(dir, true));
    send(*again, "qeliz://readerrename?path=" + encodedPart(renamed) + "&name=Locked");
    lockFolder(dir, false);
    // The title rename reports its failure through this call, not through a fileOpDone answer.
    EXPECT_TRUE(page(*again).evaluatedContaining("__qmrRenameFail()"));
    EXPECT_EQ(again->sourcePaths, Strings{renamed});
    EXPECT_TRUE(fs::exists(renamed));
}

TEST_F(FileActionVerbsTest, TheReadersDocumentActionsAnswerWithToastsAndTheFileManager) {
    const std::string doc = writeDoc(1, "report.pdf");
    auto wc = tabFor(doc);
    settle();
    // This takes the name the archive would get, so the new one has to become "report 2.zip" and
    // the old bytes must stay as they are.
    touch(dir / "report.zip", "older archive");

    send(*wc, "qeliz://compressfile?path=" + encodedPart(doc));
    EXPECT_TRUE(page(*wc).evaluatedContaining("Compressed to “report 2.zip”"));
    EXPECT_EQ(platform::FileIO::read(dir / "report.zip"), "older archive");

    send(*wc, "qeliz://duplicatefile?path=" + encodedPart(doc));
    // The document's path is taken from "p" as well as from "path". This second copy finds "report
    // copy.pdf" taken and becomes "report copy 2.pdf".
    send(*wc, "qeliz://duplicatefile?p=" + encodedPart(doc));
    EXPECT_TRUE(fs::exists(dir / "report copy.pdf"));
    EXPECT_TRUE(fs::exists(dir / "report copy 2.pdf"));
    // The archive and the two copies made so far are each shown in the file manager, and the last
    // request names the newest copy.
    ASSERT_GE(workspace->revealed.size(), 3u);
    EXPECT_EQ(workspace->revealed.back(), Strings{(dir / "report copy 2.pdf").string()});

    send(*wc, "qeliz://copyfile?path=" + encodedPart(doc));
    EXPECT_EQ(workspace->clipboard, "file:" + doc);

    // The workspace now answers that nothing could show the properties. The request is still
    // recorded, and the page gets a toast in place of silence.
    workspace->propertiesShown = false;
    send(*wc, "qeliz://getinfo?path=" + encodedPart(doc));
    EXPECT_EQ(workspace->properties, Strings{doc});
    EXPECT_TRUE(page(*wc).evaluatedContaining("No file manager on this computer could show this file"));

    // Trash: declined keeps everything; refused says so; done closes the window.
    answers.push_back(VKDialogResult::Kind::canceled);
    // The queued answer cancels the question, so the document stays.
    send(*wc, "qeliz://trashfile?path=" + encodedPart(doc));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Move “report.pdf” to the Trash?");
    EXPECT_TRUE(fs::exists(doc));

    // With no trash folder set, the workspace cannot trash the file. The document has to stay, and
    // the page is told.
    workspace->trashFolder.clear();
    send(*wc, "qeliz://trashfile?path=" + encodedPart(doc));
    EXPECT_TRUE(page(*wc).evaluatedContaining("Couldn’t move to Trash"));
    EXPECT_TRUE(fs::exists(doc));

    workspace->trashFolder = trashFolder;
    // The page has nothing left to write when the window closes.
    page(*wc).evaluateResponder = [](const std::string&) { return platform::ScriptResult::success(nullptr); };
    send(*wc, "qeliz://trashfile?path=" + encodedPart(doc));
    EXPECT_TRUE(page(*wc).evaluatedContaining("Moved to Trash"));
    EXPECT_TRUE(fs::exists(trashFolder / "report.pdf"));
    // The window is held through a general type, and closed() is called on the fake one. The check
    // for null stops the test if the cast fails.
    auto* tab = dynamic_cast<qmtest::FakeTabWindow*>(wc->window().get());
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(tab->closed());
}

TEST_F(FileActionVerbsTest, OpenDefaultHandsOnlyDocumentsToTheirApplication) {
    const std::string doc = writeDoc(1, "report.pdf");
    auto wc = tabFor(doc);
    settle();
    wc->sourcePaths = {dir.string()}; // a page of the folder: its items go to their applications
    // The add option keeps the permissions the file already has and only sets the two execute
    // bits.
    const auto exec = [](const fs::path& path) {
        fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add);
    };
    touch(dir / "Brief #2 + notes.pdf");
    touch(dir / "scan.pdf");
    exec(dir / "scan.pdf"); // copied from a card: an execute bit, still a document
    // This script has no execute bit and is handed on. setup.sh, with the same ending, a #! line
    // and the bit, is refused. Neither the ending nor the bit decides alone, since scan.pdf has
    // the bit and is opened.
    touch(dir / "notes.sh");
    touch(dir / "setup.sh", "#!/bin/sh\n");
    exec(dir / "setup.sh");
    touch(dir / "Tools.desktop", "[Desktop Entry]\n");
    // The ending has to be recognised in capitals too.
    touch(dir / "TOOLS.DESKTOP", "[Desktop Entry]\n");
    // No execute bit, yet their applications (a Java runtime, a Windows
    // compatibility layer) would run them.
    touch(dir / "tool.jar", "PK\x03\x04");
    touch(dir / "setup.exe", "MZ");
    struct Case {
        std::string name;
        std::string refusal; // empty: handed on
    };
    const std::vector<Case> cases = {
        {"Brief #2 + notes.pdf", ""},
        {"scan.pdf", ""},
        {"notes.sh", ""},
        {"setup.sh",
         "“setup.sh” was not opened: it is a program or script that would run, not a document."},
        {"Tools.desktop",
         "“Tools.desktop” was not opened: it is an application launcher, not a document."},
        {"TOOLS.DESKTOP",
         "“TOOLS.DESKTOP” was not opened: it is an application launcher, not a document."},
        {"tool.jar",
         "“tool.jar” was not opened: it is a program or script that would run, not a document."},
        {"setup.exe",
         "“setup.exe” was not opened: it is a program or script that would run, not a document."},
    };
    for (const Case& c : cases) {
        // Both records are emptied for each case, so that an address or toast from the case before
        // cannot decide this one.
        opened.clear();
        page(*wc).evaluations.clear();
        const std::string path = (dir / c.name).string();
        send(*wc, "qeliz://opendefault?path=" + encodedPart(path));
        if (c.refusal.empty()) {
            // One address, the whole name in it, read back as the same file.
            ASSERT_EQ(opened.size(), 1u) << c.name;
            // Turning the address back into a path shows that the name was encoded whole. A bare #
            // would have cut "Brief #2 + notes.pdf" short.
            EXPECT_EQ(platform::pathOfFileURL(opened[0]), path);
            EXPECT_FALSE(page(*wc).evaluatedContaining("was not opened")) << c.name;
        } else {
            EXPECT_TRUE(opened.empty()) << c.name;
            // The whole call is compared, with the sentence quoted as a script string and the
            // second argument included.
            EXPECT_TRUE(page(*wc).evaluatedContaining("__qmrToast(" + BridgeValues::quote(c.refusal) + ", true)"))
                << c.name;
        }
    }

    // A link in a page to a local file takes the same road.
    opened.clear();
    // This is an ordinary link and not a qeliz command. It goes straight to decidePolicyFor
    // without settle(), so the decision and the opening are both expected within the call.
    platform::NavigationAction link;
    link.url = platform::fileURLForPath((dir / "setup.sh").string());
    EXPECT_EQ(wc->decidePolicyFor(link), platform::NavigationPolicy::cancel);
    // An address with a host names a file on another machine. It must neither load in the window
    // nor be handed on.
    link.url = "file://fileserver/share/setup.sh";
    EXPECT_EQ(wc->decidePolicyFor(link), platform::NavigationPolicy::cancel);
    EXPECT_TRUE(opened.empty());
    link.url = platform::fileURLForPath((dir / "scan.pdf").string());
    wc->decidePolicyFor(link);
    EXPECT_EQ(opened.size(), 1u);

    // Without a path nothing is opened.
    opened.clear();
    send(*wc, "qeliz://opendefault");
    // An empty path is treated like a missing one.
    send(*wc, "qeliz://opendefault?path=");
    EXPECT_TRUE(opened.empty());
}

TEST_F(FileActionVerbsTest, ResetToolbarReachesReaderTabsOnly) {
    const std::string reset = "if(window.__qmrResetToolbar)__qmrResetToolbar()";
    const std::string doc = writeDoc(1, "report.pdf");
    auto reader = tabFor(doc);
    auto grid = folderTab({dir.string()});
    settle();

    // Without the application's window list no tab is reached.
    send(*grid, "qeliz://resettoolbar");
    EXPECT_FALSE(page(*reader).evaluatedContaining(reset));

    // The host is shared by the whole process, so the old one is kept and put back at the end. The
    // lambda below refers to grid and reader, which are gone once the test returns.
    const ReviewLifecycleHost before = reviewLifecycleHost();
    ReviewLifecycleHost host = before;
    host.windows = [&] { return std::vector<std::shared_ptr<ReviewWC>>{grid, reader}; };
    setReviewLifecycleHost(host);
    // Sent once from the folder page and once from the reader: the result depends on the kind of
    // tab that receives the call, not on the sender.
    for (ReviewWC* from : {grid.get(), reader.get()}) {
        // Without this the second round could pass on the script left by the first.
        page(*reader).evaluations.clear();
        page(*grid).evaluations.clear();
        send(*from, "qeliz://resettoolbar");
        EXPECT_TRUE(page(*reader).evaluatedContaining(reset));
        EXPECT_FALSE(page(*grid).evaluatedContaining(reset));
    }
    setReviewLifecycleHost(before);
}

} // namespace
