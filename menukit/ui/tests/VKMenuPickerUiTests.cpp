// The menu picker on screen: opening, picking, cancelling, the swallowed
// click after an own-field close, one popup between two pickers, disabled.
#include "UiTestUtil.h"

#include "menukit/ui/VKMenuPicker.h"
#include "platform/testing/ManualDispatcher.h"

using namespace kittest;
using namespace std::chrono_literals;
namespace pg = platform::gtk;
using qmtest::gtk::pressKey;
using TextOpt = VKMenuOption<std::string>;
using Picker = VKMenuPicker<std::string>;

namespace {

std::vector<TextOpt> sizes() {
    return {TextOpt("Small", "s"), TextOpt("Medium", "m"), TextOpt("Large", "l", std::nullopt, std::nullopt, true),
            TextOpt("Huge", "h")};
}

struct Form {
    GtkWindow* window;
    Picker* a;
    Picker* b;
    std::vector<std::string> changes;
    Form() {
        window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_decorated(window, FALSE);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
        gtk_widget_set_margin_start(box, 20);
        gtk_widget_set_margin_end(box, 20);
        gtk_widget_set_margin_top(box, 20);
        a = Picker::create("Size", "m", sizes(), 12, VKEnvironment{},
                           [this](const std::string& v) { changes.push_back(v); });
        b = Picker::create("Other size", "zz", sizes());
        gtk_box_append(GTK_BOX(box), a->widget());
        gtk_box_append(GTK_BOX(box), b->widget());
        gtk_window_set_child(window, box);
        pg::setFrame(window, pg::Rect{300, 150, 360, 300});
        pg::makeKey(window);
        pumpUntil([&] { return pg::isKey(window); });
        pump();
    }
    ~Form() { qmtest::gtk::destroy(window); }

    bool click(Picker* p) {
        double x, y;
        return qmtest::gtk::rootPoint(p->widget(), 60, 20, &x, &y) && qmtest::gtk::clickAt(x, y);
    }
    GtkWindow* panel() const { return VKPopupPresenter::shared().panel(); }
    bool popupIsKey() const { return panel() && pg::isKey(panel()); }
};

} // namespace

TEST(VKMenuPicker, FaceShowsTheChosenLabelOrThePlaceholder) {
    QM_REQUIRE_DISPLAY();
    Form f;
    EXPECT_EQ(f.a->face().text, "Medium");
    EXPECT_FALSE(f.a->face().placeholder);
    EXPECT_EQ(f.b->face().text, "Other size") << "no option matches: the label, as placeholder";
    EXPECT_TRUE(f.b->face().placeholder);
    EXPECT_EQ(f.a->face().trailing, VKGlyph::chevronDown);
}

TEST(VKMenuPicker, PickWithTheKeyboardWritesTheSelectionAndReturnsFocus) {
    QM_REQUIRE_INPUT();
    Form f;
    ASSERT_TRUE(f.click(f.a));
    ASSERT_TRUE(pumpUntil([&] { return f.popupIsKey(); }));
    EXPECT_TRUE(f.a->state().open());
    EXPECT_TRUE(f.a->face().open);
    pressKey(GDK_KEY_Down); // Medium → Huge (Large is disabled)
    pressKey(GDK_KEY_Return);
    EXPECT_EQ(f.a->selection(), "h");
    EXPECT_EQ(f.changes, std::vector<std::string>{"h"});
    EXPECT_FALSE(f.a->state().open());
    EXPECT_FALSE(f.panel());
    EXPECT_TRUE(pumpUntil([&] { return pg::isKey(f.window) && f.a->focused(); }))
        << "the window is key again and the field has focus";

    // Space on the focused field opens it again; Escape leaves the selection.
    pressKey(GDK_KEY_space);
    ASSERT_TRUE(pumpUntil([&] { return f.popupIsKey(); }));
    pressKey(GDK_KEY_Up);
    pressKey(GDK_KEY_Escape);
    EXPECT_EQ(f.a->selection(), "h");
    EXPECT_FALSE(f.a->state().open());
    EXPECT_TRUE(pumpUntil([&] { return pg::isKey(f.window) && f.a->focused(); }));
}

