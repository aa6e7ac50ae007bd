// The open-tab record on fake tab groups in virtual time: the rows of the
// open windows, the writer and its guards, the relaunch restore and its
// stamp, and the rule's self-test.
#include "app/shell/tests/OpenTabsTestUtil.h"
#include "platform/Defaults.h"

#include <unistd.h>

using opentabs_test::OpenTabsTest;
using nlohmann::json;

namespace {

// Three tabs in the front window (the second selected) and one minimised window.
struct TwoWindows {
    // Fields a, b and c are the tabs from left to right; m is the minimised window, although it is
    // created before them.
    std::shared_ptr<ReviewWC> a, b, c, m;
};

} // namespace

// Checks the rows the delegate derives from its open windows, without writing a record.
class OpenTabRowsTest : public OpenTabsTest {
protected:
    // Opens m first on purpose: it heads the delegate's window list, so a row order taken from
    // that list instead of from the tab groups would show up as a failure.
    TwoWindows twoWindows() {
        TwoWindows w;
        w.m = reader("m.pdf");
        w.m->window()->miniaturize();
        w.a = reader("a.pdf");
        // A new window starts as a tab of an existing group. Moving a out gives it a window of its
        // own, which b and c then join.
        tabs->groupOf(w.a->window()->hostWindow())->moveToNewWindow(*w.a->window());
        w.b = reader("b.pdf");
        w.c = reader("c.pdf");
        // Selects the middle tab, so that neither the first nor the newest tab passes for the
        // selected one by accident.
        w.b->window()->makeKeyAndOrderFront();
        return w;
    }
};

TEST_F(OpenTabRowsTest, FrontWindowFirstMinimisedLastWithOneSelectedRowEach) {
    auto w = twoWindows();
    // Confirms the arrangement itself first, so a failure further down points at the rows and not
    // at the fake tab groups.
    ASSERT_EQ(bars(), (std::vector<std::vector<std::string>>{{"a.pdf", "*b.pdf", "c.pdf"}, {"*m.pdf"}}));
    json rows = delegate->openTabRows();
    ASSERT_EQ(rows.size(), 4u) << rows.dump();
    std::vector<std::tuple<std::string, int, bool>> got;
    for (const auto& row : rows) got.emplace_back(row["title"], row["group"], row["selected"]);
    // Groups are numbered from 0 at the front, and each has one selected row: b.pdf in group 0 and
    // m.pdf in group 1.
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, int, bool>>{
                       {"a.pdf", 0, false}, {"b.pdf", 0, true}, {"c.pdf", 0, false}, {"m.pdf", 1, true}}));
    EXPECT_EQ(rows[0]["kind"], "reader");
    EXPECT_EQ(rows[0]["paths"], json::array({doc("a.pdf")}));
}

// Group numbers count the windows that yield rows. The window without content yields none, so
// a.pdf gets group 0 although another window was opened before it.
TEST_F(OpenTabRowsTest, WindowsWithoutARowTakeNoGroupNumber) {
    auto welcome = ReviewWC::create("file:///tmp/.welcome.html"); // no content
    delegate->windows.push_back(welcome);
    auto a = reader("a.pdf");
    // Without this move both windows would share one group, and the test would say nothing about
    // numbering.
    tabs->groupOf(a->window()->hostWindow())->moveToNewWindow(*a->window());
    json rows = delegate->openTabRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["group"], 0);
}

