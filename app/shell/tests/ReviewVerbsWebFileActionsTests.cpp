// The file-action commands through the real router of real review tabs: a
// folder page's moves, new folder, trash, rename and page renders; the
// reader's actions on its document (default application, application menu,
// file manager, clipboard, copy, zip, rename, Trash, Dropbox, annotated
// copy); the Open window; the photo-sort page's commands; and the toolbar
// reset, which reaches reader pages only.
#include "app/menus/docmenu/QmrDocMenu.h"
#include "app/shell/tests/ReviewVerbsWebTest.h"
#include "platform/testing/PdfFixture.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;
using Strings = std::vector<std::string>;

namespace {

std::string pathsItem(const Strings &paths) { return ReviewVerbsWeb::enc(json(paths).dump()); }

std::string base64(const std::string &in) {
    static const char *digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        unsigned n = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < in.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < in.size() ? digits[n & 63] : '=';
    }
    return out;
}

// A JSON list of names in base64, as the photo-sort page writes it.
std::string namesB64(const Strings &names) { return base64(json(names).dump()); }

void touch(const fs::path &path, const std::string &text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Forgets what the page recorded so far.
void clearCalls(ReviewWC &tab) { qmtest::evaluate(tab, "window.__verbCalls = []; true"); }

// Whether the recorded calls hold a toast whose text contains `fragment`.
bool hasToast(const json &calls, const std::string &fragment) {
    for (const auto &call : calls)
        if (call.size() == 2 && call[0] == "__qmrToast" && !call[1].empty() && call[1][0].is_string() &&
            call[1][0].get<std::string>().find(fragment) != std::string::npos)
            return true;
    return false;
}

TEST_F(ReviewVerbsWeb, FileActionCommandsFromAFolderPage) {
    const fs::path dir = qmtest::makeScratchDir("verbs-207");
    const fs::path folder = dir / "Matter";
    touch(folder / "a.pdf");
    touch(folder / "b.pdf");
    touch(folder / "c.pdf");
    fs::create_directories(folder / "Sub");
    qmtest::PdfFixture::pages(2).write(folder / "Doc.pdf");
    auto tab = testPageTab({folder.string()});
    ASSERT_TRUE(tab);
    const Strings answers = {"fileOpDone", "pagesReady", "__qmrToast"};

    // move: into a folder the page shows.
    recordPageFunctions(*tab, answers);
    clearCalls(*tab);
    ASSERT_TRUE(send(*tab, "qeliz://move?dest=" + enc((folder / "Sub").string()) + "&paths=" +
                               pathsItem({(folder / "a.pdf").string()})));
    json done = waitForCall(*tab, "fileOpDone");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["op"], "move");
    EXPECT_EQ(done[0]["moved"][0]["to"], (folder / "Sub" / "a.pdf").string());
    EXPECT_EQ(done[0]["folder"], "");
    EXPECT_TRUE(fs::exists(folder / "Sub" / "a.pdf"));

    // movepick: the chooser asks for the folder, then the move answers.
    recordPageFunctions(*tab, answers);
    clearCalls(*tab);
    panels->openAnswers.push_back({(folder / "Sub").string()});
    ASSERT_TRUE(send(*tab, "qeliz://movepick?paths=" + pathsItem({(folder / "b.pdf").string()})));
    // The chooser answers once the call has returned, as a window-modal one does.
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] {
        panels->answerPending();
        return !waitForCall(*tab, "fileOpDone", 0.1).is_null();
    }, 10)) << "the folder chooser was asked " << panels->openRequests.size() << " times";
    done = waitForCall(*tab, "fileOpDone");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["moved"][0]["to"], (folder / "Sub" / "b.pdf").string());

    // newfolder: the named folder, the listed items moved into it.
    recordPageFunctions(*tab, answers);
    clearCalls(*tab);
    ASSERT_TRUE(send(*tab, "qeliz://newfolder?parent=" + enc(folder.string()) + "&name=Kept&paths=" +
                               pathsItem({(folder / "c.pdf").string()})));
    done = waitForCall(*tab, "fileOpDone");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["op"], "move");
    EXPECT_EQ(done[0]["folder"], "Kept");
    EXPECT_TRUE(fs::exists(folder / "Kept" / "c.pdf"));

    // rename: the old path mapped to the new one.
    recordPageFunctions(*tab, answers);
    clearCalls(*tab);
    ASSERT_TRUE(send(*tab, "qeliz://rename?path=" + enc((folder / "Kept" / "c.pdf").string()) + "&name=C2.pdf"));
    done = waitForCall(*tab, "fileOpDone");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], (json{{"op", "rename"},
                             {"renamed", {{(folder / "Kept" / "c.pdf").string(), (folder / "Kept" / "C2.pdf").string()}}}}));

    // trash: the file manager's Trash (the fake's folder).
    const fs::path trashFolder = qmtest::makeScratchDir("verbs-207-trash");
    workspace->trashFolder = trashFolder;
    recordPageFunctions(*tab, answers);
    clearCalls(*tab);
    ASSERT_TRUE(send(*tab, "qeliz://trash?paths=" + pathsItem({(folder / "Kept" / "C2.pdf").string()})));
    done = waitForCall(*tab, "fileOpDone");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], (json{{"op", "trash"}, {"trashed", {(folder / "Kept" / "C2.pdf").string()}}, {"failed", json::array()}}));
    EXPECT_TRUE(fs::exists(trashFolder / "C2.pdf"));

    // pages: the renders' description for the file (a JSON object prefetch
    // is no list: nothing else is rendered).
    recordPageFunctions(*tab, answers);
    clearCalls(*tab);
    ASSERT_TRUE(send(*tab, "qeliz://pages?path=" + enc((folder / "Doc.pdf").string()) + "&prefetch=" + enc("{\"a\":1}")));
    json ready = waitForCall(*tab, "pagesReady", 60);
    ASSERT_EQ(ready.size(), 1u) << pageCalls(*tab).dump();
    EXPECT_EQ(ready[0]["path"], (folder / "Doc.pdf").string());
    EXPECT_TRUE(ready[0]["pages"].is_array());

    // Missing required items: nothing is done and nothing answers.
    recordPageFunctions(*tab, answers);
    clearCalls(*tab);
    ASSERT_TRUE(send(*tab, "qeliz://move?paths=" + pathsItem({(folder / "Doc.pdf").string()})));
    ASSERT_TRUE(send(*tab, "qeliz://rename?path=" + enc((folder / "Doc.pdf").string())));
    ASSERT_TRUE(send(*tab, "qeliz://pages"));
    qmtest::gtk::pumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(pageCalls(*tab), json::array());
    EXPECT_TRUE(fs::exists(folder / "Doc.pdf"));
}

