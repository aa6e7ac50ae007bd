/*
 * Drives the menu list model directly: keys, hover, clicks and queries go in, and the highlight,
 * the rows and the pick and cancel callbacks are read back. appear() sets the first highlight from
 * the selection and returns the part that takes focus. The number of options against the search
 * threshold decides whether a search field shows, and with it whether typed letters run
 * type-ahead. Moving the highlight never picks; Return or a click does, and only on an option that
 * is visible and enabled.
 */
#include "menukit/VKMenuListModel.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace std::chrono_literals;
using Opt = VKMenuOption<int>;
using Key = VKMenuListCore::Key;

namespace {

// Collects what the callbacks report. It must outlive the models made by list(), whose callbacks
// hold a reference to it.
struct Recorder {
    std::vector<int> picks;
    int cancels = 0;
};

// Values start at 1 and rows at 0, so the option with value n sits in row n - 1 while no query is
// set.
std::vector<Opt> numbered(int n) {
    std::vector<Opt> out;
    for (int i = 1; i <= n; ++i) out.emplace_back(fmt::format("Item {}", i), i);
    return out;
}

// The default threshold of 100 is far above the option counts used here, so a list has no search
// field unless a test passes a lower one.
VKMenuListModel<int> list(std::vector<Opt> opts, Recorder& rec, int threshold = 100,
                          std::optional<int> selection = std::nullopt) {
    return VKMenuListModel<int>(
        std::move(opts), selection, "Things", false, threshold,
        [&rec](const int& v) { rec.picks.push_back(v); }, [&rec] { ++rec.cancels; });
}

} // namespace

