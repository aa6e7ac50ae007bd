// The delegate's library commands: pins pushed to the windows, the library
// root, the history window and its page commands, and restoring a version.
#include "app/library/history/HistoryStore.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/ReviewVerbs.h"
#include "app/review/core/ReviewWC.h"
#include "app/review/tools/ReviewRuns.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/OpenSurface.h"
#include "app/support/ProcessValues.h"
#include "app/support/ConfigDocument.h"
#include "app/support/VersionStore.h"
#include "platform/Bundle.h"
#include "platform/FileIO.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"
#include "platform/Defaults.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// Keeps a record of what the delegate asks of the shell and carries none of it out, so a test can
// compare whole strings and counts. A notice becomes "title | body | id". An engine run becomes
// its path, followed by a space and the mode when one was passed.
struct LibraryServices : ShellServices {
    Strings notices, engineRuns;
    int menuRebuilds = 0;
    void rebuildMenu() override { ++menuRebuilds; }
    void showNotice(const std::string& title, const std::string& body, const std::string& id) override {
        notices.push_back(title + " | " + body + " | " + id);
    }
    void runEngine(const std::vector<std::string>& paths, const std::optional<std::string>& mode) override {
        // The list must hold at least one path, as front() on an empty vector is undefined. Later
        // paths are dropped, so a run over several files reads the same here as a run over its
        // first.
        engineRuns.push_back(paths.front() + (mode ? " " + *mode : ""));
    }
};

// Runs a real delegate over fake windows, web views and application. Queued work waits in the
// manual dispatcher until a test calls d->runUntilIdle(), so a check made before that call sees
// the state with the work still pending. The dispatcher is declared first, and so is installed
// before the other members are built.
class LibraryCommandsTest : public ::testing::Test {
protected:
    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
    std::shared_ptr<qmtest::FakeWebViewFactory> factory = std::make_shared<qmtest::FakeWebViewFactory>();
    std::shared_ptr<qmtest::FakeTabGroupHost> tabs = std::make_shared<qmtest::FakeTabGroupHost>();
    std::shared_ptr<LibraryServices> services = std::make_shared<LibraryServices>();
    qmtest::FakeApplication app;
    std::shared_ptr<AppDelegate> delegate;
    std::vector<VKDialogContent> asked;
    // The answer given to each dialog. It starts as a refusal, so a command that asks first
    // changes nothing until the test sets a confirming reply.
    VKDialogResult reply = VKDialogResult::canceled();

    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        HistoryStore::resetForTesting();
        ReviewVerbs::resetForTests();
        // The defaults store keeps its values in memory across tests.
        platform::Defaults::standard().remove("pinnedFolders");
        // The host has to be set before tab() creates a window: web views then come from the fake
        // factory, and page() depends on that for its cast.
        ReviewWCHost host;
        host.webViews = factory;
        host.tabs = tabs;
        setReviewWCHost(host);
        delegate = std::make_shared<AppDelegate>(app, services);
        delegate->attachReviewWindows();
        // The hook is static and the lambda holds this fixture's address, so TearDown must clear
        // it before the fixture is destroyed. Each dialog is recorded before it is answered, and a
        // refused question therefore still shows up in asked.
        QMMenuKit::runModal = [this](const VKDialogContent& content, const VKMenuStyle&, void*) {
            asked.push_back(content);
            return reply;
        };
    }
    void TearDown() override {
        QMMenuKit::runModal = nullptr;
        // The delegate lets go of its tabs while the hosts they were made with are still in place;
        // the hosts are emptied after that.
        delegate->windows.clear();
        ReviewVerbs::resetForTests();
        setReviewWCHost({});
        setReviewLifecycleHost({});
        setReviewRunsHost({});
        HistoryStore::resetForTesting();
    }

    // Builds a tab directly instead of through an opening route, setting just the fields the
    // commands look at. hasContent false makes it a welcome tab. The tab counts for the delegate
    // only once it is in windows. Its first load is about:blank, so a page that was never reloaded
    // has a load count of one.
    std::shared_ptr<ReviewWC> tab(bool hasContent, Strings sources = {}, bool reader = false) {
        auto wc = ReviewWC::create("about:blank");
        wc->hasContent = hasContent;
        wc->sourcePaths = std::move(sources);
        wc->isReader = reader;
        delegate->windows.push_back(wc);
        return wc;
    }
    // An unchecked cast, valid because SetUp gave the window host the fake factory.
    static qmtest::FakeWebView& page(ReviewWC& wc) { return static_cast<qmtest::FakeWebView&>(*wc.web); }
    void command(ReviewWC& wc, const std::string& url) {
        ReviewCommand c{url, url.substr(8, url.find('?') == std::string::npos ? std::string::npos : url.find('?') - 8),
                        &wc, wc.web.get()};
        // The fallback runs for a verb nobody installed and fails the test by name. An ASSERT in a
        // helper returns from the helper alone, so the calling test still goes on to its next
        // line.
        ASSERT_TRUE(ReviewVerbs::dispatch(c, [](const ReviewCommand& c) { FAIL() << c.verb << " not installed"; }));
    }
};

