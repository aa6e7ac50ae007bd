/*
 * Finds an icon's SVG on disk by name and turns its transparency into a cairo mask. Both steps
 * remember their results for the life of the process, failures included, so an icon installed
 * later is not noticed until a restart. The caches have no lock, so calls must come from one
 * thread at a time.
 */
#include "platform/gtk/SymbolicIcons.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <map>
#include <utility>
#include <vector>

namespace platform::gtk {

namespace {

std::vector<std::filesystem::path> symbolicIconRoots() {
    std::vector<std::filesystem::path> roots;
    if (const char *home = g_get_user_data_dir())
        roots.emplace_back(std::filesystem::path(home) / "icons");
    for (const gchar *const *dir = g_get_system_data_dirs(); dir && *dir; ++dir)
        roots.emplace_back(std::filesystem::path(*dir) / "icons");
    // Covers an environment whose data folders leave this one out; a repeated root only costs a
    // second search.
    roots.emplace_back("/usr/share/icons");
    return roots;
}

std::optional<std::filesystem::path> findSymbolicIcon(const std::string &iconName) {
    std::error_code ec;
    for (const auto &root : symbolicIconRoots())
        for (const char *theme : {"Adwaita", "hicolor"})
            for (const char *size : {"symbolic", "scalable"}) {
                const auto dir = root / theme / size;
                if (!std::filesystem::is_directory(dir, ec))
                    continue;
                // Looks one level down, in the context folders. Their order is unspecified, so a
                // name present in two of them may resolve to either.
                for (const auto &context : std::filesystem::directory_iterator(dir, ec)) {
                    const auto candidate = context.path() / (iconName + ".svg");
                    if (std::filesystem::is_regular_file(candidate, ec))
                        return candidate;
                }
            }
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> symbolicIconFile(const std::string &iconName) {
    static std::map<std::string, std::optional<std::filesystem::path>> found;
    if (auto hit = found.find(iconName); hit != found.end())
        return hit->second;
    return found[iconName] = findSymbolicIcon(iconName);
}

// The cache keeps ownership: callers must not destroy the surface.
cairo_surface_t *symbolicIconMask(const std::string &iconName, int pixels) {
    static std::map<std::pair<std::string, int>, cairo_surface_t *> masks;
    const auto key = std::make_pair(iconName, pixels);
    if (auto hit = masks.find(key); hit != masks.end())
        return hit->second;
    cairo_surface_t *mask = nullptr;
    if (const auto file = symbolicIconFile(iconName)) {
        // Keeps the aspect ratio, so a 2:1 picture asked for at 16 becomes 16 x 8, and the mask
        // takes that size.
        GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file_at_scale(file->c_str(), pixels, pixels, TRUE, nullptr);
        if (pixbuf && gdk_pixbuf_get_has_alpha(pixbuf) && gdk_pixbuf_get_n_channels(pixbuf) == 4) {
            const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
            mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
            const int stride = cairo_image_surface_get_stride(mask);
            unsigned char *out = cairo_image_surface_get_data(mask);
            const guchar *in = gdk_pixbuf_read_pixels(pixbuf);
            const int inStride = gdk_pixbuf_get_rowstride(pixbuf);
            // Copies the fourth byte of each RGBA pixel; the strides differ, so each side uses its
            // own.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    out[y * stride + x] = in[y * inStride + x * 4 + 3];
            // Cairo must be told that its pixels were written directly.
            cairo_surface_mark_dirty(mask);
        }
        if (pixbuf)
            g_object_unref(pixbuf);
    }
    masks[key] = mask;
    return mask;
}

} // namespace platform::gtk
