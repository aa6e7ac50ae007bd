// The window routes over review windows in fake tab groups with fake web
// views that play the reader and office pages: what /windows lists and in
// which order, how /goto picks its window and reads the page's answer, what
// /open calls and reports, and the limit on a page that never answers.
#include "app/agent/AgentBridge.h"
#include "app/review/core/ReviewWC.h"
#include "app/support/ProcessValues.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A tab the platform shows as a window of its own, outside any tab group.
class LoneTab final : public platform::TabWindow {
public:
    // The ids are fixed, so two of these tabs cannot be told apart by them. That does no harm
    // while a test opens a single lone window and finds it by its bridgeId.
    std::uint64_t tabId() const override { return 9001; }
    platform::WindowId hostWindow() const override { return 77; }
    // The null group is what the lone-window test turns on: an entry for such a window has no
    // tab_group, tab_count or tab_index.
    platform::TabGroup* group() const override { return nullptr; }
    std::string title() const override { return title_; }
    void setTitle(const std::string& title) override { title_ = title; }
    std::optional<std::string> tabTitle() const override { return std::nullopt; }
    void setTabTitle(std::optional<std::string>) override {}
    std::string representedPath() const override { return {}; }
    void setRepresentedPath(const std::string&) override {}
    bool titleVisible() const override { return true; }
    void setTitleVisible(bool) override {}
    void setContent(platform::ViewHandle) override {}
    platform::ViewHandle content() const override { return 0; }
    bool isKey() const override { return false; }
    bool isMain() const override { return false; }
    // True on purpose, while the listing is expected to say tab_selected false for this window:
    // without a group there is no selection to report, whatever the tab itself answers.
    bool isSelected() const override { return true; }
    bool isMiniaturized() const override { return false; }
    void miniaturize() override {}
    void deminiaturize() override {}
    void makeKeyAndOrderFront() override {}
    void makeKeyAndOrderFrontActivating() override {}
    void orderOut() override {}
    bool isVisible() const override { return true; }
    void setBackground(std::optional<platform::Rgb>) override {}
    std::optional<platform::Rgb> background() const override { return std::nullopt; }
    void performClose() override {}
    void close() override {}
    void setShouldCloseHandler(std::function<bool()>) override {}
    void setWillCloseHandler(std::function<void()>) override {}
    void setBecameKeyHandler(std::function<void()>) override {}
    void setResignedKeyHandler(std::function<void()>) override {}
    void setMiniaturizedHandler(std::function<void(bool)>) override {}

private:
    // The one value a setter keeps. The other setters drop what they are given, so their getters
    // go on returning the fixed answers above.
    std::string title_;
};

// Hands out a fresh LoneTab for each window or tab asked for and keeps no reference to it. The
// caller's shared_ptr is the sole owner, and the lookups below find nothing even after windows
// were made.
class LoneTabHost final : public platform::TabGroupHost {
public:
    std::shared_ptr<platform::TabWindow> newWindow(const std::string&) override { return std::make_shared<LoneTab>(); }
    std::shared_ptr<platform::TabWindow> newTab(platform::TabGroup*, const std::string&) override {
        return std::make_shared<LoneTab>();
    }
    std::vector<platform::TabGroup*> groups() const override { return {}; }
    std::vector<std::shared_ptr<platform::TabWindow>> allTabs() const override { return {}; }
    std::shared_ptr<platform::TabWindow> keyTab() const override { return nullptr; }
    std::shared_ptr<platform::TabWindow> mainTab() const override { return nullptr; }
    std::shared_ptr<platform::TabWindow> tabForWindow(platform::WindowId) const override { return nullptr; }
};

// The reader page's answer to the /goto script for a document of `pages`
// pages: the page clamped as the viewer clamps it, or "" before it loaded.
platform::ScriptResult readerGoto(const std::string& script, int pages) {
    // Zero pages stands for a viewer that has not loaded. It returns before the script is parsed,
    // so the argument does not matter then.
    if (pages == 0) return platform::ScriptResult::success("");
    // The argument is what stands between the last pair of parentheses: a script ending in "})(7)"
    // gives 7. A script with another call after that one would be misread here, and text that is
    // no number makes stoll throw.
    const auto open = script.rfind('('), close = script.rfind(')');
    const long long asked = std::stoll(script.substr(open + 1, close - open - 1));
    // The upper bound is applied first, then the lower one: of 12 pages, 999 becomes 12 and 0
    // becomes 1.
    const long long shown = std::max(1LL, std::min<long long>(pages, asked));
    return platform::ScriptResult::success(json{{"page", shown}, {"pages", pages}}.dump());
}

