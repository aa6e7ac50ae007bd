// The pair QR code as drawn, read back by a real QR reader: the picture
// carries exactly the pair URL with the code as stored, in the sheet's two
// colours with a quiet zone of four modules, both alone and inside the kit's
// dialog card. No display needed.
#include "app/accounts/qr/PairSheetModel.h"
#include "app/accounts/ui/PairQRPainter.h"
#include "app/accounts/ui/PairSheet.h"
#include "menukit/ui/VKDialogCard.h"
#include "platform/gtk/Painter.h"
#include "platform/testing/TestHome.h"

#include "PairQRDecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using pairqrtest::readQRCodes;

namespace {

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper and the test would run on. The do/while makes it a single statement.
#define REQUIRE_QR_READER()                                                                        \
    do {                                                                                           \
        if (!pairqrtest::haveQRReader())                                                           \
            GTEST_SKIP() << "no zbarimg (zbar-tools)";                                             \
    } while (0)

struct Argb {
    int a, r, g, b;
};
// Splits a native-endian ARGB32 value from the top byte down: 0xFFFCF7ED gives 255, 252, 247, 237.
Argb argb(std::uint32_t v) {
    return {int(v >> 24), int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff)};
}
// Allows one step per channel for the conversion from fractions to bytes: a red of 0.16 is 40.8,
// so 40 and 41 both match. Alpha must be exactly 255, and at that value cairo's premultiplied
// channels equal the plain colour.
bool sameColour(std::uint32_t pixel, const VKColor &c) {
    const Argb p = argb(pixel);
    auto near = [](int got, double want) { return std::abs(got - want * 255) <= 1.0; };
    return p.a == 255 && near(p.r, c.red) && near(p.g, c.green) && near(p.b, c.blue);
}

// The lower-case code with a hyphen shows that neither the URL nor the picture changes the code's
// case or punctuation.
TEST(PairQRPicture, ReadsBackAsThePairURLWithTheCodeAsStored) {
    REQUIRE_QR_READER();
    const fs::path dir = qmtest::makeScratchDir("pair-qr");
    for (const std::string code : {"ABCDEFGH", "K7M2P9QXWZ3R8TNV", "abcd-efgh"}) {
        SCOPED_TRACE(code);
        auto qr = PairQR::encode(PairQR::pairURL(code));
        ASSERT_TRUE(qr);
        const fs::path png = dir / (code + ".png");
        ASSERT_EQ(PairQRPainter::writePng(*qr, PairSheetModel::kQRSide, png), "");
        // Equality with a one-element list also fails on a second symbol or on nullopt from the
        // reader.
        EXPECT_EQ(readQRCodes(png), std::vector<std::string>{"quillmar://pair?code=" + code});
    }
    EXPECT_FALSE(PairQR::encode(""));
    EXPECT_FALSE(PairQR::encode(std::string(8000, 'A'))) << "longer than any version holds";
}

