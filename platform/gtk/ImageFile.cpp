/*
 * Decodes a picture at the size the surface needs, then scales and centres it in the box without
 * distorting it.
 */
#include "platform/gtk/ImageFile.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>

namespace platform::gtk {

bool paintImageFileFitted(cairo_t *cr, const std::string &file, double x, double y, double width,
                          double height) {
    if (file.empty() || width <= 0 || height <= 0)
        return false;
    // Box sizes are in user units, so the decode size follows the context's scale. A 400x400
    // picture in a 100x50 box at scale 2 is bounded by 200x100 and decodes to 100x100; k is then
    // 0.5, giving 50x50 drawn 25 units in from the left.
    double sx = 1, sy = 1;
    cairo_user_to_device_distance(cr, &sx, &sy);
    const double scale = std::max(std::abs(sx), std::abs(sy));
    GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file_at_scale(
        file.c_str(), std::max(1, int(std::ceil(width * scale))),
        std::max(1, int(std::ceil(height * scale))), TRUE, nullptr);
    if (!pixbuf)
        return false;
    const double w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const double k = std::min(width / w, height / h);
    cairo_save(cr);
    cairo_translate(cr, x + width / 2 - w * k / 2, y + height / 2 - h * k / 2);
    cairo_scale(cr, k, k);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
    G_GNUC_END_IGNORE_DEPRECATIONS
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    cairo_restore(cr);
    g_object_unref(pixbuf);
    return true;
}

} // namespace platform::gtk
