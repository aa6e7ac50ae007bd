// The menu bar of a real review window under the virtual display, driven by
// real clicks and keys: File ▸ Open Recent opens a recorded PDF, Ctrl+J (as
// keys of the X server, through xdotool) toggles the library, a disabled item
// neither fires from its key nor from a click, and the reopen item follows the
// closed tabs.
#include "app/menus/menubar/ui/MenuBarUi.h"
#include "app/shell/tests/MenuBarDesktopTest.h"
#include "menukit/ui/VKDialog.h"
#include "platform/testing/FakeWorkspace.h"
#include "platform/testing/PdfFixture.h"
#include "platform/FileIO.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qmtest::PdfFixture;
using qmtest::gtk::pumpUntil;

namespace {

class MenuBarDesktop : public MenuBarDesktopTest {
protected:
    void SetUp() override {
        MenuBarDesktopTest::SetUp();
        if (IsSkipped()) return;
        qmtest::gtk::setDesktopColorScheme("prefer-light");
    }

    GtkWidget* bar() { return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(windowOf(wc)), "qm-menu-bar")); }

    // Clicks a row of an open menu that may reach below the screen: the
    // wheel over the menu first scrolls the row into reach.
    bool clickLowRow(const std::string& text) {
        GtkWidget* label = nullptr;
        if (!pumpUntil([&] { return (label = qmtest::gtk::findShownLabel(GTK_WIDGET(windowOf(wc)), text)); }, 5))
            return false;
        double x = 0, y = 0;
        for (int turn = 0; turn < 40; ++turn) {
            qmtest::gtk::pumpUntil([] { return false; }, 0.2);
            if (!qmtest::gtk::screenCenter(label, &x, &y)) return false;
            if (y < 960) return qmtest::gtk::clickAt(x, y);
            qmtest::gtk::clickWith(x, 500, 5);
        }
        return false;
    }
    // The title the File menu shows for the item at `action`.
    std::string fileTitleOf(const std::string& action) {
        std::string found;
        std::function<void(GMenuModel*)> walk = [&](GMenuModel* m) {
            for (int i = 0; i < g_menu_model_get_n_items(m); ++i) {
                gchar* a = nullptr;
                gchar* label = nullptr;
                g_menu_model_get_item_attribute(m, i, G_MENU_ATTRIBUTE_ACTION, "s", &a);
                g_menu_model_get_item_attribute(m, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
                if (a && label && std::string(a) == "app." + action) found = label;
                g_free(a);
                g_free(label);
                for (const char* link : {G_MENU_LINK_SECTION, G_MENU_LINK_SUBMENU})
                    if (GMenuModel* sub = g_menu_model_get_item_link(m, i, link)) {
                        walk(sub);
                        g_object_unref(sub);
                    }
            }
        };
        walk(menubar_ui::menuModel());
        return found;
    }
};

TEST_F(MenuBarDesktop, FileOpenRecentOpensARecordedPdf) {
    const fs::path brief = PdfFixture::pages(1).write(dir / "Brief.pdf");
    const fs::path recorded = PdfFixture::pages(2).write(dir / "Recorded.pdf");
    setRecentItems({{recorded.string(), false, 2000}});
    menubar_ui::rebuild();
    ASSERT_TRUE(openDoc(brief));
    ASSERT_TRUE(bar());
    ASSERT_TRUE(focus(windowOf(wc)));

    ASSERT_TRUE(clickLabel("File"));
    ASSERT_TRUE(clickLabel("Open Recent"));
    ASSERT_TRUE(clickLabel("Recorded.pdf"));
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& w : delegate->windows)
            if (!w->sourcePaths.empty() && w->sourcePaths.front() == recorded.string()) return true;
        return false;
    }, 30));
    EXPECT_TRUE(ranCommand("openRecentItem"));
}

