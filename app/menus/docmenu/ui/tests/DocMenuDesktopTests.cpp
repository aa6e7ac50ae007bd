// The tab menu in a real review window under the virtual display: a right
// click on the tab shows the document's block, the application chosen under
// Open With (a recording desktop entry in the test's own data folder) gets
// exactly the document, and a second opening shows one block again; Rename…,
// Duplicate and Compress do what the reader's own commands do.
#include "app/menus/docmenu/QmrDocMenu.h"
#include "app/menus/docmenu/ui/DocMenuGtk.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/shell/tests/ReaderDesktopTest.h"
#include "platform/DefaultApps.h"
#include "platform/Paths.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/web/AdwAppearance.h"
#include "platform/testing/FakeWorkspace.h"
#include "platform/testing/PdfFixture.h"

#include <adwaita.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string_view>

namespace fs = std::filesystem;
using qmtest::gtk::pumpUntil;

namespace {

GtkWidget* findWidget(GtkWidget* widget, const std::function<bool(GtkWidget*)>& match) {
    if (match(widget)) return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = findWidget(child, match)) return found;
    return nullptr;
}

// The toolkit's own warnings and criticals, counted from the first test that
// asks: a menu the toolkit mends behind our back says so only there.
int gToolkitWarnings = 0;
GLogWriterOutput countingWriter(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
    if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
        for (gsize i = 0; i < n; ++i)
            if (std::string_view(fields[i].key) == "GLIB_DOMAIN" && fields[i].length < 0 &&
                std::string_view(static_cast<const char*>(fields[i].value)).rfind("G", 0) == 0)
                ++gToolkitWarnings; // Gtk, Gdk, GLib-GObject…
    return g_log_writer_default(level, fields, n, nullptr);
}
int toolkitWarnings() {
    static bool counting = [] {
        g_log_set_writer_func(countingWriter, nullptr, nullptr);
        return true;
    }();
    (void)counting;
    return gToolkitWarnings;
}

bool typeNamed(GtkWidget* widget, const char* name) { return g_strcmp0(G_OBJECT_TYPE_NAME(widget), name) == 0; }

