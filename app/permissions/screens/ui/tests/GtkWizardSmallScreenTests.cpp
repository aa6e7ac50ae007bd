// The permission guide on a 1280×720 screen of the test's own, with the
// application's catalogue and the screens read from the display: shown, after
// Allow on the extension's row (its own, taller screen) and after Continue
// back to the list, the guide's whole frame stays on the work area, and
// Continue leaves it where it was. Pictures of each land in QM_TEST_SHOTS.
#include "app/permissions/model/QmrFinderExtension.h"
#include "app/permissions/model/QmrPermissions.h"
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/model/VKPermissionWizard.h"
#include "app/permissions/screens/VKPermissionDragHelper.h"
#include "app/permissions/screens/VKPermissionWizardView.h"
#include "app/permissions/screens/VKWizardStyle.h"
#include "app/permissions/screens/ui/GtkDragHelperHost.h"
#include "app/permissions/screens/ui/GtkTextMeasure.h"
#include "app/permissions/screens/ui/GtkWizardWindowHost.h"
#include "app/permissions/screens/ui/VKWizardLiveView.h"
#include "platform/gtk/MainQueueBinding.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using platform::gtk::Rect;

namespace {

// The window is looked up again on every call, so no widget pointer outlives a guide that was
// closed or rebuilt. Without a guide the result is null.
GtkWidget *smallWizardView() {
    VKWizardWindow *window = VKPermissionWizard::window();
    return window ? liveViewOfWizard(*window) : nullptr;
}

VKPermissionWizardView *smallWizardRoot() {
    return VKWizardLiveView::rootOf(smallWizardView());
}

GtkWindow *smallWizardWindow() {
    VKWizardWindow *window = VKPermissionWizard::window();
    return window ? gtkWindowOfWizard(*window) : nullptr;
}

// Written in the X geometry form, width x height + x + y, with fractions cut off: a frame 660 by
// 700 at (310, 10) reads 660x700+310+10. It serves the failure messages only.
std::string smallText(const std::optional<Rect> &r) {
    if (!r)
        return "nowhere";
    return std::to_string(int(r->width)) + "x" + std::to_string(int(r->height)) + "+" +
           std::to_string(int(r->x)) + "+" + std::to_string(int(r->y));
}

// Touching edges count as inside. On a work area 720 high, a frame at y = 10 with height 710 ends
// at exactly 720 and passes; one pixel more fails.
bool smallInside(const Rect &inner, const Rect &outer) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// The guide's frame once it has stopped changing (half a second the same).
std::optional<Rect> smallSettledFrame() {
    std::optional<Rect> last = platform::gtk::frameOf(smallWizardWindow());
    // Five equal readings in a row end the loop, and any change sets the count back to zero. The
    // limit of 60 turns, about six seconds, stops a frame that never rests; the last reading is
    // then returned as it is. Two empty readings also count as equal, so a missing window gives an
    // empty result, which the callers assert on.
    for (int still = 0, turns = 0; still < 5 && turns < 60; ++turns) {
        // The condition is never true, so this simply runs the event loop for a tenth of a second.
        qmtest::gtk::pumpUntil([] { return false; }, 0.1);
        const auto now = platform::gtk::frameOf(smallWizardWindow());
        still = now == last ? still + 1 : 0;
        last = now;
    }
    return last;
}

void smallShot(const std::string &name, const Rect &frame) {
    const char *dir = std::getenv("QM_TEST_SHOTS");
    if (!dir || !*dir)
        return;
    fs::create_directories(dir);
    std::ofstream(fs::path(dir) / name, std::ios::binary)
        << qmtest::gtk::screenPNG(int(frame.x), int(frame.y), int(frame.width), int(frame.height));
}

// Emits the signal directly, so no pointer or synthetic input is needed. A signal sent by hand
// would reach the handlers of a disabled button as well, hence the check that it is sensitive. A
// failed ASSERT here returns from this helper only, not from the test that called it.
void smallPress(const std::string &id) {
    GtkWidget *button = VKWizardLiveView::controlWidget(smallWizardView(), id);
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(gtk_widget_get_sensitive(button)) << id;
    g_signal_emit_by_name(button, "clicked");
}

class WizardSmallScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qmtest::gtk::ensureGtk())
            GTEST_SKIP() << "no display";
        if (!platform::gtk::canPlaceWindows())
            GTEST_SKIP() << "placement needs X11";
        ASSERT_TRUE(qmtest::gtk::bindRealMainQueue());
        // With no work area to report, the empty rectangle has height 0 and the assertion below
        // stops the case there.
        area = platform::gtk::primaryWorkArea().value_or(Rect{});
        ASSERT_EQ(area.height, 720) << "the test's screen is 1280×720";
        VKPermissionWizard::resetForTesting();
        VKPermissionState::resetForTesting();
        // The permission record goes to a scratch folder, so the case neither reads nor changes
        // the one in ordinary use.
        VKPermissionState::fileURLOverride =
            qmtest::makeScratchDir("wizard-small") / "permissions.json";
        VKPermissionDragHelper::setHost(makeGtkDragHelperHost());
        // This is 100 more than the 720 of the work area, so a guide shown at its full content
        // height could not fit. That is what gives the inside checks their meaning.
        VKPermissionWizard::contentHeight = 820; // the application's
        VKPermissionWizard::setCatalogue(QmrPermissions::product(), QmrPermissions::brand(),
                                         QmrPermissions::permissions());
        VKWizardStyles::appPreference = VKWizardStyle::checklist;
        VKPermissionWizard::setWindowHost(
            makeGtkWizardWindowHost({makeConfiguredWizardRoot, nullptr}));
        VKTextMeasures::install(std::make_shared<GtkTextMeasure>("DejaVu Sans"));
    }

    void TearDown() override {
        // The guide is closed and its events are pumped while the window host is still installed.
        // The hosts are taken away after that, and the main queue is unbound last.
        VKPermissionWizard::close();
        qmtest::gtk::pump();
        VKPermissionWizard::setWindowHost(nullptr);
        VKPermissionDragHelper::setHost(nullptr);
        VKWizardStyles::appPreference.reset();
        VKTextMeasures::install(nullptr);
        VKPermissionState::resetForTesting();
        VKPermissionWizard::resetForTesting();
        const auto folders = QmrFinderExtension::Folders::fromEnvironment();
        std::error_code ec;
        // Allow asks for the extension to be switched on, so these places under the data and
        // config folders are cleared for the cases that follow. The error_code forms keep a path
        // that does not exist from throwing.
        fs::remove_all(folders.dataHome / "applications", ec);
        fs::remove(folders.configHome / "mimeapps.list", ec);
        platform::gtk::unbindMainQueue();
    }

    Rect area;
};

