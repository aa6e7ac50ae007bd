// Tab-label healing on fake tab bars in virtual time: when a drift counts,
// the three rungs, the holds and rechecks, and the message a repaired tab shows.
#include "app/review/core/TabLabelRepairNotice.h"
#include "app/shell/TabLabelHealer.h"
#include "app/support/ProcessValues.h"
#include "platform/FileIO.h"
#include "platform/Paths.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"
#include "platform/window/ActivationHooks.h"

#include <gtest/gtest.h>

#include <sstream>

using platform::TabWindow;

namespace {

// Each test builds a bar with bar(), overrides the labels it draws to fake a drift, asks for a
// heal and moves virtual time past the healer's waits. Results are read from the log lines, the
// tab groups and the messages collected in notices.
class TabLabelHealerTest : public ::testing::Test {
protected:
    // Declared first, so the dispatcher with manual time is installed before the fake host is
    // built.
    std::shared_ptr<qmtest::ManualDispatcher> d = qmtest::ManualDispatcher::install();
    qmtest::FakeTabGroupHost host;
    std::vector<std::shared_ptr<TabWindow>> tabs;
    // Passed as the owner of every notice handler. The handlers write to this fixture, and the
    // owner is a member of it too.
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    std::vector<std::pair<std::string, std::string>> notices; // title, message

    void SetUp() override {
        qmtest::resetTestHome();
        setProcessValues();
        // The healer is used through static calls and remembers earlier requests, so a heal in the
        // previous test could otherwise make it ignore the first one here.
        TabLabelHealer::resetForTests();
        platform::activation::setActiveQuery([] { return true; });
    }
    void TearDown() override { platform::activation::setActiveQuery({}); }

    // One window with these titles; the first is selected.
    qmtest::FakeTabGroup& bar(const std::vector<std::string>& titles) {
        tabs.clear();
        auto first = host.newWindow(titles.front());
        tabs.push_back(first);
        for (size_t i = 1; i < titles.size(); ++i) tabs.push_back(host.newTab(first->group(), titles[i]));
        for (const auto& tab : tabs) {
            // A weak pointer, so the handler doesn't keep its own tab alive; a notice for a tab
            // that is gone is dropped.
            std::weak_ptr<TabWindow> weak = tab;
            TabLabelRepairNotice::observe(*tab, owner, [this, weak](const nlohmann::json& info) {
                if (auto t = weak.lock()) notices.emplace_back(t->title(), info.value("msg", ""));
            });
        }
        auto* group = host.groupOf(first->hostWindow());
        // The bar is seen once, settled, before the drift appears.
        TabLabelHealer::groupSettling(*group);
        // Lets the settling finish, so that the healer knows the bar's tab count. A later heal
        // that finds another count takes the bar for one still filling.
        d->advance(platform::seconds(3));
        return *group;
    }
    // Cuts each line down to start at the drift text, which drops whatever the log puts before it
    // and allows exact comparison. A log that can't be read gives an empty list, the same as no
    // drift.
    static std::vector<std::string> log() {
        std::vector<std::string> lines;
        auto text = platform::FileIO::read(platform::Paths::logsDir() / "reader.log");
        if (!text) return lines;
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);)
            if (line.find("tab label drift") != std::string::npos) lines.push_back(line.substr(line.find("tab label drift")));
        return lines;
    }
    // Asks through the first tab, whichever tab is wrong, since a heal looks at the whole bar.
    void heal() { TabLabelHealer::heal(*tabs.front(), 0); }
};

} // namespace

TEST_F(TabLabelHealerTest, TheTitleShowsOnlyWhileTheWindowStandsForAFile) {
    auto& group = bar({"One", "Two"});
    TabLabelHealer::syncTitleVisibility(*tabs[0]);
    EXPECT_FALSE(tabs[0]->titleVisible());
    tabs[0]->setRepresentedPath("/docs/One.pdf");
    // The drift is in place before the title changes, so the heal that follows the change has
    // something to log.
    group.drawnLabelsOverride = {"One", "Three"};
    TabLabelHealer::syncTitleVisibility(*tabs[0]);
    EXPECT_TRUE(tabs[0]->titleVisible());
    d->advance(platform::seconds(0.29));
    EXPECT_TRUE(log().empty());
    d->advance(platform::seconds(0.01));
    EXPECT_EQ(log().size(), 1u) << "a heal 0.3 s after the title changed";
}

