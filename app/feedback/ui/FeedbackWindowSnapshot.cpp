/*
 * Turns a window's content into a JPEG without a screen grab: the child widget is replayed through
 * a paintable into a render node, the window's own renderer draws that node into a texture, and
 * the pixels are converted, flattened and encoded. Every step that can yield nothing ends the
 * capture with an empty result, so callers need to handle a missing picture.
 */
#include "app/feedback/ui/FeedbackWindowSnapshot.h"

#include "platform/image/ImageCodec.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Feedback {

namespace {

GtkWindow *keyWindow() {
    if (auto *app = GTK_IS_APPLICATION(g_application_get_default())
                        ? GTK_APPLICATION(g_application_get_default())
                        : nullptr)
        if (GtkWindow *active = gtk_application_get_active_window(app))
            return active;
    GtkWindow *found = nullptr;
    GListModel *toplevels = gtk_window_get_toplevels();
    for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n && !found; ++i) {
        auto *window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
        // The list hands out a new reference for each item, dropped below. The returned pointer is
        // therefore borrowed: GTK's own toplevel list keeps the window alive, and the caller must
        // not unref it.
        if (gtk_window_is_active(window))
            found = window;
        g_object_unref(window);
    }
    return found;
}

// GTK hands textures out as premultiplied native-endian ARGB; the encoder
// takes straight RGBA.
platform::image::Bitmap bitmapOf(GdkTexture *texture) {
    platform::image::Bitmap bitmap;
    bitmap.width = gdk_texture_get_width(texture);
    bitmap.height = gdk_texture_get_height(texture);
    std::vector<std::uint32_t> argb(size_t(bitmap.width) * size_t(bitmap.height));
    gdk_texture_download(texture, reinterpret_cast<guchar *>(argb.data()),
                         size_t(bitmap.width) * 4);
    bitmap.rgba.resize(argb.size() * 4);
    for (size_t i = 0; i < argb.size(); ++i) {
        std::uint32_t p = argb[i];
        unsigned a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        // Undoes the premultiplication: alpha 128 with red 64 gives 64 * 255 / 128 = 127. Alpha 0
        // is left out because it would divide by zero, and 255 because nothing changes; the min
        // keeps a channel larger than its alpha within a byte.
        if (a && a < 255) {
            r = std::min(255u, r * 255 / a);
            g = std::min(255u, g * 255 / a);
            b = std::min(255u, b * 255 / a);
        }
        std::uint8_t *out = &bitmap.rgba[i * 4];
        out[0] = std::uint8_t(r), out[1] = std::uint8_t(g), out[2] = std::uint8_t(b),
        out[3] = std::uint8_t(a);
    }
    return bitmap;
}

} // namespace

std::optional<std::string> captureWindowSnapshot(GtkWindow *window) {
    if (!window)
        window = keyWindow();
    GtkWidget *content = window ? gtk_window_get_child(window) : nullptr;
    if (!content || !gtk_widget_get_mapped(content))
        return std::nullopt;
    GskRenderer *renderer = gtk_native_get_renderer(GTK_NATIVE(window));
    const int width = gtk_widget_get_width(content), height = gtk_widget_get_height(content);
    if (!renderer || width <= 0 || height <= 0)
        return std::nullopt;
    // GTK rounds a fractional scale up here, so the picture has at least the screen's detail. An
    // 800 × 600 content at scale 2 becomes a 1600 × 1200 texture, which is why both the snapshot
    // and the area below are scaled.
    const int scale = std::max(1, gtk_widget_get_scale_factor(content));

    GdkPaintable *paintable = gtk_widget_paintable_new(content);
    GtkSnapshot *snapshot = gtk_snapshot_new();
    gtk_snapshot_scale(snapshot, float(scale), float(scale));
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    g_object_unref(paintable);
    GskRenderNode *node = gtk_snapshot_free_to_node(snapshot);
    if (!node)
        return std::nullopt;
    graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, float(width * scale), float(height * scale));
    GdkTexture *texture = gsk_renderer_render_texture(renderer, node, &area);
    gsk_render_node_unref(node);
    if (!texture)
        return std::nullopt;
    platform::image::Bitmap bitmap = bitmapOf(texture);
    g_object_unref(texture);
    // JPEG has no alpha channel, so transparent parts need a background before encoding.
    platform::image::flattenOnWhite(bitmap);
    return platform::image::encodeJPEG(bitmap, 80);
}

} // namespace Feedback
