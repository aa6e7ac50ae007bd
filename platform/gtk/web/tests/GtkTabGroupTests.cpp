// The tab-group host on real windows under the virtual display.
#include "platform/gtk/web/GtkTabGroup.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <vector>

using namespace platform;
using platform::gtk::GtkTabGroupHost;
using qmtest::gtk::pump;
using qmtest::gtk::pumpUntil;

namespace {
GtkWidget* label(const char* text) { return gtk_label_new(text); }
ViewHandle handle(GtkWidget* w) { return reinterpret_cast<ViewHandle>(w); }
} // namespace

TEST(GtkTabGroup, TwoTabsThenOneMovesToANewWindow) {
    QM_REQUIRE_DISPLAY();
    GtkTabGroupHost host;
    auto a = host.newWindow("a.pdf");
    auto b = host.newTab(a->group(), "b.pdf");
    a->setContent(handle(label("A")));
    b->setContent(handle(label("B")));
    a->setRepresentedPath("/docs/a.pdf");
    std::vector<std::string> events;
    a->setBecameKeyHandler([&] { events.push_back("a key"); });
    a->setResignedKeyHandler([&] { events.push_back("a resigned"); });
    b->setBecameKeyHandler([&] { events.push_back("b key"); });

    ASSERT_EQ(host.groups().size(), 1u);
    EXPECT_EQ(a->group(), b->group());
    EXPECT_EQ(a->group()->count(), 2u);
    EXPECT_EQ(host.tabCount(), 2u);
    EXPECT_TRUE(a->isSelected());
    EXPECT_FALSE(b->isSelected());

    a->makeKeyAndOrderFront();
    ASSERT_TRUE(pumpUntil([&] { return a->isKey(); }));
    EXPECT_EQ(host.keyTab(), a);
    EXPECT_EQ(host.mainTab(), a);
    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(reinterpret_cast<GtkWindow*>(a->hostWindow()))), std::string("a.pdf"));
    pump();
    EXPECT_EQ(a->group()->renderedTabLabels(), (std::vector<std::string>{"a.pdf", "b.pdf"}));

    a->group()->selectNext();
    ASSERT_TRUE(pumpUntil([&] { return b->isKey(); }));
    EXPECT_FALSE(a->isKey());
    EXPECT_EQ(events, (std::vector<std::string>{"a key", "a resigned", "b key"}));

    TabGroup* fresh = a->group()->moveToNewWindow(*b);
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return b->isKey() && host.groups().size() == 2; }));
    EXPECT_EQ(b->group(), fresh);
    EXPECT_NE(a->hostWindow(), b->hostWindow());
    EXPECT_EQ(a->group()->count(), 1u);
    EXPECT_EQ(fresh->count(), 1u);
    EXPECT_EQ(host.groups().front(), fresh);
    EXPECT_EQ(host.keyTab(), b);
    EXPECT_EQ(host.tabForWindow(a->hostWindow()), a);
    // The moved tab kept its content.
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(reinterpret_cast<GtkWidget*>(b->content()))), std::string("B"));

    a->makeKeyAndOrderFront();
    ASSERT_TRUE(pumpUntil([&] { return a->isKey(); }));
    EXPECT_FALSE(b->isKey());
    EXPECT_EQ(host.groups().front(), a->group());
    // Until the new window takes the focus, the old one keeps it with its
    // remaining tab selected: on a busy display that tab is key for a moment
    // after the move, before b is key again in its own window.
    const std::vector<std::string> moment{"a key", "a resigned", "b key"};
    if (events.size() == 7 && std::equal(moment.begin(), moment.end(), events.begin() + 3))
        events.erase(events.begin() + 3, events.begin() + 6);
    EXPECT_EQ(events, (std::vector<std::string>{"a key", "a resigned", "b key", "a key"}));
}