// Wires an AgentBridgeHost to fakes and runs the routes on a manual dispatcher. Tests change the
// windows, the page responders and the host's callbacks, then read the JSON answers and the events
// list. Time moves only when a test moves the dispatcher, which is how a page that stays silent
// can be tested without real waiting.
class WindowRoutesTest : public ::testing::Test {
protected:
    // Declared first so that the dispatcher is installed before the other members are built, and
    // this reference to it is released after theirs.
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher = qmtest::ManualDispatcher::install();
    std::shared_ptr<qmtest::FakeTabGroupHost> tabs = std::make_shared<qmtest::FakeTabGroupHost>();
    // What host.windows reports, and the owner that keeps the windows alive between requests. A
    // closed window stays in here until a test removes it, so leaving it out of a listing is the
    // bridge's job.
    std::vector<std::shared_ptr<ReviewWC>> windows;
    std::vector<std::string> events; // what /open asked of the application, in order
    AgentBridgeHost host;

    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        ReviewWCHost review;
        review.webViews = std::make_shared<qmtest::FakeWebViewFactory>();
        review.tabs = tabs;
        // This host is global and must be set before window() creates a ReviewWC: the helpers
        // count on its web view being a FakeWebView and its tab living in the fake groups.
        setReviewWCHost(review);

        // Returns a copy of the list as it stands at the call, so windows a test adds or clears
        // later show up in the next request.
        host.windows = [this] { return windows; };
        // Looks for the key window afresh on each call and skips a review that has no window. The
        // result is null when no listed window is key, even if some other window of the fake host
        // has the keyboard.
        host.keyReviewWC = [this]() -> std::shared_ptr<ReviewWC> {
            for (const auto& wc : windows)
                if (wc->window() && wc->window()->isKey()) return wc;
            return nullptr;
        };
        // A copy of the same function, so both callbacks name the same window in these tests.
        host.keyReview = host.keyReviewWC;
        // Unlike the search above, this and the next callback use window() without a null check,
        // so they may be called only for reviews that still have one.
        host.isKey = [](const ReviewWC& wc) { return wc.window()->isKey(); };
        host.isVisible = [](const ReviewWC& wc) { return !wc.window()->isMiniaturized(); };
        // The event is recorded before the window takes the focus. Bringing a window to the front
        // also makes it key, which changes what a later request without a window or path item
        // would pick.
        host.bringToFront = [this](ReviewWC& wc) {
            events.push_back("front:" + wc.bridgeId);
            wc.window()->makeKeyAndOrderFront();
        };
        host.activate = [this] { events.push_back("activate"); };
    }
    // Clears the global host, so the next test does not create its windows in this test's fakes.
    void TearDown() override { setReviewWCHost({}); }

    // Adds a loaded review window to the list. New windows join the same fake tab group until
    // ownWindow() moves one out. With no kind flag set it counts as "review"; callers set the flag
    // they need afterwards.
    std::shared_ptr<ReviewWC> window(std::vector<std::string> sources, const std::string& title = "Doc") {
        auto wc = ReviewWC::create("about:blank");
        // Without content the window would be listed as "welcome", whatever flags the test sets on
        // it.
        wc->hasContent = true;
        wc->sourcePaths = std::move(sources);
        wc->window()->setTitle(title);
        // A page that is still loading adds web_url_loading to its entry, so loading is ended here
        // and a test that wants the key turns it on again.
        page(*wc).setLoading(false);
        windows.push_back(wc);
        return wc;
    }
    // A reader window whose page answers both scripts the routes run. Pass 0 pages for a viewer
    // that has not loaded: both answers are then the empty string.
    std::shared_ptr<ReviewWC> reader(const std::string& path, int pages) {
        auto wc = window({path}, fs::path(path).filename().string());
        wc->isReader = true;
        // The address carries pdf twice and orig without a value, to pin down the query parsing:
        // the first pdf counts and orig reads as null. The path goes in unescaped, so one
        // containing "&" or "#" would change the query.
        page(*wc).setCurrentUrl("xqengine://reader/viewer.html?pdf=" + path + "&orig&pdf=/other.pdf");
        // The two scripts are told apart by how they begin: the /goto script opens with
        // "(function(p)", and anything else is taken as the listing's question for page, page
        // count and zoom. If the /goto script's opening changes, this prefix and the one in
        // GotoReadsThePageItem must change with it.
        page(*wc).evaluateResponder = [pages](const std::string& script) {
            if (script.rfind("(function(p)", 0) == 0) return readerGoto(script, pages);
            return platform::ScriptResult::success(
                pages ? json{{"p", 1}, {"n", pages}, {"z", 100}}.dump() : std::string());
        };
        return wc;
    }
    // The cast is to a reference, so a web view of another type throws std::bad_cast at once
    // instead of giving a null pointer to trip over later.
    static qmtest::FakeWebView& page(ReviewWC& wc) { return dynamic_cast<qmtest::FakeWebView&>(*wc.web); }
    // The person picks the window's tab and gives it the keyboard.
    static void focus(const std::shared_ptr<ReviewWC>& wc) { wc->window()->makeKeyAndOrderFront(); }
    // Needs a window that is in a group; with LoneTab, group() is null and this must not be
    // called.
    static void ownWindow(const std::shared_ptr<ReviewWC>& wc) {
        wc->window()->group()->moveToNewWindow(*wc->window());
    }

    // Runs a route to its answer (main queue and timers included); every
    // answer it gave, so a test sees a second one.
    std::vector<json> answers;
    // Answers go to the member rather than a local, so a callback that fires after this returns
    // still writes to a live vector. The clock is not advanced to the page limit: a route waiting
    // for a silent page gives no answer, the count check fails and the result is a null value.
    template <typename Route>
    json run(Route route) {
        answers.clear();
        route([this](json answer) { answers.push_back(std::move(answer)); });
        dispatcher->runUntilIdle();
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? json() : answers.front();
    }
    json windowsList() {
        return run([this](AgentReply reply) { AgentBridge::handleWindows(host, std::move(reply)); });
    }
    json go(const AgentQuery& query) {
        return run([&](AgentReply reply) { AgentBridge::handleGoto(host, query, std::move(reply)); });
    }
    json open(const AgentQuery& query) {
        return run([&](AgentReply reply) { AgentBridge::handleOpen(host, query, std::move(reply)); });
    }
    // Finds an entry by id, since the listing order depends on focus and on when pages answer. A
    // missing entry comes back as null, and contains() on that is false, so a check that a key is
    // absent also passes when the whole window is absent.
    static json entryOf(const json& list, const ReviewWC& wc) {
        for (const auto& e : list["windows"])
            if (e["id"] == wc.bridgeId) return e;
        return json();
    }
};