// Three tabs stand for the three outcomes of a pin: a document gets the new list by script, a
// welcome tab gets the script's news by loading a new page, and a tab whose window is closed gets
// nothing although it is still in the delegate's list.
TEST_F(LibraryCommandsTest, PinningPushesToVisibleWindowsAndReloadsWelcomeTabsOnly) {
    auto doc = tab(true, {"/a/b/c.pdf"});
    auto welcome = tab(false);
    auto hidden = tab(false);
    hidden->window()->close(); // its window is gone
    // Taken just before the pin, so that the later check counts one further load whatever the tab
    // loaded while it was being made.
    const size_t welcomeLoads = page(*welcome).loads.size();

    delegate->pinFolder("/Users/x/Cases");
    EXPECT_EQ(services->menuRebuilds, 1);
    // The list goes over as JSON with its slashes escaped, and the name is the last part of the
    // path. The test for the function and the try block let the same script run in a page that
    // does not define qmrSetPinned.
    EXPECT_TRUE(page(*doc).evaluatedContaining(
        "if(window.qmrSetPinned){try{qmrSetPinned([{\"name\":\"Cases\",\"path\":\"\\/Users\\/x\\/Cases\"}])}catch(e){}}"));
    EXPECT_EQ(page(*doc).loads.size(), 1u) << "a document tab is not reloaded";
    ASSERT_EQ(page(*welcome).loads.size(), welcomeLoads + 1);
    // The welcome tab goes to a page file whose name starts with ".welcome-"; the check looks for
    // that part since the rest of the name varies.
    EXPECT_NE(page(*welcome).loads.back().find("/.welcome-"), std::string::npos);
    EXPECT_FALSE(page(*hidden).evaluatedContaining("qmrSetPinned"));

    delegate->pinFolder("/Users/x/Cases");
    EXPECT_EQ(pinnedFolders(), Strings{"/Users/x/Cases"});
    EXPECT_EQ(services->menuRebuilds, 1) << "already pinned: nothing rebuilt";

    // The pages' own commands.
    command(*doc, "qeliz://pin?path=%2Fother");
    // The path arrives percent-encoded and is decoded before it is compared with the pins:
    // %2FUsers%2Fx%2FCases matches the folder pinned above, which leaves /other alone in the list.
    command(*doc, "qeliz://unpin?path=%2FUsers%2Fx%2FCases");
    EXPECT_EQ(pinnedFolders(), Strings{"/other"});
    command(*doc, "qeliz://unpin?path=%2Fnever");
    // One rebuild for the first pin, one for pinning /other and one for unpinning Cases make
    // three. Unpinning /never, which was not in the list, adds none.
    EXPECT_EQ(services->menuRebuilds, 3);
}