TEST(GtkTabGroup, ClosingAsksTheTabAndAnEmptyWindowGoes) {
    QM_REQUIRE_DISPLAY();
    GtkTabGroupHost host;
    auto a = host.newWindow("one");
    auto b = host.newTab(a->group(), "two");
    bool allow = false;
    int willClose = 0;
    b->setShouldCloseHandler([&] { return allow; });
    b->setWillCloseHandler([&] { ++willClose; });
    a->makeKeyAndOrderFront();
    pump();

    b->performClose();
    pump();
    EXPECT_EQ(a->group()->count(), 2u);
    EXPECT_EQ(willClose, 0);
    allow = true;
    b->performClose();
    ASSERT_TRUE(pumpUntil([&] { return a->group()->count() == 1; }));
    EXPECT_EQ(willClose, 1);
    EXPECT_EQ(b->group(), nullptr);
    EXPECT_EQ(b->hostWindow(), 0u);
    EXPECT_EQ(host.tabCount(), 1u);

    // The window's close button closes its tabs as their own buttons would.
    bool aMayClose = false;
    a->setShouldCloseHandler([&] { return aMayClose; });
    auto* window = reinterpret_cast<GtkWindow*>(a->hostWindow());
    gtk_window_close(window);
    pump();
    EXPECT_EQ(host.groups().size(), 1u);
    aMayClose = true;
    gtk_window_close(window);
    ASSERT_TRUE(pumpUntil([&] { return host.groups().empty(); }));
    EXPECT_EQ(host.keyTab(), nullptr);
    EXPECT_EQ(host.tabCount(), 0u);
}

TEST(GtkTabGroup, CloseCommandClosesOnlyTheSelectedTab) {
    QM_REQUIRE_DISPLAY();
    GtkTabGroupHost host;
    auto a = host.newWindow("one");
    auto b = host.newTab(a->group(), "two");
    auto c = host.newTab(a->group(), "three");
    bool cMayClose = false;
    c->setShouldCloseHandler([&] { return cMayClose; });
    c->makeKeyAndOrderFront();
    pump();
    auto* window = reinterpret_cast<GtkWindow*>(a->hostWindow());

    // The selected tab is asked, as its own close button would ask it.
    ASSERT_TRUE(platform::gtk::runCloseCommand(window));
    pump();
    EXPECT_EQ(a->group()->count(), 3u);
    cMayClose = true;
    platform::gtk::runCloseCommand(window);
    ASSERT_TRUE(pumpUntil([&] { return a->group()->count() == 2; }));
    EXPECT_EQ(c->group(), nullptr);
    EXPECT_NE(a->group(), nullptr);
    EXPECT_NE(b->group(), nullptr);

    // The window goes with its last tab.
    platform::gtk::runCloseCommand(window);
    ASSERT_TRUE(pumpUntil([&] { return host.tabCount() == 1; }));
    platform::gtk::runCloseCommand(window);
    ASSERT_TRUE(pumpUntil([&] { return host.groups().empty(); }));
}

TEST(GtkTabGroup, TabLabelsTitlesAndOrder) {
    QM_REQUIRE_DISPLAY();
    GtkTabGroupHost host;
    auto a = host.newWindow("One");
    auto b = host.newTab(a->group(), "Two");
    auto c = host.newTab(a->group(), "Three");
    a->makeKeyAndOrderFront();
    pump();
    b->setTabTitle(std::string("Two\u200B"));
    pump();
    EXPECT_EQ(a->group()->renderedTabLabels(), (std::vector<std::string>{"One", "Two\u200B", "Three"}));
    b->setTabTitle(std::nullopt);
    a->group()->move(*a, 2);
    // The bar slides the tab to its place; read it once it got there.
    std::vector<std::string> moved = {"Two", "Three", "One"};
    EXPECT_TRUE(pumpUntil([&] { return a->group()->renderedTabLabels() == moved; }));
    std::vector<std::string> order;
    for (auto& t : a->group()->tabs()) order.push_back(t->title());
    EXPECT_EQ(order, (std::vector<std::string>{"Two", "Three", "One"}));

    // The desktop always knows the window by the selected tab's title; the
    // window draws it only while the tab shows its title.
    auto* window = reinterpret_cast<GtkWindow*>(a->hostWindow());
    auto* group = static_cast<platform::gtk::GtkTabGroup*>(a->group());
    a->setTitleVisible(false);
    pump();
    EXPECT_EQ(qmtest::gtk::desktopWindowName(window), "One");
    EXPECT_EQ(group->drawnTitle(), "");
    a->setTitleVisible(true);
    EXPECT_EQ(group->drawnTitle(), "One");
    a->group()->selectPrevious();
    EXPECT_TRUE(c->isSelected());
    pump();
    EXPECT_EQ(qmtest::gtk::desktopWindowName(window), "Three");
    c->setTitle("Three, renamed");
    pump();
    EXPECT_EQ(qmtest::gtk::desktopWindowName(window), "Three, renamed");
}