const json kNoMatch = {{"ok", false},
                       {"error", "no matching open reader window. Use /windows to see what is open, or /open first"}};
const json kStillOpening = {{"ok", false}, {"error", "the document is still opening. Try again in a moment"}};

TEST_F(WindowRoutesTest, NoWindowsGiveAnEmptyList) {
    EXPECT_EQ(windowsList(), (json{{"ok", true}, {"count", 0}, {"windows", json::array()}}));
    // A host without the callback is treated like one with no windows: the answer is still ok,
    // with an empty array and not a null.
    host.windows = nullptr;
    EXPECT_EQ(windowsList(), (json{{"ok", true}, {"count", 0}, {"windows", json::array()}}));
}

TEST_F(WindowRoutesTest, KindFollowsTheFlagsInOrder) {
    auto wc = window({"/d/a.pdf"});
    struct Case {
        std::function<void(ReviewWC&)> set;
        std::string kind;
    };
    // The list runs from the weakest kind to the strongest and its order is the thing tested. By
    // the fourth case bates, redact and organize are all set and organize must win; the last case
    // shows that missing content beats all seven flags. A new kind belongs at its place in the
    // ranking, not simply at the end.
    const std::vector<Case> cases = {
        {[](ReviewWC&) {}, "review"},
        {[](ReviewWC& w) { w.isBates = true; }, "bates"},
        {[](ReviewWC& w) { w.isRedact = true; }, "redact"},
        {[](ReviewWC& w) { w.isOrganize = true; }, "organize"},
        {[](ReviewWC& w) { w.isTimeline = true; }, "timeline"},
        {[](ReviewWC& w) { w.isOffice = true; }, "office"},
        {[](ReviewWC& w) { w.isGrid = true; }, "grid"},
        {[](ReviewWC& w) { w.isReader = true; }, "reader"},
        {[](ReviewWC& w) { w.hasContent = false; }, "welcome"},
    };
    // Each case adds its flag to those of the cases before it: the new one wins.
    for (const auto& c : cases) {
        c.set(*wc);
        EXPECT_EQ(AgentBridge::kindOf(*wc), c.kind);
    }
}