TEST_F(ReviewVerbsWeb, FileActionCommandsFromTheReader) {
    const fs::path dir = qmtest::makeScratchDir("verbs-207");
    const fs::path doc = qmtest::PdfFixture::pages(2).write(dir / "Report.pdf");
    auto reader = openDoc(doc);
    ASSERT_TRUE(reader) << (wc && wc->web ? wc->web->url() + " " + qmtest::pageState(*wc->web) : std::string("no tab"));
    const Strings answers = {"__qmrToast", "__qmrResetToolbar", "__qmrRenameFail"};
    const std::string path = doc.string();

    // opendefault: the document as one file address to its application.
    recordPageFunctions(*reader, answers);
    clearCalls(*reader);
    apps->opened.clear();
    ASSERT_TRUE(send(*reader, "qeliz://opendefault?path=" + enc(path)));
    ASSERT_EQ(apps->opened.size(), 1u);
    EXPECT_EQ(platform::pathOfFileURL(apps->opened[0]), path);

    // A launcher and an executable script are refused, by name.
    touch(dir / "Setup.desktop", "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
    touch(dir / "install.sh", "#!/bin/sh\n");
    fs::permissions(dir / "install.sh", fs::perms::owner_exec, fs::perm_options::add);
    apps->opened.clear();
    // Files beside the document are not the reader's: the folder's page sends them.
    auto folderPage = testPageTab({dir.string()});
    ASSERT_TRUE(folderPage);
    folderPage->hasContent = true;
    recordPageFunctions(*folderPage, answers);
    ASSERT_TRUE(
        send(*folderPage, "qeliz://opendefault?path=" + enc((dir / "Setup.desktop").string())));
    EXPECT_TRUE(qmtest::gtk::pumpUntil(
        [&] {
            return hasToast(pageCalls(*folderPage),
                            "“Setup.desktop” was not opened: it is an application launcher");
        },
        10));
    ASSERT_TRUE(
        send(*folderPage, "qeliz://opendefault?path=" + enc((dir / "install.sh").string())));
    EXPECT_TRUE(qmtest::gtk::pumpUntil(
        [&] {
            return hasToast(pageCalls(*folderPage),
                            "“install.sh” was not opened: it is a program or script");
        },
        10));
    EXPECT_TRUE(apps->opened.empty());

    // openmenu: the applications' menu for the document; none for a launcher.
    auto &hooks = QmrDocMenu::shared().hooks;
    const auto keptPopUp = hooks.popUp;
    std::vector<std::vector<DocMenuItem>> popups;
    hooks.popUp = [&](ReviewWC &, std::vector<DocMenuItem> items) { popups.push_back(std::move(items)); };
    ASSERT_TRUE(send(*reader, "qeliz://openmenu?path=" + enc(path)));
    ASSERT_TRUE(
        send(*folderPage, "qeliz://openmenu?path=" + enc((dir / "Setup.desktop").string())));
    hooks.popUp = keptPopUp;
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].back().cmd, "reveal");

    // reveal: exactly that one file, selected.
    workspace->revealed.clear();
    ASSERT_TRUE(send(*reader, "qeliz://reveal?path=" + enc(path)));
    ASSERT_EQ(workspace->revealed.size(), 1u);
    EXPECT_EQ(workspace->revealed[0], Strings{path});

    // copyfile: the file as the clipboard's only item, no answer.
    recordPageFunctions(*reader, answers);
    clearCalls(*reader);
    ASSERT_TRUE(send(*reader, "qeliz://copyfile?path=" + enc(path)));
    EXPECT_EQ(workspace->clipboard, "file:" + path);

    // getinfo: the file manager's properties.
    ASSERT_TRUE(send(*reader, "qeliz://getinfo?path=" + enc(path)));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return workspace->properties == Strings{path}; }, 5));

    // duplicatefile: a copy beside it, shown in the file manager.
    workspace->revealed.clear();
    ASSERT_TRUE(send(*reader, "qeliz://duplicatefile?path=" + enc(path)));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return !workspace->revealed.empty(); }, 10));
    EXPECT_TRUE(fs::exists(dir / "Report copy.pdf"));

    // compressfile: a zip beside it and a toast.
    recordPageFunctions(*reader, answers);
    clearCalls(*reader);
    ASSERT_TRUE(send(*reader, "qeliz://compressfile?path=" + enc(path)));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return hasToast(pageCalls(*reader), "Compressed to “Report.zip”"); }, 20));
    EXPECT_TRUE(fs::exists(dir / "Report.zip"));

    // dropboxlink, dropboxhistory: a file outside the Dropbox says so.
    recordPageFunctions(*reader, answers);
    clearCalls(*reader);
    ASSERT_TRUE(send(*reader, "qeliz://dropboxlink?path=" + enc(path)));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return hasToast(pageCalls(*reader), "This file isn\u2019t in your Dropbox"); }, 10));
    recordPageFunctions(*reader, answers);
    clearCalls(*reader);
    ASSERT_TRUE(send(*reader, "qeliz://dropboxhistory?path=" + enc(path)));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return hasToast(pageCalls(*reader), "This file isn\u2019t in your Dropbox"); }, 10));

    // saveannot: the annotated copy the page prepared goes through the save
    // panel (declined here: nothing is written).
    const size_t saves = panels->saveRequests.size();
    recordPageFunctions(*reader, answers);
    clearCalls(*reader);
    qmtest::evaluate(*reader, "window.__qmrAnnotB64 = " + json(base64(*platform::FileIO::read(doc))).dump() + "; true");
    ASSERT_TRUE(send(*reader, "qeliz://saveannot?name=" + enc("Report annotated.pdf")));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] {
        panels->answerPending();
        return panels->saveRequests.size() > saves;
    }, 10)) << pageCalls(*reader).dump();
    EXPECT_FALSE(fs::exists(dir / "Report annotated.pdf"));

    // trashfile: asked first; where there is no Trash the file stays and the page says so.
    workspace->trashFolder.clear();
    questions.clear();
    recordPageFunctions(*reader, answers);
    clearCalls(*reader);
    ASSERT_TRUE(send(*reader, "qeliz://trashfile?path=" + enc(path)));
    EXPECT_EQ(questions, Strings{"Move “Report.pdf” to the Trash?"});
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return hasToast(pageCalls(*reader), "Couldn’t move to Trash"); }, 10));
    EXPECT_TRUE(fs::exists(doc));

    // readerrename: the reader follows its document to the new name.
    ASSERT_TRUE(send(*reader, "qeliz://readerrename?path=" + enc(path) + "&name=Final"));
    const std::string renamed = (dir / "Final.pdf").string();
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return reader->sourcePaths == Strings{renamed}; }, 20));
    EXPECT_TRUE(fs::exists(renamed));
    EXPECT_FALSE(fs::exists(doc));
}