// Goes through the sources a library root can have, in order: no window, a welcome tab, a file and
// a folder. It then removes the pinned folder from the disk to see what opening the pin does.
TEST_F(LibraryCommandsTest, LibraryRootAndPinnedFolderThatWentAway) {
    EXPECT_EQ(delegate->currentLibraryRoot(), std::nullopt) << "no window";
    const fs::path folder = qmtest::makeScratchDir("lib");
    auto welcome = tab(false);
    tabs->focusWindow(welcome->window()->hostWindow());
    EXPECT_EQ(delegate->currentLibraryRoot(), std::nullopt) << "a welcome tab";
    // With no library root there is nothing to pin, and the call leaves the list empty instead of
    // adding an empty path.
    delegate->pinCurrentFolder();
    EXPECT_TRUE(pinnedFolders().empty());

    auto doc = tab(true, {"/a/b/c.pdf"});
    doc->window()->makeKeyAndOrderFront();
    // A file's root is the folder around it. /a/b/c.pdf does not have to exist for this; /a/b
    // comes from the path alone.
    EXPECT_EQ(delegate->currentLibraryRoot(), "/a/b");
    // Here the source is a folder that exists on the disk, and it is its own root: the result is
    // the folder and not its parent.
    auto review = tab(true, {folder.string()});
    review->window()->makeKeyAndOrderFront();
    EXPECT_EQ(delegate->currentLibraryRoot(), folder.string());
    delegate->pinCurrentFolder();
    EXPECT_EQ(pinnedFolders(), Strings{folder.string()});

    // Removed after it was pinned, so the pin now points at nothing.
    fs::remove_all(folder);
    delegate->openPinnedItem(folder.string());
    ASSERT_EQ(services->notices.size(), 1u);
    // The notice names the folder by its last part and then gives the full path on a line of its
    // own. The quotation marks and the apostrophe are the curly ones, so plain ASCII quotes would
    // not match.
    EXPECT_EQ(services->notices[0], "Can\u2019t open this library | The folder \u201c" +
                                        folder.filename().string() + "\u201d no longer exists at:\n" +
                                        folder.string() + " | update");
    EXPECT_EQ(pinnedFolders(), Strings{folder.string()}) << "the pin stays";
    command(*doc, "qeliz://openroot?path=" + std::string("%2Fa%2Fb%2Fc.pdf"));
    // The second notice comes from openroot on a path that is not on the disk; the first was the
    // pinned folder's.
    EXPECT_EQ(services->notices.size(), 2u);
    const fs::path file = qmtest::makeScratchDir("here") / "x.pdf";
    std::ofstream(file) << "x";
    command(*doc, "qeliz://openroot?path=" + file.string());
    // The recorded run is the bare path with nothing after it, so the file was opened without a
    // mode. The two missing paths before it never reached the engine.
    EXPECT_EQ(services->engineRuns, Strings{file.string()}) << "an existing file opens";
}

// Sends the history page's commands as its links would and compares the scripts that come back.
// The page learns the outcome only through those scripts, so their exact text matters.
TEST_F(LibraryCommandsTest, HistoryPageCommandsAnswerThePage) {
    auto wc = tab(true);
    // The same command both sets and clears a favorite. Sent twice for one path, it answers true
    // and then false.
    command(*wc, "qeliz://histfav?path=%2Fd%2Fa.pdf");
    command(*wc, "qeliz://histfav?path=%2Fd%2Fa.pdf");
    EXPECT_EQ(page(*wc).evaluatedScripts(),
              (Strings{"window.__qmrFavDone && __qmrFavDone(\"\\/d\\/a.pdf\",true)",
                       "window.__qmrFavDone && __qmrFavDone(\"\\/d\\/a.pdf\",false)"}));
    command(*wc, "qeliz://histpin?path=%2Fd");
    EXPECT_EQ(HistoryStore::pinnedPaths(), Strings{"/d"});
    command(*wc, "qeliz://histpinclear");
    // Clearing answers with the list as it now stands, an empty array, so the page can redraw
    // without asking again.
    EXPECT_EQ(page(*wc).evaluatedScripts().back(), "window.__qmrPinsDone && __qmrPinsDone([])");
    EXPECT_TRUE(HistoryStore::pinnedPaths().empty());

    command(*wc, "qeliz://openrecent?path=%2Fr%2Fx.pdf");
    command(*wc, "qeliz://histopen?path=%2Fr%2Fy.pdf");
    command(*wc, "qeliz://histopen");
    // Three commands and two runs: openrecent and histopen open their path in the same way, and
    // histopen with no path is ignored.
    EXPECT_EQ(services->engineRuns, (Strings{"/r/x.pdf", "/r/y.pdf"}));

    // Covers only for listed paths that exist; nothing asked for none.
    const size_t before = page(*wc).evaluatedScripts().size();
    // Decoded, the value is "/no/such.pdf" followed by a newline, and the next command carries the
    // JSON array ["/x"]. Neither names a listed file that exists.
    command(*wc, "qeliz://histcovers?p=%2Fno%2Fsuch.pdf%0A");
    command(*wc, "qeliz://histlib?paths=%5B%22%2Fx%22%5D");
    // The queue is drained before counting. An answer posted for later would otherwise be missed
    // and the check would pass too early.
    d->runUntilIdle();
    EXPECT_EQ(page(*wc).evaluatedScripts().size(), before);
}