std::string buttonText(GtkWidget* widget) {
    if (!typeNamed(widget, "GtkModelButton")) return {};
    char* text = nullptr;
    g_object_get(widget, "text", &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// The labels of a menu model, sections flattened, submenus as "Title ▸".
std::vector<std::string> labels(GMenuModel* model) {
    std::vector<std::string> out;
    for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
        if (GMenuModel* section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
            auto inner = labels(section);
            out.insert(out.end(), inner.begin(), inner.end());
            out.push_back("---");
            g_object_unref(section);
            continue;
        }
        char* label = nullptr;
        g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
        std::string text = label ? label : "";
        g_free(label);
        if (GMenuModel* sub = g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU)) {
            text += " ▸";
            g_object_unref(sub);
        }
        out.push_back(text);
    }
    return out;
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The recording viewer as the Open With list names it: the desktop's default
// for PDFs in the test home, marked so.
const char* const kViewer = "Record Viewer (default)";

class DocMenuDesktopTest : public ReaderDesktopTest {
protected:
    void SetUp() override {
        qmtest::gtk::useDesktopSettingsInMemory();
        writeRecordingViewer();
        ReaderDesktopTest::SetUp();
        if (IsSkipped()) return;
        platform::gtk::installAdwAppearance();
        qmtest::gtk::setDesktopColorScheme("prefer-light");
    }
    // A viewer that writes the arguments it was started with, one a line,
    // registered for PDFs in the test's own data folder before the desktop's
    // application list is first read.
    void writeRecordingViewer() {
        dir = qmtest::makeScratchDir("docmenu-desktop");
        record = dir / "received.txt";
        const fs::path script = dir / "record-viewer";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << ".part'\nmv '"
                              << record.string() << ".part' '" << record.string() << "'\n";
        chmod(script.c_str(), 0755);
        const fs::path apps = platform::Paths::dataHome() / "applications";
        fs::create_directories(apps);
        entry = apps / "qmtest-record-viewer.desktop";
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Record Viewer\nExec=" << script.string()
                             << " %F\nMimeType=application/pdf;\n";
        fs::create_directories(platform::Paths::configHome());
        std::ofstream(platform::Paths::configHome() / "mimeapps.list")
            << "[Added Associations]\napplication/pdf=qmtest-record-viewer.desktop;\n";
    }
    void TearDown() override {
        qmtest::gtk::setDesktopColorScheme("prefer-light");
        ReaderDesktopTest::TearDown();
    }

    GtkWindow* toolkitWindow() { return reinterpret_cast<GtkWindow*>(wc->window()->hostWindow()); }
    AdwTabView* tabView() {
        return ADW_TAB_VIEW(findWidget(GTK_WIDGET(toolkitWindow()), [](GtkWidget* w) { return ADW_IS_TAB_VIEW(w); }));
    }
    GtkWidget* shownPopover() {
        return findWidget(GTK_WIDGET(toolkitWindow()),
                          [](GtkWidget* w) { return GTK_IS_POPOVER_MENU(w) && gtk_widget_get_mapped(w); });
    }
    // Right-clicks the tab and waits for its menu.
    GtkWidget* rightClickTab() {
        GtkWidget* tab = findWidget(GTK_WIDGET(toolkitWindow()), [](GtkWidget* w) {
            return typeNamed(w, "AdwTab") && gtk_widget_get_mapped(w);
        });
        double x = 0, y = 0;
        if (!tab || !qmtest::gtk::rootPoint(tab, gtk_widget_get_width(tab) / 3.0, gtk_widget_get_height(tab) / 2.0, &x, &y))
            return nullptr;
        for (int attempt = 0; attempt < 3 && !shownPopover(); ++attempt) {
            qmtest::gtk::clickWith(x, y, 3);
            pumpUntil([&] { return shownPopover() != nullptr; }, 3);
        }
        return shownPopover();
    }
    // Clicks the item once two looks 50 ms apart find it in the same place:
    // a menu that has just opened may still be moving into place.
    bool clickItem(GtkWidget* popover, const std::string& text) {
        GtkWidget* button = findWidget(popover, [&](GtkWidget* w) {
            return gtk_widget_get_mapped(w) && buttonText(w) == text;
        });
        double x = 0, y = 0;
        if (!button || !popupRootPoint(popover, button, &x, &y))
            return false;
        for (int look = 0; look < 10; ++look) {
            pumpUntil([] { return false; }, 0.05);
            double againX = 0, againY = 0;
            if (!popupRootPoint(popover, button, &againX, &againY)) return false;
            const bool still = againX == x && againY == y;
            x = againX;
            y = againY;
            if (still) break;
        }
        qmtest::gtk::movePointer(x, y);
        pumpUntil([] { return false; }, 0.1);
        return qmtest::gtk::clickAt(x, y);
    }
    // The middle of a widget of a shown menu, in root coordinates: the menu
    // is a surface of its own, placed relative to its window's surface.
    bool popupRootPoint(GtkWidget* popover, GtkWidget* widget, double* x, double* y) {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(popover));
        auto frame = platform::gtk::frameOf(toolkitWindow());
        if (!surface || !GDK_IS_POPUP(surface) || !frame) return false;
        graphene_point_t in = GRAPHENE_POINT_INIT(float(gtk_widget_get_width(widget) / 2.0),
                                                  float(gtk_widget_get_height(widget) / 2.0)),
                         out;
        if (!gtk_widget_compute_point(widget, popover, &in, &out)) return false;
        double sx = 0, sy = 0, wx = 0, wy = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(popover), &sx, &sy);
        gtk_native_get_surface_transform(GTK_NATIVE(toolkitWindow()), &wx, &wy);
        *x = frame->x - wx + gdk_popup_get_position_x(GDK_POPUP(surface)) + sx + out.x;
        *y = frame->y - wy + gdk_popup_get_position_y(GDK_POPUP(surface)) + sy + out.y;
        return true;
    }
    std::string mappedTexts() {
        std::string out;
        GtkWidget* p = shownPopover();
        if (!p) return "(no menu)";
        findWidget(p, [&](GtkWidget* w) {
            if (gtk_widget_get_mapped(w) && !buttonText(w).empty()) out += "[" + buttonText(w) + "]";
            return false;
        });
        return out;
    }
    // The shown menu as a PNG, light then dark, in QM_TEST_SHOTS when set.
    void snapshotMenu(const std::string& name) {
        for (const char* theme : {"light", "dark"}) {
            qmtest::gtk::setDesktopColorScheme(std::string("prefer-") + theme);
            pumpUntil([] { return false; }, 0.4);
            GtkWidget* popover = shownPopover();
            ASSERT_NE(popover, nullptr);
            const int w = gtk_widget_get_width(popover), h = gtk_widget_get_height(popover);
            ASSERT_GT(w, 0);
            GdkPaintable* paintable = gtk_widget_paintable_new(popover);
            GtkSnapshot* snapshot = gtk_snapshot_new();
            gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), w, h);
            GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
            ASSERT_NE(node, nullptr) << "the menu drew nothing";
            GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(popover));
            graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(w), float(h));
            GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
            ASSERT_NE(texture, nullptr);
            if (const char* out = std::getenv("QM_TEST_SHOTS"); out && *out)
                gdk_texture_save_to_png(texture, (fs::path(out) / (name + "-" + theme + ".png")).c_str());
            g_object_unref(texture);
            gsk_render_node_unref(node);
            g_object_unref(paintable);
        }
        qmtest::gtk::setDesktopColorScheme("prefer-light");
        pumpUntil([] { return false; }, 0.2);
    }

    fs::path dir, record, entry;
};

