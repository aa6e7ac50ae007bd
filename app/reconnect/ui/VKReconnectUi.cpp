// The reconnect controller's toolkit side: window host, stills, appearance.
#include "app/reconnect/ui/VKReconnectUi.h"

#include "app/reconnect/ui/GtkReconnectWindowHost.h"
#include "app/reconnect/ui/VKDrawnButton.h"
#include "app/reconnect/ui/VKReconnectView.h"
#include "platform/Appearance.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

// Renders still pictures of the reconnect page and its buttons, and gives the wizard the toolkit
// functions it calls. Each picture is drawn into an ARGB image surface at two pixels per point,
// and stillOf() turns that surface into PNG bytes plus straight RGBA. A surface that cannot be
// created or encoded gives an empty result instead of a partial still. renderer() bundles these
// functions, and install() hands the bundle over with a window host factory and an appearance
// reader.
constexpr double kStillScale = 2;
constexpr double kStillButtonMargin = 20;

// Cairo may deliver the PNG in several chunks, so each call appends to the string behind
// `closure`; overwriting would keep only the last chunk.
cairo_status_t appendReconnectPng(void *closure, const unsigned char *data, unsigned int length) {
    static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A surface of `size` points at the still scale with cr scaled to points.
struct ReconnectCanvas {
    cairo_surface_t *surface = nullptr;
    cairo_t *cr = nullptr;
    // Cairo reports a failed surface through its status, not a null pointer, and drawing on it
    // does nothing. The constructor therefore does not check, and callers test the surface status
    // before they paint.
    explicit ReconnectCanvas(VKSize size) {
        // Sizes round up so that a fraction of a point is not cut off: 45.2 points give 90.4, so
        // 91 pixels.
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                             int(std::ceil(size.width * kStillScale)),
                                             int(std::ceil(size.height * kStillScale)));
        cr = cairo_create(surface);
        cairo_scale(cr, kStillScale, kStillScale);
    }
    ~ReconnectCanvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // The destructor releases both cairo objects, so a copy would release them a second time.
    ReconnectCanvas(const ReconnectCanvas &) = delete;
    ReconnectCanvas &operator=(const ReconnectCanvas &) = delete;
};

