/*
 * Works out where each part of a notice card goes before anything is drawn. Text is measured with
 * Pango in one shared context, and the Pango layouts made for measuring are kept in the result, so
 * the painter shows what was measured. make() walks down the card with a running y: head row, tile
 * and text column, buttons, strip. Where items are centred in a row, sizes come first and
 * positions second, because centring needs the row's height. The card's height is simply where the
 * walk ends.
 */
#include "app/notices/ui/VKNoticeCardLayout.h"

#include "app/notices/VKNoticeStyle.h"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPadH = 12, kPadTop = 12, kPadBottom = 11;
constexpr double kHeadSpacing = 7, kHeadSpacerMin = 6;
constexpr double kTileGap = 10, kTileRowTop = 10;
constexpr double kFactLabelWidth = 50, kFactSpacing = 8;
constexpr double kButtonRowTop = 11, kButtonSpacing = 6, kButtonPadH = 11, kButtonMinHeight = 26,
                 kPrimaryMinWidth = 74;
constexpr double kKeySpacing = 5, kKeyPadH = 6.5, kKeyPadV = 2.5;

enum class Family { sans, mono };

// Filled by position in make(), as in {10, weight, family, 2}, so the order of the fields matters.
// Size, tracking and line spacing are all in card units.
struct Font {
    double size;
    PangoWeight weight = PANGO_WEIGHT_NORMAL;
    Family family = Family::sans;
    double tracking = 0;
    double lineSpacing = 0;
};

PangoContext* measuringContext() {
    static PangoContext* context = [] {
        PangoFontMap* map = pango_cairo_font_map_get_default();
        PangoContext* c = pango_font_map_create_context(map);
        cairo_font_options_t* opts = cairo_font_options_create();
        // Glyph advances are not rounded to whole pixels, so the measured widths do not depend on
        // a pixel grid.
        cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(c, opts);
        cairo_font_options_destroy(opts);
        return c;
    }();
    return context;
}

// A negative wrap gives the text its natural width; zero or more sets a column width, breaking
// between words and, where a word is too long, inside it. Tracking is added to the extra list
// itself when one is passed, so that list must not be shared between texts.
std::shared_ptr<PangoLayout> makeLayout(const std::string& text, const Font& font, double wrap,
                                        PangoAttrList* extra = nullptr) {
    PangoLayout* layout = pango_layout_new(measuringContext());
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font.family == Family::mono ? "monospace" : "sans-serif");
    pango_font_description_set_weight(desc, font.weight);
    // An absolute size is in device units, so the screen's font resolution does not change the
    // layout.
    pango_font_description_set_absolute_size(desc, font.size * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_text(layout, text.c_str(), int(text.size()));
    PangoAttrList* attrs = extra ? pango_attr_list_ref(extra) : pango_attr_list_new();
    if (font.tracking != 0)
        pango_attr_list_insert_before(attrs, pango_attr_letter_spacing_new(int(font.tracking * PANGO_SCALE)));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    if (font.lineSpacing > 0) pango_layout_set_spacing(layout, int(font.lineSpacing * PANGO_SCALE));
    if (wrap >= 0) {
        pango_layout_set_width(layout, int(wrap * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    } else {
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
    }
    return std::shared_ptr<PangoLayout>(layout, g_object_unref);
}

VKSize sizeOf(PangoLayout* layout) {
    PangoRectangle logical;
    // The logical box is used, not the ink, so a line has the same height whether or not its
    // letters reach below the baseline.
    pango_layout_get_extents(layout, nullptr, &logical);
    return {double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE};
}

double baselineOf(PangoLayout* layout) { return double(pango_layout_get_baseline(layout)) / PANGO_SCALE; }

VKNoticeCardLayout::Text text(const std::string& s, const Font& font, double wrap, double x, double y,
                              PangoAttrList* extra = nullptr) {
    auto layout = makeLayout(s, font, wrap, extra);
    VKSize size = sizeOf(layout.get());
    // Wrapped text takes the whole column as its frame width even when its lines are shorter.
    return {layout, VKRect{x, y, wrap >= 0 ? wrap : size.width, size.height}};
}

// The body's runs as one string with pango attributes for their styling.
std::pair<std::string, PangoAttrList*> styledBody(const VKNoticeText& runs) {
    std::string all;
    PangoAttrList* attrs = pango_attr_list_new();
    for (const VKNoticeRun& run : runs) {
        // Pango counts attribute ranges in bytes, as std::string does, with the end exclusive.
        // Runs of "Saved " and "now" cover 0 to 6 and 6 to 9.
        guint start = guint(all.size());
        all += run.text;
        guint end = guint(all.size());
        auto add = [&](PangoAttribute* a) {
            a->start_index = start;
            a->end_index = end;
            pango_attr_list_insert(attrs, a);
        };
        if (run.strong) add(pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD));
        if (run.emphasis) add(pango_attr_style_new(PANGO_STYLE_ITALIC));
        if (run.code) add(pango_attr_family_new("monospace"));
        if (run.strikethrough) add(pango_attr_strikethrough_new(TRUE));
        if (!run.link.empty()) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    }
    // The caller owns the list and must release it once the text has been laid out.
    return {all, attrs};
}

std::string knownSymbol(const VKNoticeContent& c) {
    // Our glyphs are drawn, not looked up: a name we do not draw falls back
    // to the tone's own.
    if (c.symbol) {
        for (VKNoticeTone t : VKNoticeTones::all)
            if (*c.symbol == VKNoticeStyle::symbol(t)) return *c.symbol;
    }
    return VKNoticeStyle::symbol(c.tone);
}

} // namespace