// Each case sets up one window and names the ClosedTab expected from it. The values are kind,
// paths, view, mode and title, in that order.
TEST_F(OpenTabsTest, RestorableTabTable) {
    std::string a = doc("a.pdf"), b = doc("b.pdf"), gone = (docs / "gone.pdf").string();
    struct Case {
        const char* name;
        std::function<void(ReviewWC&)> set;
        // No value means that the window cannot be brought back.
        std::optional<ClosedTab> want;
    };
    const std::vector<Case> cases = {
        {"reader", [&](ReviewWC& w) { w.isReader = true; w.sourcePaths = {a}; w.window()->setTitle("A"); },
         ClosedTab{"reader", {a}, std::nullopt, std::nullopt, "A"}},
        {"office shows as reader", [&](ReviewWC& w) { w.isOffice = true; w.sourcePaths = {a}; w.window()->setTitle("A"); },
         ClosedTab{"reader", {a}, std::nullopt, std::nullopt, "A"}},
        {"grid", [&](ReviewWC& w) { w.isGrid = true; w.sourcePaths = {a}; w.window()->setTitle("T"); },
         ClosedTab{"grid", {a}, std::nullopt, std::nullopt, "T"}},
        {"review keeps the files left, view and mode",
         [&](ReviewWC& w) {
             // The middle file does not exist. The two others keep their order, and the title,
             // empty on the window, becomes "2 Items" from the files left, not from the three
             // given.
             w.sourcePaths = {a, gone, b};
             w.window()->setTitle("");
             w.reviewMode = "flip";
             w.lastViewState = "{\"p\":2}";
         },
         ClosedTab{"review", {a, b}, "{\"p\":2}", "flip", "2 Items"}},
        {"one file, no title: its name", [&](ReviewWC& w) { w.isReader = true; w.sourcePaths = {a}; w.window()->setTitle(""); },
         ClosedTab{"reader", {a}, std::nullopt, std::nullopt, "a.pdf"}},
        {"file deleted", [&](ReviewWC& w) { w.isReader = true; w.sourcePaths = {gone}; }, std::nullopt},
        {"organize", [&](ReviewWC& w) { w.isOrganize = true; w.sourcePaths = {a}; }, std::nullopt},
        {"redact", [&](ReviewWC& w) { w.isRedact = true; w.sourcePaths = {a}; }, std::nullopt},
        {"bates", [&](ReviewWC& w) { w.isBates = true; w.sourcePaths = {a}; }, std::nullopt},
        {"timeline", [&](ReviewWC& w) { w.isTimeline = true; w.sourcePaths = {a}; }, std::nullopt},
        {"no content", [&](ReviewWC& w) { w.hasContent = false; w.sourcePaths = {a}; }, std::nullopt},
    };
    for (const auto& c : cases) {
        // Made directly and not through window(), so no kind is set and the window stays out of
        // the delegate's list. Content is switched on before the case runs, which lets the "no
        // content" case switch it off again.
        auto wc = ReviewWC::create("file:///tmp/.tool.html");
        wc->hasContent = true;
        c.set(*wc);
        EXPECT_EQ(AppDelegate::restorableTab(*wc), c.want) << c.name;
    }
}

// ---- the writer

class OpenTabsWriterTest : public OpenTabsTest {
protected:
    void SetUp() override {
        OpenTabsTest::SetUp();
        // The writer holds back until the launch has read the old record. These tests start after
        // that point.
        delegate->openTabsLaunchRead = true;
    }
};

// The arguments of writeOpenTabs are the clean quit and the discard. Unchanged rows suppress an
// ordinary write, while either kind of quit writes regardless.
TEST_F(OpenTabsWriterTest, UnchangedRowsAreNotWrittenAgainButAQuitAlwaysIs) {
    reader("a.pdf");
    delegate->writeOpenTabs(false, false);
    json first = record();
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["v"], 1);
    EXPECT_EQ(first["clean_quit"], false);
    EXPECT_EQ(first["tabs"].size(), 1u);
    EXPECT_FALSE(first.contains("discard"));

    // Time moves on so that a second write would carry a different stamp; an equal stamp therefore
    // proves that there was none.
    d->advance(platform::seconds(20));
    delegate->writeOpenTabs(false, false);
    EXPECT_EQ(record()["written"], first["written"]) << "nothing changed, nothing written";

    reader("b.pdf");
    delegate->writeOpenTabs(false, false);
    EXPECT_EQ(record()["tabs"].size(), 2u);

    // The rows are the same as in the last write, so the later stamp and the changed flag can come
    // from the quit alone.
    d->advance(platform::seconds(20));
    delegate->writeOpenTabs(true, false);
    EXPECT_EQ(record()["clean_quit"], true);
    EXPECT_GT(record()["written"].get<double>(), first["written"].get<double>());

    delegate->writeOpenTabs(true, true);
    EXPECT_EQ(record()["discard"], true);
    EXPECT_TRUE(record()["tabs"].empty()) << "a discarding quit keeps no rows";
}