TEST_F(LibraryCommandsTest, HistoryWindowFillsTheTemplateAndReusesAWelcomeTab) {
    const fs::path res = qmtest::makeScratchDir("res");
    fs::create_directories(res / "engine");
    // This override is static, so it outlives the delegate's call and the test has to put it back.
    // At this point the folder has an engine directory but no history.html, which is the failure
    // tried first.
    platform::Bundle::setResourcesDirForTesting(res);
    delegate->openHistory("recents");
    EXPECT_EQ(services->notices, Strings{"File History is unavailable | The history page is missing from this build. | update"});
    // The missing template is noticed before a window is made, so no empty tab is left behind.
    EXPECT_TRUE(delegate->windows.empty());

    // A small template with the four markers the page is filled through: the data, the start mode,
    // the layout and the palette.
    std::ofstream(res / "engine/history.html") << "<script>var d=__HISTORY_JSON__;var m='__START_MODE__';</script>"
                                                  "<body data-layout=__OPEN_LAYOUT__ data-palette=__OPEN_PALETTE__>";
    const fs::path docs = qmtest::makeScratchDir("docs");
    const std::string odd = (docs / "a</script>b__START_MODE__.pdf").string();
    std::ofstream(odd) << "x";
    HistoryStore::record(odd, false, "open");
    d->runUntilIdle();

    auto welcome = tab(false);
    welcome->window()->makeKeyAndOrderFront();
    // The front tab is a welcome tab, so the history page goes into it and the number of windows
    // stays at one.
    delegate->openHistory("recents");
    platform::Bundle::setResourcesDirForTesting({});
    ASSERT_EQ(delegate->windows.size(), 1u) << "the welcome tab shows it";
    // Both flags change together. With hasContent set, the tab no longer counts as a welcome tab.
    EXPECT_TRUE(welcome->hasContent && welcome->isOpenSurface);
    EXPECT_EQ(welcome->window()->title(), "File History");
    const std::string url = page(*welcome).loads.back();
    ASSERT_NE(url.find("/.history-"), std::string::npos);
    // The filled page is written to a file and loaded by its address, so the test reads back the
    // very text the web view was given.
    auto file = platform::pathOfFileURL(url);
    ASSERT_TRUE(file);
    auto html = platform::FileIO::read(*file);
    ASSERT_TRUE(html);
    // If the first and the last match are at the same place, there is exactly one closing tag, the
    // template's own. A second one would mean that a file name had ended the script early.
    EXPECT_EQ(html->find("</script>"), html->rfind("</script>")) << *html;
    EXPECT_NE(html->find("a\\u003c/script\\u003eb__START_MODE__.pdf"), std::string::npos) << *html;
    EXPECT_NE(html->find("var m='recents';"), std::string::npos);
    // With no layout or palette configured, the defaults for a light appearance are filled in.
    EXPECT_NE(html->find("data-layout=covers data-palette=cream"), std::string::npos);
}