TEST_F(DocMenuDesktopTest, ARightClickOnTheTabShowsTheBlockAndTheChosenApplicationGetsTheFile) {
    const fs::path pdf = dir / "Lease 2024 #1.pdf";
    qmtest::PdfFixture::pages(1).write(pdf);
    auto& desktop = *reviewBridgeHost().defaultApps;
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& e : desktop.entriesFor(pdf.string()))
            if (e.file == entry.string()) return true;
        return false;
    }, 10)) << "the desktop lists the recording viewer";

    ASSERT_TRUE(open(pdf.string()));
    ASSERT_TRUE(pumpUntil([&] { return displayed(); }, 60));
    docmenu_ui::attachAll([this](const platform::TabWindow& tab) -> std::shared_ptr<ReviewWC> {
        for (const auto& w : windows)
            if (w && w->window().get() == &tab) return w;
        return nullptr;
    });

    GtkWidget* popover = rightClickTab();
    ASSERT_NE(popover, nullptr) << "the tab menu did not open";
    const auto shown = labels(adw_tab_view_get_menu_model(tabView()));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "Lease 2024 #1.pdf");
    auto count = [&](const std::vector<std::string>& list, const std::string& label) {
        return std::count(list.begin(), list.end(), label);
    };
    EXPECT_EQ(count(shown, "Open With ▸"), 1);
    EXPECT_EQ(count(shown, "Get Info"), 1);
    EXPECT_EQ(count(shown, "Print…"), 1);
    const std::vector<std::string> tail(shown.end() - 3, shown.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Move Tab to New Window", "Close Tab", "---"}));
    snapshotMenu("docmenu-tab-menu");

    ASSERT_TRUE(clickItem(shownPopover(), "Open With"));
    // The submenu slides in; the desktop's default for the type (the only
    // association the test home has) comes first.
    const std::string submenu = "[Open With][" + std::string(kViewer) + "]";
    ASSERT_TRUE(pumpUntil([&] { return mappedTexts().rfind(submenu, 0) == 0; }, 5))
        << "the Open With list shows the recording viewer first; shown: " << mappedTexts();
    ASSERT_TRUE(clickItem(shownPopover(), kViewer));
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(record); }, 20)) << "the viewer was not started";
    EXPECT_EQ(fileText(record), pdf.string() + "\n") << "exactly the one document, as one argument";
    EXPECT_EQ(shownPopover(), nullptr);

    // A second opening: one block, not two, and the shown menu takes the new
    // one without the toolkit's complaint (a submenu page added twice).
    const int warningsBefore = toolkitWarnings();
    ASSERT_NE(rightClickTab(), nullptr);
    EXPECT_EQ(toolkitWarnings(), warningsBefore) << "the toolkit warned while the menu was rebuilt";
    const auto again = labels(adw_tab_view_get_menu_model(tabView()));
    EXPECT_EQ(again, shown);
    EXPECT_EQ(count(again, "Lease 2024 #1.pdf"), 1);
    qmtest::gtk::pressKey(0xff1b); // Escape
    pumpUntil([&] { return shownPopover() == nullptr; }, 3);
}

TEST_F(DocMenuDesktopTest, TheReadersOpenWithShowsTheApplicationsAtThePointer) {
    const fs::path pdf = dir / "Notes.pdf";
    qmtest::PdfFixture::pages(1).write(pdf);
    ASSERT_TRUE(open(pdf.string()));
    ASSERT_TRUE(pumpUntil([&] { return displayed(); }, 60));

    // Tools ▸ Open With… in the page.
    ASSERT_EQ(settled("!document.getElementById('toolsmenu').hidden", true), true);
    ASSERT_TRUE(qmtest::clickUntil(*wc, "#toolsmenu", "!!document.querySelector('.qmr-menu')", true));
    ASSERT_TRUE(clickOn(".qmr-menu [data-id=tool-openmenu]"));
    ASSERT_TRUE(pumpUntil([&] { return shownPopover() != nullptr; }, 10)) << "no pop-up of applications";
    const std::string first = "[Open in " + std::string("Record Viewer  (default)") + "]";
    ASSERT_TRUE(pumpUntil([&] { return mappedTexts().rfind(first, 0) == 0; }, 5)) << mappedTexts();
    EXPECT_NE(mappedTexts().find("[Show in File Manager]"), std::string::npos) << mappedTexts();
    snapshotMenu("docmenu-open-with-popup");

    ASSERT_TRUE(clickItem(shownPopover(), "Open in Record Viewer  (default)"));
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(record); }, 20)) << "the viewer was not started";
    EXPECT_EQ(fileText(record), pdf.string() + "\n");
}