TEST_F(WizardSmallScreen, TheGuideStaysOnTheScreenThroughAllowAndContinue) {
    VKPermissionWizard::present(true);
    // The live view builds its scene after present() returns, so the test waits for one before it
    // reads the root or looks for buttons.
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [] { return VKWizardLiveView::sceneOf(smallWizardView()) != nullptr; }));
    ASSERT_EQ(smallWizardRoot()->screen(), VKPermissionWizardView::Screen::checklist);
    const auto listed = smallSettledFrame();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(smallInside(*listed, area)) << "the list at " << smallText(listed);
    smallShot("guide-small-screen-list.png", *listed);

    // Row controls are addressed as "row:" followed by the permission's id, the same id that is
    // looked up in granted() below.
    smallPress("row:findersync");
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [] { return smallWizardRoot()->screen() == VKPermissionWizardView::Screen::permission; }));
    const auto allowed = smallSettledFrame();
    ASSERT_TRUE(allowed);
    EXPECT_TRUE(smallInside(*allowed, area)) << "after Allow at " << smallText(allowed);
    smallShot("guide-small-screen-allow.png", *allowed);

    // The request switches the extension on; once the screen reads it granted,
    // its primary button is Continue.
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [] {
            const auto granted = smallWizardRoot()->granted();
            const auto at = granted.find("findersync");
            // The id can be in the map with the value false, so finding it is not enough; the
            // value has to be true.
            return at != granted.end() && at->second;
        },
        10));
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [] { return VKWizardLiveView::controlWidget(smallWizardView(), "primary") != nullptr; },
        10));
    smallPress("primary");
    ASSERT_TRUE(qmtest::gtk::pumpUntil(
        [] { return smallWizardRoot()->screen() == VKPermissionWizardView::Screen::checklist; }));
    const auto continued = smallSettledFrame();
    ASSERT_TRUE(continued);
    EXPECT_TRUE(smallInside(*continued, area)) << "after Continue at " << smallText(continued);
    // The comparison is with the frame after Allow, not with the first list, because Allow itself
    // may move the guide. Only the position has to match; the list may have another height than
    // the permission's screen.
    EXPECT_EQ(continued->x, allowed->x) << "Continue keeps the guide where it was";
    EXPECT_EQ(continued->y, allowed->y) << "Continue keeps the guide where it was";
    smallShot("guide-small-screen-continue.png", *continued);
}

} // namespace
