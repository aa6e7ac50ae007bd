/*
 * Draws the code in one place, paint, and gives that drawing two outputs: pixels in memory and a
 * PNG file. Both go through pairQRSurface, which paints at the origin of a fresh ARGB32 surface
 * and passes its ownership to the caller. Cairo records errors in the surface, so image and
 * writePng check its status before using it.
 */
#include "app/accounts/ui/PairQRPainter.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {

using PairQRSurface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

void pairQRSource(cairo_t *cr, const VKColor &c) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.opacity);
}

PairQRSurface pairQRSurface(const PairQR &qr, int side) {
    PairQRSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side),
                          &cairo_surface_destroy);
    cairo_t *cr = cairo_create(surface.get());
    PairQRPainter::paint(cr, qr, 0, 0, side);
    cairo_destroy(cr);
    // Pending drawing must reach the pixel memory before image reads it directly.
    cairo_surface_flush(surface.get());
    return surface;
}

} // namespace

void PairQRPainter::paint(cairo_t *cr, const PairQR &qr, double x, double y, double side) {
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    pairQRSource(cr, kLight);
    cairo_rectangle(cr, x, y, side, side);
    cairo_fill(cr);

    const int total = qr.size() + 2 * kQuietModules;
    // The edge before module i (counted from the quiet zone's outer edge).
    auto edge = [&](int i) { return std::round(side * i / total); };
    pairQRSource(cr, kDark);
    for (int row = 0; row < qr.size(); ++row) {
        const double top = y + edge(row + kQuietModules);
        const double bottom = y + edge(row + kQuietModules + 1);
        for (int col = 0; col < qr.size(); ++col) {
            if (!qr.dark(col, row))
                continue;
            const double left = x + edge(col + kQuietModules);
            const double right = x + edge(col + kQuietModules + 1);
            cairo_rectangle(cr, left, top, right - left, bottom - top);
        }
    }
    cairo_fill(cr);
    cairo_restore(cr);
}

VKDialogContent::Accessory::Image PairQRPainter::image(const PairQR &qr, int side) {
    VKDialogContent::Accessory::Image out;
    PairQRSurface surface = pairQRSurface(qr, side);
    // A failed surface, as for a negative side, leaves here before side is cast to size_t.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return out;
    out.width = side;
    out.height = side;
    out.pixels.resize(size_t(side) * size_t(side));
    const unsigned char *data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    // Copied by row because stride is cairo's row length in bytes, while out.pixels is packed,
    // side pixels to a row.
    for (int row = 0; row < side; ++row)
        std::memcpy(&out.pixels[size_t(row) * size_t(side)], data + size_t(row) * size_t(stride),
                    size_t(side) * sizeof(std::uint32_t));
    out.description = "QR code to scan with the phone";
    return out;
}

std::string PairQRPainter::writePng(const PairQR &qr, int side, const std::filesystem::path &file) {
    PairQRSurface surface = pairQRSurface(qr, side);
    cairo_status_t status = cairo_surface_status(surface.get());
    if (status == CAIRO_STATUS_SUCCESS)
        status = cairo_surface_write_to_png(surface.get(), file.c_str());
    return status == CAIRO_STATUS_SUCCESS ? "" : cairo_status_to_string(status);
}
