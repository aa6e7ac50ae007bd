// Flight windows through X11: placed by us, above everything, unfocusable.
#include "app/permissions/screens/ui/GtkFlightHost.h"

#include "platform/gtk/Windows.h"
#include "platform/gtk/X11KeepAbove.h"

#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Without a default display this answers false, so makePanel treats a missing display as it does a
// display that is not X11.
bool flightOnX11() {
    GdkDisplay *display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display);
}

// The height screen rectangles flip against: the first monitor's.
double flightPrimaryHeight() {
    GdkDisplay *display = gdk_display_get_default();
    GListModel *monitors = display ? gdk_display_get_monitors(display) : nullptr;
    if (!monitors || g_list_model_get_n_items(monitors) == 0)
        return 0;
    // The list model hands back a new reference, so the monitor is released once its geometry is
    // copied. With no monitor the height is 0, which leaves nothing to flip against.
    auto *monitor = static_cast<GdkMonitor *>(g_list_model_get_item(monitors, 0));
    if (!monitor)
        return 0;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    g_object_unref(monitor);
    return geometry.height;
}

// A read cursor over the PNG bytes. It borrows the string, so it may live only as long as the
// decode call that uses it.
struct FlightPngReader {
    const std::string *data;
    std::size_t at = 0;
};

// Decodes a picture into a surface the caller must destroy. An empty or undecodable picture gives
// null, which draw() skips.
cairo_surface_t *flightSurface(const VKDragPicture &picture) {
    if (picture.png.empty())
        return nullptr;
    FlightPngReader reader{&picture.png};
    cairo_surface_t *surface = cairo_image_surface_create_from_png_stream(
        +[](void *closure, unsigned char *out, unsigned int length) -> cairo_status_t {
            auto *r = static_cast<FlightPngReader *>(closure);
            // Cairo wants exactly `length` bytes each time, so a request running past the end is
            // an error and not a short read.
            if (r->at + length > r->data->size())
                return CAIRO_STATUS_READ_ERROR;
            std::copy_n(r->data->data() + r->at, length, out);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    // Cairo reports failure through an error surface and not through null, so the status is what
    // must be tested.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

// One flight. animate() starts a timer whose ticks call step(), which stores the eased progress,
// moves the window and queues a redraw; draw() then reads the same progress for the cross-fade.
// The object holds a reference to the window and owns both surfaces and the timer. Each animate()
// call starts again from the rectangle given at construction.
class GtkFlightPanel final : public VKFlightPanel {
public:
    GtkFlightPanel(const VKRect &from, const VKDragPicture &start,
                   const std::optional<VKDragPicture> &end)
        : from_(from), to_(from), start_(flightSurface(start)),
          end_(end ? flightSurface(*end) : nullptr) {
        // A side under half a pixel rounds to 0, so it is raised to 1: 0.3 gives 1.
        const int w = std::max(1, int(std::lround(from.width)));
        const int h = std::max(1, int(std::lround(from.height)));
        window_ = platform::gtk::newPanelWindow(w, h);
        // The extra reference keeps window_ a valid pointer after close() has destroyed the
        // window; the destructor gives it back.
        g_object_ref(window_);
        gtk_window_set_title(window_, "");
        area_ = gtk_drawing_area_new();
        gtk_drawing_area_set_draw_func(
            GTK_DRAWING_AREA(area_),
            +[](GtkDrawingArea *, cairo_t *cr, int width, int height, gpointer self) {
                static_cast<GtkFlightPanel *>(self)->draw(cr, width, height);
            },
            this, nullptr);
        gtk_window_set_child(window_, area_);
        // The surface exists only once the window is realized, and the input region and hints
        // below are set on that surface before the window is shown.
        gtk_widget_realize(GTK_WIDGET(window_));
        platform::gtk::keepOffFocus(window_);
        if (GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window_));
            surface && GDK_IS_X11_SURFACE(surface)) {
            // The pointer passes through to what is under the flight.
            cairo_region_t *none = cairo_region_create();
            gdk_surface_set_input_region(surface, none);
            cairo_region_destroy(none);
            gdk_x11_surface_set_skip_taskbar_hint(surface, TRUE);
            gdk_x11_surface_set_skip_pager_hint(surface, TRUE);
        }
        platform::gtk::setKeepAbove(platform::WindowId(window_), true);
        // Placed before it is made visible, so it does not first appear somewhere else.
        place(from);
        gtk_widget_set_visible(GTK_WIDGET(window_), TRUE);
        platform::gtk::raise(window_);
    }

    // The timer goes first because its callback holds a plain pointer to this object. The surfaces
    // go after the window because draw() reads them.
    ~GtkFlightPanel() override {
        stop();
        close();
        g_object_unref(window_);
        if (start_)
            cairo_surface_destroy(start_);
        if (end_)
            cairo_surface_destroy(end_);
    }

    GtkFlightPanel(const GtkFlightPanel &) = delete;
    GtkFlightPanel &operator=(const GtkFlightPanel &) = delete;

    // Starts a flight, replacing one still running; the duration is in seconds. A cross-fade is
    // dropped when there is no usable end picture, so the start picture stays opaque.
    void animate(const VKRect &to, double duration, bool crossFade, bool fadeAtEnd) override {
        stop();
        to_ = to;
        duration_ = std::max(0.0, duration);
        crossFade_ = crossFade && end_;
        fadeAtEnd_ = fadeAtEnd;
        began_ = g_get_monotonic_time();
        // A zero duration jumps straight to the end, which also keeps the timer from dividing by
        // zero.
        if (duration_ == 0) {
            step(1);
            return;
        }
        // Ticks come about every 16 ms, but progress is taken from the clock, so late ticks skip
        // ahead and do not lengthen the flight. With a duration of 0.5 s, 125000 microseconds
        // elapsed give 125000 / 500000 = 0.25.
        timer_ = g_timeout_add(
            16,
            +[](gpointer self) -> gboolean {
                auto *me = static_cast<GtkFlightPanel *>(self);
                const double t = std::min(1.0, double(g_get_monotonic_time() - me->began_) /
                                                   (me->duration_ * 1e6));
                me->step(t);
                if (t < 1)
                    return G_SOURCE_CONTINUE;
                // Returning G_SOURCE_REMOVE ends the source, so its id is forgotten here;
                // otherwise stop() would try to remove a source that is gone.
                me->timer_ = 0;
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void close() override {
        stop();
        if (closed_)
            return;
        // Set so that a second close, such as the destructor's, does not destroy the window again,
        // and so that place() leaves a closed window alone.
        closed_ = true;
        gtk_window_destroy(window_);
    }

    GtkWindow *window() const { return window_; }

private:
    void stop() {
        if (timer_)
            g_source_remove(timer_);
        timer_ = 0;
    }

    // Time is eased once and the result drives position, size, opacity and cross-fade together. At
    // progress 0.5 an x going from 100 to 300 is 200.
    void step(double t) {
        progress_ = GtkFlightHost::ease(t);
        const auto mix = [this](double a, double b) { return a + (b - a) * progress_; };
        place({mix(from_.x, to_.x), mix(from_.y, to_.y), mix(from_.width, to_.width),
               mix(from_.height, to_.height)});
        // The fade ends at opacity 0.2, not 0: the window stays faintly visible until it is
        // closed.
        if (fadeAtEnd_)
            gtk_widget_set_opacity(GTK_WIDGET(window_), 1 - 0.8 * progress_);
        gtk_widget_queue_draw(area_);
    }

    void place(const VKRect &frame) {
        if (closed_)
            return;
        // Flips from a bottom-left origin to the top-left one the window is placed with. On a
        // monitor 1080 high, a frame at y 100 with height 64 has maxY 164 and so a top of 916.
        const double top = flightPrimaryHeight() - frame.maxY();
        const int w = std::max(1, int(std::lround(frame.width)));
        const int h = std::max(1, int(std::lround(frame.height)));
        // The area's minimum size has to follow the frame, or an earlier, larger request would
        // hold the window open while the flight shrinks.
        gtk_widget_set_size_request(area_, w, h);
        platform::gtk::setFrame(window_, platform::gtk::Rect{std::round(frame.x), std::round(top),
                                                             double(w), double(h)});
    }

    void draw(cairo_t *cr, int width, int height) {
        const auto picture = [&](cairo_surface_t *surface, double alpha) {
            if (!surface || alpha <= 0)
                return;
            const double w = cairo_image_surface_get_width(surface);
            const double h = cairo_image_surface_get_height(surface);
            cairo_save(cr);
            // Stretches the picture to the whole area whatever its pixel size: a picture 128 wide
            // in an area 64 wide is scaled by 0.5.
            cairo_scale(cr, width / w, height / h);
            cairo_set_source_surface(cr, surface, 0, 0);
            cairo_paint_with_alpha(cr, alpha);
            cairo_restore(cr);
        };
        // The two weights add up to 1: at progress 0.25 the start picture is painted at 0.75 and
        // the end picture at 0.25.
        picture(start_, crossFade_ ? 1 - progress_ : 1);
        if (crossFade_)
            picture(end_, progress_);
    }

    GtkWindow *window_ = nullptr;
    GtkWidget *area_ = nullptr;
    VKRect from_, to_;
    cairo_surface_t *start_ = nullptr;
    cairo_surface_t *end_ = nullptr;
    double duration_ = 0;
    double progress_ = 0;
    bool crossFade_ = false;
    bool fadeAtEnd_ = false;
    bool closed_ = false;
    // Start of the flight on the monotonic clock, in microseconds, so changes to the wall clock do
    // not disturb it.
    gint64 began_ = 0;
    guint timer_ = 0;
};

class GtkFlightHostImpl final : public VKFlightHost {
public:
    std::unique_ptr<VKFlightPanel> makePanel(const VKRect &from, const VKDragPicture &start,
                                             const std::optional<VKDragPicture> &end) override {
        // Where the display cannot blend, the picture's transparent edges
        // and the fade would fly as a black square: no flight there.
        if (!flightOnX11() || !platform::gtk::canBlend() || from.width <= 0 || from.height <= 0)
            return nullptr;
        return std::make_unique<GtkFlightPanel>(from, start, end);
    }

    bool reduceMotion() const override { return platform::gtk::prefersReducedMotion(); }
};

} // namespace

namespace GtkFlightHost {

double ease(double t) {
    t = std::clamp(t, 0.0, 1.0);
    // Cubic bezier from (0, 0) to (1, 1) with handles (x1, y1), (x2, y2):
    // find the curve parameter whose x is t, then answer its y.
    constexpr double x1 = 0.2, y1 = 0.8, x2 = 0.2, y2 = 1.0;
    // One coordinate of the curve. The start point is 0 and adds nothing; the end point is 1,
    // which leaves the bare s cubed.
    const auto at = [](double p1, double p2, double s) {
        const double u = 1 - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    double lo = 0, hi = 1, s = t;
    // Halving works because x only rises with s when both handles' x lie in 0...1. Forty rounds
    // narrow s to about 1e-12. For t = 0.275 it settles at s = 0.5, where y is 0.8: four fifths of
    // the way in just over a quarter of the time.
    for (int i = 0; i < 40; ++i) {
        s = (lo + hi) / 2;
        if (at(x1, x2, s) < t)
            lo = s;
        else
            hi = s;
    }
    return at(y1, y2, s);
}

std::shared_ptr<VKFlightHost> make() {
    return std::make_shared<GtkFlightHostImpl>();
}

void install() {
    VKChecklistFlight::setHost(make());
}

GtkWindow *windowOf(VKFlightPanel &panel) {
    auto *gtk = dynamic_cast<GtkFlightPanel *>(&panel);
    return gtk ? gtk->window() : nullptr;
}

} // namespace GtkFlightHost
