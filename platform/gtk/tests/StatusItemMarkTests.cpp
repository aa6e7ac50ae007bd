// The status item's attention dot, tooltip and title as a tray host reads
// them over the session bus.
#include "platform/gtk/StatusItem.h"

#include "platform/testing/TestHome.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pixels = std::vector<std::uint8_t>;
// Judging by the probes below, the dot covers columns 12 to 16 and rows 2 to 6, with its centre at
// pixel (14, 4). The colour is written as red, green, blue.
const platform::gtk::StatusIconDot kDot{12, 2, 5, 0xE01B24};

class StatusItemMark : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so the tests can count on a bus address
    // being set.
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    }

    // The item starts with an icon name, no picture and an empty menu. The turns of the main
    // context let pending bus work finish before a test calls the item by its bus name; they do
    // not block, so the loop ends even when nothing is waiting.
    std::unique_ptr<platform::gtk::StatusItem> make() {
        auto item = platform::gtk::StatusItem::create("quillmar", "Quillmar", "x-office-document", nullptr, {});
        for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
        return item;
    }

    // One property of the item, read as a host reads it; the main context
    // turns until the answer comes (the item answers from it).
    GVariant* property(const platform::gtk::StatusItem& item, const char* name) {
        GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // The answer lives on this stack frame and the callback writes to it by pointer, so the
        // function must not return before done is set.
        struct Answer {
            GVariant* value = nullptr;
            bool done = false;
        } answer;
        // The call has to be asynchronous: a blocking one would stop this thread's context, the
        // item could not reply, and the call would run into its 5000 ms timeout.
        g_dbus_connection_call(
            c, item.busName().c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* a = static_cast<Answer*>(data);
                // A failed call gives null here, yet done is still set, so the waiting loop ends
                // and the caller receives null.
                a->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                a->done = true;
            },
            &answer);
        while (!answer.done) g_main_context_iteration(nullptr, TRUE);
        g_object_unref(c);
        GVariant* inner = nullptr;
        if (answer.value) {
            // Get wraps the value in a variant inside a tuple. Unpacking gives a reference of its
            // own, so the outer answer can be released and the caller must release what is
            // returned.
            g_variant_get(answer.value, "(v)", &inner);
            g_variant_unref(answer.value);
        }
        return inner;
    }

    // The served picture's ARGB bytes; empty while the icon name shows.
    Pixels pixmap(const platform::gtk::StatusItem& item) {
        GVariant* pixmaps = property(item, "IconPixmap");
        Pixels out;
        // The property is an array of pictures. No entry means the item relies on its icon name,
        // and the result stays empty.
        if (pixmaps && g_variant_n_children(pixmaps) == 1) {
            gint32 width = 0, height = 0;
            GVariant* bytes = nullptr;
            g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
            EXPECT_EQ(width, 18);
            EXPECT_EQ(height, 18);
            gsize size = 0;
            // The pointer borrows from the variant, so the bytes are copied out before that is
            // released.
            const auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &size, 1));
            out.assign(data, data + size);
            g_variant_unref(bytes);
        }
        if (pixmaps) g_variant_unref(pixmaps);
        return out;
    }

    std::string text(const platform::gtk::StatusItem& item, const char* name) {
        GVariant* value = property(item, name);
        std::string out;
        // The type is checked first because reading a string from another type is an error in
        // GLib. A null answer also ends up as an empty string.
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(value, nullptr);
        if (value) g_variant_unref(value);
        return out;
    }

    static Pixels pixel(const Pixels& p, int x, int y) {
        // Pixels lie row by row, 18 to a row and four bytes each: (14, 4) starts at (4 * 18 + 14)
        // * 4 = 344. A position beyond the data gives an empty result instead of a read past the
        // end.
        const size_t at = (size_t(y) * 18 + size_t(x)) * 4;
        return p.size() >= at + 4 ? Pixels(p.begin() + long(at), p.begin() + long(at + 4)) : Pixels{};
    }
};

} // namespace

