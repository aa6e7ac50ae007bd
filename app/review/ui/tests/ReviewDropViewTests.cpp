/*
 * Checks the drop container by emitting GTK's own signals on real widgets, with fake tabs and web
 * views behind the windows. The helpers find a controller on the box and build a file list for it,
 * and the fixture's readerDrop hook records what comes out at the far end. Tests on the fixture
 * need a display and are skipped without one; the key table at the end calls the mapping directly
 * and needs none.
 */
#include "app/review/ui/ReviewDropView.h"
#include "app/support/ProcessValues.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/FakeTabGroup.h"
#include "platform/testing/FakeWebView.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

namespace {

// Returns the first controller of the given type, or null. The pointer is borrowed: the widget
// keeps the controller alive, so it must not be used after the widget is gone.
template <typename T> T* controllerOf(GtkWidget* widget, GType type) {
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    T* found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !found; ++i) {
        auto* controller = static_cast<GObject*>(g_list_model_get_item(controllers, i));
        if (G_TYPE_CHECK_INSTANCE_TYPE(controller, type)) found = reinterpret_cast<T*>(controller);
        // The list model hands out a new reference with each item, so it is released for a match
        // as well.
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    return found;
}

GtkDropTarget* dropTargetOf(GtkWidget* widget) {
    return controllerOf<GtkDropTarget>(widget, GTK_TYPE_DROP_TARGET);
}

gboolean emitDrop(GtkDropTarget* target, const std::vector<std::string>& paths, double x, double y) {
    GSList* files = nullptr;
    // Appending keeps the order of the paths, which the drop test compares.
    for (const auto& path : paths) files = g_slist_append(files, g_file_new_for_path(path.c_str()));
    GValue value = G_VALUE_INIT;
    g_value_init(&value, GDK_TYPE_FILE_LIST);
    g_value_take_boxed(&value, gdk_file_list_new_from_list(files));
    // The GdkFileList holds references of its own, so the local list and its files can go before
    // the signal is emitted; the value's copy lasts until the unset.
    g_slist_free_full(files, g_object_unref);
    gboolean handled = FALSE;
    g_signal_emit_by_name(target, "drop", &value, x, y, &handled);
    g_value_unset(&value);
    return handled;
}

struct ReviewDropViewTest : ::testing::Test {
    std::shared_ptr<qmtest::FakeTabGroupHost> tabs = std::make_shared<qmtest::FakeTabGroupHost>();
    std::vector<std::string> dropped;
    DropPoint at;
    void SetUp() override {
        // The skip leaves SetUp before any host is set, and the test body does not run.
        if (!qmtest::gtk::ensureGtk()) GTEST_SKIP() << "no display";
        setProcessValues();
        ReviewWCHost host;
        host.webViews = std::make_shared<qmtest::FakeWebViewFactory>();
        host.tabs = tabs;
        host.readerDrop = [this](ReviewWC&, const std::vector<std::string>& paths, DropPoint point) {
            dropped = paths;
            at = point;
        };
        setReviewWCHost(host);
    }
    // The readerDrop hook holds this fixture's address, so the host must be cleared before the
    // fixture is destroyed.
    void TearDown() override { setReviewWCHost({}); }
};

} // namespace

TEST_F(ReviewDropViewTest, FileDropsReachTheWindowWithTheirPoint) {
    auto wc = ReviewWC::create("file:///tmp/a.html");
    GtkWidget* page = gtk_label_new("page");
    // A new widget's reference is floating. No parent takes this box, so the test sinks the
    // reference and has to release it at the end.
    GtkWidget* box = g_object_ref_sink(review_ui::makeDropContainer(page, wc));
    GtkDropTarget* target = dropTargetOf(box);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(gtk_widget_get_parent(page), box);

    EXPECT_TRUE(emitDrop(target, {"/tmp/one.pdf", "/tmp/two words.pdf", "/tmp/three.txt"}, 12, 34));
    EXPECT_EQ(dropped, (std::vector<std::string>{"/tmp/one.pdf", "/tmp/two words.pdf", "/tmp/three.txt"}));
    EXPECT_EQ(at.x, 12);
    EXPECT_EQ(at.y, 34);

    // Once the window is gone the view does nothing with a drop.
    dropped.clear();
    // The container holds the window weakly, so after this the lock in onDrop fails and the drop
    // is refused before any rule runs.
    wc.reset();
    EXPECT_FALSE(emitDrop(target, {"/tmp/one.pdf"}, 1, 1));
    EXPECT_TRUE(dropped.empty());
    g_object_unref(box);
}

