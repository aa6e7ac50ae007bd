// The option list on screen, driven by real key presses and clicks.
#include "UiTestUtil.h"

#include "menukit/ui/VKMenuList.h"
#include "platform/testing/ManualDispatcher.h"

#include <fmt/format.h>

using namespace kittest;
using namespace std::chrono_literals;
namespace pg = platform::gtk;
using qmtest::gtk::pressKey;
using qmtest::gtk::typeText;
using Opt = VKMenuOption<int>;

namespace {

// Puts one list in a real window and records what its callbacks report. The callbacks capture
// this, so a Shown must stay where it was built; copying or moving it would leave them pointing at
// the old object.
struct Shown {
    std::shared_ptr<VKMenuListModel<int>> model;
    GtkWindow* window = nullptr;
    VKMenuList* list = nullptr;
    std::vector<int> picks;
    int cancels = 0;

    // A threshold above the option count gives a list without a search field, and a small height
    // forces scrolling.
    Shown(std::vector<Opt> options, int threshold, std::optional<int> selection = std::nullopt,
          double height = 600) {
        qmtest::gtk::movePointer(0, 0); // away from the list: the keys alone move the highlight
        model = std::make_shared<VKMenuListModel<int>>(
            std::move(options), selection, "Items", false, threshold,
            [this](const int& v) { picks.push_back(v); }, [this] { ++cancels; });
        window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_decorated(window, FALSE);
        GtkWidget* w = VKMenuList::create(model, VKEnvironment{});
        // A borrowed pointer into the widget tree, usable until the window is destroyed.
        list = VKMenuList::from(w);
        gtk_window_set_child(window, w);
        pg::setFrame(window, pg::Rect{200, 100, 320, height});
        pg::makeKey(window);
        // Key presses go to the key window, so the tests must not start before this one has that
        // status. The result is not checked here; a timeout would show up as failing key
        // expectations.
        pumpUntil([&] { return pg::isKey(window); });
        pump();
    }
    // The destructor body runs before the members go away, so the window and its list are torn
    // down while the model and the recorded picks still exist.
    ~Shown() { qmtest::gtk::destroy(window); }
    std::optional<int> highlighted() const { return model->highlighted(); }
};

// Values count from 1 but row indexes from 0, so value 29 is found at rowFrame(28).
std::vector<Opt> numbered(int n) {
    std::vector<Opt> out;
    for (int i = 1; i <= n; ++i) out.emplace_back(fmt::format("Row {}", i), i);
    return out;
}

} // namespace

TEST(VKMenuListKeys, ArrowsPagesHomeEndAndReturn) {
    QM_REQUIRE_INPUT();
    Shown s(numbered(20), 100, 5);
    EXPECT_TRUE(gtk_widget_has_focus(s.list->rowsWidget())) << "no search field: the rows take focus";
    EXPECT_EQ(s.highlighted(), 5) << "opens on the selection";
    // Each step starts where the previous one ended, so the order matters. A page is 8 rows here:
    // 6 goes to 14, the next would be 22 and stops at 20, and Page Up from 20 gives 12. Down on
    // the last row and Up on the first stay put, with no wrapping.
    struct Step {
        guint key;
        int want;
    } steps[] = {{GDK_KEY_Down, 6},      {GDK_KEY_Page_Down, 14}, {GDK_KEY_Page_Down, 20},
                 {GDK_KEY_Down, 20},     {GDK_KEY_Home, 1},       {GDK_KEY_Up, 1},
                 {GDK_KEY_Page_Up, 1},   {GDK_KEY_End, 20},       {GDK_KEY_Page_Up, 12}};
    for (const auto& st : steps) {
        pressKey(st.key);
        EXPECT_EQ(s.highlighted(), st.want) << gdk_keyval_name(st.key);
    }
    // Return picks row 12, where the last Page Up left the highlight.
    pressKey(GDK_KEY_Return);
    EXPECT_EQ(s.picks, std::vector<int>{12});
    // The callbacks just record, so the list is still on screen after the pick and can hear
    // Escape.
    pressKey(GDK_KEY_Escape);
    EXPECT_EQ(s.cancels, 1);
    EXPECT_EQ(s.picks.size(), 1u) << "Escape picks nothing";
}

