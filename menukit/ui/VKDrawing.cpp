/*
 * Builds paths, shadows, strokes and text layouts on cairo and Pango for the painters. A Shape
 * appends a path and leaves filling or stroking to its caller, so helpers that need the outline
 * twice call it twice, and a path left over in the context would be drawn along with it. Text goes
 * through configure() both on screen and for measuring, which keeps the two in step. Layouts are
 * handed out with a reference that the receiver must drop.
 */
#include "menukit/ui/VKDrawing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace VKDrawing {
namespace {

// How far along each edge a smoothed corner starts, relative to its radius,
// and where the curve's control points lie.
constexpr double kCornerReach = 1.28;
// For a radius of 10 the curve starts 12.8 from the corner; its control point lies 8.192 along the
// edge, 4.608 short of the corner.
constexpr double kControl = 0.64;

// From the current point on the incoming edge to (ex, ey) on the outgoing
// edge, pulled towards the corner (cx, cy).
void corner(cairo_t* cr, double cx, double cy, double ex, double ey) {
    // The start is read from the path, so the caller must have drawn up to the incoming edge's end
    // first.
    double x0, y0;
    cairo_get_current_point(cr, &x0, &y0);
    cairo_curve_to(cr, x0 + (cx - x0) * kControl, y0 + (cy - y0) * kControl,
                   ex + (cx - ex) * kControl, ey + (cy - ey) * kControl, ex, ey);
}

// Blurs in place with three rounds of a horizontal and a vertical box average. The running sum
// makes the cost independent of half. Both w and h must be at least 1, which dropShadow ensures.
void boxBlurA8(std::vector<unsigned char>& px, int w, int h, int stride, int half) {
    if (half < 1) return;
    std::vector<unsigned char> tmp(px.size());
    auto pass = [&](bool horizontal) {
        int outer = horizontal ? h : w, inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            auto at = [&](int i) -> unsigned char& {
                return horizontal ? px[size_t(o * stride + i)] : px[size_t(i * stride + o)];
            };
            auto out = [&](int i) -> unsigned char& {
                return horizontal ? tmp[size_t(o * stride + i)] : tmp[size_t(i * stride + o)];
            };
            int sum = 0, span = 2 * half + 1;
            // The first window is centred on pixel 0; positions outside the row repeat the edge
            // pixel.
            for (int i = -half; i <= half; ++i) sum += at(std::clamp(i, 0, inner - 1));
            for (int i = 0; i < inner; ++i) {
                out(i) = (unsigned char)(sum / span);
                // Slides the window by one: the pixel entering on the right is added and the one
                // leaving on the left is taken off. With half 1, the row 0 0 9 0 becomes 0 3 3 3.
                sum += at(std::min(i + half + 1, inner - 1)) - at(std::max(i - half, 0));
            }
        }
        // A pass reads px and writes tmp, so averages do not feed into their neighbours; the swap
        // makes the result the next pass's input.
        px.swap(tmp);
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
}

PangoFontDescription* fontFor(const TextStyle& style) {
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, style.monospace ? "monospace" : "sans-serif");
    PangoWeight weight = PANGO_WEIGHT_NORMAL;
    if (style.weight == Weight::semibold) weight = PANGO_WEIGHT_SEMIBOLD;
    if (style.weight == Weight::bold) weight = PANGO_WEIGHT_BOLD;
    pango_font_description_set_weight(font, weight);
    // An absolute size is in cairo units, so the screen's font resolution does not scale it. Size
    // 14 is passed as 14 × 1024 = 14336.
    pango_font_description_set_absolute_size(font, style.size * PANGO_SCALE);
    return font;
}

void configure(PangoLayout* layout, const std::string& text, const TextStyle& style,
               double wrapWidth) {
    PangoFontDescription* font = fontFor(style);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    // The layout takes its own reference to the attributes, so the local one is dropped here.
    if (style.tracking != 0) {
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(int(style.tracking * PANGO_SCALE)));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    if (style.lineSpacing > 0) pango_layout_set_spacing(layout, int(style.lineSpacing * PANGO_SCALE));
    // A negative width leaves the layout's default of no wrapping, while 0 counts as a real width.
    // Words too long for a line are broken between characters.
    if (wrapWidth >= 0) {
        pango_layout_set_width(layout, int(wrapWidth * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_set_text(layout, text.c_str(), int(text.size()));
}

} // namespace

void setSource(cairo_t* cr, const VKColor& c) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.opacity);
}

