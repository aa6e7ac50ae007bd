#include "app/support/ProcessValues.h"
#include "app/shell/ui/PermissionShotWindow.h"
#include "platform/gtk/Windows.h"
#include "platform/gtk/testing/GtkTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
double luminance(const platform::gtk::RenderedImage::Pixel& p) {
    return (0.2126 * p.red + 0.7152 * p.green + 0.0722 * p.blue) / 255.0;
}
} // namespace

// The stand-in at the guide's size, in both schemes, naming each step.
TEST(PermissionShotWindow, TheStandInIsDrawnAtTheGuidesSizeInEitherScheme) {
    setProcessValues();
    const char* shots = std::getenv("QM_TEST_SHOTS");
    for (const char* step : {"findersync", "summary", "done"}) {
        for (bool dark : {false, true}) {
            std::vector<std::string> args = {"q", "--permission-shot", step};
            if (!dark) args.push_back("--light");
            PermissionShot::Request request = PermissionShot::parse(args);
            platform::gtk::RenderedImage image(PermissionShotWindow::standInPainter(request), PermissionShot::kWidth,
                                               PermissionShot::kContentHeight, 1);
            EXPECT_EQ(image.pixelWidth(), 660);
            EXPECT_EQ(image.pixelHeight(), 820);
            const double background = luminance(image.at(600, 780));
            EXPECT_EQ(background > 0.5, !dark) << step;
            // The heading is drawn in the contrasting ink.
            double ink = background;
            for (double x = 48; x < 200; x += 1)
                for (double y = 72; y < 100; y += 1)
                    ink = dark ? std::max(ink, luminance(image.at(x, y))) : std::min(ink, luminance(image.at(x, y)));
            EXPECT_GT(std::abs(ink - background), 0.4) << step << (dark ? " dark" : " light");
            if (shots) {
                fs::create_directories(shots);
                image.writePng(fs::path(shots) / (std::string("permission-") + step + (dark ? "-dark" : "-light") + ".png"));
            }
        }
    }
}

TEST(PermissionShotWindow, TheWindowIsTitledSizedAndInTheChosenScheme) {
    ASSERT_TRUE(qmtest::gtk::ensureGtk());
    setProcessValues();
    for (bool dark : {false, true}) {
        PermissionShot::Request request = PermissionShot::parse(
            dark ? std::vector<std::string>{"q", "--permission-shot", "summary"}
                 : std::vector<std::string>{"q", "--permission-shot", "summary", "--light"});
        GtkWindow* window = PermissionShotWindow::make(request);
        EXPECT_STREQ(gtk_window_get_title(window), "Quillmar Permissions");
        EXPECT_TRUE(gtk_window_get_deletable(window));
        EXPECT_EQ(platform::gtk::appearanceOf(window),
                  dark ? platform::gtk::Appearance::dark : platform::gtk::Appearance::light);
        gtk_window_present(window);
        GtkWidget* content = gtk_window_get_child(window);
        ASSERT_TRUE(qmtest::gtk::pumpUntil([&] { return gtk_widget_get_width(content) > 0; }));
        EXPECT_EQ(gtk_widget_get_width(content), 660);
        EXPECT_EQ(gtk_widget_get_height(content), 820);
        gtk_window_destroy(window);
    }
}