// Each case changes one condition from a state in which the write goes through, and the presence
// of the file gives the verdict.
TEST_F(OpenTabsWriterTest, GuardsThatHoldTheWriteBack) {
    reader("a.pdf");
    struct Case {
        const char* name;
        std::function<void()> set;
        bool writes;
    };
    const std::vector<Case> cases = {
        {"before the launch read the old record", [&] { delegate->openTabsLaunchRead = false; }, false},
        {"while restoring", [&] { delegate->restoringOpenTabs = true; }, false},
        {"a test launch without its own path", [] {
             setenv("QMR_TEST", "1", 1);
             // An empty path counts as no path of its own, so a test launch must not fall back to
             // writing at the default place.
             setenv("QMR_OPEN_TABS_PATH", "", 1);
         }, false},
        {"a test launch with its own path", [] { setenv("QMR_TEST", "1", 1); }, true},
        {"a person's launch with the record's own place", [] {}, true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(recordPath);
        // The text of the last write is forgotten too. Otherwise the same single row would count
        // as unchanged, and a case that should write would leave no file.
        delegate->lastOpenTabsJSON.clear();
        delegate->openTabsLaunchRead = true;
        delegate->restoringOpenTabs = false;
        unsetenv("QMR_TEST");
        setenv("QMR_OPEN_TABS_PATH", recordPath.c_str(), 1);
        c.set();
        delegate->writeOpenTabs(false, false);
        EXPECT_EQ(std::filesystem::exists(recordPath), c.writes) << c.name;
        // Holds for the writing cases as well: their record goes to the given path and leaves the
        // default place untouched.
        EXPECT_FALSE(std::filesystem::exists(platform::Paths::supportDir() / "open-tabs.json")) << c.name;
    }
    unsetenv("QMR_TEST");
}

TEST_F(OpenTabsWriterTest, TurningTheSettingOffDeletesBothFilesAndOnWritesThem) {
    // Closing a window with content gives the closed-tabs file something to hold; the reader
    // opened afterwards does the same for the open-tabs record.
    window("grid", {doc("t.csv")})->window()->performClose();
    // Gives work put off by the close time to run before the files are checked.
    d->advance(platform::seconds(2));
    reader("b.pdf");
    delegate->writeOpenTabs(false, false);
    ASSERT_TRUE(std::filesystem::exists(recordPath));
    ASSERT_TRUE(std::filesystem::exists(AppDelegate::closedTabsPath()));

    delegate->applyConfig("remember_closed_tabs", "false");
    EXPECT_FALSE(std::filesystem::exists(recordPath));
    EXPECT_FALSE(std::filesystem::exists(AppDelegate::closedTabsPath()));
    // Even a clean quit, which otherwise writes without comparing rows, must not bring the file
    // back.
    delegate->writeOpenTabs(true, false);
    EXPECT_FALSE(std::filesystem::exists(recordPath)) << "every write deletes while off";

    // Nothing here calls the writer after this line: switching the setting on has to write both
    // files by itself.
    delegate->applyConfig("remember_closed_tabs", "true");
    EXPECT_TRUE(std::filesystem::exists(recordPath));
    EXPECT_TRUE(std::filesystem::exists(AppDelegate::closedTabsPath()));
}

TEST_F(OpenTabsWriterTest, AFailedWriteIsLoggedAndTheNextTriggerTriesAgain) {
    reader("a.pdf");
    // A file where the record's folder should be: the write cannot succeed.
    auto blocked = qmtest::makeScratchDir("blocked") / "folder";
    ASSERT_TRUE(platform::FileIO::writeAtomic(blocked, "x").ok);
    std::string path = (blocked / "open-tabs.json").string();
    setenv("QMR_OPEN_TABS_PATH", path.c_str(), 1);
    delegate->writeOpenTabs(false, false);
    EXPECT_TRUE(logHas("open tabs: write failed ("));
    EXPECT_TRUE(logHas("); will retry"));
    // The remembered text stays empty after a failure. Had it been kept, the next call would find
    // equal rows and skip the write.
    EXPECT_TRUE(delegate->lastOpenTabsJSON.empty());

    // Only the obstacle is removed. The folder is not created here, so the retry has to make it as
    // well as the file.
    std::filesystem::remove(blocked);
    d->advance(platform::seconds(1));
    delegate->writeOpenTabs(false, false); // the same rows: written, since the last write failed
    EXPECT_TRUE(std::filesystem::exists(path));
}

// Two readers answer the capture differently: a.pdf returns a new view, and b.pdf returns null
// over a view it already had. Both must be in the record after one tick.
TEST_F(OpenTabsWriterTest, TheSnapshotCapturesEachReadersViewThenWrites) {
    auto a = reader("a.pdf");
    auto b = reader("b.pdf");
    b->lastViewState = "{\"page\":7}";
    auto& pageA = dynamic_cast<qmtest::FakeWebView&>(*a->web);
    auto& pageB = dynamic_cast<qmtest::FakeWebView&>(*b->web);
    pageA.evaluateResponder = [](const std::string&) { return platform::ScriptResult::success("{\"page\":2}"); };
    // A page without the capture function answers "null": the old view stays.
    pageB.evaluateResponder = [](const std::string&) { return platform::ScriptResult::success("null"); };
    delegate->startOpenTabsSnapshots();
    // The first tick falls at 15 seconds. At 14 nothing may have been captured; one more second
    // sets it off.
    d->advance(platform::seconds(14));
    EXPECT_FALSE(a->lastViewState) << "no capture before the first tick";
    d->advance(platform::seconds(1));
    // Lets the pages' answers arrive and the write that follows them finish before the record is
    // read.
    d->runUntilIdle();
    json rows = record()["tabs"];
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["view"], "{\"page\":2}");
    EXPECT_EQ(rows[1]["view"], "{\"page\":7}");
}

