/*
 * Checks the path of a keyboard shortcut from text to accelerator: parseCombo() splits the text
 * into a key and modifier bits, shortcutFor() picks the configured text or the row's default, and
 * accel() writes the form the toolkit reads. The other tests cover the table of customizable
 * actions and how setShortcut() edits the configuration in place.
 */
#include "app/menus/menubar/Shortcuts.h"

#include <gtest/gtest.h>

using namespace menubar;

TEST(Shortcuts, ParseComboReadsModifierWordsSymbolsAndKeys) {
    struct Case {
        const char* text;
        const char* key;
        std::uint32_t mods;
    };
    // Text is split at "+", trimmed and lower-cased, and a key keeps only its first grapheme, so
    // "cmd+f5" gives "f". "none" has no special meaning at this level and parses as the key "n";
    // removing a key is left to shortcutFor().
    const Case cases[] = {
        {"Cmd+Shift+T", "t", kControl | kShift},
        {"ctrl + alt + return", "\r", kControl | kOption},
        {"command+option+enter", "\r", kControl | kOption},
        {"\u2318+\u21E7+\u2325+\u2303+\u21A9", "\r", kControl | kShift | kOption},
        {"cmd+ctrl+k", "k", kControl}, // both are this desktop's Control
        {" NONE", "n", kNoMods},
        {"cmd+shift", "", kControl | kShift},
        {"", "", kNoMods},
        {"\u2318\u21E7T", "\u2318", kNoMods}, // one piece, not a modifier word
        {"cmd+f5", "f", kControl},
        {"cmd++", "", kControl},
        {"space", " ", kNoMods},
        {"\tshift\t+\ta", "a", kShift},
        {"a+b", "b", kNoMods},            // a later key replaces an earlier one
        {"cmd+e\u0301x", "e\u0301", kControl}, // the first grapheme, not the first byte
    };
    for (const auto& c : cases) {
        auto [key, mods] = parseCombo(c.text);
        EXPECT_EQ(key, c.key) << c.text;
        EXPECT_EQ(mods, c.mods) << c.text;
    }
}

TEST(Shortcuts, ResolutionFallsBackToTheDefaultsAndNoneRemovesTheKey) {
    const CustomAction reopen = act("reopentab");
    // The expected defaults below belong to this row of the table, so stop here if the id leads to
    // another command.
    ASSERT_EQ(reopen.sel, "reopenClosedTab");
    struct Case {
        const char* name;
        nlohmann::json config;
        const char* accel;
    };
    // Only "none" takes the key away; empty text or modifiers without a key fall back to the
    // default. One value that is not a string spoils the whole dictionary: with {"x", 3} present,
    // the valid "cmd+k" is ignored too.
    const Case cases[] = {
        {"missing", nlohmann::json::object(), "<Control><Shift>t"},
        {"override", {{"shortcuts", {{"reopentab", "cmd+alt+z"}}}}, "<Control><Alt>z"},
        {"none in capitals", {{"shortcuts", {{"reopentab", "NONE"}}}}, ""},
        {"empty text", {{"shortcuts", {{"reopentab", ""}}}}, "<Control><Shift>t"},
        {"modifiers only", {{"shortcuts", {{"reopentab", "cmd+shift"}}}}, "<Control><Shift>t"},
        {"not a dictionary", {{"shortcuts", nlohmann::json::array({"reopentab", "cmd+k"})}}, "<Control><Shift>t"},
        {"a number in the dictionary", {{"shortcuts", {{"reopentab", "cmd+k"}, {"x", 3}}}}, "<Control><Shift>t"},
        {"other id", {{"shortcuts", {{"newtab", "cmd+k"}}}}, "<Control><Shift>t"},
    };
    for (const auto& c : cases) {
        auto [key, mods] = shortcutFor(reopen, c.config);
        EXPECT_EQ(accel(key, mods), c.accel) << c.name;
    }
    // New Tab moved to Ctrl+T alone still differs from Reopen's Ctrl+Shift+T.
    nlohmann::json config = {{"shortcuts", {{"newtab", "cmd+t"}}}};
    auto [k1, m1] = shortcutFor(act("newtab"), config);
    auto [k2, m2] = shortcutFor(reopen, config);
    EXPECT_NE(accel(k1, m1), accel(k2, m2));
}

TEST(Shortcuts, TheTableHoldsFourteenRowsEachWithItsOwnId) {
    auto rows = customizableActions();
    // ASSERT, because front() and back() need a table that is not empty.
    ASSERT_EQ(rows.size(), 14u);
    EXPECT_EQ(rows.front().id, "reload");
    EXPECT_EQ(rows.back().id, "account");
    std::set<std::string> ids;
    for (const auto& r : rows) ids.insert(r.id);
    // The set drops duplicates, so a repeated id makes it smaller than the table.
    EXPECT_EQ(ids.size(), rows.size());
    EXPECT_EQ(mic(act("library"), nlohmann::json::object()).action, "toggleLibrary");
}

TEST(Shortcuts, SetShortcutStoresRemovesAndReplacesAMistypedDictionary) {
    // The number under "x" makes the dictionary mistyped, so the first call replaces it whole and
    // "x" is gone.
    nlohmann::json config = {{"shortcuts", {{"x", 1}}}, {"other", true}};
    setShortcut(config, "newtab", "cmd+y");
    EXPECT_EQ(config["shortcuts"], nlohmann::json({{"newtab", "cmd+y"}}));
    setShortcut(config, "library", "whatever text");
    EXPECT_EQ(config["shortcuts"]["library"], "whatever text"); // stored unchecked
    // Empty text removes the entry, which brings the default back, and leaves its neighbours
    // alone.
    setShortcut(config, "newtab", "");
    EXPECT_EQ(config["shortcuts"], nlohmann::json({{"library", "whatever text"}}));
    EXPECT_EQ(config["other"], true);
}
