// File actions end to end: a real review window under the virtual display, a
// folder page whose chosen files go into a new folder and to the Trash (the
// test home's, through the desktop's own trash), and the reader's title
// renamed by typing over it, the reader then showing the file at its new path.
#include "app/shell/tests/ReaderDesktopTest.h"
#include "app/support/GeneratedPages.h"
#include "platform/gtk/GioWorkspace.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/FakeWorkspace.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

class FileActionsWeb : public ReaderDesktopTest {
protected:
    // The desktop settings are switched to memory before the base fixture starts. The base may
    // skip the test, and a skip does not end this method by itself, hence the check before going
    // on.
    void SetUp() override {
        qmtest::gtk::useDesktopSettingsInMemory();
        ReaderDesktopTest::SetUp();
        if (IsSkipped())
            return;
        dir = qmtest::makeScratchDir("file-actions-desktop");
    }

    // Changes only the workspace in a copy of the fixture's host and installs that copy, leaving
    // the other services as they were. Each test calls it before it opens a page, choosing between
    // the real desktop workspace and a fake that records what it is asked.
    void useWorkspace(std::shared_ptr<platform::Workspace> workspace) {
        ReviewWCHost host = keptHost;
        host.workspace = std::move(workspace);
        setReviewWCHost(std::move(host));
    }

    nlohmann::json status() { return evaluate("document.getElementById('toolstatus').textContent"); }

    fs::path dir;
};

TEST_F(FileActionsWeb, AFolderPageMovesTwoFilesIntoANewFolderAndTrashesOne) {
    // The desktop's own Trash, which lives in the test's home.
    useWorkspace(platform::gtk::makeGioWorkspace());
    // The desktop trash keeps the trashed files themselves in Trash/files under the data home.
    // XDG_DATA_HOME must be set, since a path cannot be built from a null pointer.
    const fs::path trashFiles = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash" / "files";
    const fs::path folder = dir / "Matter";
    fs::create_directories(folder);
    for (const char *name : {"Brief.pdf", "Exhibit.pdf", "Notes.pdf"})
        qmtest::PdfFixture::pages(1).write(folder / name);
    ASSERT_TRUE(dropFolder(folder, "input.pick", 3)) << evaluate("document.body.innerText");

    // The first click is repeated until the toolbar shows, which also proves that the page is
    // answering. The second file then needs only a single click.
    ASSERT_TRUE(qmtest::clickUntil(*wc, "input.pick[data-path$='Brief.pdf']",
                                   "!document.getElementById('toolsbar').hidden", true));
    ASSERT_TRUE(clickOn("input.pick[data-path$='Exhibit.pdf']"));
    // The count is awaited before the button is pressed, so the action is sure to have both files
    // chosen.
    ASSERT_EQ(settled("document.querySelector('#toolsbar .count').textContent", "2 files selected"),
              "2 files selected");
    snapshotByDesktopScheme("folder-file-actions");

    ASSERT_TRUE(clickOn("#fa-newfolder"));
    // The page reports the result after the move has been made, so the disk is checked only once
    // this text has appeared. The same order is kept for the Trash below.
    EXPECT_EQ(settled("document.getElementById('toolstatus').textContent", "Moved 2 items to “untitled folder”"),
              "Moved 2 items to “untitled folder”");
    EXPECT_TRUE(fs::exists(folder / "untitled folder" / "Brief.pdf"));
    EXPECT_TRUE(fs::exists(folder / "untitled folder" / "Exhibit.pdf"));
    EXPECT_FALSE(fs::exists(folder / "Brief.pdf"));
    // Of the three files listed, two moved into the subfolder, and their rows go although they
    // still lie beneath the dropped folder.
    EXPECT_EQ(settled("document.querySelectorAll('input.pick').length", 1), 1) << "the moved items left the list";

    ASSERT_TRUE(clickOn("input.pick[data-path$='Notes.pdf']"));
    ASSERT_EQ(settled("document.querySelector('#toolsbar .count').textContent", "1 file selected"), "1 file selected");
    ASSERT_TRUE(clickOn("#fa-trash"));
    EXPECT_EQ(settled("document.getElementById('toolstatus').textContent", "Moved 1 item to the Trash"),
              "Moved 1 item to the Trash");
    EXPECT_FALSE(fs::exists(folder / "Notes.pdf"));
    // Gone from the folder would also be true of a deleted file; finding it here tells the two
    // apart.
    EXPECT_TRUE(fs::exists(trashFiles / "Notes.pdf")) << "in the test home's Trash, not deleted";
    EXPECT_EQ(settled("document.querySelectorAll('input.pick').length", 0), 0);
    snapshotByDesktopScheme("folder-file-actions-done");
}