TEST_F(WindowRoutesTest, ListingOrderTabsAndPageState) {
    auto grid = window({"/d/table.csv"}, "Table");
    grid->isGrid = true;
    grid->lastThemeState = {{"scheme", "dark"}}; // only readers report a theme
    auto doc = reader("/d/a.pdf", 12);
    doc->lastThemeState = {{"scheme", "dark"}, {"ok", true}};
    doc->window()->setTabTitle("a.pdf (2)");
    auto welcome = window({}, "Welcome");
    welcome->hasContent = false;
    page(*welcome).setCurrentUrl("xqengine://welcome/index.html?orig=");
    // Moving welcome out leaves grid and reader as a group of two and gives welcome a group of its
    // own. It was added last, so its first place in the list can come only from being key.
    ownWindow(welcome);
    focus(welcome);
    page(*grid).setLoading(true);
    // The reader answers only when the test says so.
    page(*doc).evaluateResponder = nullptr;
    // One label for each tab of the group, matched by tab index: "Table" for the grid at 0 and "a"
    // for the reader at 1. The second differs from the tab title "a.pdf (2)", so the drawn label
    // and the set title cannot be mixed up unnoticed.
    dynamic_cast<qmtest::FakeTabGroup*>(grid->window()->group())->drawnLabelsOverride = {"Table", "a"};

    answers.clear();
    // Called directly and not through run(), which expects an answer by the time the dispatcher is
    // idle. Here there must be none yet.
    AgentBridge::handleWindows(host, [this](json answer) { answers.push_back(std::move(answer)); });
    dispatcher->runUntilIdle();
    EXPECT_TRUE(answers.empty()) << "the answer waits for the reader";
    auto& evals = page(*doc).evaluations;
    // Stops the test when no script ran; otherwise size() - 1 below would wrap around to a huge
    // index.
    ASSERT_FALSE(evals.empty());
    ASSERT_NE(evals.back().script.find("pdfViewer.pagesCount"), std::string::npos);
    page(*doc).answerEvaluation(evals.size() - 1,
                                platform::ScriptResult::success(R"({"p":3,"n":12,"z":125})"));
    dispatcher->runUntilIdle();
    ASSERT_EQ(answers.size(), 1u);
    const json list = answers.front();

    EXPECT_EQ(list["ok"], true);
    EXPECT_EQ(list["count"], 3);
    // The key window first, then the window without a page run, then the reader.
    ASSERT_EQ(list["windows"].size(), 3u);
    EXPECT_EQ(list["windows"][0]["id"], welcome->bridgeId);
    EXPECT_EQ(list["windows"][1]["id"], grid->bridgeId);
    EXPECT_EQ(list["windows"][2]["id"], doc->bridgeId);

    const json g = entryOf(list, *grid), r = entryOf(list, *doc), w = entryOf(list, *welcome);
    // The whole object is compared, so keys that should be absent are covered too: the grid has no
    // theme although it holds a theme state, and no identity. Its tab_group is copied from the
    // entry itself because the value is not fixed; the comparisons with the reader and welcome
    // entries below give it meaning.
    EXPECT_EQ(g, (json{{"id", grid->bridgeId},
                       {"kind", "grid"},
                       {"title", "Table"},
                       {"paths", {"/d/table.csv"}},
                       {"document", "/d/table.csv"},
                       {"is_key", false},
                       {"is_visible", true},
                       {"tab_selected", false},
                       {"tab_group", g["tab_group"]},
                       {"tab_count", 2},
                       {"tab_index", 0},
                       {"tab_label_rendered", "Table"},
                       {"web_pdf", nullptr},
                       {"web_orig", nullptr},
                       {"web_url_loading", true}}));
    EXPECT_EQ(r["kind"], "reader");
    EXPECT_EQ(r["tab_group"], g["tab_group"]);
    EXPECT_EQ(r["tab_index"], 1);
    EXPECT_EQ(r["tab_count"], 2);
    // Selected within its group but not key: the two are separate, as the keyboard is with the
    // welcome window.
    EXPECT_EQ(r["tab_selected"], true);
    EXPECT_EQ(r["tab_title"], "a.pdf (2)");
    EXPECT_EQ(r["tab_label_rendered"], "a");
    EXPECT_EQ(r["theme"], doc->lastThemeState);
    EXPECT_EQ(r["web_pdf"], "/d/a.pdf") << "the first item of the name";
    EXPECT_EQ(r["web_orig"], nullptr) << "an item without a value is null";
    EXPECT_TRUE(r["identity"].is_string());
    EXPECT_EQ(r["page"], 3);
    EXPECT_EQ(r["page_count"], 12);
    EXPECT_EQ(r["zoom"], 125);
    EXPECT_FALSE(r.contains("loading"));
    EXPECT_FALSE(r.contains("web_url_loading"));

    EXPECT_EQ(w["kind"], "welcome");
    EXPECT_EQ(w["document"], nullptr);
    EXPECT_EQ(w["is_key"], true);
    EXPECT_EQ(w["tab_count"], 1);
    EXPECT_EQ(w["tab_index"], 0);
    EXPECT_NE(w["tab_group"], g["tab_group"]);
    EXPECT_FALSE(w.contains("tab_label_rendered")) << "a group of one draws no label worth reporting";
    EXPECT_FALSE(w.contains("identity"));
    EXPECT_EQ(w["web_orig"], "") << "an empty value is kept";
    EXPECT_EQ(w["web_pdf"], nullptr);

    // Labels the bar drew that do not match the tab count are left out.
    host.renderedTabLabels = [](const ReviewWC&) { return std::optional<std::vector<std::string>>({"only one"}); };
    page(*doc).evaluateResponder = [](const std::string&) { return platform::ScriptResult::success(""); };
    // The reader has a responder again by now. Left silent, it would hold back the listing and
    // run() would see no answer.
    const json again = windowsList();
    // The group's own override still holds two fitting labels, so their absence shows that the
    // host's callback decides and a mismatch does not fall back to the group.
    EXPECT_FALSE(entryOf(again, *grid).contains("tab_label_rendered"));
    EXPECT_FALSE(entryOf(again, *doc).contains("tab_label_rendered"));
}

