/*
 * Drives a status item over the session bus as a tray host would, and checks the title, menu,
 * click handling and icon pixels it gives back. Requests go through callItem, which sends them
 * asynchronously and turns the main context, because the item answers on the same thread. Each
 * test creates an item and turns the context so that its bus name can be acquired before the first
 * call. Menu actions and hooks change counters local to the test, which are read once the reply is
 * in. Without a session bus address the tests are skipped.
 */
#include "platform/gtk/StatusItem.h"

#include "platform/gtk/GtkAppIcon.h"
#include "platform/testing/TestHome.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Calls a method of the item over the bus and turns the main context until
// the answer comes (the item answers from this same context).
GVariant* callItem(const std::string& bus, const char* path, const char* iface, const char* method,
                   GVariant* args) {
    // This is the process's shared connection, so the release below gives up one reference and
    // does not close it.
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    struct Answer {
        GVariant* value = nullptr;
        bool done = false;
    } answer;
    // The call takes over the floating args. A D-Bus error or the 5000 ms timeout comes back as
    // null with the details dropped, so callers test the pointer; a non-null result is theirs to
    // release.
    g_dbus_connection_call(
        c, bus.c_str(), path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* a = static_cast<Answer*>(data);
            a->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            a->done = true;
        },
        &answer);
    while (!answer.done) g_main_context_iteration(nullptr, TRUE);
    g_object_unref(c);
    return answer.value;
}

} // namespace