VKNoticeCardLayout VKNoticeCardLayout::make(const VKNoticeContent& c, double width,
                                            const std::string& appName, VKNoticeMark fallbackMark) {
    VKNoticeCardLayout L;
    L.width = width;
    const double left = kPadH, right = width - kPadH;
    double y = kPadTop;

    // Head row, centred on one line.
    L.markImage = c.mark ? c.mark : fallbackMark;
    gchar* upper = g_utf8_strup(appName.c_str(), -1);
    L.appName = text(upper, {10, PANGO_WEIGHT_SEMIBOLD, Family::sans, 2}, -1, 0, 0);
    g_free(upper);
    if (!c.kind.empty()) L.kind = text(c.kind, {10.5}, -1, 0, 0);
    if (!c.meta.empty()) L.meta = text(c.meta, {10, PANGO_WEIGHT_SEMIBOLD, Family::mono}, -1, 0, 0);
    double headH = L.appName.frame.height;
    if (L.markImage) headH = std::max(headH, kMarkSide);
    if (L.kind) headH = std::max(headH, L.kind->frame.height);
    if (L.meta) headH = std::max(headH, L.meta->frame.height);
    // The head row has one trailing place. The meta text has first claim on it; the close glyph
    // shows only on a sticky card that has no buttons.
    bool close = !L.meta && c.isSticky() && c.actions.empty();
    if (close) headH = std::max(headH, 9.0);
    // Reads y and headH by reference, so it must be used after the row's height is final and
    // before y moves on. In a row 16 high an item of 9 starts 3.5 down.
    auto centre = [&](double h) { return y + (headH - h) / 2; };
    double x = left;
    if (L.markImage) {
        L.mark = VKRect{x, centre(kMarkSide), kMarkSide, kMarkSide};
        x += kMarkSide + kHeadSpacing;
    }
    // The trailing item first, so the name and kind know their room.
    double trailingX = right;
    if (L.meta) {
        trailingX = right - L.meta->frame.width;
        L.meta->frame.x = trailingX;
        L.meta->frame.y = centre(L.meta->frame.height);
    } else if (close) {
        trailingX = right - 9;
        L.closeGlyph = VKRect{trailingX, centre(9), 9, 9};
    }
    double room = trailingX - kHeadSpacerMin;
    // Gives a text its natural width or what is left, ending it with an ellipsis, and moves x on.
    // On a card 300 wide with a meta of 40 and no mark, room is 242; a name 200 wide from x 12
    // moves x to 219 and leaves the kind 23.
    auto place = [&](Text& t) {
        double w = std::max(0.0, std::min(t.frame.width, room - x));
        if (w < t.frame.width) {
            pango_layout_set_width(t.layout.get(), int(w * PANGO_SCALE));
            pango_layout_set_ellipsize(t.layout.get(), PANGO_ELLIPSIZE_END);
        }
        t.frame = VKRect{x, centre(t.frame.height), w, t.frame.height};
        x += w + kHeadSpacing;
    };
    place(L.appName);
    if (L.kind) place(*L.kind);
    y += headH;

    // Tile row: the tile, then the text column.
    y += kTileRowTop;
    L.tile = VKRect{left, y, kTileSide, kTileSide};
    L.symbol = knownSymbol(c);
    const double colX = left + kTileSide + kTileGap;
    const double colW = right - colX;
    double cy = y;
    L.title = text(c.title, {13, PANGO_WEIGHT_SEMIBOLD}, colW, colX, cy);
    cy += L.title.frame.height;
    for (size_t i = 0; i < c.facts.size(); ++i) {
        cy += i == 0 ? 5 : 3;
        const VKNoticeFact& f = c.facts[i];
        Fact fact;
        fact.dest = f.dest;
        fact.label = text(f.label, {10.5, PANGO_WEIGHT_NORMAL, Family::sans, 0.3}, kFactLabelWidth, colX, cy);
        double valueX = colX + kFactLabelWidth + kFactSpacing;
        fact.value = text(f.value, {11.5, PANGO_WEIGHT_SEMIBOLD}, right - valueX, valueX, cy);
        // Label and value share their first baseline.
        double bl = baselineOf(fact.label.layout.get()), bv = baselineOf(fact.value.layout.get());
        // The text with the higher baseline is moved down to the lower one: with baselines at 10
        // for the label and 12 for the value, the label drops by 2 and the value stays.
        double base = std::max(bl, bv);
        fact.label.frame.y = cy + base - bl;
        fact.value.frame.y = cy + base - bv;
        cy = std::max(fact.label.frame.maxY(), fact.value.frame.maxY());
        L.facts.push_back(std::move(fact));
    }
    if (!c.body.empty()) {
        cy += c.facts.empty() ? 2 : 5;
        auto [bodyString, attrs] = styledBody(c.bodyText());
        L.body = text(bodyString, {11.5, PANGO_WEIGHT_NORMAL, Family::sans, 0, 1.5}, colW, colX, cy, attrs);
        pango_attr_list_unref(attrs);
        cy += L.body->frame.height;
    }
    if (!c.keys.empty()) {
        cy += 6;
        double kx = colX, rowH = 0;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            Keycap k;
            k.muted = i + 1 < c.keys.size();
            k.text = text(c.keys[i], {11, PANGO_WEIGHT_MEDIUM}, -1, 0, 0);
            k.frame = VKRect{kx, cy, k.text.frame.width + 2 * kKeyPadH, k.text.frame.height + 2 * kKeyPadV};
            kx += k.frame.width + kKeySpacing;
            rowH = std::max(rowH, k.frame.height);
            L.keycaps.push_back(std::move(k));
        }
        if (!c.keysNote.empty()) {
            // kx already includes the gap of 5 after the last keycap, so the note starts 6 from
            // it. A note without keys is not laid out.
            L.keysNote = text(c.keysNote, {11}, -1, kx + 1, cy);
            rowH = std::max(rowH, L.keysNote->frame.height);
        }
        // A second pass, now that the tallest item is known: keycaps are centred in the row and
        // their text follows.
        for (Keycap& k : L.keycaps) {
            k.frame.y = cy + (rowH - k.frame.height) / 2;
            k.text.frame.x = k.frame.x + kKeyPadH;
            k.text.frame.y = k.frame.y + kKeyPadV;
        }
        if (L.keysNote) L.keysNote->frame.y = cy + (rowH - L.keysNote->frame.height) / 2;
        cy += rowH;
    }
    // Whole points from here down keep the button and strip edges crisp.
    y = std::ceil(std::max(y + kTileSide, cy));

    if (!c.actions.empty()) {
        y += kButtonRowTop;
        std::vector<Button> buttons;
        double total = 0, rowH = kButtonMinHeight;
        for (const VKNoticeAction& a : c.actions) {
            Button b{a, text(a.title, {12, PANGO_WEIGHT_SEMIBOLD}, -1, 0, 0), {}};
            double w = b.text.frame.width + 2 * kButtonPadH;
            if (a.primary) w = std::max(w, kPrimaryMinWidth);
            b.frame = VKRect{0, y, w, std::max(kButtonMinHeight, b.text.frame.height)};
            rowH = std::max(rowH, b.frame.height);
            total += w;
            buttons.push_back(std::move(b));
        }
        // There is at least one button here, so the unsigned count minus one cannot wrap around.
        total += kButtonSpacing * double(buttons.size() - 1);
        // Buttons are packed against the right edge. On a card 300 wide, buttons of 60 and 74 with
        // a gap of 6 total 140, so the first starts at 288 - 140 = 148 and the second at 214,
        // ending at 288.
        double bx = right - total;
        for (Button& b : buttons) {
            b.frame.x = bx;
            b.frame.y = y + (rowH - b.frame.height) / 2;
            b.text.frame.x = bx + (b.frame.width - b.text.frame.width) / 2;
            b.text.frame.y = b.frame.y + (b.frame.height - b.text.frame.height) / 2;
            bx += b.frame.width + kButtonSpacing;
        }
        L.buttons = std::move(buttons);
        y += rowH;
    }
    y += kPadBottom;
    L.strip = VKRect{0, y, width, kStripHeight};
    L.height = y + kStripHeight;
    return L;
}

VKNoticeButtonFrames VKNoticeCardLayout::buttonFrames() const {
    VKNoticeButtonFrames frames;
    // Keyed by action id, so of two actions with the same id only the later frame is kept.
    for (const Button& b : buttons) frames[b.action.id] = b.frame;
    return frames;
}
