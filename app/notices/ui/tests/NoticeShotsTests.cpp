// The still pictures behind "--notice-shot" and "--shot-menu-kit", drawn by
// the real painters; no display needed.
#include "app/notices/QMMenuKit.h"
#include "app/notices/QuillmarNotice.h"
#include "app/notices/QuillmarNoticeCopy.h"
#include "app/notices/VKNotice.h"
#include "app/notices/ui/QuillmarNoticeUi.h"
#include "platform/testing/TestHome.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

struct Png {
    int width = 0, height = 0;
    int r = -1, g = -1, b = -1; // the top-left pixel
};

// A file that cannot be read leaves size 0 and colours of -1, which match no expected value, so a
// missing picture fails the checks instead of crashing the test.
Png readPng(const std::filesystem::path& file) {
    Png p;
    cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        p.width = cairo_image_surface_get_width(s);
        p.height = cairo_image_surface_get_height(s);
        cairo_surface_flush(s);
        // Reads two rows down and two pixels in, at 4 bytes a pixel, where the pictures should
        // show their plain ground.
        const unsigned char* px = cairo_image_surface_get_data(s) + 2 * cairo_image_surface_get_stride(s) + 2 * 4;
        // Cairo keeps such a pixel as a native-endian 32-bit word with red in bits 16 to 23, so
        // the shifts do not depend on byte order.
        uint32_t v = *reinterpret_cast<const uint32_t*>(px);
        p.r = (v >> 16) & 255, p.g = (v >> 8) & 255, p.b = v & 255;
    }
    cairo_surface_destroy(s);
    return p;
}

// Rounds instead of cutting off: 0.894 gives 227.97, which must become 228, not 227.
int channel(double v) { return int(std::lround(v * 255)); }

class NoticeShotsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QuillmarNoticeUi::install();
        VKNotice::setArguments({"quillmar", "--notice-shot"});
    }
};

} // namespace

TEST_F(NoticeShotsTest, EveryCatalogueCardInBothThemes) {
    auto folder = qmtest::makeScratchDir() / "notice-shots";
    ::testing::internal::CaptureStdout();
    // Only this call's output is captured, because the summary line is compared whole.
    int status = QuillmarNotice::writeShots(folder);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "notice shots: 20 PNGs in " + folder.string() + " (2 themes x 10 notices)\n");
    for (const auto& [kind, content] : QuillmarNoticeCopy::cases()) {
        for (const char* theme : {"light", "dark"}) {
            Png png = readPng(folder / (std::string(theme) + "-" + kind + ".png"));
            SCOPED_TRACE(std::string(theme) + "-" + kind);
            // 2 times (344 + 44) makes 776 pixels.
            EXPECT_EQ(png.width, 2 * (344 + 2 * 22)) << "the card and its margin at scale 2";
            bool dark = std::string(theme) == "dark";
            EXPECT_EQ(png.r, channel(dark ? 0.106 : 0.957)) << "the ground shows around the card";
            EXPECT_EQ(png.b, channel(dark ? 0.114 : 0.894));
        }
    }
}

TEST_F(NoticeShotsTest, EveryShotDialogLightAndDark) {
    auto folder = qmtest::makeScratchDir() / "kit-shots";
    std::vector<std::string> written = QMMenuKit::writeShots(folder);
    // Stops the test on a wrong count, before the fixed indexes below are read.
    ASSERT_EQ(written.size(), 18u);
    EXPECT_EQ(written[0], (folder / "overwrite-newer-light.png").string());
    // Pins the order too: with nine light pictures ahead of nine dark ones, index 5 would be a
    // light one.
    EXPECT_EQ(written[5], (folder / "trash-dark.png").string());
    for (const std::string& path : written) {
        Png png = readPng(path);
        SCOPED_TRACE(path);
        EXPECT_EQ(png.width, 2 * 520);
        bool dark = path.ends_with("-dark.png");
        const VKColor ground = dark ? QMMenuKit::dark().ground : QMMenuKit::light().ground;
        EXPECT_EQ(png.r, channel(ground.red));
        EXPECT_EQ(png.g, channel(ground.green));
    }
    // A folder that cannot be made gives nothing.
    auto blocker = qmtest::makeScratchDir() / "file";
    // A plain file stands where a parent folder is needed, so making the folder has to fail. The
    // inner block closes the stream, so the file is complete before writeShots() runs.
    std::filesystem::create_directories(blocker.parent_path());
    { std::ofstream(blocker) << "x"; }
    EXPECT_TRUE(QMMenuKit::writeShots(blocker / "shots").empty());
}
