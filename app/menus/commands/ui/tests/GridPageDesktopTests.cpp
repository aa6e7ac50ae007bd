// The View menu over a folder page's grid, in a real review window with the
// real menu bar, clicked as a person clicks it: the page's own functions
// enable Zoom In and Out, Actual Size, Sort By, Slideshow, Rotate Image and
// Open in Default App, and each changes the page; the page's own Slideshow
// button and keys drive the slideshow. Shots of the grid and the slideshow,
// light and dark.
#include "app/menus/menubar/ui/MenuBarUi.h"
#include "app/review/core/ReviewBridgeHost.h"
#include "app/shell/tests/MenuBarDesktopTest.h"
#include "platform/testing/FakeDefaultApps.h"
#include "platform/testing/InkPicture.h"
#include "platform/testing/PdfFixture.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using qmtest::PdfFixture;
using qmtest::gtk::pumpUntil;

namespace {

class GridPageDesktop : public MenuBarDesktopTest {
protected:
    void SetUp() override {
        MenuBarDesktopTest::SetUp();
        if (IsSkipped())
            return;
        keptBridge = reviewBridgeHost();
        ReviewBridgeHost bridge = keptBridge;
        bridge.defaultApps = apps; // nothing is handed to a real application
        setReviewBridgeHost(std::move(bridge));
        qmtest::gtk::setDesktopColorScheme("prefer-light");
    }
    void TearDown() override {
        if (!IsSkipped())
            setReviewBridgeHost(keptBridge);
        MenuBarDesktopTest::TearDown();
    }

    // A folder dropped on a fresh tab of the delegate, which becomes `wc`:
    // true once its grid lists `count` items.
    bool openFolder(const fs::path &folder, int count) {
        wc = ReviewWC::create(platform::fileURLForPath(newLoadingFile()));
        delegate->windows.push_back(wc);
        if (!wc->container.performDrop({platform::fileURLForPath(folder.string())}, {200, 200}))
            return false;
        return settled("document.querySelectorAll('ul.docs > li').length", count, 90) == count;
    }
    // A menu item of the bar (a submenu's item after its submenu), clicked;
    // the menu is opened again when a click into the fresh window was lost.
    bool menuItem(const std::string &menu, const std::vector<std::string> &path) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!clickLabel(menu))
                continue;
            bool reached = true;
            for (const auto &item : path) {
                reached =
                    pumpUntil(
                        [&] { return qmtest::gtk::findShownLabel(GTK_WIDGET(windowOf(wc)), item); },
                        3) &&
                    clickLabel(item);
                if (!reached)
                    break;
            }
            if (reached)
                return true;
            keys("Escape");
        }
        return false;
    }
    std::string width() {
        return evaluate(
                   "getComputedStyle(document.documentElement).getPropertyValue('--tw').trim()")
            .get<std::string>();
    }
    int columns() {
        return evaluate("getComputedStyle(document.querySelector('ul.docs')).gridTemplateColumns."
                        "split(' ').length")
            .get<int>();
    }
    nlohmann::json order() {
        return evaluate(
            "[...document.querySelectorAll('ul.docs > li')].map(li => li.dataset.name)");
    }

    ReviewBridgeHost keptBridge;
    std::shared_ptr<qmtest::FakeDefaultApps> apps = std::make_shared<qmtest::FakeDefaultApps>();
};

