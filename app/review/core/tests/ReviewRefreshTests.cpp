// Keeping a review window current, in virtual time: the "auto_refresh"
// switch, the reader poll over a real file, the refresh that keeps the view,
// and the engine re-runs of engine-made pages.
#include "ReaderRoadTestUtil.h"
#include "app/notices/QMMenuKit.h"
#include "app/review/core/FolderWatcher.h"
#include "app/review/core/ReaderLoading.h"
#include "app/support/VersionStore.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using platform::seconds;

namespace {

// Tests when a review window reloads its page after a change on disk, and how it starts the engine
// again for engine-made pages. The documents are real files in a scratch folder, while the poll
// runs on the fixture's virtual clock, so a test writes a file and then advances time. A window
// compares the file with the stamp taken at load; a difference leads to a view capture, a check
// for unsaved work and a reload. Folder events are played by calling autoRefresh directly. The
// engine tests use a real shell script and therefore wait in real time.
constexpr const char *kCapturedView = R"({"page":3,"zoom":"1.5"})";

class ReviewRefreshTest : public ReaderRoadTest {
protected:
    // Counts the folder streams opened, which is how a test sees that a watcher was really
    // replaced.
    int streams = 0;
    fs::path folder;
    std::string doc;

    void SetUp() override {
        ReaderRoadTest::SetUp();
        // Replaces the system's folder watch. The change callback is dropped, so no event arrives
        // by itself, and the returned pointer is a dummy that merely has to be non-null.
        FolderWatcher::setStreamOpener(
            [this](const std::vector<std::string> &, std::function<void()>) {
                ++streams;
                return std::shared_ptr<void>(std::make_shared<int>(0));
            });
        folder = qmtest::makeScratchDir("refresh");
        doc = (folder / "doc.pdf").string();
        write("%PDF-1.7 first version\n");
    }
    void TearDown() override {
        // The opener is static and its lambda counts in this fixture, so it is emptied before the
        // fixture goes.
        FolderWatcher::setStreamOpener({});
        ReaderRoadTest::TearDown();
    }
    // Replaces the whole file in one step, so a poll cannot catch it half written; append below is
    // the counterpart for a file that grows in place.
    void write(const std::string &text) {
        ASSERT_TRUE(platform::FileIO::writeAtomic(doc, text).ok);
    }
    static void append(const std::string &path, const std::string &text) {
        std::ofstream(path, std::ios::app) << text;
    }

