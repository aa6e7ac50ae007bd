/*
 * Hosts one painter function in two places: a GTK drawing area and an off-screen cairo image. On
 * screen, the view keeps a heap copy of the painter as object data and the draw function calls it
 * on every draw. Off screen, the RenderedImage constructor runs the painter once, after which the
 * pixels can be read or written as a PNG.
 */
#include "platform/gtk/Painter.h"

#include <algorithm>
#include <cmath>

namespace platform::gtk {
namespace {

constexpr const char* kPainterKey = "qm-painter";

void drawFunc(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer data) {
    auto* painter = static_cast<Painter*>(data);
    if (*painter) (*painter)(cr, width, height);
}

} // namespace

GtkWidget* newPainterView(Painter painter, int width, int height) {
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, width, height);
    setPainter(area, std::move(painter));
    return area;
}

void setPainter(GtkWidget* view, Painter painter) {
    auto* held = new Painter(std::move(painter));
    // The drawing area owns the painter; the old one goes when replaced.
    g_object_set_data_full(G_OBJECT(view), kPainterKey, held,
                           [](gpointer p) { delete static_cast<Painter*>(p); });
    // No destroy notify is given here: the object data set above already deletes this pointer, and
    // a second owner would free it twice.
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(view), drawFunc, held, nullptr);
    gtk_widget_queue_draw(view);
}

RenderedImage::RenderedImage(const Painter& painter, double width, double height, double scale)
    : scale_(scale) {
    // Rounds up so a partial pixel still fits: width 10.2 at scale 2 gives 21. A zero size still
    // gets one pixel.
    int w = std::max(1, int(std::ceil(width * scale)));
    int h = std::max(1, int(std::ceil(height * scale)));
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_surface_set_device_scale(surface_, scale, scale);
    cairo_t* cr = cairo_create(surface_);
    if (painter) painter(cr, width, height);
    cairo_destroy(cr);
    // Pending drawing must reach memory before at() reads the bytes directly.
    cairo_surface_flush(surface_);
}

RenderedImage::~RenderedImage() { cairo_surface_destroy(surface_); }

int RenderedImage::pixelWidth() const { return cairo_image_surface_get_width(surface_); }
int RenderedImage::pixelHeight() const { return cairo_image_surface_get_height(surface_); }

RenderedImage::Pixel RenderedImage::at(double x, double y) const {
    int px = std::clamp(int(x * scale_), 0, pixelWidth() - 1);
    int py = std::clamp(int(y * scale_), 0, pixelHeight() - 1);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    uint32_t v = *reinterpret_cast<const uint32_t*>(data + py * stride + px * 4);
    int a = int(v >> 24), r = int((v >> 16) & 0xff), g = int((v >> 8) & 0xff), b = int(v & 0xff);
    // Example: red stored as 64 at alpha 128 gives (16320 + 64) / 128 = 128. Alpha 0 is left out
    // because it would divide by zero.
    if (a > 0 && a < 255) { // un-premultiply
        r = std::min(255, (r * 255 + a / 2) / a);
        g = std::min(255, (g * 255 + a / 2) / a);
        b = std::min(255, (b * 255 + a / 2) / a);
    }
    return Pixel{r, g, b, a};
}

std::string RenderedImage::writePng(const std::filesystem::path& file) const {
    cairo_status_t st = cairo_surface_write_to_png(surface_, file.c_str());
    if (st != CAIRO_STATUS_SUCCESS)
        return "Could not write " + file.string() + ": " + cairo_status_to_string(st);
    return {};
}

std::string renderPainterToPng(const Painter& painter, double width, double height,
                               const std::filesystem::path& file, double scale) {
    return RenderedImage(painter, width, height, scale).writePng(file);
}

} // namespace platform::gtk
