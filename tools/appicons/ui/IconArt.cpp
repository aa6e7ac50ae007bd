#include "tools/appicons/ui/IconArt.h"

#include <cairo.h>

#include <cmath>

namespace appicons {
namespace {

// The drawing is laid out on a 256-unit square and scaled to the size asked.
constexpr double kUnits = 256;
constexpr double kPi = 3.14159265358979323846;

void setRgb(cairo_t *cr, Rgb c, double alpha = 1) {
    cairo_set_source_rgba(cr, ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0,
                          (c & 0xff) / 255.0, alpha);
}

void roundedRect(cairo_t *cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

void drawTile(cairo_t *cr, const Palette &p) {
    roundedRect(cr, 14, 14, 228, 228, 52);
    cairo_pattern_t *fill = cairo_pattern_create_linear(0, 14, 0, 242);
    cairo_pattern_add_color_stop_rgb(fill, 0, ((p.tileTop >> 16) & 0xff) / 255.0,
                                     ((p.tileTop >> 8) & 0xff) / 255.0, (p.tileTop & 0xff) / 255.0);
    cairo_pattern_add_color_stop_rgb(fill, 1, ((p.tileBottom >> 16) & 0xff) / 255.0,
                                     ((p.tileBottom >> 8) & 0xff) / 255.0,
                                     (p.tileBottom & 0xff) / 255.0);
    cairo_set_source(cr, fill);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(fill);
    setRgb(cr, p.tileEdge);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
}

// One sheet: its centre, turn in degrees, and whether it carries the folded
// corner. Sheets are 112 x 146 units.
struct Sheet {
    double cx, cy, degrees;
    Rgb colour;
    bool front;
};
constexpr double kSheetW = 112;
constexpr double kSheetH = 146;
constexpr double kFold = 30;

void sheetPath(cairo_t *cr, bool folded) {
    const double x = -kSheetW / 2, y = -kSheetH / 2, r = 7;
    cairo_new_path(cr);
    cairo_move_to(cr, x + r, y);
    if (folded) {
        cairo_line_to(cr, x + kSheetW - kFold, y);
        cairo_line_to(cr, x + kSheetW, y + kFold);
    } else {
        cairo_arc(cr, x + kSheetW - r, y + r, r, -kPi / 2, 0);
    }
    cairo_arc(cr, x + kSheetW - r, y + kSheetH - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + kSheetH - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

void drawSheet(cairo_t *cr, const Palette &p, const Sheet &s, bool detailed) {
    cairo_save(cr);
    cairo_translate(cr, s.cx, s.cy);
    cairo_rotate(cr, s.degrees * kPi / 180);
    // A soft shadow below and to the right: a few widening strokes.
    for (int i = 3; i >= 1; --i) {
        cairo_save(cr);
        cairo_translate(cr, 2, 4);
        sheetPath(cr, s.front);
        setRgb(cr, 0x000000, p.shadow / 3);
        cairo_set_line_width(cr, i * 3.0);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke_preserve(cr);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    sheetPath(cr, s.front);
    setRgb(cr, s.colour);
    cairo_fill_preserve(cr);
    setRgb(cr, p.sheetEdge, 0.55);
    cairo_set_line_width(cr, detailed ? 2 : 3);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    if (s.front) {
        // The folded corner, a shade darker than the sheet.
        const double x = kSheetW / 2 - kFold, y = -kSheetH / 2;
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x, y + kFold - 5);
        cairo_arc_negative(cr, x + 5, y + kFold - 5, 5, kPi, kPi / 2);
        cairo_line_to(cr, x + kFold, y + kFold);
        cairo_close_path(cr);
        setRgb(cr, p.middleSheet);
        cairo_fill_preserve(cr);
        setRgb(cr, p.sheetEdge, 0.55);
        cairo_stroke(cr);
        if (detailed) {
            // Lines of text, the last one short as a paragraph's end.
            const double left = -kSheetW / 2 + 16;
            const double widths[] = {52, 76, 80, 70, 44};
            double top = -kSheetH / 2 + 22;
            setRgb(cr, p.textLines);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_set_line_width(cr, 7);
            for (double w : widths) {
                cairo_move_to(cr, left, top);
                cairo_line_to(cr, left + w, top);
                top += 18;
            }
            cairo_stroke(cr);
        }
    }
    cairo_restore(cr);
}

// The quill: laid out along its own axis from the nib's point (0, 0) to the
// feather's tip (length, 0), then turned into place.
void quillPath(cairo_t *cr, double length, double upper, double lower) {
    const double vaneStart = 0.24 * length;
    cairo_new_path(cr);
    cairo_move_to(cr, 0, 0);
    cairo_line_to(cr, vaneStart * 0.55, -4.5);
    cairo_line_to(cr, vaneStart, -5);
    cairo_curve_to(cr, 0.45 * length, -upper * 1.25, 0.8 * length, -upper * 0.9, length, 0);
    cairo_curve_to(cr, 0.85 * length, lower * 0.75, 0.5 * length, lower * 1.1, vaneStart, 5);
    cairo_line_to(cr, vaneStart * 0.55, 4.5);
    cairo_close_path(cr);
}

void drawQuill(cairo_t *cr, const Palette &p, bool detailed) {
    const double length = 166;
    cairo_save(cr);
    cairo_translate(cr, 112, 212);
    cairo_rotate(cr, -51 * kPi / 180);
    const double upper = detailed ? 26 : 30, lower = detailed ? 14 : 18;
    // A halo in the tile's colour keeps the quill apart from the sheets.
    quillPath(cr, length, upper, lower);
    setRgb(cr, p.quillHalo);
    cairo_set_line_width(cr, detailed ? 9 : 14);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke_preserve(cr);
    setRgb(cr, p.quill);
    cairo_fill(cr);
    // The shaft, light on the vane, and the nib's slit.
    setRgb(cr, p.quillShaft);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, detailed ? 4 : 7);
    cairo_move_to(cr, 0.26 * length, 0);
    cairo_curve_to(cr, 0.5 * length, -2, 0.75 * length, -3, 0.94 * length, -1);
    cairo_stroke(cr);
    if (detailed) {
        // Barbs: short strokes from the shaft towards the upper edge.
        cairo_set_line_width(cr, 2.5);
        for (double t : {0.42, 0.56, 0.70}) {
            cairo_move_to(cr, t * length, -2);
            cairo_line_to(cr, (t + 0.1) * length, -upper * 0.8);
        }
        cairo_stroke(cr);
        cairo_set_line_width(cr, 2.5);
        cairo_move_to(cr, 3, 0);
        cairo_line_to(cr, 0.12 * length, 0);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

void drawArt(cairo_t *cr, const Palette &p, bool detailed) {
    if (!detailed) {
        // Small sizes fill more of the square so the shapes keep their pixels.
        cairo_translate(cr, kUnits / 2, kUnits / 2);
        cairo_scale(cr, 1.1, 1.1);
        cairo_translate(cr, -kUnits / 2, -kUnits / 2);
    }
    drawTile(cr, p);
    const Sheet back{150, 114, 14, p.backSheet, false};
    const Sheet middle{138, 121, 5, p.middleSheet, false};
    const Sheet front{118, 132, -5, p.frontSheet, true};
    if (detailed)
        drawSheet(cr, p, back, detailed);
    drawSheet(cr, p, middle, detailed);
    drawSheet(cr, p, front, detailed);
    drawQuill(cr, p, detailed);
}

} // namespace

const std::vector<Palette> &palettes() {
    static const std::vector<Palette> all = {
        {"stack_slate_light", 0xf3f5f8, 0xd8dfe7, 0xb4bfcb, 0x8e9cad, 0xc7d0da, 0xffffff, 0x4b5b6d,
         0xb9c4d0, 0x3b5068, 0xdfe7ef, 0xe4e9ef, 0.30},
        {"stack_slate_dark", 0x3a4656, 0x1f2630, 0x141a22, 0x62738a, 0x93a3b6, 0xf4f6f9, 0x10151c,
         0xaab6c4, 0x8fb0d3, 0x2b3644, 0x28313d, 0.55},
        {"stack_amber_light", 0xfdf7ea, 0xf2e0bb, 0xd9bf8a, 0xd49a3f, 0xecca8f, 0xfffdf8, 0x7a5520,
         0xe3cb9c, 0xa8600c, 0xfbe7c3, 0xf6e8cc, 0.28},
        {"stack_ink_dark", 0x262c40, 0x11141d, 0x080a10, 0x3c4868, 0x64739b, 0xeef0f7, 0x080a10,
         0xb5bdd3, 0x6e8ce6, 0x1b2133, 0x181c29, 0.60},
    };
    return all;
}

bool drawIcon(const Palette &palette, int size, const std::string &path) {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_t *cr = cairo_create(surface);
    cairo_scale(cr, size / kUnits, size / kUnits);
    drawArt(cr, palette, size > 32);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

} // namespace appicons