TEST_F(ReviewDropViewTest, TheOverlaySeesDropsBeforeThePage) {
    // The drag mode is a global that counts while a window is created, so it is set before each
    // create and restored right after, ahead of the checks.
    int saved = kDragMode;
    kDragMode = 3;
    auto covered = ReviewWC::create("file:///tmp/a.html");
    kDragMode = 2;
    auto plain = ReviewWC::create("file:///tmp/b.html");
    kDragMode = saved;
    GtkWidget* over = g_object_ref_sink(review_ui::makeDropContainer(gtk_label_new("a"), covered));
    GtkWidget* under = g_object_ref_sink(review_ui::makeDropContainer(gtk_label_new("b"), plain));
    // The capture phase runs from the outer widget inwards, so the box gets the drag before its
    // child. Without an overlay the target stays in GTK's default bubble phase, where the child
    // comes first.
    EXPECT_EQ(gtk_event_controller_get_propagation_phase(GTK_EVENT_CONTROLLER(dropTargetOf(over))),
              GTK_PHASE_CAPTURE);
    EXPECT_EQ(gtk_event_controller_get_propagation_phase(GTK_EVENT_CONTROLLER(dropTargetOf(under))),
              GTK_PHASE_BUBBLE);
    g_object_unref(over);
    g_object_unref(under);
}

TEST_F(ReviewDropViewTest, ControlTabMovesBetweenTheGroupsTabs) {
    auto first = ReviewWC::create("file:///tmp/a.html");
    auto second = ReviewWC::create("file:///tmp/b.html");
    platform::TabGroup* group = first->window()->group();
    // Fixes the starting tab, whichever one creating the second window left selected.
    group->select(*first->window());
    GtkWidget* box = g_object_ref_sink(review_ui::makeDropContainer(gtk_label_new("a"), first));
    auto* keys = controllerOf<GtkEventControllerKey>(box, GTK_TYPE_EVENT_CONTROLLER_KEY);
    ASSERT_NE(keys, nullptr);
    auto press = [keys](guint keyval, GdkModifierType state) {
        gboolean handled = FALSE;
        // The 0 is the hardware key code, which onKey ignores.
        g_signal_emit_by_name(keys, "key-pressed", keyval, 0u, state, &handled);
        return handled;
    };
    EXPECT_TRUE(press(GDK_KEY_Tab, GDK_CONTROL_MASK));
    EXPECT_EQ(group->selected(), second->window());
    // With two tabs, next and previous both lead to the other one, so these presses prove a switch
    // but not its direction; the table below tells the two apart.
    EXPECT_TRUE(press(GDK_KEY_ISO_Left_Tab, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
    EXPECT_EQ(group->selected(), first->window());
    // With Alt held as well, the key is not consumed and goes on to the page.
    EXPECT_FALSE(press(GDK_KEY_Tab, GdkModifierType(GDK_CONTROL_MASK | GDK_ALT_MASK)));
    EXPECT_EQ(group->selected(), first->window());
    g_object_unref(box);
}

TEST(ReviewDropViewKeys, ToolkitKeysMapToTabSwitching) {
    // Each extra modifier blocks the switch, even Caps Lock, and Shift only reverses it. A group
    // of one tab passes the key on, as there is nowhere to go.
    struct Case {
        guint keyval;
        GdkModifierType state;
        size_t tabs;
        TabKeyAction action;
    } cases[] = {
        {GDK_KEY_Tab, GDK_CONTROL_MASK, 2, TabKeyAction::selectNext},
        {GDK_KEY_ISO_Left_Tab, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), 2,
         TabKeyAction::selectPrevious},
        {GDK_KEY_Tab, GdkModifierType(GDK_CONTROL_MASK | GDK_ALT_MASK), 2, TabKeyAction::pass},
        {GDK_KEY_Tab, GdkModifierType(GDK_CONTROL_MASK | GDK_LOCK_MASK), 2, TabKeyAction::pass},
        {GDK_KEY_Tab, GDK_CONTROL_MASK, 1, TabKeyAction::pass},
        {GDK_KEY_a, GDK_CONTROL_MASK, 2, TabKeyAction::pass},
    };
    for (const auto& c : cases)
        EXPECT_EQ(review_ui::tabKeyAction(c.keyval, c.state, c.tabs), c.action) << c.keyval;
}
