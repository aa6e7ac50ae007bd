// The View and Go menus of a real review window over a real reader page,
// driven by clicks on the menu bar and keys of the X server (xdotool): Next
// Page reaches page 2, Zoom In, Ctrl++ and Ctrl with the wheel grow the
// scale, the zoom figure brings back fit width and fit page, and the grid's
// width step stays between its bounds.
#include "app/menus/commands/ViewCommands.h"
#include "app/menus/menubar/ui/MenuBarUi.h"
#include "app/shell/tests/MenuBarDesktopTest.h"
#include "platform/testing/PdfFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using qmtest::PdfFixture;
using qmtest::gtk::pumpUntil;

namespace {

class ViewCommandsDesktop : public MenuBarDesktopTest {
protected:
    // A menu item of the bar, clicked as a person would; the menu is opened
    // again when a click into the freshly shown window was lost.
    bool menuItem(const std::string& menu, const std::string& item) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!clickLabel(menu)) continue;
            if (pumpUntil([&] { return qmtest::gtk::findShownLabel(GTK_WIDGET(windowOf(wc)), item) != nullptr; }, 3))
                return clickLabel(item);
        }
        return false;
    }
    double scale() { return qmtest::evaluate(*wc, "pdfViewer.currentScale").get<double>(); }
    // Waits for the scale to grow past `than`.
    bool grows(double than) {
        return pumpUntil([&] { return scale() > than + 1e-6; }, 10);
    }
};

TEST_F(ViewCommandsDesktop, GoAndViewMenusTurnThePageAndZoomTheReader) {
    const fs::path pdf = PdfFixture::pages(3).write(dir / "Three.pdf");
    services->open({pdf.string()});
    ASSERT_FALSE(delegate->windows.empty());
    wc = delegate->windows.back();
    ASSERT_TRUE(qmtest::readerDisplayed(*wc));
    // The page said which functions it defines; the grid's are not among them.
    ASSERT_TRUE(pumpUntil([&] { return wc->pageFunctions.has_value(); }, 20));
    for (const char* name : {"pdfViewer", "qmrNav", "#pagebox", "#toctgl", "#thumbtgl"})
        EXPECT_TRUE(wc->pageFunctions->count(name)) << name;
    EXPECT_FALSE(wc->pageFunctions->count("setTW"));
    gtk_window_present(windowOf(wc));
    ASSERT_TRUE(pumpUntil([&] { return gtk_window_is_active(windowOf(wc)); }, 5));
    menubar_ui::validate();
    EXPECT_FALSE(g_action_group_get_action_enabled(G_ACTION_GROUP(application()), "sortBy"));
    ASSERT_EQ(qmtest::settled(*wc, "pdfViewer.pagesCount", 3), 3);

    ASSERT_TRUE(menuItem("Go", "Next Page"));
    EXPECT_EQ(qmtest::settled(*wc, "pdfViewer.currentPageNumber", 2), 2);

    double before = scale();
    ASSERT_TRUE(menuItem("View", "Zoom In"));
    ASSERT_TRUE(grows(before)) << "View > Zoom In left the scale at " << before;

    // This desktop's keys: Ctrl++ and Ctrl with the wheel over the page.
    before = scale();
    ASSERT_TRUE(keys("ctrl+plus"));
    EXPECT_TRUE(grows(before)) << "Ctrl++ left the scale at " << before;
    before = scale();
    double x = 0, y = 0;
    ASSERT_TRUE(qmtest::screenPoint(*wc, "#viewerContainer", &x, &y));
    ASSERT_TRUE(xdotool("mousemove " + std::to_string(int(x)) + " " + std::to_string(int(y)) +
                     " keydown ctrl click 4 keyup ctrl"));
    EXPECT_TRUE(grows(before)) << "Ctrl and the wheel left the scale at " << before;

    // After a zoom the figure gives back the width, then the whole page.
    EXPECT_TRUE(qmtest::clickUntil(*wc, "#zoomlabel", "pdfViewer.currentScaleValue", "page-width"));
    EXPECT_TRUE(qmtest::clickUntil(*wc, "#zoomlabel", "pdfViewer.currentScaleValue", "page-fit"));

    // The status bar with its zoom figure, light and dark.
    qmtest::snapshotBothThemes(
        *wc->web, "reader-zoom-figure",
        [&](const std::string& theme) { qmtest::evaluate(*wc, "__qmrScheme('" + theme + "'), true"); }, 0.4);
}

TEST_F(ViewCommandsDesktop, TheWidthStepStaysBetween120And380) {
    const fs::path pdf = PdfFixture::pages(1).write(dir / "One.pdf");
    services->open({pdf.string()});
    wc = delegate->windows.back();
    ASSERT_TRUE(qmtest::readerDisplayed(*wc));
    struct Case {
        const char* start; // "" leaves "--tw" unset
        int delta;
        int width;
    } cases[] = {{"370px", 20, 380}, {"380px", 20, 380}, {"125px", -20, 120}, {"", 20, 200}, {"oops", -20, 160}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("from '") + c.start + "' by " + std::to_string(c.delta));
        qmtest::evaluate(*wc, std::string("document.documentElement.style.setProperty('--tw','") + c.start + "')");
        qmtest::evaluate(*wc, ViewCommands::sizeStepScript(c.delta));
        EXPECT_EQ(qmtest::evaluate(*wc, "getComputedStyle(document.documentElement).getPropertyValue('--tw').trim()"),
                  std::to_string(c.width) + "px");
    }
}

} // namespace
