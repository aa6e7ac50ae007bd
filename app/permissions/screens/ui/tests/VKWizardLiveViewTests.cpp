// The wizard's screens live on the virtual display: the real window from a
// presentation, its controls pressed through the real buttons laid over the
// scene, the file-manager extension switched on for real in the test home's
// XDG folders; the stepper walked through; a flight window that never takes
// the focus and lands where it was sent.
#include "app/permissions/model/QmrFinderExtension.h"
#include "app/permissions/model/QmrPermissions.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/screens/ChecklistScreen.h"
#include "app/permissions/screens/VKChecklistFlight.h"
#include "app/permissions/screens/VKPermissionWizardView.h"
#include "app/permissions/screens/VKWizardStyle.h"
#include "app/permissions/screens/ui/GtkFlightHost.h"
#include "app/permissions/screens/ui/GtkTextMeasure.h"
#include "app/permissions/screens/ui/GtkWizardWindowHost.h"
#include "app/permissions/screens/ui/VKScenePainter.h"
#include "app/permissions/screens/ui/VKWizardLiveView.h"
#include "platform/Defaults.h"
#include "platform/FileIO.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/Painter.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// The live view of the wizard's window; null while none is open.
GtkWidget *liveWizardView() {
    VKWizardWindow *window = VKPermissionWizard::window();
    return window ? liveViewOfWizard(*window) : nullptr;
}

VKPermissionWizardView *liveWizardRoot() {
    return VKWizardLiveView::rootOf(liveWizardView());
}

bool liveSceneSays(const std::string &text) {
    const VKScene *scene = VKWizardLiveView::sceneOf(liveWizardView());
    if (!scene)
        return false;
    const auto texts = scene->texts();
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string &t) { return t.find(text) != std::string::npos; });
}

VKColorFn livePair(std::uint32_t dark, std::uint32_t light) {
    return [dark, light](bool isDark) {
        const std::uint32_t rgb = isDark ? dark : light;
        return VKColor{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1};
    };
}

// The application's colours.
VKWizardBrand liveBrand() {
    return VKWizardBrand::make(livePair(0xCEB06B, 0xC8A872), livePair(0xF0EBE1, 0x1B1A17),
                               livePair(0x9A9690, 0x6B6455), livePair(0x191A1C, 0xFBF8F1),
                               livePair(0x191A1C, 0x23262A), livePair(0xD8BC8C, 0x8A6414),
                               VKWizardBrand::appIconMark(26));
}

// Presses a control of the scene through the button laid over it.
void livePress(const std::string &id) {
    GtkWidget *button = VKWizardLiveView::controlWidget(liveWizardView(), id);
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(GTK_IS_BUTTON(button)) << id;
    ASSERT_TRUE(gtk_widget_get_sensitive(button)) << id;
    g_signal_emit_by_name(button, "clicked");
}

// The application's own configuration over the test home: the record in a
// scratch folder, the real file-manager extension probe and request against
// the home's XDG folders (the build tree ships the entries they register).
class WizardLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        ASSERT_TRUE(qmtest::gtk::bindRealMainQueue());
        ASSERT_TRUE(QmrFinderExtension::isInstalled()) << "the build tree ships no extension entry";
        VKPermissionWizard::resetForTesting();
        VKPermissionState::resetForTesting();
        record_ = qmtest::makeScratchDir("wizard-live") / "permissions.json";
        VKPermissionState::fileURLOverride = record_;
        VKPermissionWizard::setCatalogue(QmrPermissions::product(), QmrPermissions::brand(),
                                         QmrPermissions::permissions());
        VKPermissionWizard::setWindowHost(
            makeGtkWizardWindowHost({makeConfiguredWizardRoot, nullptr}));
        VKTextMeasures::install(std::make_shared<GtkTextMeasure>("DejaVu Sans"));
        // A fresh home: the extension starts off.
        clearRegistration();
        ASSERT_FALSE(QmrFinderExtension::isEnabled());
    }

    void TearDown() override {
        VKPermissionWizard::close();
        qmtest::gtk::pump();
        clearRegistration();
        VKPermissionWizard::setWindowHost(nullptr);
        VKWizardStyles::appPreference.reset();
        platform::Defaults::standard().remove(VKWizardStyles::defaultsKey);
        VKTextMeasures::install(nullptr);
        VKPermissionState::resetForTesting();
        VKPermissionWizard::resetForTesting();
        platform::gtk::unbindMainQueue();
    }

    static void clearRegistration() {
        const auto folders = QmrFinderExtension::Folders::fromEnvironment();
        std::error_code ec;
        fs::remove_all(folders.dataHome / "applications", ec);
        fs::remove(folders.configHome / "mimeapps.list", ec);
    }

    fs::path record_;
};

