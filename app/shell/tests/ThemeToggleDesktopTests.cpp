// View ▸ Toggle Light / Dark on a real review window, both ways: the menu bar
// is drawn readable on the new background and the open reader page takes the
// new scheme at once, with no menu opened and the application not coming
// forward again.
#include "app/menus/menubar/ui/MenuBarUi.h"
#include "app/review/core/ReviewLifecycle.h"
#include "app/shell/tests/MenuBarDesktopTest.h"
#include "app/support/ConfigDocument.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace fs = std::filesystem;
using qmtest::PdfFixture;
using qmtest::gtk::pumpUntil;

namespace {

// Relative luminance of an sRGB colour, as contrast ratios are reckoned.
double luminance(uint8_t r, uint8_t g, uint8_t b) {
    auto linear = [](uint8_t c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

// The menu bar as drawn: the colour most of it shows (the window's background
// shows through it) and the text colour that differs most from it.
struct BarLook {
    double background = 0; // luminance
    double text = 0;       // luminance
    double contrast() const {
        return (std::max(background, text) + 0.05) / (std::min(background, text) + 0.05);
    }
    bool dark() const { return background < 0.2; }
};

std::ostream &operator<<(std::ostream &out, const BarLook &look) {
    return out << "background luminance " << look.background << ", text luminance " << look.text
               << ", contrast " << look.contrast();
}

class ThemeToggleDesktop : public MenuBarDesktopTest {
protected:
    void SetUp() override {
        MenuBarDesktopTest::SetUp();
        if (IsSkipped())
            return;
        qmtest::gtk::setDesktopColorScheme("prefer-light");
        shots = std::getenv("QM_TEST_SHOTS") ? std::getenv("QM_TEST_SHOTS") : "";
    }

    GtkWidget *bar() {
        return static_cast<GtkWidget *>(g_object_get_data(G_OBJECT(windowOf(wc)), "qm-menu-bar"));
    }

    // The bar's look in the window as drawn now, read inside its menu titles;
    // none when it cannot be drawn.
    std::optional<BarLook> barLook() {
        GtkWidget *window = GTK_WIDGET(windowOf(wc));
        std::vector<graphene_rect_t> titles;
        std::function<void(GtkWidget *)> walk = [&](GtkWidget *w) {
            graphene_rect_t box;
            if (GTK_IS_LABEL(w) && gtk_widget_get_mapped(w) &&
                gtk_widget_compute_bounds(w, window, &box))
                titles.push_back(box);
            for (GtkWidget *c = gtk_widget_get_first_child(w); c;
                 c = gtk_widget_get_next_sibling(c))
                walk(c);
        };
        if (bar())
            walk(bar());
        GskRenderer *renderer = gtk_native_get_renderer(GTK_NATIVE(window));
        const int w = gtk_widget_get_width(window), h = gtk_widget_get_height(window);
        if (titles.empty() || !renderer || w <= 0 || h <= 0)
            return std::nullopt;
        GdkPaintable *paintable = gtk_widget_paintable_new(window);
        GtkSnapshot *snapshot = gtk_snapshot_new();
        gdk_paintable_snapshot(paintable, snapshot, w, h);
        g_object_unref(paintable);
        GskRenderNode *node = gtk_snapshot_free_to_node(snapshot);
        if (!node)
            return std::nullopt;
        graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, float(w), float(h));
        GdkTexture *texture = gsk_renderer_render_texture(renderer, node, &area);
        gsk_render_node_unref(node);
        if (!texture)
            return std::nullopt;
        const int tw = gdk_texture_get_width(texture), th = gdk_texture_get_height(texture);
        std::vector<uint8_t> pixels(size_t(tw) * th * 4); // B, G, R, A (premultiplied, opaque here)
        gdk_texture_download(texture, pixels.data(), size_t(tw) * 4);
        g_object_unref(texture);

        std::map<uint32_t, int> counts;
        for (const graphene_rect_t &box : titles) {
            const int x0 = std::max(0, int(box.origin.x)), y0 = std::max(0, int(box.origin.y));
            const int x1 = std::min(tw, int(box.origin.x + box.size.width));
            const int y1 = std::min(th, int(box.origin.y + box.size.height));
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const uint8_t *p = &pixels[(size_t(y) * tw + x) * 4];
                    ++counts[uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]];
                }
        }
        if (counts.empty())
            return std::nullopt;
        const uint32_t common =
            std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) {
                return a.second < b.second;
            })->first;
        BarLook look;
        look.background = luminance(common >> 16 & 0xFF, common >> 8 & 0xFF, common & 0xFF);
        look.text = look.background;
        for (const auto &[rgb, n] : counts) {
            const double l = luminance(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF);
            if (std::abs(l - look.background) > std::abs(look.text - look.background))
                look.text = l;
        }
        return look;
    }

    // Waits a few frames for the bar to be drawn `dark` (or light) with
    // readable text; its last look.
    std::optional<BarLook> barSettles(bool dark) {
        std::optional<BarLook> look;
        pumpUntil(
            [&] { return (look = barLook()) && look->dark() == dark && look->contrast() >= 4.5; },
            2);
        return look;
    }

    // Toggles as the View menu's item does, without opening a menu.
    void toggle() {
        ran.clear();
        g_action_group_activate_action(G_ACTION_GROUP(application()), "toggleTheme", nullptr);
        qmtest::gtk::pump();
        ASSERT_TRUE(ranCommand("toggleTheme"));
    }

    // The window on the screen (and, with `menu`, that menu opened over it)
    // as a PNG in QM_TEST_SHOTS.
    void shoot(const std::string &name, const char *menu = nullptr) {
        if (shots.empty())
            return;
        if (menu) {
            ASSERT_TRUE(clickLabel(menu));
            pumpUntil([] { return false; }, 0.5);
        } else {
            pumpUntil([] { return false; }, 0.3);
        }
        const std::string png = windowPNG(wc);
        ASSERT_FALSE(png.empty());
        std::ofstream(fs::path(shots) / (name + ".png"), std::ios::binary) << png;
        if (menu) {
            ASSERT_TRUE(keys("Escape"));
        }
        pumpUntil([] { return false; }, 0.3);
    }

    std::string shots;
};