// ---- the restore

class OpenTabsRestoreTest : public OpenTabsTest {
protected:
    // Builds a row as the writer saves it: a closed tab's values plus its group and selection. It
    // calls doc(), so the file exists afterwards, and a case about a deleted file must remove it
    // or replace the path.
    json row(const std::string& name, int group, bool selected, std::optional<std::string> view = {}) {
        json r = ClosedTab{"reader", {doc(name)}, view, std::nullopt, name}.asDict();
        r["group"] = group;
        r["selected"] = selected;
        return r;
    }
    // Unless told otherwise, describes a clean quit of the running build 30 seconds ago. The time
    // comes from the virtual wall clock, which keeps the age the same however slowly the test
    // runs.
    json savedRecord(json rows, bool clean = true, std::string build = AppDelegate::currentBuild()) {
        return {{"v", 1}, {"build", build}, {"tabs", rows}, {"clean_quit", clean},
                {"written", platform::secondsSince1970(d->manualClock().wallNow()) - 30}};
    }
    // Decides the outcome after a clean quit of the same build: with it on the tabs come back,
    // with it off they do not.
    void keepWindows(bool on) { platform::Defaults::standard().set("NSQuitAlwaysKeepsWindows", on); }
};

// Group 1 is opened before group 0, so the front window is made last and ends up on top. Within
// group 0 the tabs open from left to right, and then b.pdf is selected.
TEST_F(OpenTabsRestoreTest, WindowsComeBackInOrderWithTheirSelectedTabAndTheFrontWindowLast) {
    keepWindows(true);
    app.active = true;
    writeRecord(savedRecord(json::array({row("a.pdf", 0, false, "{\"page\":2}"), row("b.pdf", 0, true),
                                         row("c.pdf", 0, false), row("m.pdf", 1, true)})));
    delegate->restoreOpenTabsIfRelaunch();
    EXPECT_EQ(bars(), (std::vector<std::vector<std::string>>{{"a.pdf", "*b.pdf", "c.pdf"}, {"*m.pdf"}}));
    EXPECT_EQ(services->opened.front(), "reader " + doc("m.pdf")) << "the minimised window's group first";
    // The second request is the first tab of the front window; its saved view has to travel with
    // it.
    EXPECT_EQ(services->opened[1], "reader " + doc("a.pdf") + " {\"page\":2}");
    EXPECT_TRUE(tabs->keyTab() && tabs->keyTab()->title() == "b.pdf");
    EXPECT_TRUE(delegate->didOpen);
    EXPECT_TRUE(delegate->openTabsLaunchRead);
    EXPECT_FALSE(delegate->restoringOpenTabs);
    EXPECT_TRUE(logHas("open tabs: restored 4 of 4 (relaunch, saved build " + AppDelegate::currentBuild() +
                       "); app active: true"));
    // One usage id for the whole restore, not one for each of the four tabs.
    EXPECT_EQ(counted(), (std::vector<std::string>{"tab.restore_relaunch"}));
}