    // A reader showing the document as loaded now, polling, whose page
    // answers the view capture.
    std::shared_ptr<ReviewWC> pollingReader() {
        auto wc = readerTab(doc);
        // Scripts are recognised by a name inside their text. All others get null, which includes
        // the question about unsaved work, so this reader reloads without asking.
        page(*wc).evaluateResponder = [](const std::string &script) {
            if (script.find("__qmrCaptureView") != std::string::npos)
                return platform::ScriptResult::success(kCapturedView);
            return platform::ScriptResult::success(nullptr);
        };
        // Sets the state that later checks compare with. It comes before the poll starts, so the
        // file as it stands counts as unchanged.
        wc->stampLoadedFile(doc);
        wc->startReaderPoll();
        return wc;
    }
    static bool captured(ReviewWC &wc) { return page(wc).evaluatedContaining("__qmrCaptureView"); }
    // A directory listing has no fixed order, so comparing the result with a list is sound only
    // while at most one snapshot is expected.
    std::vector<std::string> snapshots() const {
        std::vector<std::string> contents;
        for (const auto &entry : fs::directory_iterator(versionStoreDir(doc)))
            contents.push_back(platform::FileIO::read(entry.path()).value_or(""));
        return contents;
    }
};

// The switch is on unless the config holds a real JSON false: a missing key, null, zero and the
// text "false" all leave it on. It is checked in three places, the watcher, the poll and the
// callback.
TEST_F(ReviewRefreshTest, OnlyAJsonFalseTurnsWatchingPollingAndTheCallbackOff) {
    struct Case {
        const char *what;
        std::optional<nlohmann::json> value;
        bool on;
    } cases[] = {
        {"false", nlohmann::json(false), false}, {"missing", std::nullopt, true},
        {"true", nlohmann::json(true), true},    {"the text false", nlohmann::json("false"), true},
        {"zero", nlohmann::json(0), true},       {"null", nlohmann::json(nullptr), true},
    };
    std::string rewrite = "%PDF-1.7 rewritten";
    for (const auto &c : cases) {
        ConfigDict config = ConfigDict::object();
        // Without a value the key is left out altogether, which is a different case from storing
        // null.
        if (c.value)
            config["auto_refresh"] = *c.value;
        saveConfig(config);
        auto wc = pollingReader();
        wc->startWatching();
        EXPECT_EQ(wc->watcher != nullptr, c.on) << c.what;
        EXPECT_EQ(wc->pollTimer && wc->pollTimer->isActive(), c.on) << c.what;
        rewrite += " again"; // a new size each time: the document itself changed
        write(rewrite + "\n");
        // Called by hand even where no watcher was made, to show that the callback looks at the
        // switch itself.
        wc->autoRefresh();
        EXPECT_EQ(captured(*wc), c.on) << c.what << ": the watcher's callback";
    }
}

// An office view has the same rule as a reader: a folder event counts only if its own file differs
// from the stamp. Reloading on any event would throw the view back each time a neighbour file is
// saved.
TEST_F(ReviewRefreshTest, AnOfficeViewReloadsOnlyWhenItsOwnFileChanged) {
    const std::string memo = (folder / "memo.docx").string();
    ASSERT_TRUE(platform::FileIO::writeAtomic(memo, "first version").ok);
    auto wc = readerTab(memo);
    wc->isReader = false;
    wc->isOffice = true;
    // The tab was not made by the polling helper, so it needs its stamp here.
    wc->stampLoadedFile(memo);

    // Another file of the folder: the view stays as it is.
    ASSERT_TRUE(platform::FileIO::writeAtomic((folder / "beside.txt").string(), "x").ok);
    wc->autoRefresh();
    EXPECT_EQ(page(*wc).reloads, 0);

    ASSERT_TRUE(platform::FileIO::writeAtomic(memo, "second, longer version").ok);
    wc->autoRefresh();
    EXPECT_EQ(page(*wc).reloads, 1);
    EXPECT_FALSE(wc->diskChangedSinceLoad(memo)) << "the stamp follows the reloaded file";
    wc->autoRefresh();
    EXPECT_EQ(page(*wc).reloads, 1) << "the same version is not reloaded twice";
}

TEST_F(ReviewRefreshTest, WatchingNeedsSourcePathsAndReplacesTheEarlierWatcher) {
    auto wc = readerTab(doc);
    wc->sourcePaths.clear();
    wc->startWatching();
    EXPECT_EQ(wc->watcher, nullptr);
    wc->sourcePaths = {doc};
    wc->startWatching();
    // Holding the old watcher keeps its memory in use, so the new one cannot get the same address
    // and pass for it.
    auto first = wc->watcher;
    wc->startWatching();
    EXPECT_NE(wc->watcher, first);
    // Three calls but two streams: the first call had no paths and opened none.
    EXPECT_EQ(streams, 2);
    wc->stopWatching();
    EXPECT_EQ(wc->watcher, nullptr);
}

// Walks through one complete refresh: the size holds across two reads, the new file goes to the
// version store, the view is captured, the stamp moves on and the page reloads once.
TEST_F(ReviewRefreshTest, AStableRewriteRefreshesOnceKeepingTheViewAfterASnapshot) {
    auto wc = pollingReader();
    // Long enough for several ticks on an unchanged file.
    d->advance(seconds(10));
    EXPECT_FALSE(captured(*wc)) << "nothing changed";

    write("%PDF-1.7 second version, written by another program\n");
    d->advance(seconds(3.1)); // a tick and the size check half a second later
    EXPECT_EQ(page(*wc).reloads, 1);
    EXPECT_EQ(snapshots(),
              std::vector<std::string>{"%PDF-1.7 second version, written by another program\n"})
        << "the version store keeps the new file";
    // The capture is parked on the window, to be applied when the reloaded page is ready.
    EXPECT_EQ(wc->pendingViewRestore, std::optional<std::string>(kCapturedView));
    ASSERT_TRUE(wc->pendingToast);
    EXPECT_EQ(wc->pendingToast->text, "Document changed on disk: refreshed");
    EXPECT_FALSE(wc->diskChangedSinceLoad(doc)) << "the stamp follows the reloaded file";
    EXPECT_FALSE(wc->pollTimer) << "the reload starts the next poll";

    // The fake page does not finish its load, so no new poll begins and the count must stay at
    // one.
    d->advance(seconds(20));
    EXPECT_EQ(page(*wc).reloads, 1);
}

// The change is noticed and the view captured, but a page in the middle of loading is not
// reloaded. Reloading then would repeat the old address and cancel the one on its way.
TEST_F(ReviewRefreshTest, ARefreshWhileTheReaderLoadsLeavesThatLoadAlone) {
    auto wc = pollingReader();
    // A rename has just sent the reader to the file's new address, and the
    // folder's change arrives while that page loads.
    write("%PDF-1.7 the renamed file, rewritten\n");
    page(*wc).setLoading(true);
    wc->autoRefresh();
    d->advance(seconds(0.1));
    EXPECT_TRUE(captured(*wc));
    EXPECT_EQ(page(*wc).reloads, 0) << "a reload would put the old page back";

    page(*wc).setLoading(false);
    // Another length again, so the file differs from the stamp whether or not the skipped refresh
    // moved it.
    write("%PDF-1.7 the renamed file, rewritten again\n");
    wc->autoRefresh();
    d->advance(seconds(0.1));
    EXPECT_EQ(page(*wc).reloads, 1);
}

TEST_F(ReviewRefreshTest, AGrowingFileWaitsUntilItsSizeHolds) {
    auto wc = pollingReader();
    append(doc, "a first part of a long write\n");
    d->advance(seconds(2.6)); // the tick read the size
    append(doc, "and the rest\n");
    d->advance(seconds(0.5)); // the second read differs
    EXPECT_EQ(page(*wc).reloads, 0);
    // Not even the view is captured while the file grows; the capture belongs to a refresh that
    // will go ahead.
    EXPECT_FALSE(captured(*wc));
    EXPECT_TRUE(wc->pollTimer && wc->pollTimer->isActive()) << "the poll goes on";

    d->advance(seconds(2.5)); // settled by the next tick
    EXPECT_EQ(page(*wc).reloads, 1);
}

// Covers a file that is missing at the tick, one that goes missing between the two size reads, and
// a folder in its place. In none of them may the page be reloaded, since that would replace a
// readable document with an error.
TEST_F(ReviewRefreshTest, AFileThatVanishesOrCannotBeReadIsNeverReloaded) {
    auto deleted = pollingReader();
    fs::remove(doc);
    d->advance(seconds(30));
    EXPECT_EQ(page(*deleted).reloads, 0);
    // The poll survives the loss, so a file that returns can still be picked up.
    EXPECT_TRUE(deleted->pollTimer && deleted->pollTimer->isActive());

    write("%PDF-1.7 a new version\n");
    // From here two readers poll the same path with different stamps, which is why the last check
    // adds up both counts.
    auto midway = pollingReader();
    append(doc, "changed\n");
    d->advance(seconds(2.6)); // changed at the tick...
    fs::remove(doc);          // ...and gone half a second later
    d->advance(seconds(10));
    EXPECT_EQ(page(*midway).reloads, 0);
    EXPECT_FALSE(captured(*midway));

    // A folder where the document was: it differs from both stamps, but is
    // nothing a reader could show.
    fs::create_directory(doc);
    // Makes sure the folder does count as a change; otherwise the poll would stay quiet for the
    // wrong reason and the check below would prove nothing.
    ASSERT_TRUE(midway->diskChangedSinceLoad(doc));
    d->advance(seconds(10));
    EXPECT_EQ(page(*midway).reloads + page(*deleted).reloads, 0);
}

// The capture is a courtesy and the reload the purpose: a script failure must not stop the reload,
// nor wipe a view that still waits to be restored.
TEST_F(ReviewRefreshTest, AFailedCaptureStillReloadsAndKeepsTheEarlierView) {
    auto wc = readerTab(doc);
    wc->pendingViewRestore = "earlier";
    page(*wc).evaluateResponder = [](const std::string &) {
        return platform::ScriptResult::failure("page gone");
    };
    wc->refreshReaderPreservingView("test");
    EXPECT_EQ(page(*wc).reloads, 1);
    EXPECT_EQ(wc->pendingViewRestore, std::optional<std::string>("earlier"));

    auto notReader = readerTab(doc);
    notReader->isReader = false;
    notReader->refreshReaderPreservingView("test");
    // A window that is no reader leaves the function before it asks its page for anything.
    EXPECT_FALSE(captured(*notReader));
}

TEST_F(ReviewRefreshTest, AFolderChangeReloadsAReaderOnlyWhenItsOwnDocumentChanged) {
    auto wc = pollingReader();
    wc->window()->makeKeyAndOrderFront();
    // A file written beside the document.
    ASSERT_TRUE(platform::FileIO::writeAtomic(folder / "x.txt", "hi\n").ok);
    // The event is real but the document still matches its stamp, so nothing may happen, not even
    // after several polls.
    wc->autoRefresh();
    d->advance(seconds(10));
    EXPECT_FALSE(captured(*wc));
    EXPECT_EQ(page(*wc).reloads, 0);

    write("%PDF-1.7 second version\n");
    wc->autoRefresh();
    // No time is advanced here: a folder event on a changed document reloads within the call
    // itself.
    EXPECT_EQ(page(*wc).reloads, 1);
}

// A page holding work it has not written: the person decides, in the tab in
// use only; "keep" holds until the file changes again.
TEST_F(ReviewRefreshTest, UnsavedWorkIsNeverDroppedUnasked) {
    std::vector<std::string> asked;
    VKDialogResult answer = VKDialogResult::canceled();
    // The hook is put back at the end, because the lambda refers to local variables of this test.
    auto kept = QMMenuKit::runModal;
    QMMenuKit::runModal = [&](const VKDialogContent &content, const VKMenuStyle &, void *) {
        asked.push_back(content.title + " | " + content.message);
        return answer;
    };
    // Returned by reference through the responder below, so changing this text later changes what
    // the page reports.
    std::string unsaved = R"(["form entries"])";
    auto wc = readerTab(doc);
    page(*wc).evaluateResponder = [&](const std::string &script) {
        if (script.find("__qmrUnsavedWork") != std::string::npos)
            return platform::ScriptResult::success(unsaved);
        if (script.find("__qmrCaptureView") != std::string::npos)
            return platform::ScriptResult::success(kCapturedView);
        return platform::ScriptResult::success(nullptr);
    };
    wc->stampLoadedFile(doc);
    wc->startReaderPoll();
    // Opened second, so it takes the front and the tab under test falls behind.
    auto other = readerTab((folder / "other.pdf").string()); // the tab in use

    write("%PDF-1.7 changed by another program\n");
    wc->autoRefresh();
    d->advance(seconds(30));
    // The change is known but the question waits. The poll must stay active, as it is what brings
    // the question up once the tab is in front.
    EXPECT_TRUE(asked.empty()) << "a tab behind never asks";
    EXPECT_EQ(page(*wc).reloads, 0);
    EXPECT_FALSE(wc->window()->isKey()) << "nor comes forward";
    EXPECT_TRUE(wc->pollTimer && wc->pollTimer->isActive());

    wc->window()->makeKeyAndOrderFront(); // the person comes back to it
    d->advance(seconds(3.1));
    // The title and message are checked by parts: the file's name in curly quotes and the kind of
    // work that would be lost.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("\u201cdoc.pdf\u201d changed on disk"), std::string::npos) << asked[0];
    EXPECT_NE(asked[0].find("form entries"), std::string::npos) << asked[0];
    EXPECT_EQ(page(*wc).reloads, 0) << "kept";
    // Keeping must not move the stamp, so the refused version has to be remembered apart from it.
    // That memory is what keeps the next thirty seconds free of questions.
    EXPECT_TRUE(wc->diskChangedSinceLoad(doc))
        << "a save still asks before replacing the newer file";
    d->advance(seconds(30));
    EXPECT_EQ(asked.size(), 1u) << "the same version is not asked about again";

    // A new version ends the earlier "keep", so the question comes a second time and is now
    // answered with a reload.
    write("%PDF-1.7 changed once more, and longer\n");
    answer = VKDialogResult::confirmed(std::nullopt);
    d->advance(seconds(3.1));
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(page(*wc).reloads, 1) << "the person chose to reload";
    EXPECT_FALSE(wc->diskChangedSinceLoad(doc));

    // Nothing unsaved: no question.
    unsaved = "[]";
    write("%PDF-1.7 a third version\n");
    // Called directly, without waiting for a tick; with an empty list the page reloads and the
    // number of questions stays at two.
    wc->refreshReaderPreservingView("test");
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(page(*wc).reloads, 2);
    QMMenuKit::runModal = kept;
    (void)other;
}

// Setting an empty host must leave working defaults behind, since the calls below go through its
// functions without a check for empty ones.
TEST_F(ReviewRefreshTest, TheWindowsLifeWatchesPollsAndStripsDropsByDefault) {
    setReviewLifecycleHost({});
    auto wc = readerTab(doc);
    // Fetched after the host was set, so these are the defaults and not functions from the
    // fixture.
    const ReviewLifecycleHost &host = reviewLifecycleHost();
    host.startWatching(*wc);
    host.startReaderPoll(*wc);
    host.stripWebDrag(*wc);
    EXPECT_TRUE(wc->watcher);
    EXPECT_TRUE(wc->pollTimer && wc->pollTimer->isActive());
    EXPECT_EQ(page(*wc).dropTargetStrips, 1);
    host.stopWatching(*wc);
    EXPECT_FALSE(wc->watcher);
}

// Engine-made pages are rebuilt by the engine: a launcher in the bundled
// engine's place records the arguments it was started with.
class EngineRerunTest : public ReviewRefreshTest {
protected:
    fs::path argsFile;
    // The base is set up first; then a small script takes the place of the engine's launcher under
    // the home folder that the test platform reports.
    void SetUp() override {
        ReviewRefreshTest::SetUp();
        // Kept out of the document folder, so that recording a start does not itself count as a
        // change there.
        argsFile = qmtest::makeScratchDir("engine") / "args";
        fs::path launcher =
            platform::Paths::home() / ".claude/skills/_quillmar_use_bundled_engine/app/launch.sh";
        fs::create_directories(launcher.parent_path());
        // Prints one argument to a line into a temporary file and then renames it. The rename
        // makes the result appear complete, so whoever waits for the file cannot read half of it.
        // The quotes around "$@" keep an argument with spaces in one piece.
        ASSERT_TRUE(platform::FileIO::writeAtomic(
                        launcher, "printf '%s\\n' \"$@\" > '" + argsFile.string() + ".tmp'\nmv '" +
                                      argsFile.string() + ".tmp' '" + argsFile.string() + "'\n")
                        .ok);
    }
    // The second source starts with a dash and holds a space, so it would come out wrong if it
    // were taken for an option or split.
    std::shared_ptr<ReviewWC> reviewTab() {
        auto wc = readerTab(folder.string());
        wc->isReader = false;
        wc->sourcePaths = {folder.string(), "/docs/-odd name"};
        return wc;
    }
    // The arguments of the next engine start, one a line.
    std::string engineArgs() {
        // The launcher is a separate process that virtual time does not move, so this waits in
        // real time, up to 1000 times 10 milliseconds, or ten seconds.
        for (int i = 0; i < 1000 && !fs::exists(argsFile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string args =
            platform::FileIO::read(argsFile).value_or("(the engine was not started)");
        // Removed so that the next call waits for a new start instead of reading this one again.
        // The text used for a missing file makes a failed comparison explain itself.
        fs::remove(argsFile);
        return args;
    }
};

// Tool pages hold a person's work in progress, so a folder event must not replace them. Each flag
// is set through a member pointer on a fresh tab; then an ordinary folder review shows that the
// same call does start the engine.
TEST_F(EngineRerunTest, AFolderChangeNeverReplacesAToolPageNorBringsATabForward) {
    int spinners = 0;
    ReviewBridgeHost bridge = reviewBridgeHost();
    bridge.showSpinner = [&spinners](ReviewWC &) { ++spinners; };
    setReviewBridgeHost(bridge);
    struct Case {
        const char *what;
        bool ReviewWC::*flag;
    } tools[] = {{"Bates", &ReviewWC::isBates},
                 {"Redact", &ReviewWC::isRedact},
                 {"Organize", &ReviewWC::isOrganize},
                 {"timeline", &ReviewWC::isTimeline},
                 {"compare", &ReviewWC::isCompareIntake}};
    for (const auto &c : tools) {
        auto tool = reviewTab();
        (*tool).*c.flag = true;
        // Opened after the tool so that it has the front, which the event must not take away.
        auto inUse = readerTab(doc);
        tool->autoRefresh();
        EXPECT_EQ(spinners, 0) << c.what;
        EXPECT_FALSE(page(*tool).evaluatedContaining("'__upd'")) << c.what;
        EXPECT_FALSE(tool->window()->isKey()) << c.what;
        EXPECT_TRUE(inUse->window()->isKey()) << c.what;
    }
    // A wrongly started launcher would need a moment to write its file. One wait after the loop
    // covers all five tools.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(argsFile)) << "no tool page started the engine";

    // A folder's review runs again where it is, behind the tab in use.
    auto review = reviewTab();
    auto inUse = readerTab(doc);
    review->autoRefresh();
    // The first spinner of the test, so the tools above added none.
    EXPECT_EQ(spinners, 1);
    EXPECT_NE(engineArgs().find("--choose"), std::string::npos);
    EXPECT_FALSE(review->window()->isKey());
    EXPECT_TRUE(inUse->window()->isKey());
}

// Checks the full argument list of each way to start the engine again. The order is fixed:
// options, then "--", then the sources. Without the "--" the source "/docs/-odd name" is still a
// path, but a source that began with a dash would be read as an option.
TEST_F(EngineRerunTest, ReRunsPassTheirChoicesAndTheSourcesAfterTheOptionsEnd) {
    int spinners = 0;
    ReviewBridgeHost bridge = reviewBridgeHost();
    bridge.showSpinner = [&spinners](ReviewWC &) { ++spinners; };
    setReviewBridgeHost(bridge);

    auto wc = reviewTab();
    // Takes the front away from the review, so that coming forward is something the command has to
    // do.
    auto later = readerTab(doc); // the key window now
    ASSERT_FALSE(wc->window()->isKey());
    wc->reloadRecache(true); // the recache command
    EXPECT_TRUE(wc->window()->isKey()) << "brought to the front";
    ASSERT_TRUE(wc->loadingFile);
    // Every later start in this test must name this same loading file, so the page that waits on
    // it keeps getting its result.
    const std::string loading = *wc->loadingFile;
    EXPECT_EQ(engineArgs(), "--choose\n--loading-file\n" + loading + "\n--fresh\n--\n" +
                                folder.string() + "\n/docs/-odd name\n");
    EXPECT_TRUE(wc->loadWatch) << "the result watch is armed";

    // Unlike the command above, a folder event does not ask for a fresh run, so what the engine
    // has cached may be used.
    wc->autoRefresh(); // a folder change: no --fresh, and the notice
    EXPECT_EQ(engineArgs(), "--choose\n--loading-file\n" + loading + "\n--\n" + folder.string() +
                                "\n/docs/-odd name\n");
    EXPECT_TRUE(page(*wc).evaluatedContaining("Document changed on disk: refreshed"));

    struct Case {
        const char *what;
        std::function<void(ReviewWC &)> run;
        std::string options;
    } cases[] = {
        {"adjust", [](ReviewWC &w) { w.reshellChoose(true); },
         "--choose\n--loading-file\n" + loading + "\n--reset-pref\n"},
        {"retry", [](ReviewWC &w) { w.reshellChoose(false); },
         "--choose\n--loading-file\n" + loading + "\n"},
        {"review with every choice", [](ReviewWC &w) { w.reshellReview("a,b", "pdf", true); },
         "--loading-file\n" + loading +
             "\n--include-folders=a,b\n--include-types=pdf\n--remember\n"},
        {"review with texts that look like options",
         [](ReviewWC &w) { w.reshellReview("--fresh", "-x", false); },
         "--loading-file\n" + loading + "\n--include-folders=--fresh\n--include-types=-x\n"},
        {"review with none",
         [](ReviewWC &w) { w.reshellReview(std::nullopt, std::nullopt, false); },
         "--loading-file\n" + loading + "\n"},
    };
    // The options come from each case and the tail is the same for all. Values are joined to their
    // option by "=", so a folder list that reads "--fresh" remains a value and does not turn into
    // the option.
    for (const auto &c : cases) {
        c.run(*wc);
        EXPECT_EQ(engineArgs(), c.options + "--\n" + folder.string() + "\n/docs/-odd name\n")
            << c.what;
    }
    // Two from the command and the folder event, five from the cases: one spinner for each start.
    EXPECT_EQ(spinners, 2 + 5);

    // This tab has gone through no recache command, so it has no loading file, and both calls must
    // return before the spinner and the engine.
    auto without = reviewTab();
    without->reshellChoose(true);
    without->reshellReview("a", "b", true);
    // Nothing is expected to arrive, so the test gives a mistaken start time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(argsFile)) << "re-runs without a loading page do nothing";
    EXPECT_EQ(spinners, 7);
}

// A rename the watch saw whole, as it reports it (links resolved): the past
// follows under the window's own spelling of the path, and the reader follows
// the document, reloading only when its page holds no unsaved work. A name
// that holds a file again is no move.
TEST_F(ReviewRefreshTest, ARenameTheWatchSawTakesThePastAlongAndTheReaderFollows) {
    struct Case {
        const char *what;
        const char *unsavedWork; // the page's answer
        bool fileBackAtOldName;
        bool follows, reloads;
    } cases[] = {
        {"a page with nothing unsaved", "[]", false, true, true},
        {"a page with a typed value", R"(["form entries"])", false, true, false},
        {"a program that saves by renaming the old file aside", "[]", true, false, false},
    };
    // The window opens the document through this link while the watch reports resolved paths, so
    // the two spellings differ and must be matched by the file they lead to.
    const fs::path link = qmtest::makeScratchDir("refresh-link") / "shown";
    fs::create_directory_symlink(folder, link);
    // Resolved in full, since the scratch folder itself may lie behind a link.
    const fs::path real = fs::canonical(folder);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write("%PDF-1.7 the document\n");
        const std::string shown = (link / "doc.pdf").string();
        const std::string shownNow = (link / "Renamed.pdf").string();
        // Creates the one past version whose place is checked after the move.
        ASSERT_TRUE(snapshotVersionFile(shown));
        auto wc = readerTab(shown);
        // Gives the page the address of the old name, so that a plain reload would ask for a file
        // that has gone.
        page(*wc).loadUrl(address(shown, shown));
        page(*wc).setLoading(false);
        page(*wc).evaluateResponder = [&](const std::string &script) {
            if (script.find("__qmrUnsavedWork") != std::string::npos)
                return platform::ScriptResult::success(c.unsavedWork);
            if (script.find("__qmrCaptureView") != std::string::npos)
                return platform::ScriptResult::success(kCapturedView);
            return platform::ScriptResult::success(nullptr);
        };
        // Taken after the first load, so any growth comes from following the rename.
        const size_t loads = page(*wc).loads.size();
        fs::rename(real / "doc.pdf", real / "Renamed.pdf");
        if (c.fileBackAtOldName)
            write("%PDF-1.7 the new file in its place\n");

        // The pair holds the old and the new name. In the third case a file stands at the old name
        // again, so neither the window nor its past may move.
        wc->documentsMoved({{(real / "doc.pdf").string(), (real / "Renamed.pdf").string()}});
        d->runUntilIdle();
        EXPECT_EQ(wc->sourcePaths, std::vector<std::string>{c.follows ? shownNow : shown});
        EXPECT_EQ(listVersionSnapshots(shownNow).size(), c.follows ? 1u : 0u)
            << "the past is kept under the window's spelling";
        EXPECT_EQ(listVersionSnapshots(shown).size(), c.follows ? 0u : 1u);
        // Compares both ways: the page with a typed value must not load anything yet, although its
        // window already points to the new name.
        EXPECT_EQ(page(*wc).loads.size() > loads, c.reloads);
        if (c.reloads) {
            EXPECT_NE(page(*wc).loads.back().find("Renamed.pdf"), std::string::npos);
            EXPECT_EQ(wc->pendingViewRestore, std::optional<std::string>(kCapturedView));
        } else if (c.follows) {
            // Its next refresh loads the document where it is now: the page's
            // own address names a file that is gone.
            const int reloads = page(*wc).reloads;
            // The reload count stays the same while the load count grows: the reader goes to the
            // new address instead of repeating its old one.
            reloadReaderInPlace(*wc);
            EXPECT_EQ(page(*wc).reloads, reloads);
            ASSERT_GT(page(*wc).loads.size(), loads);
            EXPECT_NE(page(*wc).loads.back().find("Renamed.pdf"), std::string::npos);
        }
        fs::remove(real / "Renamed.pdf");
        // The cases share one folder and one version store; a snapshot left behind would spoil the
        // counts of the next case. Removing a folder that does not exist is no error.
        fs::remove_all(versionStoreDir(shown));
        fs::remove_all(versionStoreDir(shownNow));
    }
}

} // namespace