TEST_F(DocMenuDesktopTest, RenameDuplicateAndCompressRunTheReadersOwnCommands) {
    auto workspace = std::make_shared<qmtest::FakeWorkspace>();
    ReviewWCHost host = keptHost;
    host.workspace = workspace;
    setReviewWCHost(std::move(host));
    // The kit's rename question is answered with a new name (its extension left off).
    std::vector<VKDialogContent> asked;
    QMMenuKit::runModal = [&](const VKDialogContent& content, const VKMenuStyle&, void*) {
        asked.push_back(content);
        return VKDialogResult::confirmed(std::string("Final"));
    };
    const fs::path report = dir / "Report.pdf";
    qmtest::PdfFixture::pages(2).write(report);
    ASSERT_TRUE(open(report.string()));
    ASSERT_TRUE(pumpUntil([&] { return displayed(); }, 60));
    docmenu_ui::attachAll([this](const platform::TabWindow& tab) -> std::shared_ptr<ReviewWC> {
        for (const auto& w : windows)
            if (w && w->window().get() == &tab) return w;
        return nullptr;
    });
    // Chooses the item from the tab's menu; `taken` tells that it ran. Under a
    // loaded virtual display a click into a menu that has just opened can be
    // lost: the menu then stays open, and is closed and opened again.
    auto choose = [&](const std::string& item, const std::function<bool()>& taken) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            awaitReaderRequests();
            GtkWidget* popover = rightClickTab();
            if (popover && clickItem(popover, item) &&
                pumpUntil([&] { return taken() || shownPopover() == nullptr; }, 5))
                return pumpUntil(taken, 10);
            qmtest::gtk::pressKey(0xff1b); // Escape
            pumpUntil([&] { return shownPopover() == nullptr; }, 3);
        }
        return false;
    };
    auto sent = [&](const std::string& verb) {
        return [&, verb] {
            return std::any_of(dispatched.begin(), dispatched.end(),
                               [&](const std::string& url) { return url.rfind("qeliz://" + verb + "?", 0) == 0; });
        };
    };

    ASSERT_TRUE(choose("Rename…", [&] { return !asked.empty(); })) << mappedTexts();
    const fs::path renamed = dir / "Final.pdf";
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(renamed); }, 20)) << "the file was not renamed";
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Rename “Report.pdf”");
    EXPECT_FALSE(fs::exists(report));
    // As after a rename in the page: the tab follows and the reader shows the new path.
    EXPECT_TRUE(pumpUntil([&] { return wc->sourcePaths == std::vector<std::string>{renamed.string()}; }, 10));
    EXPECT_EQ(settled("document.getElementById('docname').textContent", "Final.pdf", 60), "Final.pdf");
    ASSERT_TRUE(displayed()) << qmtest::pageState(*wc->web);
    EXPECT_EQ(wc->window()->title().rfind("Final.pdf", 0), 0u) << wc->window()->title();

    ASSERT_TRUE(choose("Duplicate", sent("duplicatefile"))) << mappedTexts();
    const fs::path copy = dir / "Final copy.pdf";
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(copy); }, 20)) << "no copy was made";
    EXPECT_TRUE(pumpUntil([&] { return !workspace->revealed.empty(); }, 10));
    EXPECT_EQ(workspace->revealed, (std::vector<std::vector<std::string>>{{copy.string()}}));
    EXPECT_EQ(wc->sourcePaths, std::vector<std::string>{renamed.string()}) << "the tab stays on its document";

    ASSERT_TRUE(choose("Compress", sent("compressfile"))) << mappedTexts();
    const fs::path zip = dir / "Final.zip";
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(zip); }, 20)) << "no archive was made";
    EXPECT_EQ(toastSays("Compressed to “Final.zip”"), "Compressed to “Final.zip”");
    EXPECT_TRUE(pumpUntil([&] { return workspace->revealed.size() == 2; }, 10));
    EXPECT_EQ(asked.size(), 1u) << "only the rename asked";

}

} // namespace
