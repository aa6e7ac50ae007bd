// Symbol names as symbolic icons of the theme, drawn as masks in any colour.
#include "app/reconnect/ui/VKReconnectSymbols.h"

#include "platform/gtk/ImageFile.h"
#include "platform/gtk/SymbolicIcons.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace {

// A plain drawing for a symbol the theme lacks: a few recognisable shapes,
// else a filled disc with a ring, so that something always shows.
void reconnectFallbackGlyph(cairo_t *cr, const std::string &symbol, const VKRect &r) {
    const double u = r.width / 16;
    cairo_save(cr);
    // cairo_save() does not cover the path, so anything the caller left there would otherwise be
    // stroked too.
    cairo_new_path(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 1.5 * u);
    const double x = r.x, y = r.y;
    if (symbol == "laptopcomputer") {
        cairo_rectangle(cr, x + 3 * u, y + 3.5 * u, 10 * u, 7 * u);
        cairo_stroke(cr);
        cairo_rectangle(cr, x + 1 * u, y + 11.5 * u, 14 * u, 1.5 * u);
        cairo_fill(cr);
    } else if (symbol == "arrow.right") {
        cairo_move_to(cr, x + 2.5 * u, y + 8 * u);
        cairo_line_to(cr, x + 13 * u, y + 8 * u);
        cairo_move_to(cr, x + 9 * u, y + 4 * u);
        cairo_line_to(cr, x + 13 * u, y + 8 * u);
        cairo_line_to(cr, x + 9 * u, y + 12 * u);
        cairo_stroke(cr);
    } else if (symbol == "sparkle") {
        // Four tips lie 7 units from the centre, and control points at most 1.6 units from its
        // axes pull the sides inward into a thin star.
        const double cx = r.midX(), cy = r.midY(), a = 7 * u, b = 1.6 * u;
        cairo_move_to(cr, cx, cy - a);
        cairo_curve_to(cr, cx + b * 0.3, cy - b, cx + b, cy - b * 0.3, cx + a, cy);
        cairo_curve_to(cr, cx + b, cy + b * 0.3, cx + b * 0.3, cy + b, cx, cy + a);
        cairo_curve_to(cr, cx - b * 0.3, cy + b, cx - b, cy + b * 0.3, cx - a, cy);
        cairo_curve_to(cr, cx - b, cy - b * 0.3, cx - b * 0.3, cy - b, cx, cy - a);
        cairo_close_path(cr);
        cairo_fill(cr);
    } else {
        // The ring with half its line reaches 6.5 + 0.75 = 7.25 units, inside the 8 available.
        cairo_arc(cr, r.midX(), r.midY(), 6.5 * u, 0, 2 * std::numbers::pi);
        cairo_stroke(cr);
        cairo_arc(cr, r.midX(), r.midY(), 3 * u, 0, 2 * std::numbers::pi);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

} // namespace

namespace VKReconnectSymbols {

// The table is built on the first call and kept. Several symbols may share an icon, as "signature"
// and "pencil.and.scribble" do.
std::string iconName(const std::string &symbol) {
    static const std::map<std::string, std::string> icons = {
        {"link", "insert-link-symbolic"},
        {"person.crop.circle", "avatar-default-symbolic"},
        {"signature", "document-edit-symbolic"},
        {"pencil.and.scribble", "document-edit-symbolic"},
        {"power", "system-shutdown-symbolic"},
        {"folder", "folder-symbolic"},
        {"calendar", "x-office-calendar-symbolic"},
        {"accessibility", "preferences-desktop-accessibility-symbolic"},
        {"lock.shield", "security-high-symbolic"},
        {"keyboard", "input-keyboard-symbolic"},
        {"mic", "audio-input-microphone-symbolic"},
        {"camera", "camera-web-symbolic"},
        {"externaldrive", "drive-harddisk-symbolic"},
        {"rectangle.dashed.badge.record", "media-record-symbolic"},
        {"gearshape.2", "emblem-system-symbolic"},
        {"location", "find-location-symbolic"},
        {"person.2", "system-users-symbolic"},
        {"checklist", "view-list-bullet-symbolic"},
        {"photo", "image-x-generic-symbolic"},
        {"network", "network-workgroup-symbolic"},
        {"bell.badge", "preferences-system-notifications-symbolic"},
        {"laptopcomputer", "computer-symbolic"},
        {"arrow.right", "go-next-symbolic"},
        {"sparkle", "starred-symbolic"},
        {"checkmark.circle.fill", "emblem-ok-symbolic"},
    };
    const auto found = icons.find(symbol);
    // An unknown symbol gets the link icon, so the "link" entry must stay: at() throws without it.
    return found != icons.end() ? found->second : icons.at("link");
}

// Answers for the mapped icon, not the symbol: an unknown name gives true whenever the theme has
// the link icon.
bool themeHas(const std::string &symbol) {
    return platform::gtk::symbolicIconFile(iconName(symbol)).has_value();
}

// Draws with whatever source the caller has set, and so does the fallback glyph, which sets no
// colour of its own. The symbol is fitted to a centred square: a 64 by 40 box uses a side of 40,
// starting 12 in from the left.
void paintWithSource(cairo_t *cr, const std::string &symbol, const VKRect &box) {
    const double side = std::min(box.width, box.height);
    if (side <= 0)
        return;
    const VKRect square{box.midX() - side / 2, box.midY() - side / 2, side, side};
    double sx = 1, sy = 1;
    // The mask is requested in device pixels so that it stays sharp on scaled output: a side of 16
    // at scale 2 asks for 32, and 17.6 rounds up to 18.
    cairo_user_to_device_distance(cr, &sx, &sy);
    const int pixels = std::max(1, int(std::ceil(side * std::max(std::abs(sx), std::abs(sy)))));
    if (cairo_surface_t *mask = platform::gtk::symbolicIconMask(iconName(symbol), pixels)) {
        const double w = cairo_image_surface_get_width(mask),
                     h = cairo_image_surface_get_height(mask);
        // Maps mask pixels back to user units by the longer side. A 32 by 20 mask in a side of 16
        // gives k = 0.5 and is drawn 16 by 10, centred.
        const double k = side / std::max(w, h);
        cairo_save(cr);
        // Translating before scaling keeps the offset in user units; the other way round it would
        // shrink by k.
        cairo_translate(cr, square.midX() - w * k / 2, square.midY() - h * k / 2);
        cairo_scale(cr, k, k);
        // The mask's alpha decides where the source shows. Cairo fixes a source to the coordinates
        // in force when it was set, so this scaling does not distort a caller's gradient.
        cairo_mask_surface(cr, mask, 0, 0);
        cairo_restore(cr);
        return;
    }
    reconnectFallbackGlyph(cr, symbol, square);
}

void paint(cairo_t *cr, const std::string &symbol, const VKRect &box, const VKColor &color) {
    // The save and restore give the caller its own source back afterwards.
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.opacity);
    paintWithSource(cr, symbol, box);
    cairo_restore(cr);
}

bool paintImageFile(cairo_t *cr, const std::string &file, const VKRect &box) {
    return platform::gtk::paintImageFileFitted(cr, file, box.x, box.y, box.width, box.height);
}

} // namespace VKReconnectSymbols