TEST_F(TabLabelHealerTest, BarsThatCannotBeMatchedOrTabsWithoutTitleAreNoDrift) {
    struct Case {
        const char* name;
        std::vector<std::string> titles;
        std::vector<std::string> drawn;
    };
    const Case cases[] = {
        {"a single tab", {"One"}, {"Other"}},
        {"more labels than tabs", {"One", "Two"}, {"One", "Two", "Three"}},
        {"an empty title", {"One", ""}, {"One", "Two"}},
    };
    for (const auto& c : cases) {
        auto& group = bar(c.titles);
        group.drawnLabelsOverride = c.drawn;
        // Both results are accepted: no value, when the bar can't be compared, and an empty list,
        // when nothing differs.
        auto drift = TabLabelHealer::tabDrift(*tabs.front());
        EXPECT_TRUE(!drift || drift->empty()) << c.name;
        heal();
        // Long enough for a recheck about two seconds later to show up in the log as well.
        d->advance(platform::seconds(5));
        EXPECT_TRUE(log().empty()) << c.name;
        for (const auto& tab : tabs) tab->close();
    }
}

TEST_F(TabLabelHealerTest, RungOneRetitlesAndHolds) {
    auto& group = bar({"One", "Two", "Three"});
    group.drawnLabelsOverride = {"One", "Three", "Three"};
    heal();
    auto& two = static_cast<qmtest::FakeTabWindow&>(*tabs[1]);
    // The zero-width space makes the tab title differ from \"Two\" without looking different,
    // which gives the bar a reason to draw it anew. Removing it straight after leaves no trace,
    // and both steps happen inside heal, before any time passes.
    EXPECT_EQ(two.tabTitleHistory, (std::vector<std::string>{"Two\u200B", "(none)"}));
    EXPECT_FALSE(two.tabTitle()) << "the tab follows its window title again";
    group.drawnLabelsOverride.clear(); // the bar drew the label anew
    d->advance(platform::seconds(0.35));
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "tab label drift: tab drew \"Three\" for window titled \"Two\"; rung 1 retitle",
                         "tab label drift: rung 1 held, labels match"}));
}

TEST_F(TabLabelHealerTest, RungTwoRebuildsInTheOldOrderAndHoldsWithAMessage) {
    auto& group = bar({"One", "Two", "Three"});
    // Selects the last tab, so that the rebuild has a selection to restore that isn't the default
    // first tab.
    tabs[2]->makeKeyAndOrderFront();
    group.drawnLabelsOverride = {"One", "Three", "Two"};
    heal();
    // The override still stands when the check after rung 1 runs, so the retitle counts as failed
    // for both swapped labels and the bar is rebuilt.
    d->advance(platform::seconds(0.35));
    std::vector<std::string> order;
    for (const auto& tab : group.tabs()) order.push_back(tab->title());
    EXPECT_EQ(order, (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(group.selected(), tabs[2]) << "the selected tab stays selected";
    // Cleared between the rebuild and its check 0.5 s later; left in place, it would send the heal
    // on to rung 3.
    group.drawnLabelsOverride.clear();
    d->advance(platform::seconds(0.5));
    auto lines = log();
    // Two retitle lines, one for each swapped label, then the rebuild and its result.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "tab label drift: rung 1 did NOT hold for 2 tab(s); rung 2 rebuild (bar of 3 tabs)");
    EXPECT_EQ(lines[3], "tab label drift: rung 2 held, labels match after rebuild (bar of 3 tabs)");
    // Messages arrive through the dispatcher. Two labels were wrong, but a rebuild that held gives
    // one message, here on the selected tab.
    d->runUntilIdle();
    EXPECT_EQ(notices, (std::vector<std::pair<std::string, std::string>>{
                           {"Three", "A tab was showing the wrong document name. Quillmar put the tabs back in order."}}));
}

TEST_F(TabLabelHealerTest, RungThreeSplitsEachTabStillWrongIntoItsOwnWindow) {
    auto& group = bar({"One", "Two", "Three", "Four"});
    group.drawnLabelsOverride = {"One", "Three", "Elsewhere", "Four"};
    heal();
    // 0.35 s to the check after rung 1 and 0.5 s to the check after the rebuild. The labels stay
    // wrong throughout, so all three rungs run: two retitle lines, one rebuild line and two split
    // lines.
    d->advance(platform::seconds(0.85));
    auto lines = log();
    ASSERT_EQ(lines.size(), 5u);
    // The log tells two kinds of wrong label apart: \"Three\" is the title of another tab in the
    // bar, so only the order is off, while \"Elsewhere\" belongs to no tab.
    EXPECT_EQ(lines[3], "tab label drift UNRESOLVED after rebuild: tab drew \"Three\" for \"Two\"; rung 3 split "
                        "into its own window (bar of 4 tabs, order only: the label is another tab's document)");
    EXPECT_EQ(lines[4], "tab label drift UNRESOLVED after rebuild: tab drew \"Elsewhere\" for \"Three\"; rung 3 "
                        "split into its own window (bar of 4 tabs, a label that is no tab's document)");
    // One and Four stay together, and Two and Three each get a group of their own: 3 groups.
    EXPECT_EQ(host.groups().size(), 3u);
    EXPECT_EQ(tabs[1]->group()->count(), 1u);
    EXPECT_EQ(tabs[2]->group()->count(), 1u);
    d->runUntilIdle();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].first, "Two");
    EXPECT_EQ(notices[0].second,
              "This tab was showing the wrong document name, so Quillmar moved Two into its own window.");
    EXPECT_EQ(notices[1].first, "Three");
}