TEST_F(WindowRoutesTest, PageAnswersThatAddNothingOrLoading) {
    struct Case {
        const char* name;
        bool office;
        platform::ScriptResult answer;
        json expected; // the page keys of the entry
    };
    // The same answer means different things for the two kinds. An empty string adds nothing to a
    // reader but marks an office window as loading, and so does a failed script. A reader counts
    // as loading only when its viewer answers with zero pages.
    const std::vector<Case> cases = {
        {"reader without pages", false, platform::ScriptResult::success(R"({"p":1,"n":0,"z":100})"),
         {{"loading", true}}},
        {"reader without a viewer", false, platform::ScriptResult::success(""), json::object()},
        {"reader page threw", false, platform::ScriptResult::failure("TypeError"), json::object()},
        {"reader answered a number", false, platform::ScriptResult::success(5), json::object()},
        {"reader without zoom", false, platform::ScriptResult::success(R"({"p":2,"n":4})"),
         {{"page", 2}, {"page_count", 4}}},
        {"office rendered", true, platform::ScriptResult::success(R"({"title":"Plan.docx","paragraphs":3})"),
         {{"office", {{"title", "Plan.docx"}, {"paragraphs", 3}}}}},
        {"office not yet", true, platform::ScriptResult::success(""), {{"loading", true}}},
        {"office failed", true, platform::ScriptResult::failure("gone"), {{"loading", true}}},
    };
    for (const auto& c : cases) {
        // Leaves the new window as the sole entry, so index 0 below is the one for this case.
        windows.clear();
        auto wc = window({"/d/x"});
        (c.office ? wc->isOffice : wc->isReader) = true;
        page(*wc).evaluateResponder = [&c](const std::string&) { return c.answer; };
        json entry = windowsList()["windows"][0];
        // Collects just the keys a page can add. An unexpected one among them makes the comparison
        // fail, while id, title and the like are ignored.
        json pageKeys = json::object();
        for (const char* key : {"page", "page_count", "zoom", "loading", "office"})
            if (entry.contains(key)) pageKeys[key] = entry[key];
        EXPECT_EQ(pageKeys, c.expected) << c.name;
        // Checks that the right question was asked. A canned answer would otherwise hide a reader
        // script being run in an office page.
        EXPECT_NE(page(*wc).evaluatedScripts().back().find(c.office ? "__qmrOfficeResult" : "pdfViewer"),
                  std::string::npos)
            << c.name;
    }
}

TEST_F(WindowRoutesTest, WindowOutsideAnyGroupHasNoTabKeys) {
    ReviewWCHost review = reviewWCHost();
    // Swapped in before window() is called, because the review gets its tab from the host in place
    // at creation. TearDown resets the host afterwards.
    review.tabs = std::make_shared<LoneTabHost>();
    setReviewWCHost(review);
    auto lone = window({"/d/a.pdf"});
    page(*lone).setCurrentUrl("xqengine://reader/a b.html?pdf=x"); // no address: a blank
    const json entry = windowsList()["windows"][0];
    EXPECT_EQ(entry["id"], lone->bridgeId);
    EXPECT_EQ(entry["tab_selected"], false);
    for (const char* key : {"tab_group", "tab_count", "tab_index", "tab_label_rendered", "tab_title", "web_pdf",
                            "web_orig"})
        EXPECT_FALSE(entry.contains(key)) << key;
}

TEST_F(WindowRoutesTest, ClosedWindowsAreNotListed) {
    auto kept = window({"/d/a.pdf"});
    auto gone = window({"/d/b.pdf"});
    // Closes the window but leaves the review in the list, so the test shows that liveWindows
    // filters by the state of the window.
    gone->window()->close();
    const auto live = AgentBridge::liveWindows(host);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0], kept);
    EXPECT_EQ(windowsList()["count"], 1);
}

