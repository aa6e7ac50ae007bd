/*
 * Tests the permission guide first as a scene painted into an image, then as a real GTK window.
 * The guide takes its style, text measure and permission record from process-wide state, which the
 * fixture prepares before a test and resets after it. Each test sets the style preference before
 * building anything, because makeRoot copies the current style into the view. Both then follow the
 * path of the real mode: arguments, prepared request, root view or window.
 */
#include "app/permissions/model/VKPermissionState.h"
#include "app/permissions/screens/ui/GtkTextMeasure.h"
#include "app/permissions/screens/ui/VKScenePainter.h"
#include "app/permissions/screens/ui/VKWizardLiveView.h"
#include "app/shell/ui/PermissionShotWindow.h"
#include "app/support/ProcessValues.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
// The three weights add up to 1, so white gives 1.0, black 0.0 and a grey of 128 about 0.502.
double luminance(const platform::gtk::RenderedImage::Pixel& p) {
    return (0.2126 * p.red + 0.7152 * p.green + 0.0722 * p.blue) / 255.0;
}

// Dark is the mode's default, so only the light scheme adds an argument. The first entry fills the
// place of the program's name.
std::vector<std::string> shotArgs(const char* step, bool dark) {
    std::vector<std::string> args = {"q", "--permission-shot", step};
    if (!dark) args.push_back("--light");
    return args;
}

// The kit configured as the mode does, its record kept in a scratch folder.
class PermissionShotWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        setProcessValues();
        VKPermissionState::resetForTesting();
        VKPermissionState::fileURLOverride = qmtest::makeScratchDir("permission-shot") / "permissions.json";
        // A named font keeps the measured layout from following the desktop's font setting.
        VKTextMeasures::install(std::make_shared<GtkTextMeasure>("DejaVu Sans"));
    }
    void TearDown() override {
        // The tests set this preference themselves; clearing it lets the next one start from the
        // default style.
        VKWizardStyles::appPreference.reset();
        VKTextMeasures::install(nullptr);
        VKPermissionState::resetForTesting();
    }
};
} // namespace

// The guide's own screens at its size, in both schemes, each at its step with
// nothing granted: the stepper's three, and the checklist (the default style,
// which has one screen whatever the step).
TEST_F(PermissionShotWindowTest, TheGuideIsDrawnAtItsSizeAndStepInEitherScheme) {
    // When the variable is unset, the images are checked but not written.
    const char* shots = std::getenv("QM_TEST_SHOTS");
    struct Case {
        const char* step;
        // Empty leaves the preference unset, which is how the default style is reached.
        std::optional<VKWizardStyle> style;
        VKPermissionWizardView::Screen screen;
        // A text the scene must contain, which shows that the expected screen was really laid out
        // and not just reported.
        const char* text;
    };
    using Screen = VKPermissionWizardView::Screen;
    // "summary" occurs twice on purpose: the same step has to give the summary screen in the
    // stepper style and the checklist in the default one.
    for (const Case& c : {Case{"findersync", VKWizardStyle::stepper, Screen::permission, "File Manager Extension"},
                          Case{"summary", VKWizardStyle::stepper, Screen::summary, "Get Started"},
                          Case{"done", VKWizardStyle::stepper, Screen::done, "Done"},
                          Case{"summary", std::nullopt, Screen::checklist, "Allow"}}) {
        VKWizardStyles::appPreference = c.style;
        // The suffix keeps the two "summary" cases from writing to the same image file.
        const std::string name = std::string(c.step) + (c.style ? "" : "-checklist");
        for (bool dark : {false, true}) {
            PermissionShot::Request request = PermissionShot::prepare(shotArgs(c.step, dark));
            EXPECT_EQ(request.contentHeight, 820);
            auto root = PermissionShotWindow::makeRoot(request);
            // On screen, as the window shows it.
            root->appear();
            EXPECT_EQ(root->screen(), c.screen) << name;
            EXPECT_EQ(root->isDark(), dark);
            for (const auto& [id, granted] : root->granted()) EXPECT_FALSE(granted) << id;
            const VKScene scene = root->scene(PermissionShot::kWidth, request.contentHeight);
            const auto texts = scene.texts();
            EXPECT_NE(std::find(texts.begin(), texts.end(), c.text), texts.end()) << name;
            // At scale 1 a point is one pixel, so the image must measure exactly 660 by 820.
            platform::gtk::RenderedImage image(VKScenePainter::painter(scene), PermissionShot::kWidth,
                                               request.contentHeight, 1);
            EXPECT_EQ(image.pixelWidth(), 660);
            EXPECT_EQ(image.pixelHeight(), 820);
            // The ground follows the scheme.
            const double background = luminance(image.at(4, 4));
            // One comparison serves both schemes: light expects a value above 0.5, dark expects
            // one that is not.
            EXPECT_EQ(background > 0.5, !dark) << name;
            root->disappear();
            if (shots) {
                fs::create_directories(shots);
                image.writePng(fs::path(shots) /
                               ("permission-" + name + (dark ? "-dark" : "-light") + ".png"));
            }
        }
    }
}

TEST_F(PermissionShotWindowTest, TheWindowIsTitledSizedAndInTheChosenScheme) {
    ASSERT_TRUE(qmtest::gtk::ensureGtk());
    for (bool dark : {false, true}) {
        // The stepper is chosen because the "start" button looked up below is expected on its
        // summary screen.
        VKWizardStyles::appPreference = VKWizardStyle::stepper;
        PermissionShot::Request request = PermissionShot::prepare(shotArgs("summary", dark));
        GtkWindow* window = PermissionShotWindow::make(request);
        EXPECT_STREQ(gtk_window_get_title(window), "Quillmar Permissions");
        EXPECT_TRUE(gtk_window_get_deletable(window));
        EXPECT_EQ(platform::gtk::appearanceOf(window),
                  dark ? platform::gtk::Appearance::dark : platform::gtk::Appearance::light);
        gtk_window_present(window);
        GtkWidget* content = gtk_window_get_child(window);
        // A child has no width until the window has been laid out, so the loop is pumped before
        // the exact size is compared.
        ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return gtk_widget_get_width(content) > 0; }));
        EXPECT_EQ(gtk_widget_get_width(content), 660);
        EXPECT_EQ(gtk_widget_get_height(content), 820);
        // The live root view: its scene in the window's scheme, a real button
        // over "Get Started".
        ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return VKWizardLiveView::sceneOf(content) != nullptr; }));
        EXPECT_EQ(VKWizardLiveView::rootOf(content)->isDark(), dark);
        GtkWidget* start = VKWizardLiveView::controlWidget(content, "start");
        ASSERT_NE(start, nullptr);
        EXPECT_TRUE(GTK_IS_BUTTON(start));
        EXPECT_EQ(VKWizardLiveView::accessibleName(start), "Get Started");
        gtk_window_destroy(window);
        // Lets work queued by the destruction run before the next scheme's window is made.
        qmtest::gtk::pump();
    }
}
