#pragma once
// Draws a pair QR code: dark modules on a light square, with a quiet zone of
// four modules on every side. Module edges fall on whole pixels of the target
// (at one pixel to a point), so no module is blurred; modules differ in width
// by at most a pixel when the side does not divide evenly.
#include "app/accounts/qr/PairQR.h"
#include "menukit/VKColor.h"
#include "menukit/VKDialogContent.h"

#include <cairo.h>

#include <filesystem>
#include <string>

class PairQRPainter {
public:
    static constexpr int kQuietModules = 4;
    static constexpr VKColor kDark{0.16, 0.13, 0.10, 1};
    static constexpr VKColor kLight{0.99, 0.97, 0.93, 1};

    // Paints the code, quiet zone included, into the square at (x, y).
    static void paint(cairo_t *cr, const PairQR &qr, double x, double y, double side);
    // The code as a side-by-side picture for a kit dialog.
    static VKDialogContent::Accessory::Image image(const PairQR &qr, int side);
    // The code as a side-by-side PNG file; an error text, or empty when written.
    static std::string writePng(const PairQR &qr, int side, const std::filesystem::path &file);
};
