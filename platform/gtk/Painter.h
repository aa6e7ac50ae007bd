#pragma once
// Custom-drawn views: a painter is a plain function of its model (captured)
// and the size it is given, drawing with cairo (and pango for text). The same
// painter is hosted on screen in a drawing area and rendered off screen into
// a PNG, which needs no display.
#include <cairo.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace platform::gtk {

using Painter = std::function<void(cairo_t* cr, double width, double height)>;

// A drawing area of the given size request that calls the painter on every
// draw. The painter may be replaced later (setPainter) to redraw with a new model.
GtkWidget* newPainterView(Painter painter, int width, int height);
void setPainter(GtkWidget* painterView, Painter painter);

// An image rendered off screen: ARGB pixels at `scale` device pixels per point.
class RenderedImage {
public:
    RenderedImage(const Painter& painter, double width, double height, double scale = 2);
    ~RenderedImage();
    RenderedImage(const RenderedImage&) = delete;
    RenderedImage& operator=(const RenderedImage&) = delete;

    int pixelWidth() const;
    int pixelHeight() const;
    double scale() const { return scale_; }

    struct Pixel {
        int red, green, blue, alpha; // 0..255, not premultiplied
    };
    // The pixel at (x, y) in points (scaled to device pixels).
    Pixel at(double x, double y) const;
    // Writes the image as a PNG; returns an error text, or empty on success.
    std::string writePng(const std::filesystem::path& file) const;

private:
    cairo_surface_t* surface_ = nullptr;
    double scale_;
};

// Renders the painter at `scale` (2 by default) into a PNG file; returns an
// error text, or empty on success.
std::string renderPainterToPng(const Painter& painter, double width, double height,
                               const std::filesystem::path& file, double scale = 2);

} // namespace platform::gtk