TEST_F(StatusItemMark, TheDotLiesOverTheGivenPictureOnceAndGoesWithoutATrace) {
    auto item = make();
    ASSERT_TRUE(item);
    const std::string png = (qmtest::makeScratchDir("statusmark") / "plain.png").string();
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 18, 18);
    // The fill colour is red, green, blue, alpha. One opaque colour at the served size makes each
    // pixel the dot touches stand out against the plain copy.
    gdk_pixbuf_fill(picture, 0x3b5068ff);
    ASSERT_TRUE(gdk_pixbuf_save(picture, png.c_str(), "png", nullptr, nullptr));
    g_object_unref(picture);
    ASSERT_TRUE(item->setIconImage(png));
    const Pixels plain = pixmap(*item);
    ASSERT_EQ(plain.size(), 18u * 18u * 4u);

    item->setDot(kDot);
    const Pixels once = pixmap(*item);
    // Alpha comes first in the served bytes, so the dot's 0xE01B24 reads as ff, e0, 1b, 24.
    EXPECT_EQ(pixel(once, 14, 4), (Pixels{0xff, 0xe0, 0x1b, 0x24})) << "the dot's centre is red";
    // Four of these points lie one pixel beyond the dot's left, right, top and bottom edges; (0,
    // 0) is the far corner.
    for (auto [x, y] : {std::pair{0, 0}, {11, 4}, {17, 4}, {14, 1}, {14, 7}})
        EXPECT_EQ(pixel(once, x, y), pixel(plain, x, y)) << "outside the dot: " << x << "," << y;
    // (12, 2) is the corner of the dot's square, which a circle covers at most in part. It must
    // therefore match neither the plain picture nor, on the next line, the full red.
    EXPECT_NE(pixel(once, 12, 2), pixel(plain, 12, 2)) << "the round edge blends into the picture";
    EXPECT_NE(pixel(once, 12, 2), (Pixels{0xff, 0xe0, 0x1b, 0x24}));

    // A second dot replaces the first rather than darkening its blended edge.
    item->setDot(kDot);
    EXPECT_EQ(pixmap(*item), once);

    // A new picture keeps the dot.
    item->setDot(std::nullopt);
    // Equality in every byte shows that the dot was never merged into the picture the item keeps.
    EXPECT_EQ(pixmap(*item), plain);
    item->setDot(kDot);
    ASSERT_TRUE(item->setIconImage(png));
    EXPECT_EQ(pixmap(*item), once);
    EXPECT_EQ(text(*item, "IconName"), "");
}

TEST_F(StatusItemMark, OverTheIconNameTheThemesPictureCarriesTheDot) {
    // Looking up the theme's picture needs a display. This form of the call returns false without
    // one, where gtk_init would end the program.
    if (!gtk_init_check()) GTEST_SKIP() << "no display";
    auto item = make();
    ASSERT_TRUE(item);
    ASSERT_TRUE(pixmap(*item).empty());

    item->setDot(kDot);
    const Pixels marked = pixmap(*item);
    ASSERT_EQ(marked.size(), 18u * 18u * 4u);
    EXPECT_EQ(pixel(marked, 14, 4), (Pixels{0xff, 0xe0, 0x1b, 0x24}));
    // What lies under the dot depends on the icon theme installed on the machine, so both outcomes
    // are accepted and each has its own check.
    const bool themeHasIcon =
        gtk_icon_theme_has_icon(gtk_icon_theme_get_for_display(gdk_display_get_default()), "x-office-document");
    if (themeHasIcon) {
        // Rows 8 to 17 and columns 0 to 9 lie clear of the dot, so a non-zero alpha byte there can
        // come only from the theme's picture.
        int drawn = 0;
        for (int y = 8; y < 18; ++y)
            for (int x = 0; x < 10; ++x) drawn += pixel(marked, x, y)[0] != 0;
        EXPECT_GT(drawn, 0) << "the theme's picture lies under the dot";
        EXPECT_EQ(text(*item, "IconName"), "") << "the name gives way to the marked picture";
    } else {
        // With no theme picture to mark, the name stays published beside a pixmap that holds the
        // dot.
        EXPECT_EQ(text(*item, "IconName"), "x-office-document");
    }

    item->setDot(std::nullopt);
    EXPECT_TRUE(pixmap(*item).empty());
    EXPECT_EQ(text(*item, "IconName"), "x-office-document");
}

TEST_F(StatusItemMark, ToolTipAndTitleChangeAndTheHostIsTold) {
    auto item = make();
    ASSERT_TRUE(item);
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::vector<std::string> heard;
    // No member is named, so every signal of the item's interface is recorded in order of arrival.
    // The callback holds a pointer to the local list, which is why the subscription is dropped
    // before the test returns.
    const guint watch = g_dbus_connection_signal_subscribe(
        c, item->busName().c_str(), "org.kde.StatusNotifierItem", nullptr, "/StatusNotifierItem", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
            gpointer data) { static_cast<std::vector<std::string>*>(data)->push_back(signal); },
        &heard, nullptr);

    auto toolTip = [&] {
        GVariant* value = property(*item, "ToolTip");
        std::string title;
        if (value) {
            const gchar* t = nullptr;
            // The title is the third member of the tooltip structure. It is borrowed from the
            // variant and has to be copied before the release.
            g_variant_get_child(value, 2, "&s", &t);
            title = t ? t : "";
            g_variant_unref(value);
        }
        return title;
    };
    EXPECT_EQ(toolTip(), "Quillmar") << "the title until a tooltip is set";
    item->setToolTip("Quillmar lost File Manager Extension.");
    item->setAccessibleName("Quillmar, lost File Manager Extension");
    item->setDot(kDot);
    EXPECT_EQ(toolTip(), "Quillmar lost File Manager Extension.");
    EXPECT_EQ(text(*item, "Title"), "Quillmar, lost File Manager Extension");
    // Waits at most about 5 seconds, 500 rounds of 10 ms, and stops once three signals are in.
    // Some may have arrived already, since the property reads above turn the same context.
    for (int i = 0; i < 500 && heard.size() < 3; ++i) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10000);
    }
    // The signals must come in the order of the three setter calls.
    EXPECT_EQ(heard, (std::vector<std::string>{"NewToolTip", "NewTitle", "NewIcon"}));
    g_dbus_connection_signal_unsubscribe(c, watch);
    g_object_unref(c);
}
