// Scenes painted with cairo, their texts laid out with pango, their symbols
// taken from the icon theme's files (drawn as glyphs when the theme has none).
#include "app/permissions/screens/ui/VKScenePainter.h"

#include "app/permissions/screens/VKTextMeasure.h"
#include "app/permissions/screens/ui/ChecklistSymbolIcons.h"
#include "app/permissions/screens/ui/GtkTextMeasure.h"
#include "menukit/ui/VKDrawing.h"
#include "platform/gtk/ImageFile.h"
#include "platform/gtk/SymbolicIcons.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>

namespace {

// ---- Text ------------------------------------------------------------------


PangoWeight scenePangoWeight(VKFontWeight weight) {
    // There is no default case, so the compiler can warn about a weight left out. A value outside
    // the enum falls through to the normal weight.
    switch (weight) {
    case VKFontWeight::regular:
        return PANGO_WEIGHT_NORMAL;
    case VKFontWeight::medium:
        return PANGO_WEIGHT_MEDIUM;
    case VKFontWeight::semibold:
        return PANGO_WEIGHT_SEMIBOLD;
    case VKFontWeight::bold:
        return PANGO_WEIGHT_BOLD;
    }
    return PANGO_WEIGHT_NORMAL;
}

guint16 sceneChannel(double v) {
    // Scales 0...1 to Pango's 16-bit range, so 0.5 becomes 32768. Without the clamp a value above
    // 1 would wrap round to a dark channel.
    return guint16(std::lround(std::clamp(v, 0.0, 1.0) * 65535));
}

void sceneInsertRange(PangoAttrList *attrs, PangoAttribute *attr, std::size_t start,
                      std::size_t end) {
    // The range is in UTF-8 bytes, not characters, with `end` excluded. The list takes ownership
    // of the attribute, so callers must not free or reuse it.
    attr->start_index = guint(start);
    attr->end_index = guint(end);
    pango_attr_list_insert(attrs, attr);
}

// ---- Symbols ----------------------------------------------------------------

// The icon's alpha at `pixels` × `pixels`, as a mask; null when no file.
cairo_surface_t *sceneSymbolMask(const std::string &key, int pixels) {
    return platform::gtk::symbolicIconMask(ChecklistSymbolIcons::iconName(key), pixels);
}

// A plain glyph for the state marks and for a key the icon theme cannot give.
void sceneFallbackGlyph(cairo_t *cr, const std::string &key, const VKRect &r) {
    // The glyphs are laid out on a 16 × 16 grid, and `u` is one grid step: in a box 24 wide it is
    // 1.5, so the line is 2.4 thick.
    const double u = r.width / 16;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 1.6 * u);
    // Adds only the tick's path, so that each branch can decide how to stroke it.
    auto check = [&] {
        cairo_move_to(cr, r.x + 4 * u, r.y + 8.5 * u);
        cairo_line_to(cr, r.x + 7 * u, r.y + 11.5 * u);
        cairo_line_to(cr, r.x + 12 * u, r.y + 5 * u);
    };
    if (key == "checkmark.circle.fill") {
        cairo_arc(cr, r.midX(), r.midY(), 7.5 * u, 0, 2 * std::numbers::pi);
        cairo_fill(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        check();
        cairo_stroke(cr);
    } else if (key == "circle") {
        cairo_arc(cr, r.midX(), r.midY(), 7 * u, 0, 2 * std::numbers::pi);
        cairo_stroke(cr);
    } else if (key == "checkmark") {
        check();
        cairo_stroke(cr);
    } else if (key == "arrow.right") {
        cairo_move_to(cr, r.x + 2.5 * u, r.midY());
        cairo_line_to(cr, r.x + 13 * u, r.midY());
        // A second move_to starts the arrow head as a subpath of its own, and one stroke draws the
        // shaft and head together.
        cairo_move_to(cr, r.x + 9 * u, r.y + 4 * u);
        cairo_line_to(cr, r.x + 13 * u, r.midY());
        cairo_line_to(cr, r.x + 9 * u, r.y + 12 * u);
        cairo_stroke(cr);
    } else if (key == "exclamationmark.triangle.fill") {
        cairo_move_to(cr, r.midX(), r.y + 1.5 * u);
        cairo_line_to(cr, r.x + 15 * u, r.y + 14.5 * u);
        cairo_line_to(cr, r.x + 1 * u, r.y + 14.5 * u);
        cairo_close_path(cr);
        cairo_fill(cr);
    } else {
        // A key with no glyph of its own gets a rounded square, so something shows in its place.
        VKDrawing::roundedRect(cr, {r.x + 2 * u, r.y + 2 * u, 12 * u, 12 * u}, 3 * u);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

void sceneSymbol(cairo_t *cr, const VKSceneItem &item) {
    const VKRect &f = item.frame;
    // A size of 0 or less means 13. The symbol then shrinks to fit the frame: 20 in a frame of 30
    // × 16 becomes 16. A frame without area sets no limit and just gives the centre.
    double side = item.symbolSize > 0 ? item.symbolSize : 13;
    if (f.width > 0 && f.height > 0)
        side = std::min({side, f.width, f.height});
    const VKRect box{f.midX() - side / 2, f.midY() - side / 2, side, side};
    double sx = 1, sy = 1;
    // The mask is requested in device pixels so that it stays sharp on scaled targets. A side of
    // 13 at scale 1.5 is 19.5, which rounds up to 20; the floor of 1 avoids asking for an empty
    // mask.
    cairo_user_to_device_distance(cr, &sx, &sy);
    const int pixels = std::max(1, int(std::ceil(side * std::max(std::abs(sx), std::abs(sy)))));
    VKDrawing::setSource(cr, item.color);
    // The state marks are drawn: the theme's have no filled circle.
    const bool drawn = item.symbol == "checkmark.circle.fill" || item.symbol == "circle";
    if (cairo_surface_t *mask = drawn ? nullptr : sceneSymbolMask(item.symbol, pixels)) {
        const double w = cairo_image_surface_get_width(mask),
                     h = cairo_image_surface_get_height(mask);
        // Scales the mask's longer side to `side` and keeps its proportions. A 32 × 16 mask for a
        // side of 16 gets k = 0.5 and is drawn 16 × 8, centred in the box.
        const double k = side / std::max(w, h);
        cairo_save(cr);
        cairo_translate(cr, box.midX() - w * k / 2, box.midY() - h * k / 2);
        cairo_scale(cr, k, k);
        // The mask gives only the coverage; the colour is the source set above, which is why any
        // theme icon takes the item's colour.
        cairo_mask_surface(cr, mask, 0, 0);
        cairo_restore(cr);
        return;
    }
    sceneFallbackGlyph(cr, item.symbol, box);
}

// ---- Images --------------------------------------------------------------------

void sceneImage(cairo_t *cr, const VKSceneItem &item) {
    const VKRect &f = item.frame;
    platform::gtk::paintImageFileFitted(cr, item.image.string(), f.x, f.y, f.width, f.height);
}

// ---- Shapes ----------------------------------------------------------------------

void sceneShapePath(cairo_t *cr, const VKSceneItem &item) {
    const VKRect &f = item.frame;
    switch (item.shape) {
    case VKSceneItem::Shape::rectangle:
        cairo_rectangle(cr, f.x, f.y, f.width, f.height);
        break;
    case VKSceneItem::Shape::rounded:
        VKDrawing::roundedRect(cr, f, item.cornerRadius);
        break;
    case VKSceneItem::Shape::capsule: {
        const double r = std::min(f.width, f.height) / 2;
        // A new subpath keeps cairo from drawing a line from a previous current point to the start
        // of the arc.
        cairo_new_sub_path(cr);
        // The left half circle runs from the bottom over the left to the top, and the next arc
        // from the top over the right; cairo joins them with straight edges. A 40 × 20 frame has r
        // = 10 and centres 10 and 30 from its left edge.
        cairo_arc(cr, f.x + r, f.y + r, r, std::numbers::pi / 2, 3 * std::numbers::pi / 2);
        cairo_arc(cr, f.maxX() - r, f.y + r, r, -std::numbers::pi / 2, std::numbers::pi / 2);
        cairo_close_path(cr);
        break;
    }
    case VKSceneItem::Shape::circle: {
        const double r = std::min(f.width, f.height) / 2;
        cairo_new_sub_path(cr);
        cairo_arc(cr, f.midX(), f.midY(), r, 0, 2 * std::numbers::pi);
        cairo_close_path(cr);
        break;
    }
    }
}

void sceneShape(cairo_t *cr, const VKSceneItem &item) {
    // Handed on as a function because cairo_fill() consumes the path, so every pass has to build
    // it again. The passes go shadow, fill, border, each painted over the one before.
    const auto path = [&item](cairo_t *c) { sceneShapePath(c, item); };
    if (item.shadowOpacity > 0)
        VKDrawing::dropShadow(cr, path, item.frame, item.shadowOpacity, item.shadowRadius, 0,
                              item.shadowY);
    if (item.fill) {
        cairo_save(cr);
        path(cr);
        if (item.fillBottom) {
            // The gradient spans this item's own frame from top to bottom: `fill` is the colour at
            // the top and `fillBottom` the one at the bottom.
            cairo_pattern_t *gradient =
                cairo_pattern_create_linear(0, item.frame.y, 0, item.frame.maxY());
            const VKColor &a = *item.fill, &b = *item.fillBottom;
            cairo_pattern_add_color_stop_rgba(gradient, 0, a.red, a.green, a.blue, a.opacity);
            cairo_pattern_add_color_stop_rgba(gradient, 1, b.red, b.green, b.blue, b.opacity);
            cairo_set_source(cr, gradient);
            cairo_fill(cr);
            // The context holds its own reference to the pattern, so ours can be dropped here.
            cairo_pattern_destroy(gradient);
        } else {
            VKDrawing::setSource(cr, *item.fill);
            cairo_fill(cr);
        }
        cairo_restore(cr);
    }
    if (item.stroke && item.strokeWidth > 0) {
        cairo_save(cr);
        // The dash is part of the context's state, so it is set inside the save and restore;
        // otherwise later strokes would come out dashed too. The pair is the length drawn and the
        // length left out.
        if (item.dash) {
            const double dashes[] = {item.dash->first, item.dash->second};
            cairo_set_dash(cr, dashes, 2, 0);
        }
        VKDrawing::strokeInside(cr, path, *item.stroke, item.strokeWidth);
        cairo_restore(cr);
    }
}

void sceneArc(cairo_t *cr, const VKSceneItem &item, double spin) {
    const VKRect &f = item.frame;
    // Half the line lies outside the radius, so the radius is reduced by that much to keep the
    // stroke in the frame. A 20 × 20 frame with a line of 2 gives r = 9 and an outer edge at 10.
    const double r = std::min(f.width, f.height) / 2 - item.lineWidth / 2;
    if (r <= 0)
        return;
    cairo_save(cr);
    // The origin moves to the centre first, so that the rotation by `spin`, in radians, turns the
    // arc in place.
    cairo_translate(cr, f.midX(), f.midY());
    if (item.spins)
        cairo_rotate(cr, spin);
    // Trimmed from the top, clockwise.
    const double top = -std::numbers::pi / 2;
    cairo_new_path(cr);
    // Trims are fractions of a full turn. With trimStart 0 and trimEnd 0.25 the arc goes from -90°
    // to 0°, from twelve to three o'clock, because angles grow clockwise with y pointing down.
    cairo_arc(cr, 0, 0, r, top + item.trimStart * 2 * std::numbers::pi,
              top + item.trimEnd * 2 * std::numbers::pi);
    cairo_set_line_width(cr, item.lineWidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    VKDrawing::setSource(cr, item.color);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void sceneText(cairo_t *cr, const VKSceneItem &item) {
    const VKSceneText &text = item.text;
    // Pango gets a width only for wrapped text and then aligns the lines itself. A single line has
    // no width, so its alignment is worked out below.
    PangoLayout *layout = VKSceneTextLayout::make(text, text.wraps ? item.frame.width : -1,
                                                  VKSceneTextLayout::paintFamily());
    double x = item.frame.x;
    if (!text.wraps && text.align != VKTextAlign::leading) {
        const double spare = item.frame.width - VKSceneTextLayout::size(layout).width;
        x += text.align == VKTextAlign::center ? spare / 2 : spare;
    }
    cairo_save(cr);
    cairo_move_to(cr, x, item.frame.y);
    // The base colour. Runs with a colour of their own override it through the attributes set in
    // make().
    VKDrawing::setSource(cr, text.color);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

void sceneLine(cairo_t *cr, const VKSceneItem &item) {
    // Drawn as a filled rectangle that grows down from the frame's top edge. The frame's height
    // plays no part; a stroke width of 0 or less means 1.
    const double width = item.strokeWidth > 0 ? item.strokeWidth : 1;
    cairo_save(cr);
    VKDrawing::setSource(cr, item.stroke ? *item.stroke : item.color);
    cairo_rectangle(cr, item.frame.x, item.frame.y, item.frame.width, width);
    cairo_fill(cr);
    cairo_restore(cr);
}

} // namespace

namespace VKSceneTextLayout {

// One private context with unhinted metrics, so that a text measures and
// paints the same on every target.
PangoContext *context() {
    // Made on the first call and kept for the rest of the program. Pango's default font map is one
    // per thread, so layouts made from this context belong to the thread that called first.
    static PangoContext *context = [] {
        PangoFontMap *map = pango_cairo_font_map_get_default();
        PangoContext *made = pango_font_map_create_context(map);
        cairo_font_options_t *options = cairo_font_options_create();
        // With metric hinting off, glyph advances are not rounded to whole pixels, so widths do
        // not shift with the scale.
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(made, options);
        cairo_font_options_destroy(options);
        return made;
    }();
    return context;
}

PangoLayout *make(const VKSceneText &text, double width, const std::string &family) {
    // The caller owns the returned layout and has to unref it, as sceneText() and linkAreas() do.
    PangoLayout *layout = pango_layout_new(context());
    PangoFontDescription *font = pango_font_description_new();
    // Monospace wins over the `family` argument; an empty family falls back to the desktop's font.
    const std::string named = text.font.monospace ? std::string("Monospace")
                              : family.empty()    ? GtkTextMeasure::desktopFontFamily()
                                                  : family;
    pango_font_description_set_family(font, named.c_str());
    // An absolute size is not multiplied by the screen's font resolution. Pango counts in 1/1024
    // units, so a size of 13 is passed as 13312.
    pango_font_description_set_absolute_size(font, text.font.size * PANGO_SCALE);
    pango_font_description_set_weight(font, scenePangoWeight(text.font.weight));
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);

    const std::string whole = text.string();
    PangoAttrList *attrs = pango_attr_list_new();
    if (text.font.tracking != 0)
        sceneInsertRange(attrs,
                         pango_attr_letter_spacing_new(int(text.font.tracking * PANGO_SCALE)), 0,
                         whole.size());
    // Running byte offset of the current run. The ranges fit only as long as text.string() is the
    // runs' texts joined in order with nothing between them.
    std::size_t at = 0;
    for (const auto &run : text.runs) {
        const std::size_t end = at + run.text.size();
        if (run.color)
            sceneInsertRange(attrs,
                             pango_attr_foreground_new(sceneChannel(run.color->red),
                                                       sceneChannel(run.color->green),
                                                       sceneChannel(run.color->blue)),
                             at, end);
        // Pango keeps alpha apart from the colour, so a translucent run needs a second attribute
        // over the same range.
        if (run.color && run.color->opacity < 1)
            sceneInsertRange(
                attrs, pango_attr_foreground_alpha_new(sceneChannel(run.color->opacity)), at, end);
        if (run.weight)
            sceneInsertRange(attrs, pango_attr_weight_new(scenePangoWeight(*run.weight)), at, end);
        if (run.underline)
            sceneInsertRange(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), at, end);
        at = end;
    }
    // The layout takes its own reference to the list, which is why ours is released right after.
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);

    // Left unset, the width stays at Pango's -1, and lines break only where the text itself has
    // breaks.
    if (text.wraps && width >= 0) {
        pango_layout_set_width(layout, int(width * PANGO_SCALE));
        // Breaks between words where possible, and inside a word that is too long for a whole
        // line.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout, text.align == VKTextAlign::center ? PANGO_ALIGN_CENTER
                                           : text.align == VKTextAlign::trailing
                                               ? PANGO_ALIGN_RIGHT
                                               : PANGO_ALIGN_LEFT);
    }
    pango_layout_set_text(layout, whole.c_str(), int(whole.size()));
    return layout;
}

VKSize size(PangoLayout *layout) {
    PangoRectangle logical;
    // The logical extents are used, not the ink: they cover the full line height and spaces, so
    // the size does not depend on which letters the text has.
    pango_layout_get_extents(layout, nullptr, &logical);
    return {double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE};
}

// Uses the font of the text measure in force, so that painted text takes the room it was measured
// for. Another kind of measure has no GTK family to offer, and the desktop's font is used.
std::string paintFamily() {
    if (const auto *gtk = dynamic_cast<const GtkTextMeasure *>(&VKTextMeasures::current()))
        return gtk->fontFamily();
    return GtkTextMeasure::desktopFontFamily();
}

// Returns one rectangle per link and line, in the same coordinates as `frame`. A link that wraps
// over two lines gives two entries with the same target.
std::vector<LinkArea> linkAreas(const VKSceneText &text, const VKRect &frame) {
    std::vector<LinkArea> areas;
    bool any = false;
    for (const auto &run : text.runs)
        any = any || run.link.has_value();
    // Text without links is answered before the cost of a layout.
    if (!any)
        return areas;
    const std::string whole = text.string();
    // Must be built with the same width and family as in sceneText(), or the areas would no longer
    // lie over the painted words.
    PangoLayout *layout = make(text, text.wraps ? frame.width : -1, paintFamily());
    double dx = 0;
    if (!text.wraps && text.align != VKTextAlign::leading) {
        const double spare = frame.width - size(layout).width;
        dx = text.align == VKTextAlign::center ? spare / 2 : spare;
    }
    std::size_t at = 0;
    for (const auto &run : text.runs) {
        const std::size_t end = at + run.text.size();
        // An empty run has no characters to click and gets no area.
        if (run.link && end > at) {
            // Line by line: the run's first and last character on each line.
            std::size_t from = at;
            // Each pass handles one line. For a link over bytes 5 to 15 with a line break at 10,
            // the first pass covers 5 to 10 and the second 10 to 15. The first probe is `from`
            // itself and always matches, so every pass moves on by at least one character.
            while (from < end) {
                PangoRectangle first, last;
                pango_layout_index_to_pos(layout, int(from), &first);
                // The last byte on this line within the run.
                std::size_t to = from;
                std::size_t probe = from;
                while (probe < end) {
                    PangoRectangle pos;
                    pango_layout_index_to_pos(layout, int(probe), &pos);
                    // Characters on one line share the same top, so a different y means the next
                    // line has begun.
                    if (pos.y != first.y)
                        break;
                    to = probe;
                    // Steps by whole UTF-8 characters, so that Pango is not given an index in the
                    // middle of one.
                    probe = std::size_t(g_utf8_next_char(whole.c_str() + probe) - whole.c_str());
                }
                pango_layout_index_to_pos(layout, int(to), &last);
                // Converts from Pango units. With first.x 10240, last.x 40960 and last.width 8192
                // the area goes from 10 to 48 and is 38 wide.
                const double left = std::min(first.x, last.x) / double(PANGO_SCALE);
                const double right = std::max(first.x, last.x + last.width) / double(PANGO_SCALE);
                areas.push_back({{frame.x + dx + left, frame.y + first.y / double(PANGO_SCALE),
                                  right - left, first.height / double(PANGO_SCALE)},
                                 *run.link});
                from = probe;
            }
        }
        at = end;
    }
    g_object_unref(layout);
    return areas;
}

} // namespace VKSceneTextLayout

namespace VKScenePainter {

// Uses the same name lookup as sceneSymbolMask(). The marks "circle" and "checkmark.circle.fill"
// are drawn by sceneSymbol() whatever file this finds.
std::optional<std::filesystem::path> symbolFile(const std::string &key) {
    return platform::gtk::symbolicIconFile(ChecklistSymbolIcons::iconName(key));
}

void paintItem(cairo_t *cr, const VKSceneItem &item, double spin) {
    // A fully transparent item costs nothing and leaves the context untouched.
    if (item.opacity <= 0)
        return;
    cairo_save(cr);
    if (item.scale != 1) {
        // Scales about the centre of the frame, so the item grows in place. With the centre at x =
        // 50 and a scale of 2, 50 stays where it is and 60 lands on 70.
        cairo_translate(cr, item.frame.midX(), item.frame.midY());
        cairo_scale(cr, item.scale, item.scale);
        cairo_translate(cr, -item.frame.midX(), -item.frame.midY());
    }
    // A translucent item is first painted whole into a group and then faded once. Fading each part
    // alone would let the fill show through the border where they overlap.
    const bool faded = item.opacity < 1;
    if (faded)
        cairo_push_group(cr);
    switch (item.kind) {
    case VKSceneItem::Kind::shape:
        sceneShape(cr, item);
        break;
    case VKSceneItem::Kind::text:
        sceneText(cr, item);
        break;
    case VKSceneItem::Kind::symbol:
        sceneSymbol(cr, item);
        break;
    case VKSceneItem::Kind::image:
        sceneImage(cr, item);
        break;
    case VKSceneItem::Kind::arc:
        sceneArc(cr, item, spin);
        break;
    case VKSceneItem::Kind::line:
        sceneLine(cr, item);
        break;
    }
    if (faded) {
        // The group has to be closed before the final restore: push_group saves the state itself,
        // and the two must nest.
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, item.opacity);
    }
    cairo_restore(cr);
}

// Paints from back to front: ground, items in list order, then the scroll contents. The caller's
// context state is put back at the end.
void paint(cairo_t *cr, const VKScene &scene, const Options &options) {
    cairo_save(cr);
    if (scene.ground) {
        // With both colours set, the ground is a gradient from `groundTop` down to `ground`. A
        // `groundTop` without a `ground` paints nothing.
        if (scene.groundTop) {
            cairo_pattern_t *gradient = cairo_pattern_create_linear(0, 0, 0, scene.size.height);
            const VKColor &a = *scene.groundTop, &b = *scene.ground;
            cairo_pattern_add_color_stop_rgba(gradient, 0, a.red, a.green, a.blue, a.opacity);
            cairo_pattern_add_color_stop_rgba(gradient, 1, b.red, b.green, b.blue, b.opacity);
            cairo_set_source(cr, gradient);
            cairo_rectangle(cr, 0, 0, scene.size.width, scene.size.height);
            cairo_fill(cr);
            cairo_pattern_destroy(gradient);
        } else {
            VKDrawing::setSource(cr, *scene.ground);
            cairo_rectangle(cr, 0, 0, scene.size.width, scene.size.height);
            cairo_fill(cr);
        }
    }
    for (const auto &item : scene.items)
        paintItem(cr, item, options.spin);
    // Scroll contents are painted after the scene's items and so lie over them. Callers can switch
    // them off through the options.
    if (options.scrolls) {
        for (const auto &scroll : scene.scrolls) {
            cairo_save(cr);
            const VKRect &v = scroll.viewport;
            cairo_rectangle(cr, v.x, v.y, v.width, v.height);
            // The clip is set before the origin moves, while the viewport is still in the outer
            // coordinates. Content taller than the viewport is cut at its edge.
            cairo_clip(cr);
            cairo_translate(cr, v.x, v.y);
            // The content is a scene of its own, with (0, 0) at the viewport's top left corner.
            // The recursion passes the same options on, so nested scrolls and the spin follow the
            // outer call.
            paint(cr, scroll.content, options);
            cairo_restore(cr);
        }
    }
    cairo_restore(cr);
}

platform::gtk::Painter painter(VKScene scene) {
    // The scene is moved into the closure, so the painter can be kept and called after the
    // caller's scene is gone.
    return [scene = std::move(scene)](cairo_t *cr, double width, double height) {
        cairo_save(cr);
        // Stretches the scene to the given size, each axis by itself: a 200 × 100 scene painted at
        // 400 × 100 is doubled in width only. A scene without area is left unscaled, which avoids
        // a division by zero.
        if (scene.size.width > 0 && scene.size.height > 0)
            cairo_scale(cr, width / scene.size.width, height / scene.size.height);
        paint(cr, scene);
        cairo_restore(cr);
    };
}

} // namespace VKScenePainter