namespace {
// The colour drawn at the middle of the window, as 0–255 red, green, blue.
std::array<int, 3> middleColour(GtkWindow* window) {
    auto png = qmtest::gtk::widgetPng(GTK_WIDGET(window));
    if (!png) return {-1, -1, -1};
    GBytes* bytes = g_bytes_new(png->data(), png->size());
    GdkTexture* texture = gdk_texture_new_from_bytes(bytes, nullptr);
    g_bytes_unref(bytes);
    if (!texture) return {-1, -1, -1};
    const int w = gdk_texture_get_width(texture), h = gdk_texture_get_height(texture);
    std::vector<guchar> pixels(static_cast<size_t>(w) * h * 4);
    gdk_texture_download(texture, pixels.data(), static_cast<gsize>(w) * 4);
    g_object_unref(texture);
    const guchar* p = pixels.data() + (static_cast<size_t>(h / 2) * w + w / 2) * 4; // B, G, R, A
    return {p[2], p[1], p[0]};
}
} // namespace

TEST(GtkTabGroup, TheSelectedTabsBackgroundColoursItsWindow) {
    QM_REQUIRE_DISPLAY();
    GtkTabGroupHost host;
    // Tabs without content: the window's background shows through them.
    auto a = host.newWindow("Library");
    auto b = host.newTab(a->group(), "Document");
    a->makeKeyAndOrderFront();
    auto* window = reinterpret_cast<GtkWindow*>(a->hostWindow());
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    pump();
    const auto plain = middleColour(window);
    ASSERT_NE(plain[0], -1);
    const std::array<int, 3> slate{238, 241, 244};
    ASSERT_NE(plain, slate);

    a->setBackground(Rgb{0.933, 0.945, 0.957});
    EXPECT_EQ(a->background(), (Rgb{0.933, 0.945, 0.957}));
    pump();
    EXPECT_EQ(middleColour(window), slate);
    // Another tab selected: the window's own background again, and back.
    a->group()->select(*b);
    pump();
    EXPECT_EQ(middleColour(window), plain);
    a->group()->select(*a);
    pump();
    EXPECT_EQ(middleColour(window), slate);
    a->setBackground(std::nullopt);
    pump();
    EXPECT_EQ(middleColour(window), plain);
}

TEST(GtkTabGroup, OrderOutHidesWithoutMinimizingAndTheOtherTabsStay) {
    QM_REQUIRE_DISPLAY();
    GtkTabGroupHost host;
    auto a = host.newWindow("Document");
    auto b = host.newTab(a->group(), "Library");
    b->makeKeyAndOrderFront();
    ASSERT_TRUE(pumpUntil([&] { return b->isKey(); }));
    EXPECT_TRUE(b->isVisible());

    // A tab sharing its window goes to a hidden window of its own.
    b->orderOut();
    pump();
    EXPECT_FALSE(b->isVisible());
    EXPECT_FALSE(b->isMiniaturized());
    ASSERT_NE(b->group(), nullptr) << "not closed";
    EXPECT_NE(b->group(), a->group());
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(reinterpret_cast<GtkWindow*>(b->hostWindow()))));
    EXPECT_TRUE(a->isVisible());
    EXPECT_EQ(a->group()->count(), 1u);
    EXPECT_NE(host.mainTab(), b);

    // Brought forward it shows again, with the keyboard.
    b->makeKeyAndOrderFront();
    ASSERT_TRUE(pumpUntil([&] { return b->isKey(); }));
    EXPECT_TRUE(b->isVisible());

    // Alone in its window: the window itself is hidden.
    auto* own = reinterpret_cast<GtkWindow*>(b->hostWindow());
    b->orderOut();
    pump();
    EXPECT_FALSE(b->isVisible());
    EXPECT_EQ(reinterpret_cast<GtkWindow*>(b->hostWindow()), own);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(own)));
    EXPECT_TRUE(pumpUntil([&] { return !b->isKey(); }));
    b->makeKeyAndOrderFrontActivating();
    ASSERT_TRUE(pumpUntil([&] { return b->isKey(); }));
    EXPECT_TRUE(b->isVisible());
}
