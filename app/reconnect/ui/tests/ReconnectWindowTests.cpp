// The reconnect page's window under the virtual display: size, showing,
// keyboard, clicks and closing.
#include "app/reconnect/VKReconnectPlaceholder.h"
#include "app/reconnect/ui/GtkReconnectWindowHost.h"
#include "app/reconnect/ui/VKReconnectUi.h"
#include "app/reconnect/ui/VKReconnectView.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

const VKColor kWindowAccent{0.20, 0.42, 0.86, 1};

// Owns the model together with the counter that one of its actions updates, so it must live as
// long as fixes can run.
struct ReconnectWindowRows {
    int fixes = 0;
    std::shared_ptr<VKReconnectModel> model;
};

// Two rows needing a fix (the first counts its runs) and one connected.
std::shared_ptr<ReconnectWindowRows>
reconnectWindowRows(std::optional<std::string> movedFrom = std::nullopt) {
    auto rows = std::make_shared<ReconnectWindowRows>();
    std::vector<VKReconnectItem> items;
    VKReconnectItem sign;
    sign.id = "signing";
    sign.title = "Signing Service";
    sign.systemImage = "signature";
    sign.check = [](VKReconnectItem::StatusDone done) { done(VKReconnectStatus::needsAction()); };
    // A plain pointer, because the model is owned by this struct and holds the action; capturing
    // the shared pointer would make a cycle that never frees either.
    ReconnectWindowRows *raw = rows.get();
    sign.action = [raw](VKReconnectItem::Done done) {
        ++raw->fixes;
        done();
    };
    items.push_back(sign);
    // The copy keeps the check, so this row needs a fix too. Its action is replaced below so that
    // only the first row's runs are counted.
    VKReconnectItem other = sign;
    other.id = "other";
    other.title = "Other";
    other.action = [](VKReconnectItem::Done done) { done(); };
    items.push_back(other);
    VKReconnectItem account;
    account.id = "account";
    account.title = "Account";
    account.check = [](VKReconnectItem::StatusDone done) {
        done(VKReconnectStatus::connected("Signed in"));
    };
    items.push_back(account);
    rows->model = std::make_shared<VKReconnectModel>(VKReconnectProduct{"Quillmar", "quillmar"},
                                                     items, std::move(movedFrom));
    // The checks answer at once, so the model is settled before a window is built from it.
    rows->model->refresh();
    return rows;
}

// Counts the host's two callbacks, so that a test can tell a press on Done from a close and notice
// a repeat.
struct ReconnectWindowProbe {
    int done = 0;
    int willClose = 0;
};

// The callbacks hold the probe by reference, so it must outlive the host. The tests declare it
// first, which destroys it last.
std::unique_ptr<GtkReconnectWindowHost>
reconnectWindowHost(const std::shared_ptr<ReconnectWindowRows> &rows, ReconnectWindowProbe &probe) {
    auto host = std::make_unique<GtkReconnectWindowHost>();
    host->build(
        rows->model, VKReconnectContrast::fixed(kWindowAccent), [&probe] { ++probe.done; },
        [&probe] { ++probe.willClose; });
    return host;
}

GtkWindow *reconnectWindowOf(const GtkReconnectWindowHost &host) {
    return static_cast<GtkWindow *>(host.nativeWindow());
}

// Shows the window and waits until it is mapped and active and its page has the keyboard focus.
// Keys sent earlier could go elsewhere. The result is false if that state is not reached, so
// callers must assert it.
bool reconnectWindowShowsKeyed(GtkReconnectWindowHost &host) {
    host.bringForward(true);
    return qmtest::gtk::pumpUntil([&] {
        return gtk_widget_get_mapped(host.page()) &&
               gtk_window_is_active(reconnectWindowOf(host)) && gtk_widget_has_focus(host.page());
    });
}

} // namespace