TEST_F(FileActionsWeb, MoveIntoOffersThePageFoldersAndMovesTheChosenFileThere) {
    auto workspace = std::make_shared<qmtest::FakeWorkspace>();
    useWorkspace(workspace);
    const fs::path folder = dir / "Case";
    // Drafts holds no PDF of its own, only the subfolder Old does, yet it must still be offered as
    // a destination.
    fs::create_directories(folder / "Drafts" / "Old");
    qmtest::PdfFixture::pages(1).write(folder / "Memo.pdf");
    qmtest::PdfFixture::pages(1).write(folder / "Drafts" / "Old" / "v1.pdf");
    // The two rows are Memo.pdf and the nested v1.pdf, as the page lists files at every depth
    // here.
    ASSERT_TRUE(dropFolder(folder, "input.pick", 2)) << evaluate("document.body.innerText");
    // The dropped folder comes first under its own name, and the folders below it follow by their
    // path relative to it.
    EXPECT_EQ(evaluate("Array.from(document.querySelectorAll('#fa-dest option')).map(o => o.textContent).join('|')"),
              "Case|Drafts|Drafts/Old");

    ASSERT_TRUE(qmtest::clickUntil(*wc, "input.pick[data-path$='Memo.pdf']",
                                   "!document.getElementById('toolsbar').hidden", true));
    snapshotByDesktopScheme("folder-file-actions-move-into");
    // Show in File Manager names the one chosen file.
    ASSERT_TRUE(clickOn("#fa-reveal"));
    EXPECT_TRUE(pumpUntil([&] { return !workspace->revealed.empty(); }, 10));
    ASSERT_EQ(workspace->revealed.size(), 1u);
    // One request holding one path: the outer list has an entry for each call, the inner one the
    // files named in it.
    EXPECT_EQ(workspace->revealed[0], std::vector<std::string>{(folder / "Memo.pdf").string()});

    // The option values are full paths, although the labels are relative. Dumping the path as JSON
    // gives a quoted and escaped script string. Setting the value from script fires no change
    // event, so the move depends on the page reading the choice when the button is clicked.
    evaluate("document.getElementById('fa-dest').value = " + nlohmann::json((folder / "Drafts").string()).dump());
    ASSERT_TRUE(clickOn("#fa-moveinto"));
    EXPECT_EQ(settled("document.getElementById('toolstatus').textContent", "Moved 1 item to “Drafts”"),
              "Moved 1 item to “Drafts”");
    EXPECT_TRUE(fs::exists(folder / "Drafts" / "Memo.pdf"));
    EXPECT_FALSE(fs::exists(folder / "Memo.pdf"));
}

TEST_F(FileActionsWeb, ATitleRenameReloadsTheReaderAtTheNewPath) {
    useWorkspace(std::make_shared<qmtest::FakeWorkspace>());
    const fs::path report = qmtest::PdfFixture::pages(2).write(dir / "Report.pdf");
    ASSERT_TRUE(open(report.string()));
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    ASSERT_EQ(evaluate("document.getElementById('docname').textContent"), "Report.pdf");

    // The keyboard's way in: the name takes the focus, F2 makes it a field.
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#docname", "document.activeElement.id", "docname"));
    // F2 goes to whatever has the keyboard focus, so the name must be the active element before
    // the key is pressed.
    ASSERT_TRUE(qmtest::gtk::pressKey(XK_F2));
    ASSERT_EQ(settled("!!document.getElementById('docrename')", true), true);
    // Only the stem is typed; the file ends up as Final.pdf, so the rename keeps the extension.
    ASSERT_TRUE(qmtest::typeIntoField(*wc, "#docrename", "Final"));
    snapshotBothThemes("reader-title-rename");
    ASSERT_TRUE(qmtest::gtk::pressKey(XK_Return));

    const fs::path renamed = dir / "Final.pdf";
    // The steps are awaited in the order they happen: the file moves on disk, then the window
    // takes the new path, then the page loads again and shows the name. The reload gets the
    // longest wait, 60 seconds.
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(renamed); }, 20));
    EXPECT_FALSE(fs::exists(report));
    // The window follows once the move is back on the main queue.
    EXPECT_TRUE(pumpUntil([&] { return wc->sourcePaths == std::vector<std::string>{renamed.string()}; }, 10))
        << wc->sourcePaths.front();
    EXPECT_EQ(settled("document.getElementById('docname').textContent", "Final.pdf", 60), "Final.pdf");
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the title may carry more text after the file name.
    EXPECT_EQ(wc->window()->title().rfind("Final.pdf", 0), 0u) << wc->window()->title();
}

} // namespace