void roundedRect(cairo_t* cr, const VKRect& r, double radius) {
    // Half the shorter side is the limit, so that opposite corners cannot overlap. A negative
    // radius counts as 0.
    double rad = std::max(0.0, std::min(radius, std::min(r.width, r.height) / 2));
    // The reach is capped separately, as it is longer than the radius: in a 100 by 20 box with
    // radius 10, 12.8 becomes 10 and the short sides have no straight part.
    double reach = std::min(rad * kCornerReach, std::min(r.width, r.height) / 2);
    if (rad <= 0) {
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        return;
    }
    // Keeps the outline apart from whatever path the context already holds.
    cairo_new_sub_path(cr);
    cairo_move_to(cr, r.x + reach, r.y);
    cairo_line_to(cr, r.maxX() - reach, r.y);
    corner(cr, r.maxX(), r.y, r.maxX(), r.y + reach);
    cairo_line_to(cr, r.maxX(), r.maxY() - reach);
    corner(cr, r.maxX(), r.maxY(), r.maxX() - reach, r.maxY());
    cairo_line_to(cr, r.x + reach, r.maxY());
    corner(cr, r.x, r.maxY(), r.x, r.maxY() - reach);
    cairo_line_to(cr, r.x, r.y + reach);
    corner(cr, r.x, r.y, r.x + reach, r.y);
    cairo_close_path(cr);
}

void topRoundedRect(cairo_t* cr, const VKRect& r, double radius) {
    // The height counts in full here, since a vertical side has one rounded corner. A 40 by 12 box
    // with radius 10 gets a reach of 12, not 12.8.
    double rad = std::max(0.0, std::min(radius, std::min(r.width / 2, r.height)));
    double reach = std::min(rad * kCornerReach, std::min(r.width / 2, r.height));
    cairo_new_sub_path(cr);
    cairo_move_to(cr, r.x, r.maxY());
    cairo_line_to(cr, r.x, r.y + reach);
    // With no radius the reach is 0 and the line has already arrived at the corner.
    if (rad > 0) corner(cr, r.x, r.y, r.x + reach, r.y);
    cairo_line_to(cr, r.maxX() - reach, r.y);
    if (rad > 0) corner(cr, r.maxX(), r.y, r.maxX(), r.y + reach);
    cairo_line_to(cr, r.maxX(), r.maxY());
    cairo_close_path(cr);
}

// Fills the shape into an off-screen alpha mask, blurs that, and paints black through it. The
// bounds must enclose the shape, because they fix the mask's size.
void dropShadow(cairo_t* cr, const Shape& shape, const VKRect& bounds, double opacity,
                double radius, double dx, double dy) {
    if (opacity <= 0) return;
    // Work in device pixels so the blur has the same look at every scale.
    double sx = 1, sy = 1;
    cairo_user_to_device_distance(cr, &sx, &sy);
    // The horizontal scale stands for both axes. The floor keeps the later division by it finite.
    double scale = std::max(std::abs(sx), 1e-6);
    // Room for the blur to run out: a radius of 20 gives 32 points on each side.
    double margin = radius * 1.5 + 2;
    VKRect area{bounds.x + dx - margin, bounds.y + dy - margin, bounds.width + 2 * margin,
                bounds.height + 2 * margin};
    int w = std::max(1, int(std::ceil(area.width * scale)));
    int h = std::max(1, int(std::ceil(area.height * scale)));
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* mc = cairo_create(mask);
    cairo_scale(mc, scale, scale);
    // The shift cancels against the one in area, so the shape sits one margin inside the mask
    // whatever dx and dy are; painting the mask at area then moves it.
    cairo_translate(mc, -area.x + dx, -area.y + dy);
    shape(mc);
    cairo_set_source_rgba(mc, 0, 0, 0, 1);
    cairo_fill(mc);
    cairo_destroy(mc);
    // Cairo must finish its drawing before the pixels are read directly, and must be told
    // afterwards that they changed.
    cairo_surface_flush(mask);

    int stride = cairo_image_surface_get_stride(mask);
    unsigned char* data = cairo_image_surface_get_data(mask);
    std::vector<unsigned char> px(data, data + size_t(stride) * size_t(h));
    // Three boxes of width n have a variance of (n² − 1) / 4 together, which solved for n gives
    // the formula below. A radius of 20 at scale 2 means a deviation of 20 pixels and half = 20.
    double sigma = radius / 2 * scale;
    // Three box passes of width 2h+1 approach a Gaussian of this deviation.
    int half = int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
    boxBlurA8(px, w, h, stride, half);
    std::copy(px.begin(), px.end(), data);
    cairo_surface_mark_dirty(mask);

    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, opacity);
    cairo_translate(cr, area.x, area.y);
    // Undoes the device scale, so one mask pixel covers one device pixel.
    cairo_scale(cr, 1 / scale, 1 / scale);
    cairo_mask_surface(cr, mask, 0, 0);
    cairo_restore(cr);
    cairo_surface_destroy(mask);
}

