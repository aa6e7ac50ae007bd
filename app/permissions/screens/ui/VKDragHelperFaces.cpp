/*
 * Draws a small drag-and-drop prompt in two styles, card and glass, and wraps that drawing in a
 * GTK overlay with real controls. Painting and control placement both take their rectangles from
 * layout(), so an invisible button or drag source sits exactly over its painted picture. The live
 * widget keeps one state object attached to the overlay; hover handlers, the frame tick and the
 * model observer change it and then queue a redraw, which builds a fresh painter from the current
 * values. The bob animation starts when the overlay is mapped and stops on unmap, on grant or with
 * reduced motion.
 */
#include "app/permissions/screens/ui/VKDragHelperFaces.h"

#include "app/permissions/screens/VKDragHelperContrast.h"
#include "app/permissions/screens/ui/VKFileDragSourceView.h"
#include "menukit/VKGlyph.h"
#include "menukit/ui/VKDrawing.h"
#include "menukit/ui/VKGlyphView.h"
#include "platform/gtk/Windows.h"

#include <algorithm>
#include <cmath>
#include <map>

using Style = VKPermissionDragHelper::Style;
using Skin = VKPermissionDragHelper::Skin;

namespace VKDragHelperFaces {

double glassRadius(const Skin &skin) {
    return 20 * skin.cornerScale;
}

bool isDark(Style style, const Skin &skin, bool appearanceDark) {
    // The panel forces the dark appearance for always-dark skins, so the card
    // follows it there too; the glass asks the skin itself.
    (void)style;
    // Either a dark appearance or an always-dark skin is enough, for both styles alike.
    return appearanceDark || skin.alwaysDark;
}

// Unpacks a 0xRRGGBB number into channels from 0 to 1, so 0x336699 gives 0.2, 0.4, 0.6. Bits above
// the low 24 are masked off. A skin that is not always dark yields nothing even when it has a
// ground, and the glass then keeps its plain material.
std::optional<VKColor> brandGround(const Skin &skin) {
    if (!skin.alwaysDark || !skin.groundHex)
        return std::nullopt;
    const std::uint32_t hex = *skin.groundHex;
    return VKColor{((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0,
                   1};
}

VKColor grantedGreen(bool dark) {
    return dark ? VKColor{0.19, 0.82, 0.35, 1} : VKColor{0.10, 0.47, 0.20, 1};
}

VKSize defaultSize(Style style) {
    return style == Style::card ? VKSize{460, 132} : VKSize{380, 84};
}

// Computes from the size alone, so the painter and the overlay's child placement agree whenever
// they pass the same size. Widths are clamped at zero, so a face narrower than its fixed parts
// gives empty rectangles and not negative ones.
Layout layout(Style style, VKSize size) {
    Layout out;
    if (style == Style::card) {
        // The card is laid out from the bottom up. At 460 × 132 the tile is {60, 68, 384, 48}, the
        // back button {16, 76, 32, 32}, the arrow {72, 21, 36, 32} and the headline {120, 16, 324,
        // 42}. Extra height goes to the headline row, since the tile stays 48 high against the
        // bottom padding.
        const double pad = 16;
        const double bottom = size.height - pad;
        out.backButton = {pad, bottom - tileHeight + (tileHeight - 32) / 2, 32, 32};
        const double column = pad + 32 + 12;
        out.dragArea = {column, bottom - tileHeight, std::max(0.0, size.width - pad - column),
                        tileHeight};
        const double rowBottom = out.dragArea.y - 10;
        const double rowTop = pad;
        const double rowMid = (rowTop + rowBottom) / 2;
        out.arrow = {column + 12, rowMid - 16, arrowColumn, 32};
        out.headline = {column + 12 + arrowColumn + 12, rowTop,
                        std::max(0.0, size.width - pad - (column + 12 + arrowColumn + 12)),
                        rowBottom - rowTop};
        return out;
    }
    // The glass starts below a strip left clear at the top, while the drag area covers the strip
    // as well. At 380 × 84 the glass is {0, 8, 380, 76}, the icon {14, 24, 44, 44}, the badge {43,
    // 13, 22, 22} and the text column {70, 20, 266, 52}.
    const VKRect glass{0, glassTopStrip, size.width, std::max(0.0, size.height - glassTopStrip)};
    out.dragArea = {0, 0, size.width, size.height};
    const double contentTop = glass.y + 12;
    const double contentHeight = std::max(0.0, glass.height - 24);
    const VKRect icon{14, contentTop + (contentHeight - glassIconSize) / 2, glassIconSize,
                      glassIconSize};
    // The badge overhangs the icon's top right corner by 7 to the right and 11 upwards. paintGlass
    // recovers the icon's y from this 11, so the two must change together.
    out.arrow = {icon.maxX() - badgeSize + 7, icon.y - 11, badgeSize, badgeSize};
    const double textX = icon.maxX() + 12;
    // Right of the column: a flexible space of at least 4, the grip (14) with
    // the stack's spacing (12) and the 14-point padding.
    out.headline = {textX, contentTop, std::max(0.0, size.width - 14 - 14 - 12 - 4 - textX),
                    contentHeight};
    return out;
}

} // namespace VKDragHelperFaces

namespace {

using namespace VKDragHelperFaces;

constexpr VKColor faceGrey(double white, double opacity = 1) {
    return VKColor{white, white, white, opacity};
}

// The palette for one draw, worked out once so that the parts of a face share the same light or
// dark choice.
struct FaceColors {
    bool dark = false;
    VKColor ground, hairline, strongInk, secondaryInk, tileFill, tileFillHover, muted, edge, accent,
        granted;
};

FaceColors faceColors(const VKDragHelperModel &model, bool dark) {
    FaceColors c;
    c.dark = dark;
    c.ground = VKDragHelperContrast::ground(dark);
    c.hairline = dark ? faceGrey(1, 0.14) : faceGrey(0, 0.10);
    c.strongInk = dark ? faceGrey(0.96) : faceGrey(0.09);
    c.secondaryInk = dark ? faceGrey(0.68) : faceGrey(0.36);
    c.tileFill = dark ? faceGrey(1, 0.08) : faceGrey(0, 0.045);
    c.tileFillHover = dark ? faceGrey(1, 0.12) : faceGrey(0, 0.07);
    c.muted = dark ? faceGrey(0.74) : faceGrey(0.30);
    c.edge = dark ? faceGrey(1, 0.18) : faceGrey(0, 0.12);
    // The model's accent is passed through the contrast helper for the same appearance before use,
    // so painters should take c.accent and not the model's raw colour.
    c.accent = VKDragHelperContrast::legible(model.accent(dark), dark);
    c.granted = grantedGreen(dark);
    return c;
}

// ---- Icons -----------------------------------------------------------------

// The item's icon, looked up once per item (the theme answers only with a
// display; renders without one draw the stand-in below).
GdkPaintable *faceItemIcon(const std::filesystem::path &item) {
    // Shared by all faces in the process and never trimmed. The entries are raw pointers that
    // nothing here releases, so callers must not unref what they get.
    static std::map<std::filesystem::path, GdkPaintable *> icons;
    auto found = icons.find(item);
    if (found != icons.end())
        return found->second;
    GdkPaintable *icon = VKFileDragSourceView::itemIcon(item, 64);
    // A null answer is remembered only when a display exists. Without one the lookup is left open,
    // so a later call for the same item can still find the icon once a display is there.
    if (icon || gdk_display_get_default())
        icons[item] = icon; // kept for the process's life
    return icon;
}

// An executable's stand-in: a rounded slate tile with a prompt.
void faceStandInIcon(cairo_t *cr, const VKRect &r) {
    const double radius = r.width * 0.22;
    cairo_pattern_t *fill = cairo_pattern_create_linear(0, r.y, 0, r.maxY());
    cairo_pattern_add_color_stop_rgb(fill, 0, 0.36, 0.40, 0.47);
    cairo_pattern_add_color_stop_rgb(fill, 1, 0.20, 0.23, 0.28);
    VKDrawing::roundedRect(cr, r, radius);
    cairo_set_source(cr, fill);
    cairo_fill(cr);
    // The context holds its own reference to a source pattern, so ours can be dropped here.
    cairo_pattern_destroy(fill);
    VKDrawing::strokeInside(
        cr, [&](cairo_t *c) { VKDrawing::roundedRect(c, r, radius); }, faceGrey(0, 0.25), 1);
    // The prompt is drawn on a grid of twelfths of the width, vertically too, so the rectangle is
    // expected to be square. For a 36-point icon u is 3: the chevron runs from (9, 13.5) through
    // (15.6, 18.9) to (9, 24.3), and the stroke is 2.7 wide.
    const double u = r.width / 12;
    cairo_save(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, std::max(1.0, u * 0.9));
    VKDrawing::setSource(cr, faceGrey(1, 0.92));
    cairo_move_to(cr, r.x + 3 * u, r.y + 4.5 * u);
    cairo_line_to(cr, r.x + 5.2 * u, r.y + 6.3 * u);
    cairo_line_to(cr, r.x + 3 * u, r.y + 8.1 * u);
    cairo_move_to(cr, r.x + 6.3 * u, r.y + 8.3 * u);
    cairo_line_to(cr, r.x + 9 * u, r.y + 8.3 * u);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void faceDrawIcon(cairo_t *cr, const VKDragHelperModel &model, const VKRect &r) {
    GdkPaintable *icon = faceItemIcon(model.item());
    if (!icon) {
        faceStandInIcon(cr, r);
        return;
    }
    GtkSnapshot *snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(icon, GDK_SNAPSHOT(snapshot), r.width, r.height);
    // This call consumes the snapshot and returns null if nothing was drawn into it. The node it
    // returns is ours to unref.
    GskRenderNode *node = gtk_snapshot_free_to_node(snapshot);
    if (!node) {
        faceStandInIcon(cr, r);
        return;
    }
    cairo_save(cr);
    // The paintable drew itself from the origin, so the context is moved to the icon's place.
    cairo_translate(cr, r.x, r.y);
    gsk_render_node_draw(node, cr);
    cairo_restore(cr);
    gsk_render_node_unref(node);
}

// ---- Glyphs ------------------------------------------------------------------

// An upward arrow (shaft and head) in `box`, stroked heavy.
void faceArrowUp(cairo_t *cr, const VKRect &box, const VKColor &color, double width) {
    const double cx = box.midX();
    const double h = box.height;
    cairo_save(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, width);
    VKDrawing::setSource(cr, color);
    cairo_move_to(cr, cx, box.y + h * 0.92);
    cairo_line_to(cr, cx, box.y + h * 0.10);
    cairo_move_to(cr, cx - h * 0.38, box.y + h * 0.46);
    cairo_line_to(cr, cx, box.y + h * 0.08);
    cairo_line_to(cr, cx + h * 0.38, box.y + h * 0.46);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void faceCheck(cairo_t *cr, const VKRect &box, const VKColor &color, double weight) {
    VKGlyphView{VKGlyph::check, box.width, weight, color}.paint(cr, box);
}

// Three short horizontal bars: the grip.
void faceGrip(cairo_t *cr, double right, double midY, double width, const VKColor &color) {
    cairo_save(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 1.8);
    VKDrawing::setSource(cr, color);
    // Three bars 4.5 apart, the middle one on midY. The round caps reach 0.9 past `right` and past
    // the left end.
    for (int i = -1; i <= 1; ++i) {
        cairo_move_to(cr, right - width, midY + i * 4.5);
        cairo_line_to(cr, right, midY + i * 4.5);
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

// ---- Text ----------------------------------------------------------------------

PangoLayout *faceOneLine(cairo_t *cr, const std::string &text, double size,
                         VKDrawing::Weight weight, double width) {
    PangoLayout *layout = VKDrawing::textLayout(cr, text, {size, weight}, -1);
    // Pango takes widths in its own units and reads a negative one as no limit, which would switch
    // the ellipsis off. Clamping to zero keeps the text bounded when a narrow face leaves no room.
    pango_layout_set_width(layout, int(std::max(0.0, width) * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE);
    return layout;
}

// The point is the layout's top left corner, not its baseline. The layout stays the caller's.
void faceShow(cairo_t *cr, PangoLayout *layout, double x, double y, const VKColor &color) {
    cairo_move_to(cr, x, y);
    VKDrawing::setSource(cr, color);
    pango_cairo_show_layout(cr, layout);
}

// Sets the last occurrence of `word` in `text` semibold in `ink`.
void faceEmphasise(PangoAttrList *attrs, const std::string &text, const std::string &word,
                   const VKColor &ink) {
    if (word.empty())
        return;
    // Pango attribute ranges count bytes, as std::string does, so the position can be used as it
    // is for UTF-8 text. In "Drag Foo to Foo" the word "Foo" is found at 12 and the range is 12 to
    // 15.
    const size_t at = text.rfind(word);
    if (at == std::string::npos)
        return;
    auto range = [&](PangoAttribute *attr) {
        attr->start_index = guint(at);
        attr->end_index = guint(at + word.size());
        // The list takes ownership of the attribute, so it is not freed here.
        pango_attr_list_insert(attrs, attr);
    };
    range(pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD));
    // Pango wants 16-bit channels, so 1.0 becomes 65535. The ink's opacity is not carried over.
    range(pango_attr_foreground_new(guint16(ink.red * 65535), guint16(ink.green * 65535),
                                    guint16(ink.blue * 65535)));
}

// The card's headline: at most two lines, shrunk to 0.85 before it is cut.
PangoLayout *faceHeadline(cairo_t *cr, const VKDragHelperModel &model, double width,
                          const FaceColors &c) {
    const std::string text = model.headline();
    PangoLayout *layout = nullptr;
    // Tries 14 points, then 11.9, and stops at the first size that fits in two lines. The layout
    // from the last pass is kept even if it does not fit; the earlier one is released before it is
    // replaced.
    for (double size : {14.0, 14.0 * 0.85}) {
        if (layout)
            g_object_unref(layout);
        layout = VKDrawing::textLayout(cr, text, {size, VKDrawing::Weight::regular}, width);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
        if (pango_layout_get_line_count(layout) <= 2)
            break;
    }
    if (pango_layout_get_line_count(layout) > 2) {
        // A negative height counts lines and not units, so -2 allows two lines before the
        // ellipsis.
        pango_layout_set_height(layout, -2);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
    PangoAttrList *attrs = pango_attr_list_new();
    // Both names are looked up separately in the finished headline. One that does not occur in it,
    // or is empty, is skipped and the text stays plain.
    faceEmphasise(attrs, text, model.appName(), c.strongInk);
    faceEmphasise(attrs, text, model.paneTitle(), c.strongInk);
    pango_layout_set_attributes(layout, attrs);
    // The layout holds its own reference to the list.
    pango_attr_list_unref(attrs);
    return layout;
}

double faceBobOffset(const VKDragHelperModel &model, const FaceState &state) {
    if (model.granted() || state.reduceMotion)
        return 0;
    // Negative because y grows downwards: a bob of 0.5 lifts by 2 points and 1 by the full 4. The
    // clamp keeps a caller's out-of-range value from moving the arrow further.
    return -bobLift * std::clamp(state.bob, 0.0, 1.0);
}

// ---- Card ---------------------------------------------------------------------

void paintCard(cairo_t *cr, double w, double h, const VKDragHelperModel &model,
               const FaceState &state) {
    const FaceColors c = faceColors(model, isDark(Style::card, model.skin(), state.dark));
    const Layout l = layout(Style::card, {w, h});
    const VKRect face{0, 0, w, h};
    auto faceShape = [&](cairo_t *cx) { VKDrawing::roundedRect(cx, face, cardRadius); };

    faceShape(cr);
    VKDrawing::setSource(cr, c.ground);
    cairo_fill(cr);
    VKDrawing::strokeInside(cr, faceShape, c.hairline, 1);

    // Back button.
    cairo_new_sub_path(cr);
    cairo_arc(cr, l.backButton.midX(), l.backButton.midY(), l.backButton.width / 2, 0, 2 * G_PI);
    VKDrawing::setSource(cr, c.hairline.withOpacity(c.hairline.opacity * 0.6));
    cairo_fill(cr);
    const double chevron = 14;
    VKGlyphView{VKGlyph::chevronLeft, chevron, 3, c.secondaryInk}.paint(
        cr,
        {l.backButton.midX() - chevron / 2, l.backButton.midY() - chevron / 2, chevron, chevron});

    // Arrow, or the check once granted.
    if (model.granted()) {
        const double d = 24;
        const VKRect disc{l.arrow.midX() - d / 2, l.arrow.midY() - d / 2, d, d};
        cairo_new_sub_path(cr);
        cairo_arc(cr, disc.midX(), disc.midY(), d / 2, 0, 2 * G_PI);
        VKDrawing::setSource(cr, c.granted);
        cairo_fill(cr);
        // The check takes the card's ground colour, so it looks cut out of the green disc. Five
        // points of margin on each side leave a 14-point glyph in the 24-point disc.
        faceCheck(cr, {disc.x + 5, disc.y + 5, d - 10, d - 10}, c.ground, 4);
    } else {
        const double lift = faceBobOffset(model, state);
        // The arrow is 24 high in a 32-high rectangle, so 4 centres it at rest and the lift moves
        // it up from there.
        faceArrowUp(cr, {l.arrow.x, l.arrow.y + 4 + lift, l.arrow.width, 24}, c.accent, 3.4);
    }

    // Headline, centred on the arrow's row.
    PangoLayout *headline = faceHeadline(cr, model, l.headline.width, c);
    const VKSize size = VKDrawing::layoutSize(headline);
    // The text is placed from the row's bottom, 10 above the tile. Up to 36 high, it is centred 18
    // above that line, so at the default size its middle is at 58 - 18 = 40. Taller text grows
    // upwards and never down into the tile.
    const double rowHeight = std::max(36.0, size.height);
    const double rowBottom = l.dragArea.y - 10;
    const double rowMid = rowBottom - rowHeight / 2;
    faceShow(cr, headline, l.headline.x, rowMid - size.height / 2, c.secondaryInk);
    g_object_unref(headline);

    // Tile.
    const VKRect tile = l.dragArea;
    cairo_save(cr);
    // Scaling about the tile's centre needs the move to the origin and back. A 384-wide tile grows
    // by about 2.9 on each side. The transform lasts until the restore below, so icon, name and
    // grip grow along with the tile, while the drag source keeps its unscaled rectangle.
    if (state.hovering && !model.granted() && !state.reduceMotion) {
        cairo_translate(cr, tile.midX(), tile.midY());
        cairo_scale(cr, 1.015, 1.015);
        cairo_translate(cr, -tile.midX(), -tile.midY());
    }
    auto tileShape = [&](cairo_t *cx) { VKDrawing::roundedRect(cx, tile, tileRadius); };
    tileShape(cr);
    VKDrawing::setSource(cr, state.hovering ? c.tileFillHover : c.tileFill);
    cairo_fill(cr);
    if (state.hovering)
        VKDrawing::strokeInside(cr, tileShape, c.accent.withOpacity(0.7), 1.5);
    else
        VKDrawing::strokeInside(cr, tileShape, c.hairline, 1);
    const VKRect icon{tile.x + tileInset, tile.midY() - iconSize / 2, iconSize, iconSize};
    faceDrawIcon(cr, model, icon);
    const double gripWidth = 14;
    // At the default width the icon spans 72 to 108 and the name starts at 120, which lines them
    // up with the arrow and the headline above. Changing tileInset, iconSize or arrowColumn alone
    // breaks that alignment.
    const double nameX = icon.maxX() + 12;
    // Before the grant the name stops 8 short of the grip, at 410 for the default width. Once
    // granted the grip is gone and the name may run on to 432.
    const double nameRight =
        model.granted() ? tile.maxX() - tileInset : tile.maxX() - tileInset - gripWidth - 8;
    PangoLayout *name =
        faceOneLine(cr, model.appName(), 16, VKDrawing::Weight::semibold, nameRight - nameX);
    const VKSize nameSize = VKDrawing::layoutSize(name);
    faceShow(cr, name, nameX, tile.midY() - nameSize.height / 2, c.strongInk);
    g_object_unref(name);
    if (!model.granted())
        faceGrip(cr, tile.maxX() - tileInset, tile.midY(), gripWidth, c.secondaryInk);
    cairo_restore(cr);
}

// ---- Glass ------------------------------------------------------------------------

// The frosted fill standing in for a blurred material: a soft vertical sheen
// over a translucent ground.
void paintGlassMaterial(cairo_t *cr, const VKRect &r, bool dark) {
    cairo_pattern_t *fill = cairo_pattern_create_linear(0, r.y, 0, r.maxY());
    if (dark) {
        cairo_pattern_add_color_stop_rgba(fill, 0, 0.22, 0.22, 0.24, 0.90);
        cairo_pattern_add_color_stop_rgba(fill, 1, 0.15, 0.15, 0.17, 0.92);
    } else {
        cairo_pattern_add_color_stop_rgba(fill, 0, 0.98, 0.98, 0.99, 0.90);
        cairo_pattern_add_color_stop_rgba(fill, 1, 0.92, 0.92, 0.94, 0.92);
    }
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_set_source(cr, fill);
    cairo_fill(cr);
    cairo_pattern_destroy(fill);
}

// Layers the material, an optional brand ground and a hover tint inside a clip, then draws the
// edge, icon, badge, text and grip without it.
void paintGlass(cairo_t *cr, double w, double h, const VKDragHelperModel &model,
                const FaceState &state) {
    const bool dark = isDark(Style::glass, model.skin(), state.dark);
    const FaceColors c = faceColors(model, dark);
    const Layout l = layout(Style::glass, {w, h});
    const VKRect glass{0, glassTopStrip, w, std::max(0.0, h - glassTopStrip)};
    const double radius = glassRadius(model.skin());
    auto glassShape = [&](cairo_t *cx) { VKDrawing::roundedRect(cx, glass, radius); };
    const bool lit = state.hovering && !model.granted();

    cairo_save(cr);
    glassShape(cr);
    // cairo_paint covers everything the clip allows, so the brand and tint layers below depend on
    // this clip to stay within the glass. The restore after them lifts it again.
    cairo_clip(cr);
    paintGlassMaterial(cr, glass, model.skin().alwaysDark || dark);
    if (auto brand = brandGround(model.skin())) {
        // At 0.86 the brand colour leaves a little of the material's sheen showing through.
        VKDrawing::setSource(cr, brand->withOpacity(0.86));
        cairo_paint(cr);
    }
    if (lit) {
        VKDrawing::setSource(cr, c.accent.withOpacity(0.06));
        cairo_paint(cr);
    }
    cairo_restore(cr);
    VKDrawing::strokeInside(cr, glassShape, lit ? c.accent.withOpacity(0.6) : c.edge,
                            state.hovering ? 1.5 : 1);

    // Icon and badge.
    const VKRect icon{14, l.arrow.y + 11, glassIconSize, glassIconSize};
    faceDrawIcon(cr, model, icon);
    const double lift = faceBobOffset(model, state);
    const VKRect badge{l.arrow.x, l.arrow.y + lift, badgeSize, badgeSize};
    cairo_new_sub_path(cr);
    cairo_arc(cr, badge.midX(), badge.midY(), badgeSize / 2, 0, 2 * G_PI);
    VKDrawing::setSource(cr, model.granted() ? c.granted : c.accent);
    cairo_fill(cr);
    const double ring = dark ? 2 : 1.5;
    cairo_new_sub_path(cr);
    // The radius is reduced by half the stroke so that the ring stays within the badge. With a
    // ring of 2 it runs at radius 10 and covers 9 to 11.
    cairo_arc(cr, badge.midX(), badge.midY(), badgeSize / 2 - ring / 2, 0, 2 * G_PI);
    VKDrawing::setSource(cr, dark ? faceGrey(0, 0.55) : faceGrey(1, 0.95));
    cairo_set_line_width(cr, ring);
    cairo_stroke(cr);
    // The glyph is near black in dark mode and white in light mode, to stand out from the accent
    // or green that fills the badge.
    const VKColor glyph = dark ? faceGrey(0.06) : faceGrey(1);
    if (model.granted())
        faceCheck(cr, {badge.x + 5, badge.y + 5, badgeSize - 10, badgeSize - 10}, glyph, 4.5);
    else
        faceArrowUp(cr, {badge.x + 5.5, badge.y + 5, badgeSize - 11, badgeSize - 10}, glyph, 2.2);

    // Name and line, centred as a column.
    PangoLayout *name =
        faceOneLine(cr, model.appName(), 14, VKDrawing::Weight::semibold, l.headline.width);
    PangoLayout *line = VKDrawing::textLayout(cr, model.glassLine(),
                                              {12, VKDrawing::Weight::regular}, l.headline.width);
    pango_layout_set_wrap(line, PANGO_WRAP_WORD);
    // At most two lines, the second cut with an ellipsis.
    pango_layout_set_height(line, -2);
    pango_layout_set_ellipsize(line, PANGO_ELLIPSIZE_END);
    const VKSize nameSize = VKDrawing::layoutSize(name);
    const VKSize lineSize = VKDrawing::layoutSize(line);
    const double columnHeight = nameSize.height + 2 + lineSize.height;
    // The name and the line are centred as one block with a gap of 2. With heights of 18 and 30
    // the block is 50 high, and around a middle of 46 it starts at 21.
    const double top = l.headline.midY() - columnHeight / 2;
    faceShow(cr, name, l.headline.x, top, c.strongInk);
    faceShow(cr, line, l.headline.x, top + nameSize.height + 2, c.muted);
    g_object_unref(name);
    g_object_unref(line);

    if (!model.granted())
        faceGrip(cr, w - 14, glass.midY(), 14, c.muted);
}

} // namespace

platform::gtk::Painter dragHelperFacePainter(std::shared_ptr<VKDragHelperModel> model, Style style,
                                             FaceState state) {
    // `state` is copied when the painter is made and does not change afterwards, unlike the model,
    // which is shared. The live face therefore makes a new painter on each draw. The model is
    // dereferenced without a check and must not be null.
    return [model = std::move(model), style, state](cairo_t *cr, double w, double h) {
        if (style == Style::card)
            paintCard(cr, w, h, *model, state);
        else
            paintGlass(cr, w, h, *model, state);
    };
}

// ---- The live face ------------------------------------------------------------------

namespace {

constexpr const char *kFaceStateKey = "vk-drag-helper-face";
constexpr const char *kFaceHitClass = "vk-drag-helper-hit";
const std::string kFaceDragTooltip = "Drag up into the list, or use the + button below it";

// Everything one live face remembers. The overlay owns it through its object data and deletes it
// when it is itself destroyed; the widget pointers are borrowed from the overlay's tree.
struct FaceWidgetState {
    std::shared_ptr<VKDragHelperModel> model;
    Style style = Style::card;
    std::function<void()> onBack;
    FaceState face;
    // Zero means not registered, here and for the tick id below.
    int observer = 0;
    guint tick = 0;
    // Frame time of the animation's first tick, in microseconds; zero until that tick has run.
    gint64 bobStart = 0;
    GtkWidget *overlay = nullptr;
    GtkWidget *area = nullptr;
    GtkWidget *back = nullptr;
    GtkWidget *drag = nullptr;

    // The model is shared and may outlive the widget. Without this it would keep calling an
    // observer that holds a pointer to the deleted state.
    ~FaceWidgetState() {
        if (model && observer)
            model->unobserve(observer);
    }
};

// Gives null for a widget that newDragHelperFace did not make, so callers check the result.
FaceWidgetState *faceWidgetState(GtkWidget *overlay) {
    return static_cast<FaceWidgetState *>(g_object_get_data(G_OBJECT(overlay), kFaceStateKey));
}

// Strips the button's own look, because the painter below already draws it. The last display is
// remembered so that further faces on it do not add the same rules again.
void faceInstallHitStyle(GdkDisplay *display) {
    static GdkDisplay *styled = nullptr;
    if (!display || styled == display)
        return;
    styled = display;
    GtkCssProvider *css = gtk_css_provider_new();
    const std::string rules = std::string(".") + kFaceHitClass +
                              " { background: none; border: none; box-shadow: none; outline: none; "
                              "min-width: 0; min-height: 0; padding: 0; }";
    gtk_css_provider_load_from_data(css, rules.c_str(), -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The display keeps its own reference to the provider.
    g_object_unref(css);
}

// Needs both the painter view and the drag source to exist. It runs again on each model change,
// since the labels are built from the model's current texts.
void faceUpdateAccessibility(FaceWidgetState *st) {
    const auto &m = *st->model;
    gtk_accessible_update_property(GTK_ACCESSIBLE(st->area), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   m.accessibilityHeadline().c_str(), -1);
    // On the card the tile is one part among several, so it is named after the app and the
    // instructions go into its description. On the glass the drag source is the whole face and
    // takes the headline.
    if (st->style == Style::card) {
        const std::string hint =
            "Drag into the " + m.paneTitle() +
            " list in Settings, or press the plus button under that list and select " +
            m.appName() + ".";
        gtk_accessible_update_property(GTK_ACCESSIBLE(st->drag), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       (m.appName() + " app").c_str(),
                                       GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, hint.c_str(), -1);
    } else {
        gtk_accessible_update_property(GTK_ACCESSIBLE(st->drag), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       m.accessibilityHeadline().c_str(), -1);
    }
}

gboolean faceBobTick(GtkWidget *overlay, GdkFrameClock *clock, gpointer) {
    auto *st = faceWidgetState(overlay);
    if (!st)
        return G_SOURCE_REMOVE;
    if (st->model->granted() || st->face.reduceMotion) {
        st->face.bob = 0;
        // Returning G_SOURCE_REMOVE drops the callback, so the id has to be cleared here;
        // otherwise faceStopBob would try to remove it a second time and faceStartBob would think
        // it still runs.
        st->tick = 0;
        gtk_widget_queue_draw(st->area);
        return G_SOURCE_REMOVE;
    }
    const gint64 now = gdk_frame_clock_get_frame_time(clock);
    // Time counts from the first frame and not from the call that started the bob, so the motion
    // begins at rest however late that frame comes.
    if (!st->bobStart)
        st->bobStart = now;
    const double t = double(now - st->bobStart) / G_USEC_PER_SEC;
    // Ease in and out between rest and the top, reversing every bobSeconds.
    st->face.bob = 0.5 - 0.5 * std::cos(G_PI * t / bobSeconds);
    gtk_widget_queue_draw(st->area);
    return G_SOURCE_CONTINUE;
}

// May be called repeatedly: a running tick is left alone, so the observer cannot stack a second
// one. The motion setting is read afresh each time, and if it has turned on during a bob, the next
// tick sees it and stops.
void faceStartBob(FaceWidgetState *st) {
    st->face.reduceMotion = platform::gtk::prefersReducedMotion();
    if (st->tick || st->face.reduceMotion || st->model->granted())
        return;
    st->bobStart = 0;
    st->tick = gtk_widget_add_tick_callback(st->overlay, faceBobTick, nullptr, nullptr);
}

// Queues no redraw itself. The observer does so after calling it, and on unmap there is nothing to
// show.
void faceStopBob(FaceWidgetState *st) {
    if (st->tick)
        gtk_widget_remove_tick_callback(st->overlay, st->tick);
    st->tick = 0;
    st->face.bob = 0;
}

// Answers the overlay's request for a child's place with the rectangles the painter uses.
// Returning FALSE leaves the child to GtkOverlay's default placement.
gboolean facePlaceChild(GtkOverlay *overlay, GtkWidget *child, GdkRectangle *where, gpointer) {
    auto *st = faceWidgetState(GTK_WIDGET(overlay));
    if (!st)
        return FALSE;
    const VKSize size{double(gtk_widget_get_width(GTK_WIDGET(overlay))),
                      double(gtk_widget_get_height(GTK_WIDGET(overlay)))};
    const Layout l = VKDragHelperFaces::layout(st->style, size);
    VKRect r;
    if (child == st->back)
        r = l.backButton;
    else if (child == st->drag)
        r = l.dragArea;
    else
        return FALSE;
    *where = GdkRectangle{int(std::floor(r.x)), int(std::floor(r.y)), int(std::ceil(r.width)),
                          int(std::ceil(r.height))};
    return TRUE;
}

void faceSetHover(GtkEventControllerMotion *motion, bool on) {
    GtkWidget *drag = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(motion));
    // Relies on the drag source being a direct child of the overlay, as newDragHelperFace adds it.
    GtkWidget *overlay = gtk_widget_get_parent(drag);
    if (auto *st = overlay ? faceWidgetState(overlay) : nullptr) {
        st->face.hovering = on;
        gtk_widget_queue_draw(st->area);
    }
}

} // namespace

// Builds the overlay with the painted view as its main child and the controls on top. The model
// must not be null, but `onBack` may be empty. The new widget comes back with a floating
// reference, as usual in GTK, for its container to take.
GtkWidget *newDragHelperFace(std::shared_ptr<VKDragHelperModel> model, Style style,
                             std::function<void()> onBack) {
    const VKSize size = VKDragHelperFaces::defaultSize(style);
    auto *st = new FaceWidgetState();
    st->model = std::move(model);
    st->style = style;
    st->onBack = std::move(onBack);

    GtkWidget *overlay = gtk_overlay_new();
    st->overlay = overlay;
    gtk_widget_set_size_request(overlay, int(size.width), int(size.height));
    // From here on the overlay owns the state, so the raw `st` captured below stays valid for as
    // long as the overlay does.
    g_object_set_data_full(G_OBJECT(overlay), kFaceStateKey, st,
                           [](gpointer p) { delete static_cast<FaceWidgetState *>(p); });
    faceInstallHitStyle(gtk_widget_get_display(overlay));

    st->area = platform::gtk::newPainterView(
        [st](cairo_t *cr, double w, double h) {
            // The panel's own appearance (forced dark for always-dark
            // skins), else the application's.
            GtkRoot *root = gtk_widget_get_root(st->overlay);
            // Asked on every draw, so a change of appearance shows at the next redraw. Outside a
            // window the root is no GtkWindow and null is passed instead.
            st->face.dark =
                platform::gtk::appearanceOf(GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr) ==
                platform::gtk::Appearance::dark;
            dragHelperFacePainter(st->model, st->style, st->face)(cr, w, h);
        },
        int(size.width), int(size.height));
    gtk_widget_set_hexpand(st->area, TRUE);
    gtk_widget_set_vexpand(st->area, TRUE);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), st->area);

    // Name and path are copied once. Tooltips, menu labels and the reveal action keep these
    // values, while later model changes reach the painting and the accessible labels.
    const std::string appName = st->model->appName();
    const std::string item = st->model->item().string();
    auto reveal = [item] { VKFileDragSourceView::workspace().reveal({item}); };
    auto back = [st] {
        if (st->onBack)
            st->onBack();
    };
    const std::string showLabel = "Show " + appName + " in File Manager";
    const std::string backLabel = "Back to " + appName;

    // Only the card gets a button. For the glass `back` stays null, and the way back is the extra
    // menu entry added below.
    if (style == Style::card) {
        st->back = gtk_button_new();
        gtk_widget_add_css_class(st->back, kFaceHitClass);
        gtk_widget_set_tooltip_text(st->back, backLabel.c_str());
        gtk_accessible_update_property(GTK_ACCESSIBLE(st->back), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       backLabel.c_str(), -1);
        g_signal_connect(st->back, "clicked", G_CALLBACK(+[](GtkButton *, gpointer data) {
                             auto *st = static_cast<FaceWidgetState *>(data);
                             if (st->onBack)
                                 st->onBack();
                         }),
                         st);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), st->back);
    }

    VKFileDragSourceView::MenuItems menu;
    if (style == Style::glass)
        menu.push_back({backLabel, back});
    menu.push_back({showLabel, reveal});
    st->drag = VKFileDragSourceView::newFileDragSourceView(st->model->item(), std::move(menu));
    gtk_widget_set_tooltip_text(st->drag, kFaceDragTooltip.c_str());
    GtkEventController *motion = gtk_event_controller_motion_new();
    g_signal_connect(motion, "enter",
                     G_CALLBACK(+[](GtkEventControllerMotion *m, double, double, gpointer) {
                         faceSetHover(m, true);
                     }),
                     nullptr);
    g_signal_connect(motion, "leave", G_CALLBACK(+[](GtkEventControllerMotion *m, gpointer) {
                         faceSetHover(m, false);
                     }),
                     nullptr);
    // The widget takes ownership of the controller.
    gtk_widget_add_controller(st->drag, motion);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), st->drag);
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(facePlaceChild), nullptr);