TEST_F(MenuBarDesktop, ControlJFromTheKeyboardTogglesTheLibrary) {
    const fs::path brief = PdfFixture::pages(1).write(dir / "Brief.pdf");
    ASSERT_TRUE(openDoc(brief));
    ASSERT_TRUE(focus(windowOf(wc)));
    auto library = [&]() -> std::shared_ptr<ReviewWC> {
        for (const auto& w : delegate->windows)
            if (!w->isReader && w->window() && w->window()->title() == "File History") return w;
        return nullptr;
    };
    ASSERT_TRUE(keys("ctrl+j"));
    ASSERT_TRUE(pumpUntil([&] { return library() != nullptr; }, 20)) << "Ctrl+J opened no library";
    auto opened = library();
    ASSERT_TRUE(pumpUntil([&] { return opened->window()->isKey(); }, 10));
    // Pressed again while the library is in front: it is hidden, not
    // minimized, and the document's window stays.
    ASSERT_TRUE(keys("ctrl+j"));
    EXPECT_TRUE(pumpUntil([&] { return !opened->window()->isVisible(); }, 10));
    EXPECT_FALSE(opened->window()->isMiniaturized());
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(windowOf(opened))));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(windowOf(wc))));
    // From the document's window once more: the same library comes back in front.
    ASSERT_TRUE(focus(windowOf(wc)));
    ASSERT_TRUE(keys("ctrl+j"));
    EXPECT_TRUE(
        pumpUntil([&] { return opened->window()->isVisible() && opened->window()->isKey(); }, 10));
    EXPECT_EQ(library(), opened);
    EXPECT_EQ(std::count_if(delegate->windows.begin(), delegate->windows.end(),
                            [](const auto& w) { return w->isOpenSurface; }),
              1);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "toggleLibrary"), 3);
}

TEST_F(MenuBarDesktop, TheLibraryWindowWearsItsPaletteSheetAndFollowsTheAppearance) {
    const fs::path brief = PdfFixture::pages(1).write(dir / "Brief.pdf");
    ASSERT_TRUE(openDoc(brief));
    auto document = wc;
    ASSERT_TRUE(focus(windowOf(wc)));
    ASSERT_TRUE(keys("ctrl+j"));
    std::shared_ptr<ReviewWC> library;
    ASSERT_TRUE(pumpUntil(
        [&] {
            for (const auto& w : delegate->windows)
                if (w->isOpenSurface)
                    library = w;
            return library && library->window()->isKey();
        },
        20));
    ASSERT_EQ(windowOf(library), windowOf(document)) << "a tab beside the document";
    wc = library;
    ASSERT_EQ(settled("window.__qmrHistoryReady === true", true), true);
    // The colour the menu bar shows on the screen at its empty right end,
    // which is the window's background. The display server can be seconds
    // behind the window on a busy machine, so each wait allows it 20 s.
    auto barColour = [&]() -> std::array<int, 3> {
        qmtest::gtk::pump();
        double x = 0, y = 0;
        if (!qmtest::gtk::rootPoint(bar(), gtk_widget_get_width(bar()) - 4,
                                    gtk_widget_get_height(bar()) / 2.0, &x, &y))
            return {-1, -1, -1};
        const std::string png = qmtest::gtk::screenPNG(int(x), int(y), 1, 1);
        GBytes* bytes = g_bytes_new(png.data(), png.size());
        GdkTexture* texture = png.empty() ? nullptr : gdk_texture_new_from_bytes(bytes, nullptr);
        g_bytes_unref(bytes);
        if (!texture)
            return {-1, -1, -1};
        guchar p[4] = {0, 0, 0, 0};
        gdk_texture_download(texture, p, 4);
        g_object_unref(texture);
        return {p[2], p[1], p[0]}; // B, G, R, A
    };
    auto shot = [&](const std::string& name) {
        const char* out = std::getenv("QM_TEST_SHOTS");
        // A window the toolkit is drawing again (a busy machine, a new
        // palette) has no picture for a moment.
        std::optional<std::string> png;
        ASSERT_TRUE(pumpUntil([&] { return bool(png = qmtest::gtk::widgetPng(GTK_WIDGET(windowOf(wc)))); }, 10));
        if (out && *out)
            std::ofstream(fs::path(out) / (name + ".png"), std::ios::binary) << *png;
    };
    auto palette = [&] { return evaluate("document.body.dataset.palette"); };
    const std::array<int, 3> cream{244, 239, 228}, pagedark{27, 27, 29}, slate{238, 241, 244};

    // No palette chosen: cream in the light, the dark sheet in the dark, the
    // page and the window alike, through View ▸ Appearance.
    EXPECT_EQ(palette(), "cream");
    EXPECT_TRUE(pumpUntil([&] { return barColour() == cream; }, 20));
    shot("library-window-light");
    ASSERT_TRUE(clickLabel("View"));
    ASSERT_TRUE(clickLabel("Appearance"));
    ASSERT_TRUE(clickLabel("Dark"));
    EXPECT_EQ(settled("document.body.dataset.palette", "pagedark"), "pagedark");
    EXPECT_EQ(library->window()->background(), (platform::Rgb{0.106, 0.106, 0.114}));
    EXPECT_TRUE(pumpUntil([&] { return barColour() == pagedark; }, 20));
    shot("library-window-dark");

    // A chosen palette holds in the dark, and only while the library's tab is shown.
    updateConfig([](ConfigDict& c) { c["open_palette"] = "slate"; });
    delegate->setAppearancePref("dark");
    EXPECT_EQ(settled("document.body.dataset.palette", "slate"), "slate");
    EXPECT_TRUE(pumpUntil([&] { return barColour() == slate; }, 20));
    document->window()->makeKeyAndOrderFront();
    EXPECT_TRUE(pumpUntil([&] { return barColour() == pagedark; }, 20))
        << "the document's window is the review's";
    library->window()->makeKeyAndOrderFront();
    EXPECT_TRUE(pumpUntil([&] { return barColour() == slate; }, 20));
    updateConfig([](ConfigDict& c) { c.erase("open_palette"); });
    delegate->setAppearancePref("auto");
}

