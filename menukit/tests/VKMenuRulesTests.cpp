/*
 * Checks the menu rules as plain functions: which options a query leaves visible, which one is
 * highlighted first, and where type-ahead goes. For type-ahead, typeAheadBuffer() extends or
 * restarts the typed text, typeAheadNeedle() reduces a run of one repeated character to a single
 * one, and typeAheadMatch() looks for a label that starts with the result. Options, times and the
 * highlight are all passed in, so each table row stands on its own.
 */
#include "menukit/VKMenuRules.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using RuleOpt = VKMenuOption<std::string>;
using RuleOpts = std::vector<RuleOpt>;

namespace {

// Keeps the order of the options, so the comparisons also check that filtering does not reorder
// them.
std::vector<std::string> values(const RuleOpts& opts) {
    std::vector<std::string> out;
    for (const auto& o : opts) out.push_back(o.value);
    return out;
}

// Two labels start with b and lie between others, which lets the tests see both a step to the next
// match and a wrap past the end.
RuleOpts fruit() {
    return {RuleOpt("Apple", "apple"), RuleOpt("Banana", "banana"), RuleOpt("Blueberry", "blueberry"),
            RuleOpt("Cherry", "cherry")};
}

} // namespace

TEST(VKMenuRules, VisibleByQuery) {
    const RuleOpts opts{RuleOpt("Data", "data"), RuleOpt("Chart", "chart", "TABLE"),
                    RuleOpt("Notes", "notes", std::nullopt, "Tables"),
                    RuleOpt("Mode", "mode", std::nullopt, std::nullopt, true),
                    RuleOpt("Line\nbreak", "lb")};
    struct Case {
        const char* query;
        std::vector<std::string> want;
    } cases[] = {
        {"", {"data", "chart", "notes", "mode", "lb"}},
        {" \t \t", {"data", "chart", "notes", "mode", "lb"}}, // blank: all, disabled too
        {" Ta ", {"data", "chart"}},             // label or detail; never the group
        {"ta\n", {}},                            // a line break is not trimmed
        {"\xC2\xA0" "ta\xE3\x80\x80", {"data", "chart"}}, // no-break and ideographic spaces trim
        {"e\nb", {"lb"}},                        // inner line break matched literally
        {"OD", {"mode"}},                        // disabled options stay visible
        {"x", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // " Ta " is trimmed and lowercased to "ta", which is found inside "data" and in the detail
        // "table". Notes has it only in its group, so it is left out.
        EXPECT_EQ(values(VKMenuRules::visible(opts, c.query)), c.want);
    }
}

TEST(VKMenuRules, VisibleLowercasesBeyondAscii) {
    const RuleOpts opts{RuleOpt("ÉCOLE", "e"), RuleOpt("Straße", "s")};
    // Lowercasing only ASCII letters would turn the label into "École" and miss this query.
    EXPECT_EQ(values(VKMenuRules::visible(opts, "éco")), std::vector<std::string>{"e"});
    EXPECT_EQ(values(VKMenuRules::visible(opts, "ÉCO")), std::vector<std::string>{"e"});
    EXPECT_TRUE(VKMenuRules::visible(opts, "eco").empty()) << "no diacritic folding";
}

TEST(VKMenuRules, FirstHighlight) {
    const RuleOpts opts{RuleOpt("A", "a", std::nullopt, std::nullopt, true), RuleOpt("B", "b"), RuleOpt("C", "c")};
    const RuleOpts allOff{RuleOpt("A", "a", std::nullopt, std::nullopt, true)};
    using O = std::optional<std::string>;
    struct Case {
        const char* name;
        const RuleOpts& options;
        O selection;
        O want;
    } cases[] = {
        {"enabled selection kept", opts, O("c"), O("c")},
        {"disabled selection replaced", opts, O("a"), O("b")},
        {"unknown selection replaced", opts, O("z"), O("b")},
        {"no selection", opts, std::nullopt, O("b")},
        {"every option disabled", allOff, O("a"), std::nullopt},
        {"no options", RuleOpts{}, O("a"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The selection is kept only if it is among the options and enabled; otherwise the first
        // enabled option is taken. The result is empty only when no option is enabled.
        EXPECT_EQ(VKMenuRules::firstHighlight(c.options, c.selection), c.want);
    }
}

TEST(VKMenuRules, TypeAheadBufferRestartsAfterMoreThanOneSecond) {
    const auto t0 = std::chrono::system_clock::time_point(1'800'000'000s);
    struct Case {
        const char* name;
        std::string buffer, typed;
        std::chrono::system_clock::time_point lastAt, now;
        // Only the newly typed text is lowercased, so "AB" and "c" give "ABc". The gap must be
        // greater than one second to restart: exactly 1000 ms still appends. kDistantPast lies
        // much further back than that, so the old "zz" is dropped.
        std::string want;
    } cases[] = {
        {"exactly 1.0 s appends", "ab", "C", t0, t0 + 1000ms, "abc"},
        {"1.001 s restarts", "ab", "C", t0, t0 + 1001ms, "c"},
        {"quick key appends", "a", "a", t0, t0 + 200ms, "aa"},
        {"distant past restarts", "zz", "Q", VKMenuRules::kDistantPast, t0, "q"},
        {"earlier buffer kept as given", "AB", "c", t0, t0, "ABc"},
        {"non-ascii lowercased", "", "É", VKMenuRules::kDistantPast, t0, "é"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VKMenuRules::typeAheadBuffer(c.buffer, c.typed, c.lastAt, c.now), c.want);
    }
}

TEST(VKMenuRules, TypeAheadMatch) {
    const RuleOpts opts = fruit();
    using O = std::optional<std::string>;
    struct Case {
        const char* buffer;
        O highlighted;
        // A needle of one character starts after the highlight: from Blueberry, "b" passes Cherry
        // and Apple and reaches Banana. A longer needle starts at the highlight itself, so further
        // typing can stay on the same option. "bbb" is reduced to "b" first and therefore steps.
        O want;
    } cases[] = {
        {"b", O("banana"), O("blueberry")},    // one letter moves on
        {"b", O("blueberry"), O("banana")},    // and wraps round
        {"bl", O("blueberry"), O("blueberry")}, // a longer needle keeps the highlight
        {"bbb", O("banana"), O("blueberry")},  // a repeated letter steps like one
        {"bb", O("blueberry"), O("banana")},
        {"x", O("banana"), std::nullopt},
        {"", O("banana"), std::nullopt},
        {"a", std::nullopt, O("apple")},       // from the first option
        {"ch", std::nullopt, O("cherry")},
        {"a", O("gone"), O("apple")},          // an unknown highlight counts as none
        {"ap", O("cherry"), O("apple")},       // labels compared in lower case
        {"ba", O("cherry"), O("banana")},
        {"bla", O("banana"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.buffer) + " from " + c.highlighted.value_or("none"));
        EXPECT_EQ(VKMenuRules::typeAheadMatch(opts, c.buffer, c.highlighted), c.want);
    }
}

TEST(VKMenuRules, TypeAheadMatchesWholeCharacters) {
    // "e" followed by a combining acute is one character: the needle "e" is
    // not a prefix of it, the composed needle is.
    const RuleOpts opts{RuleOpt("e\xCC\x81tude", "etude"), RuleOpt("Echo", "echo")};
    using O = std::optional<std::string>;
    // The search starts after Echo, the last option, wraps to the first, rejects it and comes back
    // to Echo. A comparison by bytes would have stopped at the first option.
    EXPECT_EQ(VKMenuRules::typeAheadMatch(opts, "e", O("echo")), O("echo"));
    // This needle takes three bytes but is one character, so it too starts after the highlight.
    EXPECT_EQ(VKMenuRules::typeAheadMatch(opts, "e\xCC\x81", O("echo")), O("etude"));
    // A repeated multi-code-point character steps like one character.
    EXPECT_EQ(VKMenuRules::typeAheadNeedle("e\xCC\x81" "e\xCC\x81"), "e\xCC\x81");
    // Different characters are not a run, so the needle keeps both.
    EXPECT_EQ(VKMenuRules::typeAheadNeedle("ab"), "ab");
    EXPECT_EQ(VKMenuRules::typeAheadNeedle("a"), "a");
}