TEST_F(LibraryCommandsTest, HistoryWindowTakesThePaletteSheetAndFollowsTheAppearance) {
    const fs::path res = qmtest::makeScratchDir("res");
    fs::create_directories(res / "engine");
    std::ofstream(res / "engine/history.html") << "<body data-palette=__OPEN_PALETTE__>";
    platform::Bundle::setResourcesDirForTesting(res);
    // A reader tab in front is not reused as a welcome tab would be, so the history opens in a
    // second window, the last in the list.
    auto doc = tab(true, {"/d/a.pdf"}, true);
    doc->window()->makeKeyAndOrderFront();
    delegate->openHistory("recents");
    platform::Bundle::setResourcesDirForTesting({});
    ASSERT_EQ(delegate->windows.size(), 2u);
    auto library = delegate->windows.back();
    // The sheets as fractions of one. These are the colors put behind the page, and they have to
    // agree with the palette the page is told to use.
    const platform::Rgb cream{0.957, 0.937, 0.894}, pagedark{0.106, 0.106, 0.114},
        warmdark{0.110, 0.102, 0.090};
    EXPECT_EQ(library->window()->background(), cream);
    // Reader windows have no sheet of their own. The same check after the change shows that the
    // delegate recolors library windows only.
    EXPECT_EQ(doc->window()->background(), std::nullopt);

    // View ▸ Appearance: the sheet and the page's palette go with the look.
    delegate->setAppearancePref("dark");
    EXPECT_EQ(library->window()->background(), pagedark);
    // The open page changes its palette through a script and is not loaded again. The test for
    // document.body covers a page that has not got its body yet.
    EXPECT_EQ(page(*library).evaluatedScripts().back(),
              "if(document.body)document.body.dataset.palette=\"pagedark\"");
    EXPECT_EQ(doc->window()->background(), std::nullopt);
    // A palette the person chose stays whatever the look.
    updateConfig([](ConfigDict& c) { c["open_palette"] = "warmdark"; });
    delegate->setAppearancePref("light");
    // The light look would give cream by default. The configured warmdark wins, and the config is
    // read again at each change of appearance.
    EXPECT_EQ(library->window()->background(), warmdark);
    delegate->setAppearancePref("dark");
    EXPECT_EQ(library->window()->background(), warmdark);
}

// The toggle picks its action from the state of the library window: none exists, so one opens; it
// is the key window, so it hides; it is hidden or behind another window, so it comes forward. The
// test passes through all of these with one library window.
TEST_F(LibraryCommandsTest, TheLibraryToggleHidesTheKeyLibraryAndBringsItBackActivating) {
    const fs::path res = qmtest::makeScratchDir("res");
    fs::create_directories(res / "engine");
    std::ofstream(res / "engine/history.html") << "<body>";
    platform::Bundle::setResourcesDirForTesting(res);
    auto doc = tab(true, {"/d/a.pdf"}, true);
    doc->window()->makeKeyAndOrderFront();
    delegate->toggleLibrary(); // none yet: one opens
    platform::Bundle::setResourcesDirForTesting({});
    ASSERT_EQ(delegate->windows.size(), 2u);
    auto library = delegate->windows.back();
    // The fake window type is needed for what the common interface does not tell the test, such as
    // how often the window was activated.
    auto& window = static_cast<qmtest::FakeTabWindow&>(*library->window());
    ASSERT_TRUE(window.isKey());
    ASSERT_EQ(window.group(), doc->window()->group()) << "a tab beside the document";

    delegate->toggleLibrary();
    EXPECT_FALSE(window.isVisible()) << "hidden";
    EXPECT_FALSE(window.isMiniaturized()) << "not minimized";
    EXPECT_FALSE(window.closed());
    // The library leaves the tab group as it hides, which lets the document's window stay visible.
    EXPECT_NE(window.group(), doc->window()->group())
        << "the document's window stays on the screen";
    EXPECT_TRUE(doc->window()->isVisible());
    EXPECT_FALSE(window.isKey());
    EXPECT_EQ(delegate->frontReviewWC(), doc) << "a hidden library is nobody's front window";

    // Again: the hidden library comes back, no second one is made.
    delegate->toggleLibrary();
    EXPECT_EQ(delegate->windows.size(), 2u);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isKey());
    // The first opening and the hiding did not count as activations. Bringing the window back is
    // the first, and bringing it forward below is the second.
    EXPECT_EQ(window.activations, 1);

    // Shown behind the document: brought forward, the application activated.
    doc->window()->makeKeyAndOrderFront();
    // The state this step needs: still on the screen, but neither key nor main. If the library
    // were key, the toggle would hide it.
    ASSERT_FALSE(window.isKey() || window.isMain());
    delegate->toggleLibrary();
    EXPECT_TRUE(window.isKey());
    EXPECT_EQ(window.activations, 2);
    EXPECT_EQ(delegate->windows.size(), 2u);
}

