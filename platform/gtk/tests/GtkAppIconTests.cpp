/*
 * Applies real PNG files through the icon sink and checks the result from GTK's side, by the
 * default window icon name and the file the display's icon theme resolves for it. One helper makes
 * the pictures and the other turns a name into a path. The steps build on each other: the second
 * picture must displace the first, and the failing inputs must leave the second in place.
 */
#include "platform/gtk/GtkAppIcon.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A square PNG of one opaque colour (0xRRGGBB) written with the toolkit's own encoder.
std::string writeSquarePNG(const fs::path &dir, const std::string &name, int side, guint32 rgb) {
    GdkPixbuf *picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
    // The fill colour is RGBA, so the RGB value moves up one byte and full alpha fills the gap:
    // 0x3b5068 becomes 0x3b5068ff.
    gdk_pixbuf_fill(picture, (rgb << 8) | 0xff);
    const std::string path = (dir / name).string();
    EXPECT_TRUE(gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(picture);
    return path;
}

// The file the display's icon theme finds for `name` at 256 pixels; empty when none.
std::string themeFileFor(const std::string &name) {
    GtkIconTheme *theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    // Asked first because a lookup for an unknown name still returns a fallback icon, which would
    // pass for a match.
    if (!gtk_icon_theme_has_icon(theme, name.c_str()))
        return "";
    GtkIconPaintable *icon = gtk_icon_theme_lookup_icon(theme, name.c_str(), nullptr, 256, 1,
                                                        GTK_TEXT_DIR_NONE, GtkIconLookupFlags(0));
    // The caller owns this reference; it is null when the icon does not come from a file.
    GFile *file = icon ? gtk_icon_paintable_get_file(icon) : nullptr;
    std::string path;
    if (file) {
        char *p = g_file_get_path(file);
        path = p ? p : "";
        g_free(p);
        g_object_unref(file);
    }
    if (icon)
        g_object_unref(icon);
    return path;
}

} // namespace

TEST(GtkAppIcon, EachPictureBecomesTheDefaultWindowIconUnderAFreshName) {
    QM_REQUIRE_DISPLAY();
    const fs::path dir = qmtest::makeScratchDir("appicon");
    auto sink = platform::gtk::makeGtkAppIconSink(nullptr);

    ASSERT_TRUE(sink->setApplicationIcon(writeSquarePNG(dir, "first.png", 64, 0x3b5068)));
    // Copied, since the name is compared after the second picture has replaced it.
    const std::string first = gtk_window_get_default_icon_name();
    EXPECT_EQ(first.rfind("com.lumevaro.quillmar-applied-", 0), 0u) << first;
    const std::string firstFile = themeFileFor(first);
    ASSERT_FALSE(firstFile.empty()) << "the theme finds the name in the private folder";
    GdkPixbuf *saved = gdk_pixbuf_new_from_file(firstFile.c_str(), nullptr);
    ASSERT_TRUE(saved);
    // The source was 64 pixels wide, so this shows that smaller pictures are scaled up.
    EXPECT_EQ(gdk_pixbuf_get_width(saved), 256) << "saved at the window icon's size";
    EXPECT_EQ(gdk_pixbuf_get_height(saved), 256);
    g_object_unref(saved);

    ASSERT_TRUE(sink->setApplicationIcon(writeSquarePNG(dir, "second.png", 256, 0xa8600c)));
    const std::string second = gtk_window_get_default_icon_name();
    EXPECT_NE(second, first);
    EXPECT_FALSE(themeFileFor(second).empty());
    EXPECT_TRUE(themeFileFor(first).empty()) << "the earlier name and its folder are gone";
    EXPECT_FALSE(fs::exists(firstFile));

    // A file that is not a picture, or no file at all, leaves the icon as it was.
    std::ofstream(dir / "broken.png") << "not a picture";
    EXPECT_FALSE(sink->setApplicationIcon((dir / "broken.png").string()));
    EXPECT_FALSE(sink->setApplicationIcon((dir / "absent.png").string()));
    EXPECT_EQ(gtk_window_get_default_icon_name(), second);
    EXPECT_FALSE(themeFileFor(second).empty());
}
