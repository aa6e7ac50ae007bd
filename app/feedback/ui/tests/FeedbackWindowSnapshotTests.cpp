// The window snapshot of a real window on the virtual display: the content
// only, at its size, as a JPEG whose pixels are the window's.
#include "app/feedback/ui/FeedbackWindowSnapshot.h"

#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/image/ImageCodec.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A window whose content is one colour: red on the left half, blue on the right.
GtkWindow *twoColourWindow(int width, int height) {
    auto *provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        provider, ".left { background: #ff0000; } .right { background: #0000ff; }", -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                               GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_set_homogeneous(GTK_BOX(box), TRUE);
    for (const char *name : {"left", "right"}) {
        GtkWidget *half = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_add_css_class(half, name);
        gtk_widget_set_hexpand(half, TRUE);
        gtk_widget_set_vexpand(half, TRUE);
        gtk_box_append(GTK_BOX(box), half);
    }
    auto *window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, width, height);
    gtk_window_set_child(window, box);
    return window;
}

bool near(const std::uint8_t *p, int r, int g, int b) {
    return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
}

} // namespace

TEST(FeedbackWindowSnapshot, TheKeyWindowsContentAsJpeg) {
    if (!qmtest::gtk::ensureGtk())
        GTEST_SKIP() << "no display";
    GtkWindow *window = twoColourWindow(400, 300);
    gtk_window_present(window);
    GtkWidget *content = gtk_window_get_child(window);
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] {
        return gtk_widget_get_mapped(content) && gtk_widget_get_width(content) > 0 &&
               gtk_window_is_active(window);
    }));
    qmtest::gtk::pump();

    auto jpeg = Feedback::captureWindowSnapshot(); // the active window
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(platform::image::sniff(*jpeg), platform::image::Format::Jpeg);
    auto picture = platform::image::decode(*jpeg);
    ASSERT_TRUE(picture);
    const int scale = gtk_widget_get_scale_factor(content);
    EXPECT_EQ(picture->width, gtk_widget_get_width(content) * scale);
    EXPECT_EQ(picture->height, gtk_widget_get_height(content) * scale);
    EXPECT_TRUE(near(picture->pixel(picture->width / 4, picture->height / 2), 255, 0, 0));
    EXPECT_TRUE(near(picture->pixel(picture->width * 3 / 4, picture->height / 2), 0, 0, 255));

    // A window not shown yet has nothing drawn.
    GtkWindow *hidden = twoColourWindow(200, 100);
    EXPECT_FALSE(Feedback::captureWindowSnapshot(hidden));
    gtk_window_destroy(hidden);
    qmtest::gtk::destroy(window);
}