TEST_F(WindowRoutesTest, PageRunsThatNeverAnswerEndAfterTheLimit) {
    auto doc = reader("/d/a.pdf", 12);
    auto office = window({"/d/b.docx"});
    office->isOffice = true;
    page(*doc).evaluateResponder = nullptr; // neither page ever answers

    answers.clear();
    AgentBridge::handleWindows(host, [this](json answer) { answers.push_back(std::move(answer)); });
    // Two pages stay silent, yet one answer is due at 9 + 1 = 10 seconds. The limit therefore runs
    // for both at once; waiting for one page after the other would take 20.
    dispatcher->advance(platform::seconds(9));
    EXPECT_TRUE(answers.empty());
    dispatcher->advance(platform::seconds(1));
    dispatcher->runUntilIdle();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["count"], 2);
    const json r = entryOf(answers[0], *doc), o = entryOf(answers[0], *office);
    // A reader that timed out looks like one whose script failed: neither a page nor a loading
    // key. The office window is reported as loading, as it is for any missing result.
    EXPECT_FALSE(r.contains("page") || r.contains("loading"));
    EXPECT_EQ(o["loading"], true);

    // /goto waits the same limit, then says the document is still opening;
    // the page answering afterwards sends nothing more.
    answers.clear();
    AgentBridge::handleGoto(host, {{"window", doc->bridgeId}, {"page", "3"}},
                            [this](json answer) { answers.push_back(std::move(answer)); });
    // The wait is counted from this request, not from the listing before it: 9.9 seconds bring
    // nothing, and the last 0.1 completes the ten.
    dispatcher->advance(platform::seconds(9.9));
    EXPECT_TRUE(answers.empty());
    dispatcher->advance(platform::seconds(0.1));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], kStillOpening);
    // Answers all recorded runs, those of the expired listing included. The one JSON text has the
    // keys of both scripts, "page" and "pages" for /goto and "n" for the listing, so a late answer
    // would be usable if a route still listened.
    for (size_t i = 0; i < page(*doc).evaluations.size(); ++i)
        page(*doc).answerEvaluation(i, platform::ScriptResult::success(R"({"page":3,"pages":12,"n":12})"));
    dispatcher->runUntilIdle();
    EXPECT_EQ(answers.size(), 1u);
    // The late answer must not act either: the window is not brought forward after the caller was
    // told to try again.
    EXPECT_TRUE(std::find(events.begin(), events.end(), "front:" + doc->bridgeId) == events.end());
}

TEST_F(WindowRoutesTest, GotoReadsThePageItem) {
    auto doc = reader("/d/a.pdf", 12);
    const json required = {{"ok", false}, {"error", "page (1-based integer) is required"}};
    // The whole text has to be a positive integer. "7.5" and " 7" are here because a lenient
    // parser would read 7 from both.
    for (const char* bad : {"0", "-3", "abc", "", "7.5", " 7"})
        EXPECT_EQ(go({{"window", doc->bridgeId}, {"page", bad}}), required) << bad;
    EXPECT_EQ(go({{"window", doc->bridgeId}}), required);
    // Windows may have run other scripts before, so only the latest is looked at: it must not be a
    // /goto script.
    EXPECT_TRUE(page(*doc).evaluations.empty() ||
                page(*doc).evaluatedScripts().back().rfind("(function(p)", 0) != 0)
        << "no page run for a bad page item";

    // A leading plus is accepted, and the number is written into the script without it, as the
    // check for "})(7)" shows.
    const json seven = go({{"window", doc->bridgeId}, {"page", "+7"}});
    EXPECT_EQ(seven, (json{{"ok", true},
                           {"window", doc->bridgeId},
                           {"document", "/d/a.pdf"},
                           {"page", 7},
                           {"page_count", 12},
                           {"verified", true}}));
    EXPECT_EQ(events.back(), "front:" + doc->bridgeId);
    EXPECT_NE(page(*doc).evaluatedScripts().back().find("})(7)"), std::string::npos);
}

TEST_F(WindowRoutesTest, GotoClampsAndVerifies) {
    auto doc = reader("/d/a.pdf", 12);
    // Verified compares the page shown with the request after clamping: min(999, 12) is 12 and the
    // viewer shows 12. Below, showing 4 when 5 of 12 was asked is not verified.
    const json last = go({{"window", doc->bridgeId}, {"page", "999"}});
    EXPECT_EQ(last["page"], 12);
    EXPECT_EQ(last["page_count"], 12);
    EXPECT_EQ(last["verified"], true);

    // A page that shows another page than asked is not verified.
    page(*doc).evaluateResponder = [](const std::string&) {
        return platform::ScriptResult::success(R"({"page":4,"pages":12})");
    };
    EXPECT_EQ(go({{"window", doc->bridgeId}, {"page", "5"}})["verified"], false);
    // Without a page count the requested page alone is the measure.
    page(*doc).evaluateResponder = [](const std::string&) {
        return platform::ScriptResult::success(R"({"page":5})");
    };
    const json noCount = go({{"window", doc->bridgeId}, {"page", "5"}});
    EXPECT_EQ(noCount["verified"], true);
    EXPECT_EQ(noCount["page_count"], nullptr);

    // A document that has not loaded yet.
    for (auto answer : {platform::ScriptResult::success(""), platform::ScriptResult::failure("ReferenceError"),
                        platform::ScriptResult::success("[1]")}) {
        // The answer is captured by copy because the responder stays installed on the page after
        // this round of the loop, when the loop variable is gone.
        page(*doc).evaluateResponder = [answer](const std::string&) { return answer; };
        EXPECT_EQ(go({{"window", doc->bridgeId}, {"page", "2"}}), kStillOpening);
    }
}

