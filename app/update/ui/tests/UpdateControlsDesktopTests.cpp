// The update settings window on the virtual display, driven by real clicks:
// the switches write the updater's settings and show which ones matter, the
// check button runs a check over the loopback HTTPS feed and its status line
// follows, and one window serves every request.
#include "app/update/ui/VKUpdateControlsView.h"
#include "app/update/ui/VKUpdateControlsWindow.h"

#include "app/update/tests/UpdateTestSupport.h"

#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/FakeShareHost.h"

#include <adwaita.h>

#include <cstdlib>

namespace {

using namespace qmupdatetest;

class UpdateControls : public UpdateTest {
protected:
    static void SetUpTestSuite() { qmtest::gtk::useDesktopSettingsInMemory(); }

    void SetUp() override {
        QM_REQUIRE_INPUT();
        adw_init();
        qmtest::gtk::setDesktopColorScheme("prefer-light");
        UpdateTest::SetUp();
        VKUpdate::runningVersionForTesting = std::make_pair(std::string("1.2"), 100);
    }

    void TearDown() override {
        VKUpdateControlsWindow::close();
        qmtest::gtk::pump();
        if (dispatcher)
            UpdateTest::TearDown();
    }

    // Opens the window and waits until it is drawn and has the keyboard.
    void open() {
        VKUpdateControlsWindow::present("Quillmar");
        GtkWindow *window = VKUpdateControlsWindow::current();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(serveUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, 10));
        for (int attempt = 0; attempt < 5 && !platform::gtk::isKey(window); ++attempt) {
            platform::gtk::makeKey(window);
            serveUntil([&] { return platform::gtk::isKey(window); }, 2);
        }
        // The layout settles before clicks aim at it.
        serveUntil([] { return false; }, 0.3);
    }

    VKUpdateControlsView &view() {
        return *VKUpdateControlsView::of(gtk_window_get_child(VKUpdateControlsWindow::current()));
    }

    bool serveUntil(const std::function<bool()> &done, double seconds = 5) {
        return qmtest::gtk::pumpUntil(
            [&] {
                dispatcher->runUntilIdle();
                return done();
            },
            seconds);
    }

    // A person's click in the middle of the widget, then what it causes.
    void click(GtkWidget *widget) {
        double x = 0, y = 0;
        ASSERT_TRUE(qmtest::gtk::screenCenter(widget, &x, &y));
        ASSERT_TRUE(qmtest::gtk::clickAt(x, y));
        serveUntil([] { return false; }, 0.25);
    }

    static bool on(GtkSwitch *s) { return gtk_switch_get_active(s); }
    static bool enabled(GtkSwitch *s) { return gtk_widget_is_sensitive(GTK_WIDGET(s)); }

    // The window as drawn, light and dark, into QM_TEST_SHOTS when set.
    void shoot(const std::string &name) {
        const char *out = std::getenv("QM_TEST_SHOTS");
        for (const char *theme : {"light", "dark"}) {
            qmtest::gtk::setDesktopColorScheme(std::string("prefer-") + theme);
            serveUntil([] { return false; }, 0.4);
            auto png = qmtest::gtk::widgetPng(GTK_WIDGET(VKUpdateControlsWindow::current()));
            ASSERT_TRUE(png.has_value()) << name << " " << theme;
            if (out && *out)
                platform::FileIO::writeAtomic(fs::path(out) / (name + "-" + theme + ".png"), *png);
        }
        qmtest::gtk::setDesktopColorScheme("prefer-light");
        serveUntil([] { return false; }, 0.3);
    }
};