TEST(VKMenuListKeys, DisabledOptionsAreSkippedAndHighlightScrollsIntoView) {
    QM_REQUIRE_INPUT();
    auto opts = numbered(30);
    opts[1].disabled = true;  // Row 2
    opts[29].disabled = true; // Row 30
    // At a height of 220 the 30 rows do not fit, so reaching the end requires scrolling. The
    // selection is the disabled Row 2.
    Shown s(opts, 100, 2, 220);
    EXPECT_EQ(s.highlighted(), 1) << "a disabled selection opens on the first enabled option";
    pressKey(GDK_KEY_Down);
    EXPECT_EQ(s.highlighted(), 3);
    // The adjustment's value is the scroll offset. It must still be 0 after the highlight moves to
    // Row 3, which is already visible.
    GtkAdjustment* adj =
        gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(s.list->scroller()));
    EXPECT_EQ(gtk_adjustment_get_value(adj), 0);
    // The pointer comes to rest on the first row, which it highlights; rows
    // scrolled under it by the keys do not take the highlight back.
    double x, y;
    // Row frames are relative to the rows widget, while the pointer needs root coordinates.
    ASSERT_TRUE(qmtest::gtk::rootPoint(s.list->rowsWidget(), 100, s.list->rowFrame(0)->midY(), &x, &y));
    qmtest::gtk::movePointer(x, y);
    EXPECT_EQ(s.highlighted(), 1);
    // Row 30 is disabled, so End stops at 29, the last enabled row.
    pressKey(GDK_KEY_End);
    EXPECT_EQ(s.highlighted(), 29);
    // Pending main loop work runs before the scroll position is read.
    pump();
    auto f = s.list->rowFrame(28);
    ASSERT_TRUE(f);
    // The visible part of the rows runs from value to value + page. Scrolling down by the least
    // amount puts the row's bottom edge at the lower end of that range, within half a point.
    double value = gtk_adjustment_get_value(adj), page = gtk_adjustment_get_page_size(adj);
    EXPECT_GT(value, 0);
    EXPECT_GE(f->minY(), value);
    EXPECT_LE(f->maxY(), value + page + 0.5) << "the least scrolling that shows the row";
    EXPECT_NEAR(f->maxY(), value + page, 0.5);
}

TEST(VKMenuListKeys, TypeAheadWithoutSearchField) {
    QM_REQUIRE_INPUT();
    // Installed before the list is built. Time then moves through advance() alone, so a slow test
    // machine cannot split "bl" into two separate searches.
    auto clock = qmtest::ManualDispatcher::install();
    Shown s({Opt("Apple", 1), Opt("Banana", 2), Opt("Blueberry", 3), Opt("Cherry", 4),
             Opt("Lemon", 5), Opt("Lime", 6)},
            100);
    EXPECT_EQ(s.highlighted(), 1);
    pressKey(GDK_KEY_b, true); // Shift with b acts as b
    EXPECT_EQ(s.highlighted(), 2);
    pressKey(GDK_KEY_l);       // "bl" within 1 s
    EXPECT_EQ(s.highlighted(), 3);
    // 1500 ms is past the 1 s limit, so the next letter starts a new text instead of extending
    // "bl".
    clock->manualClock().advance(1500ms);
    pressKey(GDK_KEY_l);       // after a pause: "l" from Blueberry on
    EXPECT_EQ(s.highlighted(), 5);
    // No label starts with "ll", so the repeated letter is treated as a step to the next match,
    // from Lemon to Lime.
    pressKey(GDK_KEY_l);       // "ll": the repeated letter steps on
    EXPECT_EQ(s.highlighted(), 6);
    pressKey(GDK_KEY_comma);   // punctuation is not type-ahead
    EXPECT_EQ(s.highlighted(), 6);
    // The comma neither joins the typed text nor clears it.
    EXPECT_EQ(s.model->typeAhead(), "ll");
    EXPECT_TRUE(s.picks.empty());
}