TEST_F(ReviewVerbsWeb, ResetToolbarReachesReaderTabsOnly) {
    const fs::path dir = qmtest::makeScratchDir("verbs-207");
    const fs::path doc = qmtest::PdfFixture::pages(1).write(dir / "Reset.pdf");
    auto reader = openDoc(doc);
    ASSERT_TRUE(reader);
    auto grid = testPageTab({dir.string()});
    ASSERT_TRUE(grid);
    // The reader's own reset closes its open sidebar panel.
    qmtest::evaluate(*reader, "window.qmrShowSidebar('thumbs'), true");
    ASSERT_EQ(qmtest::settled(*reader, "document.body.classList.contains('show-thumbs')", true), true);
    ASSERT_TRUE(send(*grid, "qeliz://resettoolbar"));
    EXPECT_EQ(qmtest::settled(*reader, "document.body.classList.contains('show-thumbs')", false), false);

    // From a grid tab or a reader tab: every reader page is reset, the grid page is not.
    for (ReviewWC *from : {grid.get(), reader.get()}) {
        for (ReviewWC *tab : {reader.get(), grid.get()}) {
            recordPageFunctions(*tab, {"__qmrResetToolbar"});
            clearCalls(*tab);
        }
        ASSERT_TRUE(send(*from, "qeliz://resettoolbar"));
        EXPECT_TRUE(waitForCall(*reader, "__qmrResetToolbar").is_array());
        EXPECT_EQ(pageCalls(*grid), json::array()) << "the grid page has no toolbar to reset";
    }
}

