// A real review window on a small screen (the test's own virtual display,
// 1280×720): sized to the screen as a window manager sizes a maximized
// window, it must fit, every control of the reader's status bar must be on
// the screen, and every File menu item must be on the screen or brought onto
// it by scrolling the menu. (XTest wheel clicks over an open menu reach no
// widget on the virtual display, so the list is scrolled through its
// adjustment, as the wheel would scroll it.)
#include "app/shell/tests/MenuBarDesktopTest.h"
#include "platform/gtk/Windows.h"
#include "platform/testing/PdfFixture.h"

#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qmtest::PdfFixture;
using qmtest::gtk::pumpUntil;

namespace {

// The smallest screen the window has to fit.
constexpr int kSmallWidth = 1280;
constexpr int kSmallHeight = 720;

struct Box {
    double x = 0, y = 0, width = 0, height = 0;
    bool inside(const Box &outer) const {
        return x >= outer.x - 0.5 && y >= outer.y - 0.5 &&
               x + width <= outer.x + outer.width + 0.5 &&
               y + height <= outer.y + outer.height + 0.5;
    }
};

std::ostream &operator<<(std::ostream &out, const Box &b) {
    return out << b.width << "x" << b.height << "+" << b.x << "+" << b.y;
}

// Where `widget` is on the screen, popovers (surfaces of their own) included.
std::optional<Box> screenBox(GtkWidget *widget) {
    const auto r = platform::gtk::screenBoundsOf(widget);
    if (!r)
        return std::nullopt;
    return Box{r->x, r->y, r->width, r->height};
}

// The part of the screen the window's surface covers.
std::optional<Box> surfaceBox(GtkWidget *native) {
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(native));
    if (!surface || !GDK_IS_X11_SURFACE(surface))
        return std::nullopt;
    Display *dpy = GDK_SURFACE_XDISPLAY(surface);
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(dpy, gdk_x11_surface_get_xid(surface), DefaultRootWindow(dpy), 0, 0, &x,
                          &y, &child);
    return Box{double(x), double(y), double(gdk_surface_get_width(surface)),
               double(gdk_surface_get_height(surface))};
}

Box screen() {
    GListModel *monitors = gdk_display_get_monitors(gdk_display_get_default());
    auto *monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    g_object_unref(monitor);
    return Box{double(r.x), double(r.y), double(r.width), double(r.height)};
}