TEST(PairQRPicture, IsTheSideSquareInTwoColoursWithAFourModuleQuietZone) {
    auto qr = PairQR::encode(PairQR::pairURL("ABCDEFGH"));
    ASSERT_TRUE(qr);
    const int side = PairSheetModel::kQRSide;
    const auto picture = PairQRPainter::image(*qr, side);
    ASSERT_EQ(picture.width, side);
    ASSERT_EQ(picture.height, side);
    ASSERT_EQ(picture.pixels.size(), size_t(side * side));
    auto at = [&](int x, int y) { return picture.pixels[size_t(y * side + x)]; };

    // Kept fractional, since side need not divide evenly. Rounding quiet down keeps the band
    // checked below within the light margin: for 25 modules and side 100, a module is 3.03 pixels
    // and the margin 12.12, so quiet is 12.
    const double module = double(side) / (qr->size() + 2 * PairQRPainter::kQuietModules);
    const int quiet = int(std::floor(module * PairQRPainter::kQuietModules));
    int dark = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const std::uint32_t p = at(x, y);
            const bool isDark = sameColour(p, PairQRPainter::kDark);
            // A blended pixel at a module's edge would match neither colour and stop the test
            // here.
            ASSERT_TRUE(isDark || sameColour(p, PairQRPainter::kLight))
                << "pixel " << x << "," << y << " is neither colour: " << std::hex << p;
            const bool inQuietZone =
                x < quiet || y < quiet || x >= side - quiet || y >= side - quiet;
            if (inQuietZone) {
                ASSERT_FALSE(isDark) << "dark in the quiet zone at " << x << "," << y;
            }
            dark += isDark;
        }
    // The finder pattern's corner module, just inside the quiet zone, is dark.
    const int corner = int(std::ceil(module * PairQRPainter::kQuietModules));
    EXPECT_TRUE(sameColour(at(corner, corner), PairQRPainter::kDark));
    // Guards against a nearly blank picture, which the colour and margin checks alone would pass.
    EXPECT_GT(dark, side * side / 5);

    // The PNG holds the same picture.
    const fs::path png = qmtest::makeScratchDir("pair-qr") / "same.png";
    ASSERT_EQ(PairQRPainter::writePng(*qr, side, png), "");
    // The owning pointer frees the surface even when an ASSERT below returns early.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> read(
        cairo_image_surface_create_from_png(png.c_str()), &cairo_surface_destroy);
    ASSERT_EQ(cairo_surface_status(read.get()), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(read.get()), side);
    ASSERT_EQ(cairo_image_surface_get_height(read.get()), side);
    const unsigned char *data = cairo_image_surface_get_data(read.get());
    const int stride = cairo_image_surface_get_stride(read.get());
    // Sampling every seventh pixel both ways is enough to notice a shifted or recoloured picture.
    // The offset is in bytes: whole rows by stride, then four bytes a pixel.
    for (int y = 0; y < side; y += 7)
        for (int x = 0; x < side; x += 7)
            ASSERT_EQ(*reinterpret_cast<const std::uint32_t *>(data + y * stride + x * 4), at(x, y))
                << x << "," << y;
}

// The sheet's card as the kit paints it, at scale 2: the code in it scans;
// the card of a code that could not be saved holds none.
TEST(PairQRPicture, TheSheetsCardScansAndTheCouldNotSaveCardHasNoCode) {
    REQUIRE_QR_READER();
    const fs::path dir = qmtest::makeScratchDir("pair-card");
    struct Case {
        const char *name;
        std::string code;
        std::vector<std::string> scanned;
    };
    // The empty code stands for one that could not be saved. Its expected empty list differs from
    // nullopt, so the reader must have run and found no symbol.
    const Case cases[] = {
        {"with-code", "K7M2P9QX", {"quillmar://pair?code=K7M2P9QX"}},
        {"not-saved", "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Goes through the same content function as the real sheet, so the QR picture is drawn
        // only when the model has a code.
        const VKDialogContent box = PairSheet::content(PairSheetModel::forCode(c.code));
        VKEnvironment env;
        // Measured with the same box and env that paintView gets, so the picture's size fits the
        // card painted into it.
        const VKSize size = VKDialogCard::viewSize(box, env);
        const fs::path png = dir / (std::string(c.name) + ".png");
        ASSERT_EQ(platform::gtk::renderPainterToPng(
                      [&](cairo_t *cr, double, double) { VKDialogCard::paintView(cr, box, env); },
                      size.width, size.height, png, 2),
                  "");
        EXPECT_EQ(readQRCodes(png), c.scanned);
        // A copy for a person to look at, where QMTEST_RENDER_DIR points.
        if (const char *out = std::getenv("QMTEST_RENDER_DIR"))
            fs::copy_file(png, fs::path(out) / ("pair-card-" + png.filename().string()),
                          fs::copy_options::overwrite_existing);
    }
}

} // namespace