TEST_F(WizardLiveTest, AllowOnTheExtensionRowTurnsItOnAndDoneClosesOnce) {
    VKPermissionWizard::present(true);
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [] { return VKWizardLiveView::sceneOf(liveWizardView()) != nullptr; }));
    ASSERT_EQ(liveWizardRoot()->screen(), VKPermissionWizardView::Screen::checklist);
    GtkWidget *allow = VKWizardLiveView::controlWidget(liveWizardView(), "row:findersync");
    ASSERT_NE(allow, nullptr);
    EXPECT_EQ(VKWizardLiveView::accessibleName(allow).find("File Manager Extension") !=
                      std::string::npos ||
                  VKWizardLiveView::accessibleName(allow) == "Allow",
              true)
        << VKWizardLiveView::accessibleName(allow);

    // "Allow": the extension has a screen of its own, whose request switches
    // it on for this user.
    livePress("row:findersync");
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [] { return liveWizardRoot()->screen() == VKPermissionWizardView::Screen::permission; }));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([] { return QmrFinderExtension::isEnabled(); }));
    // The next reading shows it granted.
    ASSERT_TRUE(qmtest::gtk::pumpUntil([] { return liveSceneSays("Granted"); }, 8));
    ASSERT_TRUE(liveWizardRoot()->granted().at("findersync"));

    // Continue: back on the list, the row done, the strong "Done" at the foot.
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [] { return VKWizardLiveView::controlWidget(liveWizardView(), "primary") != nullptr; }));
    livePress("primary");
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [] { return liveWizardRoot()->screen() == VKPermissionWizardView::Screen::checklist; }));
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [] { return VKWizardLiveView::controlWidget(liveWizardView(), "finish") != nullptr; }));
    EXPECT_EQ(VKWizardLiveView::controlWidget(liveWizardView(), "skip"), nullptr);
    // A done row has no button of its own.
    EXPECT_EQ(VKWizardLiveView::controlWidget(liveWizardView(), "row:findersync"), nullptr);

    livePress("finish");
    ASSERT_TRUE(qmtest::gtk::pumpUntil([] { return VKPermissionWizard::window() == nullptr; }));
    // The record holds the grant; closed, nothing writes it again.
    ASSERT_TRUE(fs::exists(record_));
    EXPECT_NE(platform::FileIO::read(record_).value_or("").find("findersync"), std::string::npos);
    const auto written = fs::last_write_time(record_);
    qmtest::gtk::pumpUntil([] { return false; }, 1.5);
    EXPECT_EQ(fs::last_write_time(record_), written);
}