TEST_F(GridPageDesktop, TheViewMenuDrivesTheGridOfAFolderPage) {
    const fs::path folder = dir / "Matter";
    fs::create_directories(folder);
    // Sizes follow the page counts; times are set apart by an hour each.
    const auto now = fs::file_time_type::clock::now();
    struct Item {
        fs::path path;
        int hoursAgo;
    } items[] = {{PdfFixture::pages(1).write(folder / "Alpha.pdf"), 3},
                 {PdfFixture::pages(6).write(folder / "Beta.pdf"), 2},
                 {PdfFixture::pages(3).write(folder / "Gamma.pdf"), 1},
                 {folder / "Wide.png", 4}};
    std::ofstream(folder / "Wide.png", std::ios::binary) << qmtest::inkPng(160, 80);
    for (const auto &item : items)
        fs::last_write_time(item.path, now - std::chrono::hours(item.hoursAgo));
    ASSERT_GT(fs::file_size(items[1].path), fs::file_size(items[2].path));
    ASSERT_GT(fs::file_size(items[2].path), fs::file_size(items[0].path));
    ASSERT_GT(fs::file_size(items[0].path), fs::file_size(items[3].path));
    ASSERT_TRUE(openFolder(folder, 4)) << evaluate("document.body.innerText");

    // The page said which functions it defines: the grid's, so View's items are on.
    ASSERT_TRUE(
        pumpUntil([&] { return wc->pageFunctions && wc->pageFunctions->count("setTW"); }, 20));
    ASSERT_TRUE(focus(windowOf(wc)));
    menubar_ui::validate();
    for (const char *action :
         {"zoomIn", "zoomOut", "zoomReset", "sortBy", "slideshow", "rotateImage", "editFocused"})
        EXPECT_TRUE(actionEnabled(action)) << action;

    // Zoom In and Out step the thumbnail width by 20 and re-lay the grid;
    // Actual Size gives back 180.
    ASSERT_EQ(width(), "180px");
    const int standardColumns = columns();
    ASSERT_TRUE(menuItem("View", {"Zoom In"}));
    EXPECT_EQ(settled("getComputedStyle(document.documentElement).getPropertyValue('--tw').trim()",
                      "200px"),
              "200px");
    ASSERT_TRUE(menuItem("View", {"Zoom In"}));
    EXPECT_EQ(settled("document.getElementById('tw').value", "220"), "220")
        << "the page's slider follows";
    EXPECT_LT(columns(), standardColumns) << "wider thumbnails, fewer columns";
    ASSERT_TRUE(menuItem("View", {"Zoom Out"}));
    EXPECT_EQ(settled("getComputedStyle(document.documentElement).getPropertyValue('--tw').trim()",
                      "200px"),
              "200px");
    ASSERT_TRUE(menuItem("View", {"Actual Size"}));
    EXPECT_EQ(settled("getComputedStyle(document.documentElement).getPropertyValue('--tw').trim()",
                      "180px"),
              "180px");
    EXPECT_EQ(columns(), standardColumns);

    // Sort By: the largest first, the newest first, then by name.
    ASSERT_TRUE(menuItem("View", {"Sort By", "Size"}));
    EXPECT_EQ(settled("document.getElementById('gridsort').value", "size"), "size");
    EXPECT_EQ(order(), nlohmann::json({"Beta.pdf", "Gamma.pdf", "Alpha.pdf", "Wide.png"}));
    ASSERT_TRUE(menuItem("View", {"Sort By", "Date Modified"}));
    EXPECT_EQ(settled("document.getElementById('gridsort').value", "date"), "date");
    EXPECT_EQ(order(), nlohmann::json({"Gamma.pdf", "Beta.pdf", "Alpha.pdf", "Wide.png"}));
    ASSERT_TRUE(menuItem("View", {"Sort By", "Name"}));
    EXPECT_EQ(settled("document.getElementById('gridsort').value", "name"), "name");
    EXPECT_EQ(order(), nlohmann::json({"Alpha.pdf", "Beta.pdf", "Gamma.pdf", "Wide.png"}));

    // The picture ticked last is the focused item: Rotate Image turns it a
    // quarter, and Open in Default App hands it to its application.
    const std::string wide = "ul.docs > li[data-name='Wide.png']";
    ASSERT_TRUE(clickOn(wide + " input.pick"));
    ASSERT_EQ(
        settled("document.querySelector(\"" + wide + "\").classList.contains('current')", true),
        true);
    ASSERT_TRUE(menuItem("View", {"Rotate Image"}));
    EXPECT_EQ(settled("document.querySelector(\"" + wide + "\").dataset.rotation", "90"), "90");
    EXPECT_EQ(settled("document.querySelector(\"" + wide +
                          " .pic img\").style.transform.startsWith('rotate(90deg)')",
                      true),
              true)
        << "the picture itself turns";
    ASSERT_TRUE(menuItem("View", {"Open in Default App"}));
    ASSERT_TRUE(pumpUntil([&] { return !apps->opened.empty(); }, 10));
    EXPECT_EQ(platform::pathOfFileURL(apps->opened.back()), items[3].path.string());

    snapshotByDesktopScheme("grid-functions");

    // Slideshow from the menu starts at the focused item and shows it large;
    // the arrow keys step round, the menu item again ends it.
    ASSERT_TRUE(menuItem("View", {"Slideshow"}));
    ASSERT_EQ(settled("!document.getElementById('slideshow').hidden", true), true);
    EXPECT_EQ(
        settled("document.querySelector('#slideshow [data-part=position]').textContent", "4 of 4"),
        "4 of 4");
    EXPECT_EQ(evaluate("document.querySelector('#slideshow [data-part=name]').textContent"),
              "Wide.png");
    EXPECT_EQ(evaluate("document.querySelector('#slideshow .stage "
                       "img').style.transform.startsWith('rotate(90deg)')"),
              true)
        << "the turn shows in the slideshow too";
    ASSERT_TRUE(qmtest::clickUntil(
        *wc, "#slideshow [data-part=play]",
        "document.querySelector('#slideshow [data-part=play]').textContent", "Play"))
        << "paused, so the shots hold still";
    evaluate("document.getElementById('slideshow').focus();true");
    ASSERT_TRUE(keys("Right"));
    EXPECT_EQ(
        settled("document.querySelector('#slideshow [data-part=position]').textContent", "1 of 4"),
        "1 of 4");
    EXPECT_EQ(evaluate("document.querySelector('#slideshow [data-part=name]').textContent"),
              "Alpha.pdf");
    snapshotByDesktopScheme("grid-slideshow");
    ASSERT_TRUE(menuItem("View", {"Slideshow"}));
    EXPECT_EQ(settled("document.getElementById('slideshow').hidden", true), true);

    // The page's own button opens it too; Escape ends it.
    ASSERT_TRUE(clickOn("#slideshow-go"));
    ASSERT_EQ(settled("!document.getElementById('slideshow').hidden", true), true);
    ASSERT_TRUE(keys("Escape"));
    EXPECT_EQ(settled("document.getElementById('slideshow').hidden", true), true);
}

} // namespace