TEST(VKMenuListModel, ArrowsPagesHomeAndEndWithoutWrapping) {
    Recorder rec;
    struct Case {
        const char* name;
        // Value of the option to hover before the key is pressed. Without it the model has no
        // highlight, because this test does not call appear().
        std::optional<int> from;
        Key key;
        // A page is 8 rows. With no highlight the step enters from outside the list, so Page Down
        // reaches 8 and Page Up reaches 20 - 8 + 1 = 13. From 18 the step is cut at 20, and from 3
        // at 1.
        std::optional<int> want;
    } cases[] = {
        {"first Down", std::nullopt, Key::down, 1},
        {"first Up", std::nullopt, Key::up, 20},
        {"first Page Down", std::nullopt, Key::pageDown, 8},
        {"first Page Up", std::nullopt, Key::pageUp, 13},
        {"Page Down near the end", 18, Key::pageDown, 20},
        {"Page Up near the start", 3, Key::pageUp, 1},
        {"Down at the last stays", 20, Key::down, 20},
        {"Up at the first stays", 1, Key::up, 1},
        {"Home", 7, Key::home, 1},
        {"End", 7, Key::end, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each row keeps the highlight of one case out of the next.
        auto m = list(numbered(20), rec);
        if (c.from) m.hoverRow(size_t(*c.from - 1));
        EXPECT_TRUE(m.handleKey(c.key));
        EXPECT_EQ(m.highlighted(), c.want);
    }
    EXPECT_TRUE(rec.picks.empty());
}

TEST(VKMenuListModel, StepsSkipDisabledAndHiddenOptions) {
    Recorder rec;
    // The option arguments are label, value, detail, group and the disabled flag.
    auto m = list({Opt("A", 1), Opt("B", 2, std::nullopt, std::nullopt, true), Opt("C", 3)}, rec);
    m.appear();
    EXPECT_EQ(m.highlighted(), 1);
    m.handleKey(Key::down);
    EXPECT_EQ(m.highlighted(), 3);

    // Everything disabled, or everything hidden: Home and End clear the
    // highlight; Down and Up then change nothing; Return picks nothing.
    auto off = list({Opt("A", 1, std::nullopt, std::nullopt, true)}, rec);
    off.handleKey(Key::end);
    EXPECT_FALSE(off.highlighted());
    off.handleKey(Key::down);
    off.handleKey(Key::up);
    EXPECT_FALSE(off.highlighted());

    // With a threshold of 0, three options are enough to show the search field.
    auto hidden = list(numbered(3), rec, 0);
    hidden.appear();
    // Changing the query also recomputes the highlight, so the one set by appear() is dropped when
    // nothing matches.
    hidden.setQuery("zzz");
    EXPECT_FALSE(hidden.highlighted());
    hidden.handleKey(Key::home);
    hidden.handleKey(Key::down);
    EXPECT_FALSE(hidden.highlighted());
    EXPECT_TRUE(hidden.handleKey(Key::returnKey)) << "Return is consumed anyway";
    EXPECT_TRUE(rec.picks.empty());
}

TEST(VKMenuListModel, ReturnPicksOnlyAPickableHighlight) {
    Recorder rec;
    // Ten options exceed the threshold of 5, so the search field shows and takes the focus, while
    // the selection 4 gives the first highlight.
    auto m = list(numbered(10), rec, 5, 4);
    EXPECT_EQ(m.appear(), VKMenuListCore::Focus::search);
    EXPECT_EQ(m.highlighted(), 4);
    // Typing resets the highlight to the first enabled match, so Return picks it.
    m.setQuery("item 1");
    EXPECT_EQ(m.highlighted(), 1);
    m.handleSearchKey(Key::down);
    // The query leaves only Item 1 and Item 10 visible, and Down steps over visible rows, so it
    // goes straight from 1 to 10.
    EXPECT_EQ(m.highlighted(), 10);
    EXPECT_TRUE(m.handleSearchKey(Key::returnKey));
    EXPECT_EQ(rec.picks, std::vector<int>{10});
    // Escape cancels once, from the list and from the field alike.
    m.handleKey(Key::escape);
    EXPECT_TRUE(m.handleSearchKey(Key::escape));
    EXPECT_EQ(rec.cancels, 2);
    EXPECT_FALSE(m.handleSearchKey(Key::home)) << "the field's own editing keeps Home";
}

TEST(VKMenuListModel, HighlightHiddenByTheQueryIsNotPicked) {
    Recorder rec;
    // A preview query hides the selection (item 3).
    auto preview = VKMenuListModel<int>(numbered(3), 3, "Things", false, 0,
                                        [&](const int& v) { rec.picks.push_back(v); }, [] {},
                                        std::string("item 1"));
    preview.appear();
    EXPECT_EQ(preview.highlighted(), 1) << "the selection is hidden: first visible enabled";
    preview.activate(3);
    // Item 3 is enabled, but an option hidden by the query must not reach the pick callback.
    EXPECT_TRUE(rec.picks.empty());
}

TEST(VKMenuListModel, TypeAheadOnlyWithoutSearchField) {
    Recorder rec;
    // Key times are passed in, so the pauses are exact and the test does not have to wait.
    const auto t0 = std::chrono::system_clock::time_point(1'800'000'000s);
    std::vector<Opt> fruit{Opt("Apple", 1), Opt("Banana", 2), Opt("Blueberry", 3),
                           Opt("Blackcurrant", 4, std::nullopt, std::nullopt, true),
                           Opt("Lime", 5), Opt("Cherry", 6)};
    auto m = list(fruit, rec);
    m.appear();
    EXPECT_EQ(m.highlighted(), 1);
    EXPECT_FALSE(m.typeAheadKey("b", true, true, t0)) << "Command or Control: not handled";
    EXPECT_FALSE(m.typeAheadKey(",", false, false, t0)) << "punctuation: not handled";
    EXPECT_EQ(m.highlighted(), 1);
    EXPECT_TRUE(m.typeAheadKey("B", false, true, t0)); // Shift with b acts as b
    EXPECT_EQ(m.highlighted(), 2);
    EXPECT_TRUE(m.typeAheadKey("l", false, true, t0 + 500ms)); // "bl" from Banana
    // A needle of two letters is tried from the highlighted option onwards: Banana does not start
    // with "bl", Blueberry does.
    EXPECT_EQ(m.highlighted(), 3);
    // This also shows that the two refused keys left nothing behind. They came within the same
    // second, so they would still be in the buffer.
    EXPECT_EQ(m.typeAhead(), "bl");
    // After a 1.5 s pause "l" starts again: the next label starting with l.
    EXPECT_TRUE(m.typeAheadKey("l", false, true, t0 + 2000ms));
    EXPECT_EQ(m.highlighted(), 5);
    // Disabled options are never reached; no match leaves the highlight, still consumed.
    EXPECT_TRUE(m.typeAheadKey("x", false, true, t0 + 5000ms));
    EXPECT_EQ(m.highlighted(), 5);

    // Six options exceed the threshold of 3. The search field shows, so letters are left to it and
    // the highlight stays.
    auto searchable = list(fruit, rec, 3);
    searchable.appear();
    EXPECT_FALSE(searchable.typeAheadKey("c", false, true, t0));
    EXPECT_EQ(searchable.highlighted(), 1);
}

TEST(VKMenuListModel, SearchFieldThresholdCountsEveryOption) {
    Recorder rec;
    EXPECT_FALSE(list(numbered(8), rec, 8).showsSearch());
    auto nine = numbered(8);
    nine.emplace_back("Off", 9, std::nullopt, std::nullopt, true);
    // The field shows when the count is greater than the threshold: 8 > 8 fails, 9 > 8 holds, and
    // the disabled ninth option counts.
    EXPECT_TRUE(list(nine, rec, 8).showsSearch());
    EXPECT_FALSE(list({}, rec, 0).showsSearch());
    // A negative threshold shows the field even for an empty list, since 0 > -1.
    EXPECT_TRUE(list({}, rec, -1).showsSearch());
    EXPECT_EQ(list({}, rec, 0).appear(), VKMenuListCore::Focus::list);
}

TEST(VKMenuListModel, RowsCarryHeadersSelectionAndHighlight) {
    Recorder rec;
    std::vector<Opt> opts{Opt("One", 1, std::nullopt, "A"), Opt("Two", 2, std::nullopt, "A"),
                          Opt("Three", 3, std::nullopt, "B"), Opt("Four", 4),
                          Opt("Five", 5, std::nullopt, "B", true)};
    auto m = list(opts, rec, 100, 5);
    m.appear();
    auto rows = m.rows();
    ASSERT_EQ(rows.size(), 5u);
    std::vector<std::optional<std::string>> headers;
    for (auto& r : rows) headers.push_back(r.header);
    // A row has a header when its group differs from that of the row above. Two shares A with One,
    // Four has no group, and Five shows B again because Four stands between it and Three.
    EXPECT_EQ(headers, (std::vector<std::optional<std::string>>{"A", std::nullopt, "B",
                                                                std::nullopt, "B"}));
    EXPECT_TRUE(rows[4].selected && rows[4].disabled) << "a disabled selection draws selected";
    // The selected option is disabled, so the first highlight goes to One while the selected mark
    // stays on Five.
    EXPECT_TRUE(rows[0].highlighted);

    // Filtering moves the A header to the next visible A option.
    m.setQuery("t");
    // rows() returns the state at the time of the call, so it must be read again after a change of
    // query.
    rows = m.rows();
    ASSERT_EQ(rows.size(), 2u); // Two, Three
    EXPECT_EQ(rows[0].header, "A");
    EXPECT_EQ(rows[1].header, "B");
    m.setQuery("nothing");
    EXPECT_TRUE(m.rows().empty());

    // A selection naming no option marks no row; hover on a disabled row and
    // a click on it do nothing.
    auto none = list(opts, rec, 100, 42);
    none.appear();
    for (auto& r : none.rows()) EXPECT_FALSE(r.selected);
    none.hoverRow(1);
    none.hoverRow(4);
    EXPECT_EQ(none.highlighted(), 2);
    none.clickRow(4);
    EXPECT_TRUE(rec.picks.empty());
    none.clickRow(3);
    // Row 3 is the fourth option, whose value is 4; the earlier click on the disabled row 4 added
    // nothing.
    EXPECT_EQ(rec.picks, std::vector<int>{4});
}

TEST(VKMenuListModel, PreviewHighlightIsDrawnWhileKeysStillMove) {
    Recorder rec;
    VKMenuListModel<int> m(numbered(5), std::nullopt, "Things", false, 100, nullptr, nullptr,
                           std::nullopt, 4);
    m.appear();
    m.handleKey(Key::down);
    EXPECT_EQ(m.highlighted(), 2);
    // The last constructor argument fixes the drawn highlight on value 4, which is row 3.
    // highlighted() still follows the keys, from 1 to 2, so the two disagree on purpose here.
    EXPECT_EQ(m.highlightedRow(), 3u);
    auto rows = m.rows();
    EXPECT_TRUE(rows[3].highlighted);
    EXPECT_FALSE(rows[1].highlighted);
}