TEST_F(UpdateControls, SwitchesFollowRealClicks) {
    VKUpdate::setSilentWhenActive(true);
    open();
    VKUpdateControlsView &v = view();
    EXPECT_TRUE(on(v.masterSwitch()) && on(v.checkSwitch()) && on(v.downloadSwitch()) &&
                on(v.installSwitch()) && on(v.silentSwitch()));
    EXPECT_EQ(gtk_label_get_text(v.statusLabel()), std::string("v1.2 (100)"));

    // The master off: the three follow, silent keeps its setting, and only
    // master and check can still be moved.
    click(GTK_WIDGET(v.masterSwitch()));
    EXPECT_FALSE(VKUpdate::autoCheck() || VKUpdate::autoDownload() || VKUpdate::autoInstall());
    EXPECT_TRUE(VKUpdate::silentWhenActive());
    EXPECT_FALSE(on(v.checkSwitch()) || on(v.downloadSwitch()) || on(v.installSwitch()));
    EXPECT_TRUE(on(v.silentSwitch()));
    EXPECT_TRUE(enabled(v.masterSwitch()) && enabled(v.checkSwitch()));
    EXPECT_FALSE(enabled(v.downloadSwitch()) || enabled(v.installSwitch()) ||
                 enabled(v.silentSwitch()));
    shoot("update-controls-off");

    // A click on a disabled switch changes nothing.
    const int before = record->policyChanges;
    click(GTK_WIDGET(v.downloadSwitch()));
    EXPECT_EQ(record->policyChanges, before);
    EXPECT_FALSE(VKUpdate::autoDownload());

    // Check on: download becomes movable; one toggle writes all four.
    click(GTK_WIDGET(v.checkSwitch()));
    EXPECT_EQ(record->policyChanges, before + 4);
    EXPECT_TRUE(VKUpdate::autoCheck());
    EXPECT_TRUE(enabled(v.downloadSwitch()));
    EXPECT_FALSE(enabled(v.installSwitch()));
    click(GTK_WIDGET(v.downloadSwitch()));
    click(GTK_WIDGET(v.installSwitch()));
    EXPECT_TRUE(VKUpdate::fullyAutomatic());
    EXPECT_TRUE(on(v.masterSwitch())) << "the master shows the three together";
    EXPECT_TRUE(enabled(v.silentSwitch()));

    click(GTK_WIDGET(v.silentSwitch()));
    EXPECT_FALSE(VKUpdate::silentWhenActive());
    EXPECT_FALSE(on(v.silentSwitch()));
}

TEST_F(UpdateControls, CheckNowRunsACheckOverTheFeed) {
    qmtest::FakeShareHost host;
    const std::string cast = R"({"version": "1.2", "build": 100, "url": )"
                             R"("https://share.quillmar.test/f/quillmar/q.zip", "sha256": ")" +
                             std::string(64, 'b') + "\"}";
    host.script("quillmar/appcast.json",
                qmtest::FakeShareHost::Answer{
                    .status = 200, .contentType = "application/json", .body = cast});
    open();
    VKUpdateControlsView &v = view();
    click(GTK_WIDGET(v.checkNowButton()));
    const auto showsResult = [&] {
        return std::string(gtk_label_get_text(v.statusLabel())).find("up to date") !=
               std::string::npos;
    };
    ASSERT_TRUE(serveUntil(showsResult, 15)) << gtk_label_get_text(v.statusLabel());
    ASSERT_FALSE(host.requests().empty());
    EXPECT_EQ(host.requests().back().path, "/f/quillmar/appcast.json");
    ASSERT_EQ(record->statuses.size(), 1u) << "the handler before the view still hears it";
    EXPECT_EQ(record->statuses[0], gtk_label_get_text(v.statusLabel()));
    ASSERT_EQ(record->alerts.size(), 1u) << "a check a person asked for answers";
    EXPECT_EQ(record->alerts[0].first, "You're up to date");
    shoot("update-controls-checked");

    // The next toggle puts the version back.
    click(GTK_WIDGET(v.silentSwitch()));
    EXPECT_EQ(gtk_label_get_text(v.statusLabel()), std::string("v1.2 (100)"));
}

TEST_F(UpdateControls, OneWindowBroughtForwardAndClosedByKey) {
    open();
    GtkWindow *first = VKUpdateControlsWindow::current();
    VKUpdateControlsWindow::present("Quillmar");
    EXPECT_EQ(VKUpdateControlsWindow::current(), first) << "asked again: the same window";
    EXPECT_EQ(gtk_window_get_title(first), std::string("Software Update Settings"));
    ASSERT_TRUE(qmtest::gtk::pressKey(GDK_KEY_Escape));
    EXPECT_TRUE(serveUntil([] { return VKUpdateControlsWindow::current() == nullptr; }));

    // Every open makes a view that joins the status chain; a closed one only
    // passes texts on.
    open();
    VKUpdate::onStatus("checked 9:00am \u00B7 feed unreachable");
    EXPECT_TRUE(serveUntil([&] {
        return std::string(gtk_label_get_text(view().statusLabel())) ==
               "checked 9:00am \u00B7 feed unreachable";
    }));
    EXPECT_EQ(record->statuses.back(), "checked 9:00am \u00B7 feed unreachable");
}

} // namespace