TEST(ReconnectWindow, BuildsHiddenWindowOfThePageSize) {
    QM_REQUIRE_DISPLAY();
    // The two passes differ in whether a previous computer is named, which changes the title and
    // possibly the height.
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved" : "on request");
        auto rows =
            reconnectWindowRows(moved ? std::optional<std::string>("Old Laptop") : std::nullopt);
        ReconnectWindowProbe probe;
        auto host = reconnectWindowHost(rows, probe);
        ASSERT_TRUE(host->exists());
        GtkWindow *window = reconnectWindowOf(*host);
        EXPECT_STREQ(gtk_window_get_title(window), moved ? "Welcome back" : "Connections");
        EXPECT_FALSE(gtk_window_get_resizable(window));
        EXPECT_TRUE(gtk_window_get_deletable(window));
        const VKSize page = VKReconnectView::size(*rows->model, false);
        int width = 0, height = 0;
        gtk_window_get_default_size(window, &width, &height);
        EXPECT_EQ(width, 540);
        // The layout rounds its height up to a whole point, so this conversion loses nothing.
        EXPECT_EQ(height, int(page.height));
        // Runs the pending events first, so that a window which shows itself late would be caught.
        qmtest::gtk::pump();
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));

        host->bringForward(false);
        // A widget has no size until it has been mapped and allocated, so the measurements below
        // wait for both.
        EXPECT_TRUE(qmtest::gtk::pumpUntil([&] {
            return gtk_widget_get_mapped(host->page()) && gtk_widget_get_width(host->page()) > 0;
        }));
        EXPECT_EQ(gtk_widget_get_width(host->page()), 540);
        EXPECT_EQ(gtk_widget_get_height(host->page()), int(page.height));
        // Centred on the screen where the display lets us place it.
        if (platform::gtk::canPlaceWindows()) {
            // The area under the pointer comes first, and the primary one serves when the pointer
            // gives none. This has to match the area the host centred on.
            auto area = platform::gtk::workAreaAtPointer();
            if (!area)
                area = platform::gtk::primaryWorkArea();
            const auto frame = platform::gtk::frameOf(window);
            ASSERT_TRUE(area && frame);
            // Allows 2 for halves lost when sizes are rounded to whole units.
            EXPECT_NEAR(frame->x + frame->width / 2, area->x + area->width / 2, 2);
            EXPECT_NEAR(frame->y + frame->height / 2, area->y + area->height / 2, 2);
        }
        // Closing takes effect within the call. The second close() must do nothing, so the count
        // stays at 1.
        host->close();
        EXPECT_FALSE(host->exists());
        EXPECT_EQ(probe.willClose, 1);
        host->close();
        EXPECT_EQ(probe.willClose, 1);
    }
}

TEST(ReconnectWindow, TabFocusesFixButtonsAndReturnActivates) {
    QM_REQUIRE_INPUT();
    auto rows = reconnectWindowRows();
    ReconnectWindowProbe probe;
    auto host = reconnectWindowHost(rows, probe);
    ASSERT_TRUE(reconnectWindowShowsKeyed(*host));
    // The page itself has the keyboard focus here, yet none of its drawn buttons does until Tab is
    // pressed.
    EXPECT_EQ(VKReconnectView::focusedButtonOf(host->page()), -1);

    ASSERT_TRUE(qmtest::gtk::pressKey(GDK_KEY_Tab));
    // The key travels through the main loop, so the result is waited for rather than read directly
    // after the press.
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [&] { return VKReconnectView::focusedButtonOf(host->page()) == 0; }));
    const auto *layout = VKReconnectView::layoutOf(host->page());
    ASSERT_EQ(layout->buttons[0].rowId, "signing");
    // The page as it shows on screen with the ring on the first fix button.
    if (const auto png = qmtest::gtk::widgetPng(host->page())) {
        // Saved for viewing only: when no picture can be taken the test goes on without one.
        std::filesystem::path dir;
        if (const char *out = std::getenv("QM_TEST_SHOTS"); out && *out)
            dir = std::filesystem::path(out) / "reconnect";
        else
            dir = std::filesystem::temp_directory_path() / "qm-reconnect-shots";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "reconnect-window-focused.png", std::ios::binary) << *png;
    }

    ASSERT_TRUE(qmtest::gtk::pressKey(GDK_KEY_Return));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return rows->fixes == 1; }));
    // Return also stands for Done when nothing has focus, so this makes sure that one press did
    // not run both.
    EXPECT_EQ(probe.done, 0);

    // Shift+Tab from the first button wraps round to Done; Return runs it.
    ASSERT_TRUE(qmtest::gtk::pressKey(GDK_KEY_Tab, true));
    // The buttons are the two fixes and Done, indices 0 to 2, so stepping back from 0 must give 3
    // - 1 = 2. The layout is fetched anew on each poll because running the fix may have replaced
    // it.
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] {
        const auto *l = VKReconnectView::layoutOf(host->page());
        return VKReconnectView::focusedButtonOf(host->page()) == int(l->buttons.size()) - 1;
    }));
    ASSERT_TRUE(qmtest::gtk::pressKey(GDK_KEY_Return));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return probe.done == 1; }));
    // The second Return went to Done alone; the fix was not run again.
    EXPECT_EQ(rows->fixes, 1);
    host->close();
}