TEST_F(WizardLiveTest, DoneWithTheExtensionOffKeepsTheGuideAwayAtTheNextLaunch) {
    // The extension is optional: the list offers "Done" while it is off.
    VKPermissionWizard::present(true);
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [] { return VKWizardLiveView::controlWidget(liveWizardView(), "finish") != nullptr; }));
    livePress("finish");
    ASSERT_TRUE(qmtest::gtk::pumpUntil([] { return VKPermissionWizard::window() == nullptr; }));
    ASSERT_FALSE(QmrFinderExtension::isEnabled());
    EXPECT_EQ(VKPermissionWizard::skippedIDs(), std::set<std::string>{"findersync"});

    // The next launch's decision finds nothing to ask.
    setenv("VK_WIZARD_ANY_LAUNCH", "1", 1);
    VKPermissionWizard::presentIfNeeded(0);
    qmtest::gtk::pumpUntil([] { return VKPermissionWizard::window() != nullptr; }, 2);
    unsetenv("VK_WIZARD_ANY_LAUNCH");
    EXPECT_EQ(VKPermissionWizard::window(), nullptr);

    // Turned on later, the mark goes, so losing it would ask again.
    VKPermissionWizard::present(true);
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [] { return VKWizardLiveView::controlWidget(liveWizardView(), "row:findersync") != nullptr; }));
    livePress("row:findersync");
    ASSERT_TRUE(qmtest::gtk::pumpUntil([] { return QmrFinderExtension::isEnabled(); }));
    VKPermissionWizard::close();
    setenv("VK_WIZARD_ANY_LAUNCH", "1", 1);
    VKPermissionWizard::presentIfNeeded(0);
    const bool cleared = qmtest::gtk::pumpUntil(
        [] { return VKPermissionWizard::skippedIDs().empty(); }, 5);
    unsetenv("VK_WIZARD_ANY_LAUNCH");
    EXPECT_TRUE(cleared);
}

TEST_F(WizardLiveTest, TheStepperWalksSummaryStepAndDone) {
    // The person's own choice of the stepper, kept in the settings.
    platform::Defaults::standard().set(VKWizardStyles::defaultsKey, std::string("stepper"));
    ASSERT_EQ(VKWizardStyles::current(), VKWizardStyle::stepper);
    VKPermissionWizard::present(true);
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [] { return VKWizardLiveView::sceneOf(liveWizardView()) != nullptr; }));
    ASSERT_EQ(liveWizardRoot()->screen(), VKPermissionWizardView::Screen::summary);
    EXPECT_TRUE(liveSceneSays("Get Started"));

    livePress("start");
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [] { return liveWizardRoot()->screen() == VKPermissionWizardView::Screen::permission; }));
    ASSERT_TRUE(qmtest::gtk::pumpUntil([] { return liveSceneSays("File Manager Extension"); }));
    // "Back" is a real control only when the footer offers it; the skip
    // link moves on.
    EXPECT_EQ(VKWizardLiveView::controlWidget(liveWizardView(), "back") != nullptr,
              liveWizardRoot()->showsBack());
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [] { return VKWizardLiveView::controlWidget(liveWizardView(), "skip") != nullptr; }));
    livePress("skip");
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [] { return liveWizardRoot()->screen() == VKPermissionWizardView::Screen::done; }));
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [] { return VKWizardLiveView::controlWidget(liveWizardView(), "done") != nullptr; }));
    livePress("done");
    ASSERT_TRUE(qmtest::gtk::pumpUntil([] { return VKPermissionWizard::window() == nullptr; }));
}