TEST_F(TabLabelHealerTest, FourWrongLabelsAreRecheckedOnceThenLeftAlone) {
    auto& group = bar({"A", "B", "C", "D", "E"});
    // Four of the five labels differ. That many at once is taken as a misreading, so not even rung
    // 1 is tried.
    group.drawnLabelsOverride = {"A", "x", "y", "z", "w"};
    heal();
    d->advance(platform::seconds(2.1));
    // The recheck has come and gone by 2.1 s; the further 5 s show that no second one follows.
    d->advance(platform::seconds(5));
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "tab label drift: NOT ACTED, 4 tab(s) disagree at once (a misreading is likelier than 4 "
                         "wrong labels); rechecking",
                         "tab label drift: NOT ACTED, 4 tab(s) still disagree (a misreading is likelier than 4 "
                         "wrong labels); leaving the bar as it is"}));
}

TEST_F(TabLabelHealerTest, AFillingBarIsRecheckedUpToThreeTimes) {
    auto& group = bar({"A", "B"});
    tabs.push_back(host.newTab(&group, "C")); // the count changes: the bar is filling
    group.drawnLabelsOverride = {"A", "C", "B"};
    heal();
    for (int i = 0; i < 3; ++i) {
        // Each recheck finds another tab just added.
        tabs.push_back(host.newTab(&group, "N" + std::to_string(i)));
        // The new tab is drawn correctly, so the drift stays at B and C and only the changed tab
        // count holds the healer back.
        group.drawnLabelsOverride.push_back("N" + std::to_string(i));
        d->advance(platform::seconds(2.1));
    }
    d->advance(platform::seconds(10));
    auto lines = log();
    // The heal and the first two rechecks each log that they will look again; the third recheck
    // finds the bar still growing and gives up, which makes 3 + 1 = 4 lines.
    ASSERT_EQ(lines.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_NE(lines[i].find("(the bar is still filling); rechecking"), std::string::npos);
    EXPECT_NE(lines[3].find("still disagree (the bar is still filling); leaving the bar as it is"), std::string::npos);
}

TEST_F(TabLabelHealerTest, ASecondRequestWithinTwoSecondsIsIgnored) {
    auto& group = bar({"One", "Two"});
    group.drawnLabelsOverride = {"One", "Other"};
    heal();
    // 0.3 s is short of the check after rung 1, which would add a line of its own at 0.35 s.
    d->advance(platform::seconds(0.3));
    heal();
    EXPECT_EQ(log().size(), 1u) << "one rung-1 line, nothing from the second request";
}

TEST_F(TabLabelHealerTest, TabsSharingANameAreNotRebuilt) {
    auto& group = bar({"Same", "Same", "Two"});
    // Only the third label is wrong, and its own name is unique. The retitle is still tried, but
    // the shared name elsewhere in the bar is enough to rule out the rebuild.
    group.drawnLabelsOverride = {"Same", "Same", "Other"};
    heal();
    d->advance(platform::seconds(0.35));
    auto lines = log();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "tab label drift: NOT ACTED, rung 2 skipped for 1 tab(s): tabs share a name, so the bar "
                        "cannot be read in full; leaving the bar as it is");
}

TEST_F(TabLabelHealerTest, TheCheckAfterARebuildFallsBackToTheSecondWindowAndEndsWhenBothAreGone) {
    auto& group = bar({"One", "Two", "Three"});
    group.drawnLabelsOverride = {"One", "Three", "Three"};
    std::weak_ptr<TabWindow> first = tabs[0], second = tabs[1];
    // The fixture's list still holds this tab, so the weak pointer doesn't expire: the check has
    // to notice that the window is closed.
    tabs[0]->close();
    group.drawnLabelsOverride.clear();
    // Called directly, without a heal before it, so its result is the only line in the log. The 3
    // is the bar size to report, although two tabs are left.
    TabLabelHealer::checkAfterRebuild(first, second, 3);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "tab label drift: rung 2 held, labels match after rebuild (bar of 3 tabs)"}));
    d->runUntilIdle();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "Two") << "the message goes to the window that is left";
    tabs[1]->close();
    // With both windows closed there is no bar to read, so the check ends without a line or a
    // message and the counts stay at 1.
    TabLabelHealer::checkAfterRebuild(first, second, 3);
    d->runUntilIdle();
    EXPECT_EQ(log().size(), 1u);
    EXPECT_EQ(notices.size(), 1u);
}