TEST(ReconnectWindow, ReturnWithoutFocusRunsDone) {
    QM_REQUIRE_INPUT();
    auto rows = reconnectWindowRows();
    ReconnectWindowProbe probe;
    auto host = reconnectWindowHost(rows, probe);
    ASSERT_TRUE(reconnectWindowShowsKeyed(*host));
    ASSERT_TRUE(qmtest::gtk::pressKey(GDK_KEY_Return));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return probe.done == 1; }));
    // With no focused button, Return must not fall through to the first fix.
    EXPECT_EQ(rows->fixes, 0);
    host->close();
}

TEST(ReconnectWindow, EscapeClosesAndWillCloseRunsOnce) {
    QM_REQUIRE_INPUT();
    auto rows = reconnectWindowRows();
    ReconnectWindowProbe probe;
    auto host = reconnectWindowHost(rows, probe);
    ASSERT_TRUE(reconnectWindowShowsKeyed(*host));
    ASSERT_TRUE(qmtest::gtk::pressKey(GDK_KEY_Escape));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return !host->exists(); }));
    // Gives a second notification the chance to arrive before the count is checked.
    qmtest::gtk::pump();
    EXPECT_EQ(probe.willClose, 1);
    // Escape only closes; it does not count as pressing Done.
    EXPECT_EQ(probe.done, 0);
    host->close();
    EXPECT_EQ(probe.willClose, 1);
}

TEST(ReconnectWindow, ClickOnDrawnFixButtonRunsTheFix) {
    QM_REQUIRE_INPUT();
    auto rows = reconnectWindowRows();
    ReconnectWindowProbe probe;
    auto host = reconnectWindowHost(rows, probe);
    ASSERT_TRUE(reconnectWindowShowsKeyed(*host));
    const auto *layout = VKReconnectView::layoutOf(host->page());
    ASSERT_EQ(layout->buttons[0].rowId, "signing");
    // Copied, so that it stays valid if the page lays itself out again.
    const VKRect frame = layout->buttons[0].frame;
    double x = 0, y = 0;
    // The frame is in the page's coordinates, while the click needs a point on the screen.
    ASSERT_TRUE(qmtest::gtk::rootPoint(host->page(), frame.midX(), frame.midY(), &x, &y));
    // A click beside the button does nothing.
    ASSERT_TRUE(qmtest::gtk::clickAt(x - frame.width, y));
    // Lets the click be handled before the count is read; without this the check would pass simply
    // because nothing had happened yet.
    qmtest::gtk::pump();
    EXPECT_EQ(rows->fixes, 0);
    ASSERT_TRUE(qmtest::gtk::clickAt(x, y));
    EXPECT_TRUE(qmtest::gtk::pumpUntil([&] { return rows->fixes == 1; }));
    EXPECT_EQ(probe.done, 0);
    host->close();
}

TEST(ReconnectWindow, SystemButtonRendersTheDesktopsButton) {
    QM_REQUIRE_DISPLAY();
    const auto still = VKReconnectUi::renderer().systemButton("Allow");
    ASSERT_TRUE(still);
    EXPECT_GT(still->pixelWidth, 80);
    EXPECT_EQ(VKReconnectPlaceholder::placeholderPixels(still->bitmap()), 0);
    // Padded on white, with the button's own colour inside.
    const auto at = [&](int x, int y) {
        // Reads only the red byte, which is enough to tell the white margin.
        return still->rgba[(std::size_t(y) * std::size_t(still->pixelWidth) + std::size_t(x)) * 4];
    };
    EXPECT_EQ(at(2, 2), 255);
    int coloured = 0;
    // Counts pixels whose red or blue is clearly below white's 255, so a tinted fill is found
    // whichever of the two channels it lowers.
    for (std::size_t i = 0; i < still->rgba.size(); i += 4)
        coloured += still->rgba[i] < 200 || still->rgba[i + 2] < 200;
    EXPECT_GT(coloured, 200);
}
