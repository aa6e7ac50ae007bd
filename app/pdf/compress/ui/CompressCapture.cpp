/*
 * Paints the Compress view for a model into an off-screen image at double resolution and returns
 * it as PNG bytes, and registers that painter with the command line through install().
 */
#include "app/pdf/compress/ui/CompressCapture.h"

#include "app/pdf/compress/ui/CompressView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace CompressCapture {

std::optional<CompressCLI::Still> render(const CompressModel& model, bool dark) {
    const double width = CompressViewLayout::kWidth;
    // Rounding up keeps a fractional last point from being cut off when the size becomes whole
    // pixels.
    const double height = std::max(300.0, std::ceil(CompressView::fittingHeight(model)));
    const double scale = 2;
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width * scale), int(height * scale));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    // Lets paint() work in points while each one covers 2 by 2 pixels, so a height of 300 fills
    // 600 rows.
    cairo_surface_set_device_scale(surface, scale, scale);
    cairo_t* cr = cairo_create(surface);
    CompressView::paint(cr, model, (dark ? QMMenuKit::dark() : QMMenuKit::light()), width, height);
    // Drawing errors stick to the context, so its status is read once here, before it is
    // destroyed.
    cairo_status_t drawn = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    CompressCLI::Still still;
    still.width = int(width);
    still.height = int(height);
    cairo_status_t encoded = cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &still.png);
    cairo_surface_destroy(surface);
    if (drawn != CAIRO_STATUS_SUCCESS || encoded != CAIRO_STATUS_SUCCESS || still.png.empty())
        return std::nullopt;
    return still;
}

void install() { CompressCLI::setRenderer(&render); }

} // namespace CompressCapture