TEST_F(WindowRoutesTest, GotoChoosesItsWindow) {
    auto first = reader("/d/a.pdf", 12);
    auto second = reader("/d/b.pdf", 3);
    // The window holds the full path while the query says "~/c.pdf", so a match requires the tilde
    // to be expanded first.
    const std::string homeDoc = (qmtest::testHome() / "c.pdf").string();
    auto inHome = reader(homeDoc, 5);
    // Shows the same file as the first reader but is no reader, so naming it by id must fail even
    // though its document is open elsewhere.
    auto grid = window({"/d/a.pdf"});
    grid->isGrid = true;
    auto welcome = window({});
    welcome->hasContent = false;

    struct Case {
        AgentQuery query;
        std::shared_ptr<ReviewWC> expected; // null: the no-match error
    };
    // A window id outranks a path, and an unknown id is an error rather than a reason to try the
    // path beside it. An empty window item counts as not given, so the path decides there.
    const std::vector<Case> cases = {
        {{{"window", second->bridgeId}, {"path", "/d/a.pdf"}}, second},
        {{{"window", "w00000000"}, {"path", "/d/a.pdf"}}, nullptr},
        {{{"window", ""}, {"path", "/d/b.pdf"}}, second},
        {{{"path", "~/c.pdf"}}, inHome},
        {{{"path", "/d/none.pdf"}}, nullptr},
        {{{"window", grid->bridgeId}}, nullptr},
        {{{"window", welcome->bridgeId}}, nullptr},
    };
    for (const auto& c : cases) {
        AgentQuery query = c.query;
        // A valid page goes into each query, so that an error can come only from the choice of
        // window.
        query["page"] = "2";
        const json answer = go(query);
        if (!c.expected) {
            EXPECT_EQ(answer, kNoMatch) << json(c.query).dump();
        } else {
            EXPECT_EQ(answer["window"], c.expected->bridgeId) << json(c.query).dump();
            EXPECT_EQ(answer["document"], c.expected->sourcePaths.front());
        }
    }

    // With neither item, the key review window: none, a reader, one that is
    // no reader.
    tabs->focusWindow(0);
    EXPECT_EQ(go({{"page", "2"}}), kNoMatch);
    focus(first);
    EXPECT_EQ(go({{"page", "2"}})["window"], first->bridgeId);
    ownWindow(grid);
    focus(grid);
    // A key window that is no reader ends the search. The three open readers are not tried in its
    // place.
    EXPECT_EQ(go({{"page", "2"}}), kNoMatch);
}

TEST_F(WindowRoutesTest, OpenChecksThePathAndReportsTheWindow) {
    const fs::path dir = qmtest::makeScratchDir("open");
    const std::string file = (dir / "a.pdf").string();
    std::ofstream(file) << "%PDF-1.4";
    std::vector<std::pair<std::string, std::optional<int>>> opened;
    bool binds = true;
    // Binds the new window before returning, so /open can find it by path when it looks
    // afterwards. With binds false only the call is recorded, as for a document whose window comes
    // later.
    host.openReader = [&](const std::string& path, std::optional<int> page) {
        opened.emplace_back(path, page);
        if (binds) {
            auto wc = window({path});
            wc->isReader = true;
        }
    };

    EXPECT_EQ(open({}), (json{{"ok", false}, {"error", "path is required"}}));
    EXPECT_EQ(open({{"path", ""}}), (json{{"ok", false}, {"error", "path is required"}}));
    // The message names the expanded path, which shows the file that was really looked for.
    EXPECT_EQ(open({{"path", "~/nothing.pdf"}}),
              (json{{"ok", false}, {"error", "no such file: " + (qmtest::testHome() / "nothing.pdf").string()}}));
    EXPECT_TRUE(opened.empty());

    const json withPage = open({{"path", file}, {"page", "+4"}});
    EXPECT_EQ(withPage, (json{{"ok", true},
                              {"opened", file},
                              {"window", windows.back()->bridgeId},
                              {"kind", "reader"},
                              {"page", 4},
                              {"verified", true}}));
    EXPECT_EQ(opened.back(), (std::pair<std::string, std::optional<int>>{file, 4}));
    // Opening brings the application forward once and does not ask for the window to be fronted
    // separately, so there is no "front:" event.
    EXPECT_EQ(events, std::vector<std::string>{"activate"});

    // Unlike /goto, /open does not refuse a bad page item: the document opens without a page, and
    // the answer has null there.
    const json noPage = open({{"path", file}, {"page", "abc"}});
    EXPECT_EQ(noPage["page"], nullptr);
    EXPECT_EQ(opened.back().second, std::nullopt);
    EXPECT_EQ(noPage["window"], windows.back()->bridgeId) << "the last window bound to the path";

    // Still converting: no window shows the path, so the key window is
    // reported, unverified.
    binds = false;
    const std::string other = (dir / "b.docx").string();
    std::ofstream(other) << "x";
    focus(windows.front());
    const json pending = open({{"path", other}});
    EXPECT_EQ(pending["window"], windows.front()->bridgeId);
    EXPECT_EQ(pending["verified"], false);
    // With no window left there is not even a key one to report, so window and kind are null.
    windows.clear();
    const json nothing = open({{"path", other}});
    EXPECT_EQ(nothing["window"], nullptr);
    EXPECT_EQ(nothing["kind"], nullptr);
    EXPECT_EQ(nothing["verified"], false);
}

