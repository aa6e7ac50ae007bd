// The close-menu rule: chords, the self-test's verdict with the real rule,
// and its failure when the rule is broken in the ways that matter.
#include "app/menus/commands/CloseMenu.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace menubar;

namespace {

// Title and action are fillers for the chord rows, which depend on key and modifiers alone; the
// last test overwrites both to make real menu items.
MenuItem keyed(std::string key, std::uint32_t mods) {
    MenuItem i;
    i.title = "x";
    i.action = "x";
    i.key = std::move(key);
    i.mods = mods;
    return i;
}

// Collects the self-test's printed lines in order, so that callers can check single lines as well
// as the summary at the end. The exit value goes out through the pointer.
std::vector<std::string> runSelftest(const std::function<void(Menu*)>& rule, int* status) {
    std::vector<std::string> lines;
    *status = CloseMenu::selftestCloseMenu([&](const std::string& l) { lines.push_back(l); }, rule);
    return lines;
}

} // namespace

// Command alone is 1048576, Shift adds 131072 and Option 524288. So Command with Shift gives
// 1179648, and all three give 1703936. An uppercase "W" without Shift must give the same chord as
// "w" with it, and an empty key gives no chord at all.
TEST(CloseMenu, ChordsFoldUppercaseIntoShiftAndKeepOnlyTheFourModifiers) {
    struct Row {
        std::string key;
        std::uint32_t mods;
        std::optional<std::string> chord;
    } rows[] = {
        {"w", kCommand | kShift, "w#1179648"},
        {"W", kCommand, "w#1179648"},
        {"w", kCommand | kOption | kShift, "w#1703936"},
        {"w", kCommand | kOption, "w#1572864"},
        {"w", kCommand | (1u << 23), "w#1048576"}, // caps lock and the like do not count
        {"", kCommand, std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(CloseMenu::closeChord(keyed(r.key, r.mods)), r.chord) << r.key << r.mods;
}

TEST(CloseMenu, SelftestPassesWithTheRule) {
    int status = -1;
    const auto lines = runSelftest(CloseMenu::applyCloseDedupe, &status);
    EXPECT_EQ(status, 0);
    // One line for each of the 8 decoys, 6 controls and 3 update() steps makes 17, and the summary
    // is the 18th. Adding a case to the self-test means changing these counts and the summary text
    // below.
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.rfind("ok   ", 0) == 0; }), 17);
    EXPECT_EQ(lines.back(), "close-menu selftest OK (8 decoys, 6 controls, 3 update() steps; shortcuts and the Close "
                            "All alternate checked)");
}

TEST(CloseMenu, SelftestFailsWhenTheRuleIsBroken) {
    using Rule = std::function<void(Menu*)>;
    // Runs the real rule first and then spoils our own items only, so each broken rule differs
    // from the real one in a single flag and the failure can be traced to it.
    auto after = [](std::function<void(MenuItem&)> spoil) -> Rule {
        return [spoil](Menu* m) {
            CloseMenu::applyCloseDedupe(m);
            for (auto& i : m->items)
                if (CloseMenu::ownClose().count(i.action)) spoil(i);
        };
    };
    // Each row pairs a broken rule with the text that the self-test has to print for it, so these
    // strings must stay in step with the self-test's wording.
    struct Row {
        const char* name;
        Rule rule;
        const char* expectedProblem;
    } rows[] = {
        {"never hides", [](Menu*) {}, "Close Window hidden false, want true"},
        {"a hidden item always keeps its key", after([](MenuItem& i) { i.allowsKeyEquivalentWhenHidden = true; }),
         "Close Window shortcut live true, want false"},
        {"Close All Windows always an alternate",
         after([](MenuItem& i) {
             if (i.action == CloseMenu::kCloseAllWindows) i.alternate = true;
         }),
         "Close All Windows alternate true, want false"},
    };
    for (const auto& r : rows) {
        int status = -1;
        const auto lines = runSelftest(r.rule, &status);
        EXPECT_EQ(status, 1) << r.name;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("close-menu selftest FAILED (", 0), 0u) << r.name;
        // A failing status is not enough: some FAIL line must name the expected problem, or a rule
        // that failed for another reason would pass this test.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
            return l.rfind("FAIL ", 0) == 0 && l.find(r.expectedProblem) != std::string::npos;
        })) << r.name;
    }
}

// Follows one menu through both states: first with a twin, where our item is hidden, then without
// it, where the item is shown and "Close All Windows" becomes its alternate again.
TEST(CloseMenu, OurItemsComeBackWhenTheTwinGoesAndTheRuleIsIdempotent) {
    Menu menu{"File", {}};
    // The twin has the title of our item but no key, so it has no chord and cannot answer ours.
    // That is why the hidden item is expected to keep its key.
    MenuItem twin = keyed("", kCommand);
    twin.title = "Close Window";
    twin.action = "performCloseTabGroup";
    MenuItem own = keyed("w", kCommand | kShift);
    own.title = "Close Window";
    own.action = CloseMenu::kCloseWholeWindow;
    MenuItem all = keyed("w", kCommand | kOption | kShift);
    all.title = "Close All Windows";
    all.action = CloseMenu::kCloseAllWindows;
    // Starts as true so that the check below proves the rule clears the flag, not merely that it
    // was never set.
    all.alternate = true;
    menu.items = {twin, own, all};
    CloseMenu::applyCloseDedupe(&menu);
    // The second run starts from the flags left by the first; the checks after it hold only if
    // that changes nothing.
    CloseMenu::applyCloseDedupe(&menu);
    EXPECT_TRUE(menu.items[1].hidden);
    EXPECT_TRUE(menu.items[1].allowsKeyEquivalentWhenHidden);
    EXPECT_FALSE(menu.items[2].hidden); // no system "Close All": a plain item
    EXPECT_FALSE(menu.items[2].alternate);

    // Removing the twin moves the others up by one, so our "Close Window" is now item 0 and "Close
    // All Windows" item 1.
    menu.items.erase(menu.items.begin());
    CloseMenu::applyCloseDedupe(&menu);
    EXPECT_FALSE(menu.items[0].hidden);
    EXPECT_TRUE(menu.items[1].alternate);
    CloseMenu::applyCloseDedupe(nullptr); // no menu: nothing to do
}