TEST(VKMenuPicker, ClickOnTheOpenFieldClosesItWithoutReopening) {
    QM_REQUIRE_INPUT();
    auto d = qmtest::ManualDispatcher::install();
    Form f;
    ASSERT_TRUE(f.click(f.a));
    ASSERT_TRUE(pumpUntil([&] { return f.popupIsKey(); }));
    // The click lands on the field: the panel loses key status over it.
    double x, y;
    ASSERT_TRUE(qmtest::gtk::rootPoint(f.a->widget(), 60, 20, &x, &y));
    qmtest::gtk::clickAt(x, y);
    pg::makeKey(f.window); // the window manager's part: focus follows the click
    pump();
    // Under a window manager focus moves at the press, before the release
    // reaches the field; here it moved after, so the release came first and
    // toggled the picker closed. Either way the result must be "closed".
    EXPECT_FALSE(f.a->state().open());
    EXPECT_FALSE(f.panel());
    // The next click opens it again.
    d->advance(600ms);
    ASSERT_TRUE(f.click(f.a));
    EXPECT_TRUE(pumpUntil([&] { return f.popupIsKey(); }));
    EXPECT_TRUE(f.a->state().open());
    VKPopupPresenter::shared().close(VKPopupClose::dismissed, std::nullopt);
}

TEST(VKMenuPicker, OwnFieldCloseSwallowsTheClickThatEndedIt) {
    QM_REQUIRE_INPUT();
    auto d = qmtest::ManualDispatcher::install();
    Form f;
    double x, y;
    ASSERT_TRUE(qmtest::gtk::rootPoint(f.a->widget(), 60, 20, &x, &y));
    for (auto wait : {499ms, 500ms}) {
        SCOPED_TRACE(wait.count());
        ASSERT_TRUE(f.click(f.a));
        ASSERT_TRUE(pumpUntil([&] { return f.popupIsKey(); }));
        // As under a window manager: the press over the field takes key
        // status from the panel first, then the click's action arrives.
        qmtest::gtk::movePointer(x, y);
        pg::makeKey(f.window);
        ASSERT_TRUE(pumpUntil([&] { return !f.a->state().open(); }));
        EXPECT_TRUE(f.a->state().swallowTap()) << "closed as ownField";
        d->advance(wait);
        qmtest::gtk::clickAt(x, y);
        if (wait < 500ms) {
            EXPECT_FALSE(f.a->state().open()) << "the click that ended the popup is swallowed";
            EXPECT_FALSE(f.panel());
            EXPECT_FALSE(f.a->state().swallowTap()) << "once";
        } else {
            EXPECT_TRUE(f.a->state().open()) << "after 0.5 s a click opens again";
            EXPECT_TRUE(pumpUntil([&] { return f.popupIsKey(); }));
            VKPopupPresenter::shared().close(VKPopupClose::dismissed, std::nullopt);
            EXPECT_FALSE(f.a->state().open());
        }
    }
}

TEST(VKMenuPicker, OpeningAnotherPickerReplacesThePopup) {
    QM_REQUIRE_INPUT();
    Form f;
    ASSERT_TRUE(f.click(f.a));
    ASSERT_TRUE(pumpUntil([&] { return f.popupIsKey(); }));
    const int aToken = f.a->state().popup();
    // B opens from the keyboard (a click would first end A's popup by focus).
    f.b->buttonAction();
    EXPECT_FALSE(f.a->state().open()) << "A heard replaced";
    EXPECT_TRUE(f.b->state().open());
    EXPECT_EQ(f.b->state().popup(), aToken + 1);
    // A's late close request carries its old token and leaves B's popup alone.
    VKPopupPresenter::shared().close(VKPopupClose::dismissed, aToken);
    EXPECT_TRUE(f.panel());
    EXPECT_TRUE(f.b->state().open());
    ASSERT_TRUE(pumpUntil([&] { return f.popupIsKey(); }));
    pressKey(GDK_KEY_Return); // B opened on its first enabled option: Small
    EXPECT_EQ(f.b->selection(), "s");
    EXPECT_EQ(f.a->selection(), "m");
    EXPECT_TRUE(f.changes.empty());
}

TEST(VKMenuPicker, DisabledFieldNeitherOpensNorAdjusts) {
    QM_REQUIRE_INPUT();
    Form f;
    gtk_widget_set_sensitive(f.a->widget(), FALSE);
    EXPECT_TRUE(f.a->face().disabled);
    f.click(f.a);
    f.a->buttonAction();
    EXPECT_FALSE(f.a->state().open());
    EXPECT_FALSE(f.panel());
    f.a->adjust(VKAdjustDirection::increment);
    EXPECT_EQ(f.a->selection(), "m");
    gtk_widget_set_sensitive(f.a->widget(), TRUE);
    f.a->adjust(VKAdjustDirection::increment); // skips the disabled Large
    EXPECT_EQ(f.a->selection(), "h");
    f.a->adjust(VKAdjustDirection::increment);
    EXPECT_EQ(f.a->selection(), "h") << "no wrapping";
    EXPECT_FALSE(f.a->state().open()) << "adjusting never opens the popup";
    EXPECT_EQ(f.changes, std::vector<std::string>{"h"});
}