TEST_F(WindowRoutesTest, OpenRefusesWhatIsNoDocument) {
    const fs::path dir = qmtest::makeScratchDir("opennodoc");
    const std::string fifo = (dir / "pipe.pdf").string();
    // A pipe under a document's name. Opening one for reading blocks until a writer appears, so it
    // has to be refused by its type before its content is touched.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string linkToDevice = (dir / "zero.pdf").string();
    // The link itself has a harmless name; what counts is the device it leads to, so the type
    // check has to follow links.
    fs::create_symlink("/dev/zero", linkToDevice);
    std::vector<std::string> opened;
    // Both ways of opening record into one list, so its being empty proves that neither the file
    // nor the folder route was taken.
    host.openReader = [&](const std::string& path, std::optional<int>) { opened.push_back(path); };
    host.handle = [&](const std::string& path) { opened.push_back(path); };

    for (const std::string& path :
         {fifo, linkToDevice, std::string("/dev/zero"), std::string("/proc/self/environ"),
          std::string("/sys/kernel/mm/transparent_hugepage/enabled")}) {
        // The /proc and /sys entries do not exist on each platform and are skipped there. Where it
        // exists, /proc/self/environ reports itself as a regular file, so the file type alone is
        // not enough to refuse it.
        if (!fs::exists(path)) continue;
        EXPECT_EQ(open({{"path", path}}),
                  (json{{"ok", false}, {"error", "not a document (only files and folders open): " + path}}));
    }
    EXPECT_TRUE(opened.empty()) << ::testing::PrintToString(opened);
    EXPECT_TRUE(events.empty()) << "nothing was brought to the front";

    // A regular file and a folder still go on.
    const std::string file = (dir / "a.pdf").string();
    std::ofstream(file) << "%PDF-1.4";
    // No window is bound in this test, yet ok is true: that value says the request was passed on,
    // while verified speaks of the window.
    EXPECT_EQ(open({{"path", file}})["ok"], true);
    EXPECT_EQ(open({{"path", dir.string()}})["ok"], true);
    EXPECT_EQ(opened, (std::vector<std::string>{file, dir.string()}));
}

TEST_F(WindowRoutesTest, OpenOfAFolderIsMarkedAsTheAgents) {
    bool opening = false;
    // Records the switch in the same list as the calls, so a single comparison proves the order:
    // flag on, folder handled, flag off, application activated.
    host.setAgentIsOpening = [&](bool on) {
        opening = on;
        events.push_back(on ? "opening" : "done opening");
    };
    // Reads the flag at the moment of the call. If it were set too late or cleared too early, the
    // text would say "handles" without "agent".
    host.handle = [&](const std::string& path) { events.push_back((opening ? "agent handles " : "handles ") + path); };
    host.openReader = [&](const std::string& path, std::optional<int>) { events.push_back("reader " + path); };

    // A bare "~" stands for the home folder itself, not just a prefix of longer paths.
    const json home = open({{"path", "~"}});
    const std::string homePath = qmtest::testHome().string();
    EXPECT_EQ(events, (std::vector<std::string>{"opening", "agent handles " + homePath, "done opening", "activate"}));
    EXPECT_EQ(home["opened"], homePath);
    EXPECT_FALSE(opening);

    // A file is no folder: the flag stays untouched.
    events.clear();
    const fs::path dir = qmtest::makeScratchDir("openfile");
    std::ofstream(dir / "n.txt") << "x";
    open({{"path", (dir / "n.txt").string()}});
    // A file goes to openReader with no "opening" events around it, so setAgentIsOpening is called
    // for folders only.
    EXPECT_EQ(events, (std::vector<std::string>{"reader " + (dir / "n.txt").string(), "activate"}));
}

} // namespace