void textFieldBox(cairo_t* cr, const Shape& shape, bool lit, const VKResolved& r) {
    const VKMenuTheme& t = r.t;
    // The halo goes first because half of its 6-point stroke falls inside the box, where the
    // background fill then covers it.
    if (lit) {
        shape(cr);
        setSource(cr, t.accentSoft);
        cairo_set_line_width(cr, 6);
        cairo_stroke(cr);
    }
    shape(cr);
    setSource(cr, t.bg);
    cairo_fill(cr);
    strokeInside(cr, shape, lit ? t.accent : r.line(), r.lineWidth());
}

void strokeInside(cairo_t* cr, const Shape& shape, const VKColor& color, double width) {
    if (color.opacity <= 0 || width <= 0) return;
    cairo_save(cr);
    // Clipping uses up the path, so the shape is drawn again for the stroke. The clip lasts until
    // the restore.
    shape(cr);
    cairo_clip(cr);
    shape(cr);
    setSource(cr, color);
    cairo_set_line_width(cr, width * 2);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 10);
    cairo_stroke(cr);
    cairo_restore(cr);
}

PangoLayout* textLayout(cairo_t* cr, const std::string& text, const TextStyle& style,
                        double wrapWidth) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    // Keep metrics independent of the target's transform (hinting off).
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), opts);
    cairo_font_options_destroy(opts);
    // The layout existed before its context's options changed and has to be told to drop what it
    // computed from the old ones.
    pango_layout_context_changed(layout);
    configure(layout, text, style, wrapWidth);
    return layout;
}

PangoLayout* measuringLayout(const std::string& text, const TextStyle& style, double wrapWidth) {
    // One pixel is enough, as nothing is drawn on it. The surface is created on first use and kept
    // for later calls.
    static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = textLayout(cr, text, style, wrapWidth);
    cairo_destroy(cr);
    return layout;
}

VKSize layoutSize(PangoLayout* layout) {
    PangoRectangle logical;
    // The logical extents include the font's full line height, so the height does not depend on
    // which letters occur.
    pango_layout_get_extents(layout, nullptr, &logical);
    return VKSize{double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE};
}

VKSize measure(const std::string& text, const TextStyle& style, double wrapWidth) {
    PangoLayout* layout = measuringLayout(text, style, wrapWidth);
    VKSize size = layoutSize(layout);
    g_object_unref(layout);
    return size;
}

std::string upper(const std::string& text) {
    // The length is in bytes, and the result may be longer than the input: ß becomes SS.
    gchar* u = g_utf8_strup(text.c_str(), gssize(text.size()));
    std::string out(u);
    g_free(u);
    return out;
}

std::string cssColor(const VKColor& c) {
    // Channels are rounded to whole numbers, so 0.5 becomes 128; the opacity stays a fraction.
    return fmt::format("rgba({},{},{},{})", int(std::lround(c.red * 255)),
                       int(std::lround(c.green * 255)), int(std::lround(c.blue * 255)), c.opacity);
}

std::string textEntryCss(const std::string& cls, const VKMenuTheme& t, double fontSize) {
    // Doubled braces come out as single ones. The class belongs on an ancestor of the text node,
    // and the px size matches the absolute size used for drawn text.
    return fmt::format(
        ".{0} text {{ color: {1}; caret-color: {2}; background: none; border: none; "
        "box-shadow: none; outline: none; padding: 0; margin: 0; min-height: 0; "
        "font-family: sans-serif; font-size: {3}px; }}\n"
        ".{0} text placeholder {{ color: {4}; }}\n"
        ".{0} text selection {{ background-color: {5}; color: {1}; }}\n",
        cls, cssColor(t.ink), cssColor(t.accent), fontSize, cssColor(t.muted),
        cssColor(t.accent.withOpacity(0.3)));
}

} // namespace VKDrawing
