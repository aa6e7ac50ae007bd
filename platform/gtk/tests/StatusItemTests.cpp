#include "platform/gtk/StatusItem.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Calls a method of the item over the bus and turns the main context until
// the answer comes (the item answers from this same context).
GVariant* callItem(const std::string& bus, const char* path, const char* iface, const char* method,
                   GVariant* args) {
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    struct Answer {
        GVariant* value = nullptr;
        bool done = false;
    } answer;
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
    g_variant_get(title, "(v)", &inner);
    EXPECT_STREQ(g_variant_get_string(inner, nullptr), "Quillmar");
    g_variant_unref(inner);
    g_variant_unref(title);

    const gchar* noNames[] = {nullptr};
    GVariant* layout = callItem(item->busName(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii^as)", 0, -1, noNames));
    ASSERT_TRUE(layout);
    gchar* text = g_variant_print(layout, FALSE);
    EXPECT_NE(std::string(text).find("'label': <'Quit Quillmar'>"), std::string::npos) << text;
    g_free(text);
    g_variant_unref(layout);

    GVariant* done = callItem(item->busName(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(done);
    g_variant_unref(done);
    EXPECT_EQ(quits, 1);

    // Ids the menu does not have are ignored.
    GVariant* none = callItem(item->busName(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", 7, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(none);
    g_variant_unref(none);
    EXPECT_EQ(quits, 1);
}