TEST(VKMenuListKeys, SearchFieldTakesLettersAndKeepsTheKeys) {
    QM_REQUIRE_INPUT();
    // "berry" occurs inside two labels, so this also checks that the search matches beyond the
    // start of a label. Blackberry is disabled: it stays among the rows but cannot be highlighted.
    std::vector<Opt> opts{Opt("Apple", 1), Opt("Banana", 2), Opt("Blueberry", 3),
                          Opt("Cherry", 4), Opt("Blackberry", 5, std::nullopt, std::nullopt, true)};
    Shown s(opts, 3);
    ASSERT_TRUE(s.list->searchWidget());
    // Focus may arrive a little after the window is shown, and text typed before that would not
    // reach the search field.
    EXPECT_TRUE(pumpUntil([&] { return gtk_widget_has_focus(s.list->searchWidget()); }));
    typeText("berry");
    EXPECT_EQ(s.model->query(), "berry");
    EXPECT_EQ(s.model->rows().size(), 2u); // Blueberry, Blackberry (disabled)
    EXPECT_EQ(s.highlighted(), 3) << "the first enabled match";
    // Blueberry is the one enabled match, so Down has nowhere to go.
    pressKey(GDK_KEY_Down);
    EXPECT_EQ(s.highlighted(), 3) << "the disabled match is skipped";
    EXPECT_EQ(s.model->query(), "berry") << "Down does not reach the text";
    pressKey(GDK_KEY_Return);
    EXPECT_EQ(s.picks, std::vector<int>{3});
    // Clearing the text shows every option and highlights the first.
    for (int i = 0; i < 5; ++i) pressKey(GDK_KEY_BackSpace);
    // The five Backspaces match the five letters of "berry" and leave the query empty.
    EXPECT_EQ(s.highlighted(), 1);
    typeText("zz");
    EXPECT_FALSE(s.highlighted());
    pressKey(GDK_KEY_Return);
    EXPECT_EQ(s.picks.size(), 1u) << "nothing highlighted: Return picks nothing";
    // Escape must still cancel while the list has no matches.
    pressKey(GDK_KEY_Escape);
    EXPECT_EQ(s.cancels, 1);
}

TEST(VKMenuListPointer, HoverHighlightsAndClickPicks) {
    QM_REQUIRE_INPUT();
    auto opts = numbered(5);
    opts[2].disabled = true;
    Shown s(opts, 100);
    // Finds the middle of a row in root coordinates. It returns false when the row has no frame,
    // so the callers' ASSERT_TRUE stops the test before x and y are used unset.
    auto point = [&](size_t row, double* x, double* y) {
        auto f = s.list->rowFrame(row);
        return f && qmtest::gtk::rootPoint(s.list->rowsWidget(), f->midX(), f->midY(), x, y);
    };
    double x, y;
    ASSERT_TRUE(point(1, &x, &y));
    // Row index 1 holds value 2. The click brings the pointer onto the row, so the highlight moves
    // there as well as the pick being made.
    qmtest::gtk::clickAt(x, y);
    EXPECT_EQ(s.picks, std::vector<int>{2});
    EXPECT_EQ(s.highlighted(), 2);
    // The disabled row: hovering leaves the highlight, clicking picks nothing.
    ASSERT_TRUE(point(2, &x, &y));
    // Comparing the whole picks vector afterwards would also reveal a second report of value 2.
    qmtest::gtk::clickAt(x, y);
    EXPECT_EQ(s.highlighted(), 2);
    EXPECT_EQ(s.picks, std::vector<int>{2});
}