TEST_F(WizardLiveTest, OverlayControlsCarryNamesAndTheWaitingArcTurnsOnlyOnScreen) {
    VKPermissionWizardView::Config config;
    config.brand = liveBrand();
    config.product = QmrPermissions::product();
    config.permissions = QmrPermissions::permissions();
    config.onClose = [] {};
    config.initialStep = 0;
    config.forcedGrants = std::map<std::string, bool>{{"findersync", false}};
    config.forcedDidAsk = true;
    config.style = VKWizardStyle::stepper;
    GtkWidget *view = VKWizardLiveView::make(
        std::make_unique<VKPermissionWizardView>(std::move(config)), 660, 820);
    GtkWindow *window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_child(window, view);
    EXPECT_FALSE(VKWizardLiveView::isTurning(view));
    gtk_window_present(window);
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return VKWizardLiveView::sceneOf(view) != nullptr; }));
    const VKScene *scene = VKWizardLiveView::sceneOf(view);
    ASSERT_NE(scene->item("waiting-arc"), nullptr);
    EXPECT_TRUE(VKWizardLiveView::isTurning(view));

    // Every enabled control of the scene has its widget with its name.
    for (const auto &control : scene->controls) {
        GtkWidget *widget = VKWizardLiveView::controlWidget(view, control.id);
        if (!control.enabled) {
            EXPECT_EQ(widget, nullptr) << control.id;
            continue;
        }
        ASSERT_NE(widget, nullptr) << control.id;
        EXPECT_EQ(VKWizardLiveView::accessibleName(widget),
                  control.accessibleName.empty() ? control.label : control.accessibleName)
            << control.id;
        EXPECT_TRUE(gtk_widget_get_focusable(widget)) << control.id;
    }
    // The waiting primary says what it waits for.
    EXPECT_EQ(VKWizardLiveView::accessibleName(VKWizardLiveView::controlWidget(view, "primary"))
                  .rfind("Waiting for Settings", 0),
              0u);
    // The status line's "Quit and Reopen" is a link control of its own.
    GtkWidget *link = VKWizardLiveView::controlWidget(view, "link:vk-wizard://quit-and-reopen");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(VKWizardLiveView::accessibleName(link), "Quit and Reopen");
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(link)), GTK_ACCESSIBLE_ROLE_LINK);

    // The controls laid over the scene draw nothing of their own: the live
    // view shows what the painter paints (the arc aside, which turns).
    qmtest::gtk::pump();
    GdkPaintable *live = gtk_widget_paintable_new(view);
    GtkSnapshot *snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(live, GDK_SNAPSHOT(snapshot), 660, 820);
    GskRenderNode *node = gtk_snapshot_free_to_node(snapshot);
    ASSERT_NE(node, nullptr);
    const VKScene still = *VKWizardLiveView::sceneOf(view);
    platform::gtk::RenderedImage painted(VKScenePainter::painter(still), 660, 820, 1);
    platform::gtk::RenderedImage shown(
        [node](cairo_t *cr, double, double) { gsk_render_node_draw(node, cr); }, 660, 820, 1);
    if (const char *shots = std::getenv("QM_TEST_SHOTS")) {
        fs::create_directories(shots);
        shown.writePng(fs::path(shots) / "live-step-waiting.png");
    }
    for (const auto &control : still.controls) {
        if (!control.enabled) continue;
        for (const auto &[x, y] : {std::pair{control.frame.x + 4, control.frame.midY()},
                                   std::pair{control.frame.maxX() - 4, control.frame.midY()}}) {
            const auto a = painted.at(x, y), b = shown.at(x, y);
            EXPECT_LE(std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue), 12)
                << control.id << " at " << x << "," << y;
        }
    }
    gsk_render_node_unref(node);
    g_object_unref(live);

    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
    qmtest::gtk::pump();
    EXPECT_FALSE(VKWizardLiveView::isTurning(view));
    gtk_window_destroy(window);
    qmtest::gtk::pump();
}

// ---- the flight window --------------------------------------------------------------

std::string flightPng(double side) {
    cairo_surface_t *surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(side), int(side));
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.8, 0.2, 0.2);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string png;
    cairo_surface_write_to_png_stream(
        surface,
        +[](void *closure, const unsigned char *data, unsigned int length) {
            static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data),
                                                        length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    return png;
}

TEST(GtkFlightHostTest, TheCurveStartsFastAndEndsWhereItShould) {
    EXPECT_NEAR(GtkFlightHost::ease(0), 0, 1e-9);
    EXPECT_NEAR(GtkFlightHost::ease(1), 1, 1e-9);
    // (0.2, 0.8, 0.2, 1.0) is most of the way there by a quarter of the time.
    EXPECT_GT(GtkFlightHost::ease(0.25), 0.7);
    double last = 0;
    for (double t = 0.05; t <= 1; t += 0.05) {
        EXPECT_GE(GtkFlightHost::ease(t), last) << t;
        last = GtkFlightHost::ease(t);
    }
}