std::optional<VKReconnectStill> reconnectRenderPage(const VKReconnectModel &model,
                                                    const VKAppearanceColor &accent, bool dark) {
    const auto layout = VKReconnectViewLayout::of(model, accent, dark);
    ReconnectCanvas canvas(layout.size);
    if (cairo_surface_status(canvas.surface) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    VKReconnectView::State state;
    // Asks the painter to fill the page background, which it otherwise leaves to whatever lies
    // beneath.
    state.ground = true;
    VKReconnectView::paint(canvas.cr, layout, state);
    cairo_surface_flush(canvas.surface);
    return VKReconnectUi::stillOf(canvas.surface, kStillScale);
}

std::optional<VKReconnectStill> reconnectRenderDrawnButton(const std::string &title,
                                                           const VKColor &fill,
                                                           const VKColor &label, double minWidth) {
    const VKDrawnButton face{title, fill, label, minWidth};
    const VKSize size = face.size();
    // The margin is added on both sides, so a face of 80 by 30 points gets a canvas of 120 by 70.
    ReconnectCanvas canvas(
        {size.width + 2 * kStillButtonMargin, size.height + 2 * kStillButtonMargin});
    if (cairo_surface_status(canvas.surface) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    cairo_set_source_rgb(canvas.cr, 1, 1, 1);
    cairo_paint(canvas.cr);
    face.paint(canvas.cr, kStillButtonMargin, kStillButtonMargin);
    cairo_surface_flush(canvas.surface);
    return VKReconnectUi::stillOf(canvas.surface, kStillScale);
}

// Runs the default main context for `seconds` without blocking in it, so timers, frames and input
// handlers fire before this returns. It sleeps 5 ms only when nothing was ready, which keeps an
// idle wait from using a full core.
void reconnectSpin(double seconds) {
    const gint64 deadline = g_get_monotonic_time() + gint64(seconds * 1e6);
    while (g_get_monotonic_time() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The desktop's own suggested button, drawn by the toolkit.
std::optional<VKReconnectStill> reconnectRenderSystemButton(const std::string &title) {
    // The self-test runs before the application object exists: the toolkit
    // starts here when a display is open.
    if (!gdk_display_get_default() && !gtk_init_check())
        return std::nullopt;
    GtkWidget *button = gtk_button_new_with_label(title.c_str());
    gtk_widget_add_css_class(button, "suggested-action");
    gtk_widget_set_margin_start(button, int(kStillButtonMargin));
    gtk_widget_set_margin_end(button, int(kStillButtonMargin));
    gtk_widget_set_margin_top(button, int(kStillButtonMargin));
    gtk_widget_set_margin_bottom(button, int(kStillButtonMargin));
    GtkWindow *window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_child(window, button);
    gtk_window_present(window);
    // A widget has no size until the main loop has mapped and allocated it, so the loop is run
    // here for at most two seconds. On a timeout the checks below fail and the result stays empty,
    // but the window is still destroyed.
    const gint64 deadline = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    while ((!gtk_widget_get_mapped(button) || gtk_widget_get_width(button) <= 0) &&
           g_get_monotonic_time() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    std::optional<VKReconnectStill> still;
    const int width = gtk_widget_get_width(button), height = gtk_widget_get_height(button);
    GskRenderer *renderer = gtk_native_get_renderer(GTK_NATIVE(window));
    if (gtk_widget_get_mapped(button) && width > 0 && height > 0 && renderer) {
        // The widget's width and height exclude its margins, so they are added back: a button of
        // 80 by 34 becomes a picture of 120 by 74 points, or 240 by 148 pixels.
        const double w = width + 2 * kStillButtonMargin, h = height + 2 * kStillButtonMargin;
        GdkPaintable *paintable = gtk_widget_paintable_new(button);
        GtkSnapshot *snapshot = gtk_snapshot_new();
        const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(w), float(h));
        const GdkRGBA white{1, 1, 1, 1};
        gtk_snapshot_append_color(snapshot, &white, &bounds);
        // The translation must apply to the button alone; save and restore keep it apart from the
        // white ground recorded before.
        gtk_snapshot_save(snapshot);
        const graphene_point_t at =
            GRAPHENE_POINT_INIT(float(kStillButtonMargin), float(kStillButtonMargin));
        gtk_snapshot_translate(snapshot, &at);
        gdk_paintable_snapshot(paintable, snapshot, width, height);
        gtk_snapshot_restore(snapshot);
        // This call consumes the snapshot, so only the node is left to release.
        GskRenderNode *node = gtk_snapshot_free_to_node(snapshot);
        if (node) {
            cairo_surface_t *surface =
                cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(std::ceil(w * kStillScale)),
                                           int(std::ceil(h * kStillScale)));
            cairo_t *cr = cairo_create(surface);
            cairo_scale(cr, kStillScale, kStillScale);
            gsk_render_node_draw(node, cr);
            cairo_destroy(cr);
            cairo_surface_flush(surface);
            // stillOf() copies the pixels out, so the surface can be destroyed right after.
            still = VKReconnectUi::stillOf(surface, kStillScale);
            cairo_surface_destroy(surface);
            gsk_render_node_unref(node);
        }
        g_object_unref(paintable);
    }
    gtk_window_destroy(window);
    return still;
}

} // namespace

namespace VKReconnectUi {

// Only ARGB32 is accepted, because the loop below reads each pixel as one 32-bit word. Callers
// flush the surface first so that pending drawing has reached its memory.
std::optional<VKReconnectStill> stillOf(cairo_surface_t *surface, double scale) {
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
        return std::nullopt;
    VKReconnectStill still;
    if (cairo_surface_write_to_png_stream(surface, appendReconnectPng, &still.png) !=
            CAIRO_STATUS_SUCCESS ||
        still.png.empty())
        return std::nullopt;
    const int w = cairo_image_surface_get_width(surface),
              h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char *data = cairo_image_surface_get_data(surface);
    still.pixelWidth = w;
    still.pixelHeight = h;
    // A still drawn at scale 2 and 91 pixels wide is 45.5 points wide.
    still.pointWidth = w / scale;
    still.pointHeight = h / scale;
    still.rgba.resize(std::size_t(w) * std::size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        // Rows are found by the stride, which counts bytes and may be larger than four times the
        // width.
        const auto *row =
            reinterpret_cast<const std::uint32_t *>(data + std::ptrdiff_t(y) * stride);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = row[x];
            const unsigned a = p >> 24;
            unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            // Cairo stores colours multiplied by alpha, and this divides it out with rounding: red
            // 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128. Alpha 0 is skipped to avoid
            // dividing by zero, and alpha 255 needs no change.
            if (a > 0 && a < 255) {
                r = std::min(255u, (r * 255 + a / 2) / a);
                g = std::min(255u, (g * 255 + a / 2) / a);
                b = std::min(255u, (b * 255 + a / 2) / a);
            }
            std::uint8_t *out =
                still.rgba.data() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
            out[0] = std::uint8_t(r);
            out[1] = std::uint8_t(g);
            out[2] = std::uint8_t(b);
            out[3] = std::uint8_t(a);
        }
    }
    return still;
}

VKReconnectRenderer renderer() {
    VKReconnectRenderer r;
    r.page = reconnectRenderPage;
    r.drawnButton = reconnectRenderDrawnButton;
    r.systemButton = reconnectRenderSystemButton;
    r.spin = reconnectSpin;
    return r;
}

void install() {
    VKReconnectWizard::setWindowHostFactory(
        [] { return std::make_unique<GtkReconnectWindowHost>(); });
    VKReconnectWizard::setRenderer(renderer());
    // The appearance is looked up at each call of the reader, so a later change of the desktop's
    // setting is seen.
    VKReconnectContrast::setCurrentAppearanceReader([] { return platform::appearance().isDark(); });
}

} // namespace VKReconnectUi