    // Called once by hand, as the observer below is registered for later changes; both children
    // exist by now.
    faceUpdateAccessibility(st);
    st->observer = st->model->observe([st] {
        faceUpdateAccessibility(st);
        if (st->model->granted())
            faceStopBob(st);
        else if (gtk_widget_get_mapped(st->overlay))
            faceStartBob(st);
        gtk_widget_queue_draw(st->area);
    });
    // Mapping and unmapping bracket the animation: each showing starts again from rest.
    g_signal_connect(overlay, "map", G_CALLBACK(+[](GtkWidget *overlay, gpointer) {
                         if (auto *st = faceWidgetState(overlay))
                             faceStartBob(st);
                     }),
                     nullptr);
    g_signal_connect(overlay, "unmap", G_CALLBACK(+[](GtkWidget *overlay, gpointer) {
                         if (auto *st = faceWidgetState(overlay))
                             faceStopBob(st);
                     }),
                     nullptr);
    return overlay;
}

namespace VKDragHelperFaces {

GtkWidget *faceBackButton(GtkWidget *face) {
    auto *st = faceWidgetState(face);
    return st ? st->back : nullptr;
}

GtkWidget *faceDragSource(GtkWidget *face) {
    auto *st = faceWidgetState(face);
    return st ? st->drag : nullptr;
}

GtkWidget *facePainterView(GtkWidget *face) {
    auto *st = faceWidgetState(face);
    return st ? st->area : nullptr;
}

// Returns a copy, so changing it does not affect the face. A widget that is no live face gives the
// default values.
FaceState faceState(GtkWidget *face) {
    auto *st = faceWidgetState(face);
    return st ? st->face : FaceState{};
}

// True as soon as the tick is registered, even before the first frame has moved anything.
bool faceBobbing(GtkWidget *face) {
    auto *st = faceWidgetState(face);
    return st && st->tick != 0;
}

} // namespace VKDragHelperFaces