void collect(GtkWidget *w, const std::function<bool(GtkWidget *)> &take,
             std::vector<GtkWidget *> &out) {
    if (take(w))
        out.push_back(w);
    for (GtkWidget *c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
        collect(c, take, out);
}

void writeShot(const std::string &name, const Box &area) {
    const char *dir = std::getenv("QM_TEST_SHOTS");
    if (!dir || !*dir)
        return;
    fs::create_directories(dir);
    std::ofstream(fs::path(dir) / name, std::ios::binary)
        << qmtest::gtk::screenPNG(int(area.x), int(area.y), int(area.width), int(area.height));
}

class SmallScreenDesktop : public MenuBarDesktopTest {
protected:
    void SetUp() override {
        MenuBarDesktopTest::SetUp();
        if (IsSkipped())
            return;
        qmtest::gtk::setDesktopColorScheme("prefer-light");
    }

    GtkWidget *bar() {
        return static_cast<GtkWidget *>(g_object_get_data(G_OBJECT(windowOf(wc)), "qm-menu-bar"));
    }

    // The status bar's shown controls that lie outside the page's view or
    // off the screen `s`, each with where it is; Pages, the page box, Ask,
    // Sign, Print and Search must be among those shown.
    std::vector<std::string> misplacedControls(const Box &s) {
        std::vector<std::string> out;
        const nlohmann::json shown = evaluate(
            "Array.from(document.getElementById('statusbar').querySelectorAll('button,input'))"
            ".filter(function(e){return e.getClientRects().length>0&&"
            "getComputedStyle(e).visibility!=='hidden'}).map(function(e){"
            "var r=e.getBoundingClientRect();return {name:e.id||e.title||e.textContent,"
            "x:r.left,y:r.top,w:r.width,h:r.height,vw:window.innerWidth,vh:window.innerHeight}})");
        if (!shown.is_array())
            return {"no status bar"};
        std::vector<std::string> names;
        for (const auto &c : shown)
            names.push_back(c["name"].get<std::string>());
        for (const char *want :
             {"pagesmenu", "pagebox", "vAsk", "signbtn", "printbtn", "searchbox"})
            if (std::find(names.begin(), names.end(), want) == names.end())
                out.push_back(std::string(want) + " is not shown");
        for (const auto &c : shown) {
            const std::string name = c["name"].get<std::string>();
            const Box inPage{c["x"].get<double>(), c["y"].get<double>(), c["w"].get<double>(),
                             c["h"].get<double>()};
            const Box view{0, 0, c["vw"].get<double>(), c["vh"].get<double>()};
            double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            const bool placed = qmtest::gtk::rootPoint(widget(), inPage.x, inPage.y, &x0, &y0) &&
                                qmtest::gtk::rootPoint(widget(), inPage.x + inPage.width,
                                                       inPage.y + inPage.height, &x1, &y1);
            const Box onScreen{x0, y0, x1 - x0, y1 - y0};
            if (!placed || !inPage.inside(view) || !onScreen.inside(s)) {
                std::ostringstream where;
                where << name << " at " << onScreen << " (in the page " << inPage << " of " << view
                      << ")";
                out.push_back(where.str());
            }
        }
        return out;
    }

    // The window as a window manager maximizes it: moved to the corner and
    // given the screen's size, which it keeps unless its minimum is larger.
    void fillScreen(const Box &s) {
        GtkWindow *window = windowOf(wc);
        gtk_window_maximize(window);
        const unsigned long xid = qmtest::gtk::x11WindowId(window);
        ASSERT_NE(xid, 0u);
        std::ostringstream cmd;
        cmd << "windowmove " << xid << " " << int(s.x) << " " << int(s.y) << " windowsize " << xid
            << " " << int(s.width) << " " << int(s.height);
        ASSERT_TRUE(xdotool(cmd.str()));
        pumpUntil(
            [&] {
                auto box = surfaceBox(GTK_WIDGET(window));
                return box && box->x == s.x && box->y == s.y && box->width == s.width &&
                       box->height == s.height;
            },
            3);
        pumpUntil([] { return false; }, 0.5);
    }
};

// The window at the screen's size: its minimum fits the smallest screen, it
// covers no more than the screen, and every control the reader's status bar
// shows (Pages, page box, Ask, Sign, Print, Search and the rest) lies inside
// the page's view and on the screen.
TEST_F(SmallScreenDesktop, WindowFitsTheScreenWithEveryStatusBarControlOnIt) {
    const fs::path brief = PdfFixture::pages(3).write(dir / "Brief.pdf");
    ASSERT_TRUE(openDoc(brief));
    GtkWindow *window = windowOf(wc);
    const Box s = screen();

    int minWidth = 0, minHeight = 0;
    gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_HORIZONTAL, -1, &minWidth, nullptr,
                       nullptr, nullptr);
    gtk_widget_measure(GTK_WIDGET(window), GTK_ORIENTATION_VERTICAL, minWidth, &minHeight, nullptr,
                       nullptr, nullptr);
    EXPECT_LE(minWidth, kSmallWidth) << "minimum " << minWidth << "x" << minHeight;
    EXPECT_LE(minHeight, kSmallHeight) << "minimum " << minWidth << "x" << minHeight;

    fillScreen(s);
    auto frame = surfaceBox(GTK_WIDGET(window));
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->inside(s)) << "window " << *frame << " on screen " << s;

    // Every shown control of the status bar, in the page's coordinates, once
    // Sign and Search have joined it.
    ASSERT_TRUE(pumpUntil(
        [&] {
            return evaluate("!!document.getElementById('signbtn')&&!!document.getElementById('"
                            "searchbox')") == true;
        },
        20));
    EXPECT_EQ(misplacedControls(s), std::vector<std::string>{});
    // The pages end where the bar begins, however many rows it takes.
    EXPECT_EQ(
        settled("(function(){var b=document.getElementById('statusbar').getBoundingClientRect(),"
                "v=document.getElementById('viewerContainer').getBoundingClientRect();"
                "return v.bottom<=b.top+0.5})()",
                true, 5),
        true);
    writeShot("small-screen-window.png", s);

    // Narrower, the bar takes more rows; at the screen's width again, as
    // few as before.
    const std::string barHeight = "document.getElementById('statusbar').offsetHeight";
    const nlohmann::json wide = evaluate(barHeight);
    const Box narrow{s.x, s.y, 520, s.height};
    fillScreen(narrow);
    EXPECT_EQ(settled(barHeight + ">" + wide.dump(), true, 5), true)
        << "the bar did not wrap at 520 px: page " << evaluate("window.innerWidth") << " wide, bar "
        << evaluate(barHeight) << " high, " << wide << " before";
    EXPECT_EQ(misplacedControls(narrow), std::vector<std::string>{});
    writeShot("small-screen-window-narrow.png", narrow);
    fillScreen(s);
    EXPECT_EQ(settled(barHeight, wide, 5), wide);
}