// The flight on a display that blends (a compositor), taken here on a virtual
// display that has none: only where it goes and the focus are asked.
struct AssumeBlending {
    AssumeBlending() { platform::gtk::setBlendingForTesting(true); }
    ~AssumeBlending() { platform::gtk::setBlendingForTesting(std::nullopt); }
};

TEST(GtkFlightHostTest, TheFlightNeverTakesTheFocusAndLands) {
    if (!qmtest::gtk::ensureGtk())
        GTEST_SKIP() << "no display";
    if (!platform::gtk::canPlaceWindows())
        GTEST_SKIP() << "not X11";
    AssumeBlending blends;
    GtkWindow *key = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(key, 200, 120);
    gtk_window_present(key);
    platform::gtk::makeKey(key);
    ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return gtk_window_is_active(key); }));

    auto host = GtkFlightHost::make();
    const VKDragPicture picture{32, 32, flightPng(32)};
    // Screen rectangles: origin at the bottom left of the first screen.
    const VKRect from{100, 500, 32, 32}, to{400, 300, 48, 48};
    auto panel = host->makePanel(from, picture, picture);
    ASSERT_NE(panel, nullptr);
    GtkWindow *flight = GtkFlightHost::windowOf(*panel);
    ASSERT_NE(flight, nullptr);
    EXPECT_FALSE(gtk_widget_get_focusable(GTK_WIDGET(flight)) && gtk_window_is_active(flight));
    panel->animate(to, 0.3, true, false);
    qmtest::gtk::pumpUntil([] { return false; }, 0.6);
    EXPECT_TRUE(gtk_window_is_active(key));
    EXPECT_FALSE(gtk_window_is_active(flight));
    const auto landed = platform::gtk::frameOf(flight);
    ASSERT_TRUE(landed);
    GdkRectangle screen;
    GdkMonitor *monitor =
        GDK_MONITOR(g_list_model_get_item(gdk_display_get_monitors(gdk_display_get_default()), 0));
    gdk_monitor_get_geometry(monitor, &screen);
    g_object_unref(monitor);
    EXPECT_NEAR(landed->x, to.x, 1);
    EXPECT_NEAR(landed->y, screen.height - to.maxY(), 1);
    EXPECT_NEAR(landed->width, to.width, 1);
    EXPECT_NEAR(landed->height, to.height, 1);
    panel->close();
    panel.reset();
    gtk_window_destroy(key);
    qmtest::gtk::pump();
}

TEST(GtkFlightHostTest, AFlightThroughTheChecklistLandsAndCompletes) {
    if (!qmtest::gtk::ensureGtk())
        GTEST_SKIP() << "no display";
    if (!platform::gtk::canPlaceWindows())
        GTEST_SKIP() << "not X11";
    ASSERT_TRUE(qmtest::gtk::bindRealMainQueue());
    // Where the display cannot blend the picture would fly as a black square:
    // no window flies, and the flight completes at once.
    for (bool blends : {true, false}) {
        SCOPED_TRACE(blends ? "a display that blends" : "no compositor");
        platform::gtk::setBlendingForTesting(blends);
        VKChecklistFlight::resetForTesting();
        GtkFlightHost::install();
        EXPECT_EQ(GtkFlightHost::make()->makePanel({50, 50, 32, 32}, {32, 32, flightPng(32)},
                                                   std::nullopt) != nullptr,
                  blends);
        bool landed = false;
        VKChecklistFlight::fly({50, 50, 32, 32}, {300, 300, 32, 32}, {32, 32, flightPng(32)},
                               std::nullopt, 0.2, true, [&] { landed = true; });
        EXPECT_EQ(VKChecklistFlight::liveCount(), blends ? 1u : 0u);
        ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return landed; }));
        EXPECT_EQ(VKChecklistFlight::liveCount(), 0u);
        VKChecklistFlight::setHost(nullptr);
        VKChecklistFlight::resetForTesting();
    }
    platform::gtk::setBlendingForTesting(std::nullopt);
    platform::gtk::unbindMainQueue();
}

} // namespace