TEST_F(OpenTabsRestoreTest, StampedBeforeRestoringSoItNeverRepeats) {
    keepWindows(true);
    // A saved build other than the running one makes this an update, where the test above was a
    // plain relaunch.
    writeRecord(savedRecord(json::array({row("a.pdf", 0, true)}), true, "195"));
    delegate->restoreOpenTabsIfRelaunch();
    // The stamp puts in the running build and an unclean quit but keeps the rows. Should the
    // restore itself bring the process down, the next launch finds a record that no longer
    // qualifies.
    json stamped = record();
    EXPECT_EQ(stamped["build"], AppDelegate::currentBuild());
    EXPECT_EQ(stamped["clean_quit"], false);
    EXPECT_EQ(stamped["tabs"].size(), 1u);
    EXPECT_TRUE(logHas("(update, saved build 195)"));

    // The process dies before writing anything else; the next launch of the
    // same build finds an unclean record of its own build.
    delegate->windows.clear();
    // A second delegate over the same services and the same record plays the next launch.
    // Keep-windows is still on, so the unclean quit is what stops the restore.
    auto next = std::make_shared<AppDelegate>(app, services);
    services->opened.clear();
    next->restoreOpenTabsIfRelaunch();
    // TearDown cancels the timer of the fixture's delegate, not of this one.
    next->openTabsTimer.cancel();
    EXPECT_TRUE(services->opened.empty());
    EXPECT_TRUE(logHas("open tabs: not restored (saved build " + AppDelegate::currentBuild() +
                       ", clean quit false, keep windows true)"));
    // The services are shared, so they are pointed back at the fixture's delegate before the
    // second one goes away at the end of the test.
    services->shellDelegate = delegate.get();
}

// Covers two kinds of refusal: a usable record that the rule turns down, which is logged, and a
// launch with nothing to decide, which stays silent. Either way the launch read must end, or the
// writer would hold back for the rest of the session.
TEST_F(OpenTabsRestoreTest, RecordsThatRestoreNothing) {
    struct Case {
        const char* name;
        std::function<void()> set;
        const char* logLine; // nullptr: no log line at all
    };
    const std::vector<Case> cases = {
        {"keep-windows off", [&] { writeRecord(savedRecord(json::array({row("a.pdf", 0, true)}))); },
         "open tabs: not restored (saved build "},
        {"discarded", [&] {
             keepWindows(true);
             json r = savedRecord(json::array({row("a.pdf", 0, true)}));
             // Keep-windows is on and the quit was clean, so the discard flag alone prevents the
             // restore.
             r["discard"] = true;
             writeRecord(r);
         }, "open tabs: not restored ("},
        {"every file deleted", [&] {
             keepWindows(true);
             json r = savedRecord(json::array({row("a.pdf", 0, true)}));
             // The row was built with an existing file; its path is swapped for one that was not
             // created.
             r["tabs"][0]["paths"] = json::array({(docs / "gone.pdf").string()});
             writeRecord(r);
         }, nullptr},
        {"malformed", [&] { keepWindows(true); ASSERT_TRUE(platform::FileIO::writeAtomic(recordPath, "{\"build\":").ok); }, nullptr},
        {"tabs missing", [&] { keepWindows(true); writeRecord({{"build", "1"}}); }, nullptr},
        {"setting off", [&] {
             keepWindows(true);
             writeRecord(savedRecord(json::array({row("a.pdf", 0, true)})));
             // Set after the record is written, so a complete record is there and has to be
             // ignored.
             updateConfig([](ConfigDict& c) { c["remember_closed_tabs"] = false; });
         }, nullptr},
        {"a test launch without QMR_TEST_RESTORE", [&] {
             keepWindows(true);
             writeRecord(savedRecord(json::array({row("a.pdf", 0, true)})));
             setenv("QMR_TEST", "1", 1);
         }, nullptr},
    };
    for (const auto& c : cases) {
        // Clears the log as well, so the checks below see the lines of this case alone.
        qmtest::resetTestHome();
        std::filesystem::create_directories(docs);
        std::filesystem::create_directories(std::filesystem::path(recordPath).parent_path());
        unsetenv("QMR_TEST");
        platform::Defaults::standard().remove("NSQuitAlwaysKeepsWindows");
        services->opened.clear();
        // Put back to false so that finding it true afterwards shows that this call set it.
        delegate->openTabsLaunchRead = false;
        c.set();
        delegate->restoreOpenTabsIfRelaunch();
        EXPECT_TRUE(services->opened.empty()) << c.name;
        EXPECT_TRUE(delegate->openTabsLaunchRead) << c.name << ": the launch read ends on every path";
        // Fails in both directions: when an expected line is missing and when a silent case logs
        // something.
        EXPECT_EQ(logHas("open tabs:"), c.logLine != nullptr) << c.name;
        if (c.logLine) {
            EXPECT_TRUE(logHas(c.logLine)) << c.name;
        }
    }
    unsetenv("QMR_TEST");
}