TEST_F(MenuBarDesktop, ADisabledItemFiresNeitherFromItsKeyNorFromAClickAndReopenFollowsClosedTabs) {
    const fs::path brief = PdfFixture::pages(1).write(dir / "Brief.pdf");
    const fs::path other = PdfFixture::pages(1).write(dir / "Other.pdf");
    ASSERT_TRUE(openDoc(brief));
    ASSERT_TRUE(focus(windowOf(wc)));

    // Nothing was closed: Reopen Closed Tab is disabled under its plain title.
    menubar_ui::validate();
    EXPECT_FALSE(actionEnabled("reopenClosedTab"));
    EXPECT_EQ(fileTitleOf("reopenClosedTab"), "Reopen Closed Tab");
    ASSERT_TRUE(keys("ctrl+shift+t"));
    ASSERT_TRUE(clickLabel("File"));
    ASSERT_TRUE(clickLabel("Reopen Closed Tab"));
    qmtest::gtk::pump();
    EXPECT_FALSE(ranCommand("reopenClosedTab"));
    EXPECT_EQ(services->beeps, 0);
    ASSERT_TRUE(keys("Escape"));

    // PNGs of the bar with the File menu open, light and dark.
    if (const char* out = std::getenv("QM_TEST_SHOTS"); out && *out) {
        for (const char* theme : {"light", "dark"}) {
            qmtest::gtk::setDesktopColorScheme(std::string("prefer-") + theme);
            ASSERT_TRUE(focus(windowOf(wc)));
            auto menuShown = [&] {
                return qmtest::gtk::findShownLabel(GTK_WIDGET(windowOf(wc)), "Compare Two Documents…") != nullptr;
            };
            for (int attempt = 0; attempt < 3 && !menuShown(); ++attempt) {
                ASSERT_TRUE(clickLabel("File"));
                pumpUntil(menuShown, 2);
            }
            ASSERT_TRUE(menuShown());
            qmtest::gtk::pumpUntil([] { return false; }, 0.3);
            double x = 0, y = 0;
            ASSERT_TRUE(qmtest::gtk::rootPoint(bar(), 0, 0, &x, &y));
            std::ofstream(fs::path(out) / (std::string("menu-bar-file-") + theme + ".png"), std::ios::binary)
                << qmtest::gtk::screenPNG(int(x), int(y) - 60, 700, 900);
            ASSERT_TRUE(keys("Escape"));
        }
        qmtest::gtk::setDesktopColorScheme("prefer-light");
    }

    // A second tab, closed: the item names it, is enabled, and its key brings it back.
    services->open({other.string()});
    auto second = delegate->windows.back();
    ASSERT_TRUE(pumpUntil([&] { return qmtest::readerDisplayed(*second); }, 60));
    second->window()->performClose();
    ASSERT_TRUE(pumpUntil([&] { return !delegate->closedTabs.empty(); }, 10));
    ASSERT_TRUE(pumpUntil([&] { return actionEnabled("reopenClosedTab"); }, 5));
    EXPECT_EQ(fileTitleOf("reopenClosedTab"), "Reopen \u201COther.pdf\u201D");
    ASSERT_TRUE(focus(windowOf(wc)));
    ASSERT_TRUE(keys("ctrl+shift+t"));
    EXPECT_TRUE(pumpUntil([&] { return ranCommand("reopenClosedTab"); }, 10));
}

