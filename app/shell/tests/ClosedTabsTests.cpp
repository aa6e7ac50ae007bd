// The closed-tab stack: which entries are read back, the newest 20 of a
// longer file, reopening past files that are gone, and the empty stack.
#include "app/shell/tests/OpenTabsTestUtil.h"

using opentabs_test::OpenTabsTest;
using nlohmann::json;

TEST(ClosedTabDict, OnlyWellFormedEntriesAreReadBack) {
    const json ok = {{"kind", "reader"}, {"paths", {"/a.pdf"}}, {"title", ""}};
    struct Case {
        const char* name;
        json dict;
        bool accepted;
    };
    // Both helpers edit a copy of the accepted entry, so each rejected dict built with them
    // differs from it in one key and a failure points at that key alone.
    auto with = [&](const char* key, json value) {
        json d = ok;
        d[key] = std::move(value);
        return d;
    };
    auto without = [&](const char* key) {
        json d = ok;
        d.erase(key);
        return d;
    };
    const std::vector<Case> cases = {
        {"reader, empty title", ok, true},
        {"grid", with("kind", "grid"), true},
        {"review", with("kind", "review"), true},
        {"kind photo", with("kind", "photo"), false},
        {"kind not a string", with("kind", 1), false},
        {"paths empty", with("paths", json::array()), false},
        {"an empty path", with("paths", {"/a.pdf", ""}), false},
        {"a path not a string", with("paths", {"/a.pdf", 3}), false},
        {"paths not a list", with("paths", "/a.pdf"), false},
        {"no title", without("title"), false},
        {"title not a string", with("title", 5), false},
        {"not an object", json::array({ok}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(ClosedTab::fromDict(c.dict).has_value(), c.accepted) << c.name;

    // The view is optional, so a wrong type there costs only the view, while a wrong kind, paths
    // or title rejects the whole entry.
    auto odd = ClosedTab::fromDict(with("view", 12));
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->view) << "a view that is not text loads as none";
    // Every field is filled, so a field lost on the way through asDict and fromDict would break
    // the equality.
    ClosedTab full{"review", {"/a", "/b"}, "{\"p\":1}", "flip", "2 Items"};
    EXPECT_EQ(ClosedTab::fromDict(full.asDict()), full);
    // An unset view must leave its key out of the dict altogether, not store a null under it.
    ClosedTab bare{"reader", {"/a"}, std::nullopt, std::nullopt, "a"};
    EXPECT_FALSE(bare.asDict().contains("view"));
}

class ClosedTabsTest : public OpenTabsTest {
protected:
    // An ASSERT failing in here returns from this helper only; the calling test carries on.
    void writeStack(const json& list) {
        std::filesystem::create_directories(platform::Paths::supportDir());
        ASSERT_TRUE(platform::FileIO::writeAtomic(AppDelegate::closedTabsPath(), list.dump()).ok);
    }
    // Builds the dict from the path text alone, with the file name as title, so it also serves for
    // files that don't exist.
    json entry(const std::string& path) {
        return ClosedTab{"reader", {path}, std::nullopt, std::nullopt, std::filesystem::path(path).filename()}.asDict();
    }
};

TEST_F(ClosedTabsTest, ALongFileLoadsItsNewest20AndSkipsWhatIsGoneOrMalformed) {
    json list = json::array();
    for (int i = 1; i <= 25; ++i) list.push_back(entry(doc("d" + std::to_string(i) + ".pdf")));
    list.push_back(entry((docs / "gone.pdf").string()));
    list.push_back({{"kind", "photo"}, {"paths", {doc("p.pdf")}}, {"title", "p"}});
    writeStack(list);
    delegate->loadClosedTabs();
    // Unusable entries are dropped before the limit is applied. The list holds 27 entries, the
    // last two unusable: cutting to 20 first would leave d8 to d25, only 18, while filtering first
    // leaves d6 to d25.
    ASSERT_EQ(delegate->closedTabs.size(), 20u);
    EXPECT_EQ(delegate->closedTabs.front().title, "d6.pdf");
    EXPECT_EQ(delegate->closedTabs.back().title, "d25.pdf");
}

TEST_F(ClosedTabsTest, NothingLoadsFromABrokenFileOrWithTheSettingOff) {
    writeStack(json::object());
    delegate->loadClosedTabs();
    EXPECT_TRUE(delegate->closedTabs.empty());
    // This list is well formed and would load, so only the setting can keep the stack empty here.
    writeStack(json::array({entry(doc("a.pdf"))}));
    updateConfig([](ConfigDict& c) { c["remember_closed_tabs"] = false; });
    delegate->loadClosedTabs();
    EXPECT_TRUE(delegate->closedTabs.empty());
}

TEST_F(ClosedTabsTest, ReopenPassesOverEntriesWhoseFilesAreGone) {
    std::string older = doc("older.pdf"), newer = doc("newer.pdf");
    // The back of the vector is the newest entry and is reopened first. With its file removed, a
    // single call has to drop it and go on to the older one.
    delegate->closedTabs = {*ClosedTab::fromDict(entry(older)), *ClosedTab::fromDict(entry(newer))};
    delegate->closedTabs.front().view = "{\"page\":2}";
    std::filesystem::remove(newer);
    delegate->reopenClosedTab();
    EXPECT_EQ(services->opened, (std::vector<std::string>{"reader " + older + " {\"page\":2}"}));
    EXPECT_TRUE(delegate->closedTabs.empty()) << "both left the stack";
    // The emptied stack is also written out, as an empty list, so a later load can't bring the
    // entries back.
    EXPECT_EQ(json::parse(*platform::FileIO::read(AppDelegate::closedTabsPath())), json::array());
    EXPECT_EQ(services->beeps, 0);
    EXPECT_EQ(counted(), (std::vector<std::string>{"tab.reopen"}));
}

TEST_F(ClosedTabsTest, EachKindReopensThroughItsOwnRoute) {
    std::string a = doc("a.pdf"), t = doc("t.csv");
    // The grid entry is last and so opens first. Each expected string starts with the kind, then
    // the paths joined by commas, then the review's "flip".
    delegate->closedTabs = {{"review", {a, t}, std::nullopt, "flip", "2 Items"},
                            {"grid", {t}, std::nullopt, std::nullopt, "t.csv"}};
    delegate->reopenClosedTab();
    delegate->reopenClosedTab();
    EXPECT_EQ(services->opened, (std::vector<std::string>{"grid " + t, "review " + a + "," + t + " flip"}));
}

TEST_F(ClosedTabsTest, AnEmptyStackCountsAndBeepsAndOpensNothing) {
    // The stack starts with one entry whose file is missing, so it runs out during the call; that
    // ends in one beep and the empty count, without a "tab.reopen".
    delegate->closedTabs = {*ClosedTab::fromDict(entry((docs / "gone.pdf").string()))};
    delegate->reopenClosedTab();
    EXPECT_TRUE(services->opened.empty());
    EXPECT_EQ(services->beeps, 1);
    EXPECT_EQ(counted(), (std::vector<std::string>{"tab.reopen_empty"}));
}

TEST_F(ClosedTabsTest, WithTheSettingOffClosingStillFillsTheStackButNothingReachesTheDisk) {
    // A file from earlier is put in place first, so the last check requires it to be removed, not
    // merely left unwritten. It is never loaded, which is why the closed window is the only entry
    // in memory.
    writeStack(json::array({entry(doc("old.pdf"))}));
    updateConfig([](ConfigDict& c) { c["remember_closed_tabs"] = false; });
    window("grid", {doc("t.csv")})->window()->performClose();
    d->advance(platform::seconds(2));
    EXPECT_EQ(delegate->closedTabs.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(AppDelegate::closedTabsPath()));
}

TEST_F(ClosedTabsTest, ClosedTabsComeBackAfterARelaunch) {
    window("grid", {doc("t.csv")})->window()->performClose();
    d->advance(platform::seconds(2));
    // The second delegate starts with its own stack, so the entry it reopens must have come
    // through the file.
    auto next = std::make_shared<AppDelegate>(app, services);
    next->loadClosedTabs();
    next->reopenClosedTab();
    EXPECT_EQ(services->opened, (std::vector<std::string>{"grid " + doc("t.csv")}));
    // The second delegate is released when this test ends, so services is pointed back at the
    // fixture's own delegate first.
    services->shellDelegate = delegate.get();
}