TEST_F(ThemeToggleDesktop, OneToggleRethemesTheMenuBarAndTheOpenPageAtOnceBothWays) {
    ASSERT_TRUE(openDoc(PdfFixture::pages(2).write(dir / "Lease.pdf")));
    ASSERT_TRUE(focus(windowOf(wc)));
    // The application coming forward at launch brings every surface to the
    // scheme in use: light, as the desktop is.
    services->syncWebSurfacesToSystem();
    // A loaded page, and the window coming forward, have the page audited a
    // moment later, which repairs a stale theme: those are over before the
    // toggles, so only the toggle itself can carry the new scheme.
    const auto audits =
        std::max(ReviewLifecycleDelay::themeAuditAfterLoad, ReviewLifecycleDelay::cameForward);
    pumpUntil([] { return false; }, std::chrono::duration<double>(audits).count() + 1.0);
    ASSERT_TRUE(wc->lastThemeState.contains("reason")) << "no audit ran";
    const std::string theme = "document.documentElement.dataset.theme";
    const std::string pages = "document.documentElement.dataset.ptheme";
    ASSERT_EQ(settled(theme, "light", 10), "light");
    auto look = barSettles(false);
    ASSERT_TRUE(look);
    ASSERT_FALSE(look->dark()) << *look;
    shoot("theme-before-light");

    struct Step {
        const char *scheme;
        bool dark;
        const char *pages;
    };
    for (const Step &step : {Step{"dark", true, "night"}, Step{"light", false, "day"}}) {
        SCOPED_TRACE(step.scheme);
        toggle();
        EXPECT_EQ(loadConfig()["appearance"], step.scheme);
        EXPECT_EQ(platform::appearance().isDark(), step.dark);
        look = barSettles(step.dark);
        ASSERT_TRUE(look);
        EXPECT_EQ(look->dark(), step.dark) << *look;
        EXPECT_GE(look->contrast(), 4.5) << *look;
        EXPECT_EQ(settled(theme, step.scheme, 2), std::string(step.scheme));
        EXPECT_EQ(settled(pages, step.pages, 2), std::string(step.pages));
        shoot(std::string("theme-toggled-") + step.scheme);
        shoot(std::string("theme-toggled-") + step.scheme + "-view-menu", "View");
        // A menu opened (the application comes forward) brings every surface
        // to the scheme, whatever the toggle did; the next toggle starts there,
        // once the audit of the window coming back forward is over.
        services->syncWebSurfacesToSystem();
        pumpUntil([] { return false; }, std::chrono::duration<double>(audits).count() + 1.0);
    }
}

} // namespace