TEST(StatusItem, PublishesItsTitleAndMenuAndRunsTheClickedEntry) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    int quits = 0;
    auto item = platform::gtk::StatusItem::create("quillmar", "Quillmar", "x-office-document", nullptr,
                                                  {{"Quit Quillmar", [&] { ++quits; }}});
    ASSERT_TRUE(item);
    // Let the name be acquired.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);

    GVariant* title = callItem(item->busName(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                               "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"));
    ASSERT_TRUE(title);
    GVariant* inner = nullptr;
    // The reply is a tuple around a variant; inner is a separate reference and needs its own
    // release.
    g_variant_get(title, "(v)", &inner);
    EXPECT_STREQ(g_variant_get_string(inner, nullptr), "Quillmar");
    g_variant_unref(inner);
    g_variant_unref(title);

    const gchar* noNames[] = {nullptr};
    // Asks for the whole tree: parent 0 is the root, depth -1 sets no limit, and the empty name
    // list asks for every property.
    GVariant* layout = callItem(item->busName(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii^as)", 0, -1, noNames));
    ASSERT_TRUE(layout);
    // Printed without type annotations, so a label appears exactly as the searched text has it.
    gchar* text = g_variant_print(layout, FALSE);
    EXPECT_NE(std::string(text).find("'label': <'Quit Quillmar'>"), std::string::npos) << text;
    g_free(text);
    g_variant_unref(layout);

    // The root is 0, so the first entry has id 1. The counter is checked right after the reply,
    // which means the action must have run by then.
    GVariant* done = callItem(item->busName(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(done);
    g_variant_unref(done);
    EXPECT_EQ(quits, 1);

    // Ids the menu does not have are ignored.
    GVariant* none = callItem(item->busName(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", 7, "clicked", g_variant_new_int32(0), 0u));
    // An unknown id still gets a normal reply, not a D-Bus error.
    ASSERT_TRUE(none);
    g_variant_unref(none);
    EXPECT_EQ(quits, 1);
}

TEST(StatusItem, SubmenusSeparatorsAndDisabledRowsAndAFreshMenuBeforeItShows) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    // The shown counter goes into the header's label, so "Round N" tells which build of the menu
    // is being served.
    int opened = 0, blocked = 0, shown = 0;
    using Entry = platform::gtk::StatusMenuEntry;
    // Called once by hand for the menu given to create, which makes Round 1, and later by the item
    // as its provider. Open Recent has a child and no action of its own; Settings has an action
    // but is disabled, so blocked must stay 0.
    auto make = [&] {
        ++shown;
        Entry recent{"Open Recent", nullptr, true, false, {{"a.pdf", [&] { ++opened; }}}};
        Entry off{"Settings…", [&] { ++blocked; }, false};
        Entry line;
        line.separator = true;
        return std::vector<Entry>{{"Round " + std::to_string(shown), nullptr, false}, line, recent, off};
    };
    auto item = platform::gtk::StatusItem::create("quillmar", "Quillmar", "x-office-document", nullptr, make());
    ASSERT_TRUE(item);
    // Setting the provider must not run it yet: the layout read below still expects Round 1.
    item->setMenuProvider(make);
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);

    auto layout = [&] {
        const gchar* noNames[] = {nullptr};
        GVariant* v = callItem(item->busName(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii^as)", 0, -1, noNames));
        // The fallback is allocated too, so g_free fits both cases.
        gchar* text = v ? g_variant_print(v, FALSE) : g_strdup("");
        std::string out = text;
        g_free(text);
        if (v) g_variant_unref(v);
        return out;
    };
    std::string before = layout();
    // The search covers label and enabled together, so it also depends on the order in which the
    // item writes them.
    EXPECT_NE(before.find("'label': <'Round 1'>, 'enabled': <false>"), std::string::npos) << before;
    EXPECT_NE(before.find("'type': <'separator'>"), std::string::npos) << before;
    EXPECT_NE(before.find("'children-display': <'submenu'>, 'label': <'Open Recent'>"), std::string::npos) << before;
    EXPECT_NE(before.find("'label': <'Settings…'>, 'enabled': <false>"), std::string::npos) << before;

    // Ids: 1 the header, 2 the separator, 3 Open Recent, 4 a.pdf, 5 Settings.
    auto click = [&](int id) {
        GVariant* done = callItem(item->busName(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                                  g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        if (done) g_variant_unref(done);
    };
    // A person's click on the item: the menu about to open, or its icon.
    int itemClicks = 0;
    item->setClickHook([&] { ++itemClicks; });
    // Numbering goes depth first: the child a.pdf takes 4 before Settings, the next row at the top
    // level, takes 5.
    click(4);
    click(5); // disabled: nothing runs
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(blocked, 0);
    EXPECT_EQ(itemClicks, 0) << "a row's click is not a click on the item";

    // Id 0 is the root, so this announces that the whole menu is about to open. It counts as a
    // click on the item and makes the provider build Round 2.
    GVariant* fresh = callItem(item->busName(), "/MenuBar", "com.canonical.dbusmenu", "AboutToShow",
                               g_variant_new("(i)", 0));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(itemClicks, 1);
    if (GVariant* icon = callItem(item->busName(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                  "Activate", g_variant_new("(ii)", 0, 0)))
        g_variant_unref(icon);
    EXPECT_EQ(itemClicks, 2);
    gboolean needUpdate = FALSE;
    // True tells the host that its copy of the layout is stale and must be fetched again.
    g_variant_get(fresh, "(b)", &needUpdate);
    g_variant_unref(fresh);
    EXPECT_TRUE(needUpdate);
    EXPECT_NE(layout().find("'label': <'Round 2'>"), std::string::npos);
}

TEST(StatusItem, TheAppIconSinkGivesTheItemAnEighteenPixelPixmapInNetworkOrder) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    std::unique_ptr<platform::gtk::StatusItem> item;
    // The sink takes a function, not a pointer, so it can exist before the item does and finds it
    // later without being rebuilt. The item is declared first and therefore outlives the sink.
    auto sink = platform::gtk::makeGtkAppIconSink([&] { return item.get(); });
    EXPECT_FALSE(sink->hasStatusItem()) << "no item yet";

    item = platform::gtk::StatusItem::create("quillmar", "Quillmar", "x-office-document", nullptr,
                                             {});
    ASSERT_TRUE(item);
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    auto property = [&](const char* name) {
        GVariant* answer =
            callItem(item->busName(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        EXPECT_TRUE(answer) << name;
        GVariant* inner = nullptr;
        if (answer) {
            g_variant_get(answer, "(v)", &inner);
            g_variant_unref(answer);
        }
        return inner;
    };
    GVariant* none = property("IconPixmap");
    ASSERT_TRUE(none);
    EXPECT_EQ(g_variant_n_children(none), 0u) << "the icon name shows until a picture is given";
    g_variant_unref(none);

    // A 64-pixel picture of one colour, 80 % opaque.
    const std::string png = (qmtest::makeScratchDir("statusicon") / "variant.png").string();
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64);
    // The alpha byte 0xcc is 204, which is 80 % of 255. With a single colour, scaling from 64 to
    // 18 pixels leaves the values unchanged, so they can be compared exactly.
    gdk_pixbuf_fill(picture, 0x3b5068cc);
    ASSERT_TRUE(gdk_pixbuf_save(picture, png.c_str(), "png", nullptr, nullptr));
    g_object_unref(picture);

    ASSERT_TRUE(sink->hasStatusItem());
    sink->setStatusItemImage(png);
    GVariant* pixmaps = property("IconPixmap");
    ASSERT_TRUE(pixmaps);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(width, 18);
    EXPECT_EQ(height, 18);
    gsize size = 0;
    // The pointer is borrowed from bytes, so the checks on data must come before that is released.
    const auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &size, 1));
    ASSERT_EQ(size, 18u * 18u * 4u);
    // Alpha first, then red, green and blue, in every pixel.
    EXPECT_EQ(data[0], 0xcc);
    // Colours are served straight: premultiplied, the red 0x3b (59) would have dropped to about
    // 47.
    EXPECT_EQ(data[1], 0x3b);
    EXPECT_EQ(data[2], 0x50);
    EXPECT_EQ(data[3], 0x68);
    // The last pixel, bytes 1292 to 1295, must match too; padding left between rows would have
    // shifted it.
    EXPECT_EQ(std::vector<guint8>(data + size - 4, data + size),
              (std::vector<guint8>{0xcc, 0x3b, 0x50, 0x68}));
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);

    GVariant* name = property("IconName");
    ASSERT_TRUE(name);
    EXPECT_STREQ(g_variant_get_string(name, nullptr), "")
        << "hosts prefer a name: it gives way to the picture";
    g_variant_unref(name);

    // A file that does not load leaves the picture.
    EXPECT_FALSE(item->setIconImage(png + ".absent"));
    GVariant* kept = property("IconPixmap");
    ASSERT_TRUE(kept);
    EXPECT_EQ(g_variant_n_children(kept), 1u);
    g_variant_unref(kept);
}