TEST(OpenSurface, LayoutAndPaletteFallBackToTheAppearance) {
    struct Case {
        nlohmann::json config;
        bool dark;
        std::string layout, palette;
    } cases[] = {
        {nlohmann::json::object(), false, "covers", "cream"},
        {{{"open_palette", "pagedark"}}, true, "covers", "pagedark"},
        {{{"open_palette", "pagedark"}}, false, "covers", "cream"},
        {{{"open_palette", "nonsense"}, {"open_layout", "list"}}, true, "list", "pagedark"},
        {{{"open_palette", "slate"}, {"open_layout", 3}}, true, "covers", "slate"},
    };
    // The rows read together: pagedark is kept under a dark look and gives way to cream under a
    // light one; an unknown palette falls back to the default of the look; a layout that is not a
    // string, here the number 3, falls back to covers.
    for (const auto& c : cases) {
        // Prints the row's config with a failure, as the expectations are the same two lines for
        // each row.
        SCOPED_TRACE(c.config.dump());
        EXPECT_EQ(OpenSurface::layout(c.config), c.layout);
        EXPECT_EQ(OpenSurface::palette(c.config, c.dark), c.palette);
    }
    // Under a light look warmdark keeps its own sheet, unlike pagedark, which becomes cream there.
    EXPECT_EQ(OpenSurface::sheet({{"open_palette", "warmdark"}}, false), (OpenSurface::Sheet{0.110, 0.102, 0.090}));
}

// Walks one command through its stages: without a snapshot it lists versions or says there are
// none; with one it asks, and only a confirmed question touches the file.
TEST_F(LibraryCommandsTest, RestoreAsksFirstAndReloadsEveryTabOfTheDocument) {
    const fs::path dir = qmtest::makeScratchDir("versions");
    const std::string doc = (dir / "Brief.pdf").string();
    std::ofstream(doc) << "%PDF now";
    // Two tabs on one document and a third on a neighbor in the same folder, to tell "same
    // document" from "same folder".
    auto a = tab(true, {doc}, true);
    auto b = tab(true, {doc}, true);
    auto other = tab(true, {(dir / "Other.pdf").string()}, true);
    // The pages hold nothing unsaved, so each reload goes ahead unasked.
    for (auto* wc : {a.get(), b.get(), other.get()})
        page(*wc).evaluateResponder = [](const std::string&) { return platform::ScriptResult::success("[]"); };

    command(*a, "qeliz://restoreversion");
    ASSERT_EQ(services->notices.size(), 1u);
    // The first 23 characters are the title; the body after it is left unchecked.
    EXPECT_EQ(services->notices[0].substr(0, 23), "No earlier versions yet");

    // A snapshot's name holds the time in seconds, the size in bytes and the document's name. The
    // 10 is the length of "%PDF then!", written on the next line.
    const std::string snap = versionStoreDir(doc) + "/1700000000-10__Brief.pdf";
    std::ofstream(snap) << "%PDF then!";
    command(*a, "qeliz://restoreversion");
    EXPECT_TRUE(page(*a).evaluatedContaining("qmrShowVersions([{\"snap\":"));

    // Cancelled: nothing banked, nothing replaced.
    command(*a, "qeliz://restoreversion?snap=" + snap);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Restore this version?");
    // Still the one snapshot written by hand. Had the current file been banked before the question
    // was answered, there would be two.
    EXPECT_EQ(listVersionSnapshots(doc).size(), 1u);
    EXPECT_EQ(platform::FileIO::read(doc), "%PDF now");

    reply = VKDialogResult::confirmed(std::nullopt);
    command(*a, "qeliz://restoreversion?snap=" + snap);
    EXPECT_EQ(platform::FileIO::read(doc), "%PDF then!");
    // The reload is seen by the script that runs in a page before it, so its absence from the
    // third tab shows that tab was left alone.
    for (auto* wc : {a.get(), b.get()})
        EXPECT_TRUE(page(*wc).evaluatedContaining("__qmrCaptureView")) << "each tab of the document reloads";
    EXPECT_FALSE(page(*other).evaluatedContaining("__qmrCaptureView"));
    // The replaced content must itself have become a version, or a restore could not be undone. It
    // is searched for by content because its name depends on the time of the restore.
    bool banked = false;
    for (const auto& s : listVersionSnapshots(doc)) banked = banked || platform::FileIO::read(s.path) == "%PDF now";
    EXPECT_TRUE(banked);
}

} // namespace