// File ▸ Duplicate and File ▸ Rename… from the bar of a real reader window:
// the copy is written beside the document and shown in the file manager; the
// rename, answered in the kit's dialog, moves the document and the reader
// shows it again from its new place.
TEST_F(MenuBarDesktop, FileDuplicateWritesACopyAndRenameReloadsTheReaderOnTheNewPath) {
    auto workspace = std::make_shared<qmtest::FakeWorkspace>();
    ReviewWCHost host = reviewWCHost();
    host.workspace = workspace;
    setReviewWCHost(host);
    const fs::path brief = PdfFixture::pages(3).write(dir / "Brief.pdf");
    ASSERT_TRUE(openDoc(brief));
    ASSERT_TRUE(focus(windowOf(wc)));
    menubar_ui::validate();
    ASSERT_TRUE(pumpUntil([&] { return actionEnabled("duplicateCurrentDoc"); }, 5));

    ASSERT_TRUE(clickLabel("File"));
    ASSERT_TRUE(clickLowRow("Duplicate"));
    const fs::path copy = dir / "Brief copy.pdf";
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(copy); }, 10))
        << "ran " << ran.size() << " last " << (ran.empty() ? "" : ran.back()) << " key "
        << (delegate->keyReviewWC() != nullptr) << " doc " << delegate->currentDocPath().value_or("-");
    EXPECT_EQ(platform::FileIO::read(copy), platform::FileIO::read(brief));
    EXPECT_EQ(workspace->revealed, std::vector<std::vector<std::string>>{{copy.string()}});
    EXPECT_TRUE(ranCommand("duplicateCurrentDoc"));

    // The kit's own dialog, answered as a person does: once it has the
    // keyboard, the name is selected, another typed with blanks around it,
    // and Return pressed.
    std::vector<VKDialogContent> asked;
    std::vector<void*> parents;
    QMMenuKit::runModal = [&](const VKDialogContent& content, const VKMenuStyle& style, void* parent) {
        asked.push_back(content);
        parents.push_back(parent);
        return VKDialog::runModal(content, style, static_cast<GtkWindow*>(parent));
    };
    // Static: the timer may outlive a test that failed early.
    struct Typing {
        GtkWindow* panel = nullptr;
        int waits = 0;
    };
    static Typing typing;
    VKDialog::setShownHook([](GtkWindow* panel) {
        typing = {panel, 0};
        g_timeout_add(100, [](gpointer data) -> gboolean {
            auto* t = static_cast<Typing*>(data);
            if (!gtk_window_is_active(t->panel) && ++t->waits < 100) return G_SOURCE_CONTINUE;
            qmtest::gtk::pressControlKey(XK_a);
            qmtest::gtk::typeText("  Renamed Brief.pdf  ");
            qmtest::gtk::pressKey(XK_Return);
            return G_SOURCE_REMOVE;
        }, &typing);
    });
    struct HookOff {
        ~HookOff() { VKDialog::setShownHook({}); }
    } hookOff;
    const auto loadsBefore = wc->loadedPdfParam();
    ASSERT_TRUE(focus(windowOf(wc)));
    ASSERT_TRUE(clickLabel("File"));
    ASSERT_TRUE(clickLowRow("Rename\u2026"));
    const fs::path renamed = dir / "Renamed Brief.pdf";
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(renamed); }, 10));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Rename \u201CBrief.pdf\u201D");
    ASSERT_TRUE(asked[0].field);
    EXPECT_EQ(asked[0].field->initial, "Brief.pdf");
    EXPECT_EQ(parents[0], static_cast<void*>(windowOf(wc)));
    EXPECT_FALSE(fs::exists(brief));
    EXPECT_EQ(wc->sourcePaths, std::vector<std::string>{renamed.string()});
    EXPECT_EQ(wc->window()->title(), "Renamed Brief.pdf");
    EXPECT_EQ(loadsBefore, brief.string());
    // The reader loads again, from the new path, and shows all three pages.
    ASSERT_TRUE(pumpUntil([&] { return wc->loadedPdfParam() == renamed.string() && qmtest::readerDisplayed(*wc); },
                          60));
    EXPECT_EQ(qmtest::settled(*wc, "pdfViewer.pagesCount", 3), 3);
}

} // namespace