TEST_F(ReviewVerbsWeb, OpenWindowAndPhotoSortCommands) {
    const fs::path dir = qmtest::makeScratchDir("verbs-207");
    // openanother: the file chooser of File > Open, several files at once.
    auto tab = testPageTab();
    ASSERT_TRUE(tab);
    const size_t asked = panels->openRequests.size();
    ASSERT_TRUE(send(*tab, "qeliz://openanother"));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return panels->openRequests.size() > asked; }, 10));
    EXPECT_TRUE(panels->openRequests.back().multiple);
    EXPECT_FALSE(panels->openRequests.back().chooseFolders);

    // The photo-sort page's commands, from a photo-sort tab.
    const fs::path photos = dir / "Photos";
    touch(photos / "one.jpg");
    auto sort = testPageTab({photos.string()});
    ASSERT_TRUE(sort);
    sort->reviewMode = "sort";
    const Strings answers = {"culvaneApplied", "culvaneCollected", "culvaneBaked"};

    recordPageFunctions(*sort, answers);
    clearCalls(*sort);
    ASSERT_TRUE(send(*sort, "qeliz://culvaneapply?dir=" + enc(photos.string()) + "&rejb64=" + enc(namesB64({"gone.jpg"}))));
    json applied = waitForCall(*sort, "culvaneApplied", 30);
    ASSERT_EQ(applied.size(), 1u) << pageCalls(*sort).dump();
    EXPECT_EQ(applied[0]["missing"], json::array({"gone.jpg"}));
    EXPECT_TRUE(fs::exists(photos / "one.jpg"));

    recordPageFunctions(*sort, answers);
    clearCalls(*sort);
    ASSERT_TRUE(send(*sort, "qeliz://culvanecollect?dir=" + enc(photos.string()) +
                                "&album=Best&dest=" + enc((photos / "Albums").string()) +
                                "&filesb64=" + enc(namesB64({"one.jpg"}))));
    json collected = waitForCall(*sort, "culvaneCollected", 30);
    ASSERT_EQ(collected.size(), 1u) << pageCalls(*sort).dump();
    EXPECT_TRUE(fs::exists(photos / "one.jpg")) << "collecting copies, it never moves";

    recordPageFunctions(*sort, answers);
    clearCalls(*sort);
    ASSERT_TRUE(send(*sort, "qeliz://culvanebake"));
    json baked = waitForCall(*sort, "culvaneBaked", 30);
    ASSERT_EQ(baked.size(), 1u) << pageCalls(*sort).dump();

    // culvanemode: the same sources reviewed again in the other mode.
    ASSERT_TRUE(send(*sort, "qeliz://culvanemode?to=collect"));
    EXPECT_EQ(sort->reviewMode, std::optional<std::string>("collect"));
    EXPECT_EQ(sort->sourcePaths, Strings{photos.string()});
}

} // namespace