TEST_F(OpenTabsRestoreTest, DeletedAndAlreadyOpenTabsAreSkippedTheRestStayInOrder) {
    keepWindows(true);
    auto shown = reader("b.pdf"); // opened earlier at this launch
    // Building the row for gone.pdf creates the file, which is why it is removed only after the
    // rows are complete.
    json rows = json::array({row("a.pdf", 0, false), row("b.pdf", 0, false), row("gone.pdf", 0, false),
                             row("c.pdf", 0, true)});
    std::filesystem::remove(docs / "gone.pdf");
    writeRecord(savedRecord(rows));
    delegate->restoreOpenTabsIfRelaunch();
    EXPECT_TRUE(logHas("open tabs: already open, kept"));
    // Of four rows, gone.pdf drops out before counting, which leaves 3. Of those, b.pdf is already
    // showing, so 2 are opened: a.pdf and c.pdf.
    EXPECT_TRUE(logHas("open tabs: restored 2 of 3 (relaunch"));
    // The restored window is one of its own; b.pdf stays where it was.
    EXPECT_EQ(bars(), (std::vector<std::vector<std::string>>{{"a.pdf", "*c.pdf"}, {"*b.pdf"}}));
}

// Restoring without a stamp could repeat at every launch, so a stamp that cannot be written means
// that no tab is opened.
TEST_F(OpenTabsRestoreTest, AFailedStampCancelsTheRestore) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    keepWindows(true);
    writeRecord(savedRecord(json::array({row("a.pdf", 0, true)})));
    // The record can be read but not replaced: its folder is read-only.
    auto folder = std::filesystem::path(recordPath).parent_path();
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    delegate->restoreOpenTabsIfRelaunch();
    // Given back before the checks, so the folder is writable again whatever they find.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    EXPECT_TRUE(services->opened.empty());
    EXPECT_TRUE(logHas("open tabs: not restored (could not stamp the list first)"));
}

TEST(OpenTabsRule, SelftestPrintsNinePassLines) {
    std::vector<std::string> lines;
    EXPECT_TRUE(AppDelegate::selftestTabRestore([&](const std::string& l) { lines.push_back(l); }));
    // Stops here on a wrong count, since the checks below index into the list.
    ASSERT_EQ(lines.size(), 9u);
    // Searching backwards from position 0 can match at the start alone, so this tests for a
    // prefix.
    for (const auto& l : lines) EXPECT_EQ(l.rfind("PASS  ", 0), 0u) << l;
    EXPECT_EQ(lines[0], "PASS  installer killed the old build: update");
    EXPECT_EQ(lines[2], "PASS  an old quit is not an update relaunch: no restore");
}

// Builds 195 and 196 differ, so this is an update in every case, and the age in seconds decides.
// After a clean quit it counts from 0 up to but not including 600: 599.9 restores, while 600, -1
// and an unknown age do not. After an unclean quit even 9000 restores.
TEST(OpenTabsRule, BoundariesOfTheUpdateWindow) {
    struct Case {
        std::optional<double> age;
        bool clean;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {0, true, "update"},         {599.9, true, "update"}, {600, true, std::nullopt},
        {-1, true, std::nullopt},    {std::nullopt, true, std::nullopt},
        {9000, false, "update"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppDelegate::openTabsRestoreReason("195", "196", c.clean, c.age, false, false), c.want)
            << (c.age ? *c.age : -999) << " clean " << c.clean;
}

// Empty is treated like unset and does not become an empty file name. The guard against test
// launches that set the variable to nothing depends on the same reading.
TEST_F(OpenTabsTest, AnEmptyPathVariableMeansTheDefaultPath) {
    setenv("QMR_OPEN_TABS_PATH", "", 1);
    EXPECT_EQ(AppDelegate::openTabsPath(), (platform::Paths::supportDir() / "open-tabs.json").string());
}