// File's menu on the small screen: the menu's list stays on the screen, and
// every item in it is on the screen or comes onto it as the list scrolls.
TEST_F(SmallScreenDesktop, EveryFileMenuItemCanBeReached) {
    const fs::path brief = PdfFixture::pages(2).write(dir / "Brief.pdf");
    ASSERT_TRUE(openDoc(brief));
    const Box s = screen();
    fillScreen(s);
    ASSERT_TRUE(focus(windowOf(wc)));
    menubar_ui::validate();

    // The File menu's own item titles, from the bar's model.
    std::vector<std::string> titles;
    GMenuModel *root = menubar_ui::menuModel();
    ASSERT_TRUE(root);
    GMenuModel *file = nullptr;
    for (int i = 0; i < g_menu_model_get_n_items(root) && !file; ++i) {
        gchar *label = nullptr;
        g_menu_model_get_item_attribute(root, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
        if (label && std::string(label) == "File")
            file = g_menu_model_get_item_link(root, i, G_MENU_LINK_SUBMENU);
        g_free(label);
    }
    ASSERT_TRUE(file);
    std::function<void(GMenuModel *)> walk = [&](GMenuModel *m) {
        for (int i = 0; i < g_menu_model_get_n_items(m); ++i) {
            if (GMenuModel *section = g_menu_model_get_item_link(m, i, G_MENU_LINK_SECTION)) {
                walk(section);
                g_object_unref(section);
                continue;
            }
            gchar *label = nullptr;
            if (g_menu_model_get_item_attribute(m, i, G_MENU_ATTRIBUTE_LABEL, "s", &label))
                titles.push_back(label);
            g_free(label);
        }
    };
    walk(file);
    g_object_unref(file);
    ASSERT_GT(titles.size(), 10u);

    auto menuShown = [&] {
        return qmtest::gtk::findShownLabel(GTK_WIDGET(windowOf(wc)), titles.front()) != nullptr;
    };
    for (int attempt = 0; attempt < 3 && !menuShown(); ++attempt) {
        ASSERT_TRUE(clickLabel("File"));
        pumpUntil(menuShown, 2);
    }
    ASSERT_TRUE(menuShown());
    pumpUntil([] { return false; }, 0.5);
    GtkWidget *first = qmtest::gtk::findShownLabel(GTK_WIDGET(windowOf(wc)), titles.front());
    GtkWidget *popover = gtk_widget_get_ancestor(first, GTK_TYPE_POPOVER);
    ASSERT_TRUE(popover);
    // The menu's list as shown: its scrolled part, without the shadow and
    // padding around it.
    GtkWidget *list = gtk_popover_get_child(GTK_POPOVER(popover));
    ASSERT_TRUE(list);
    auto menuBox = screenBox(list);
    ASSERT_TRUE(menuBox);
    EXPECT_TRUE(menuBox->inside(s)) << "the File menu " << *menuBox << " runs off the screen " << s;
    writeShot("small-screen-file-menu.png", s);

    // The part of the list on the screen.
    const Box visible{
        std::max(menuBox->x, s.x), std::max(menuBox->y, s.y),
        std::min(menuBox->x + menuBox->width, s.x + s.width) - std::max(menuBox->x, s.x),
        std::min(menuBox->y + menuBox->height, s.y + s.height) - std::max(menuBox->y, s.y)};
    ASSERT_GT(visible.height, 0);
    std::vector<std::string> unreachable;
    for (const std::string &title : titles) {
        std::vector<GtkWidget *> labels;
        collect(
            popover,
            [&](GtkWidget *w) {
                return GTK_IS_LABEL(w) && gtk_widget_get_mapped(w) &&
                       title == gtk_label_get_text(GTK_LABEL(w));
            },
            labels);
        if (labels.empty()) {
            unreachable.push_back(title + " (not shown)");
            continue;
        }
        // Scrolled as the wheel scrolls it: the list's adjustment, within its
        // range, moved to put the item in the middle.
        GtkAdjustment *scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(list));
        bool reached = false;
        std::optional<Box> box;
        for (int turn = 0; turn < 3 && !reached; ++turn) {
            box = screenBox(labels.front());
            if (!box)
                break;
            reached = box->inside(visible);
            if (reached)
                break;
            const double wanted = gtk_adjustment_get_value(scroll) + (box->y - visible.y) -
                                  (visible.height - box->height) / 2;
            gtk_adjustment_set_value(scroll, wanted); // the adjustment keeps it within its range
            pumpUntil([] { return false; }, 0.1);
        }
        if (!reached) {
            std::ostringstream where;
            where << title << " at ";
            if (box)
                where << *box;
            else
                where << "no place";
            unreachable.push_back(where.str());
        }
    }
    writeShot("small-screen-file-menu-end.png", s);
    EXPECT_TRUE(unreachable.empty()) << "File menu items out of reach of the menu's visible part "
                                     << visible << ": " << ::testing::PrintToString(unreachable);
    ASSERT_TRUE(keys("Escape"));
}

} // namespace
