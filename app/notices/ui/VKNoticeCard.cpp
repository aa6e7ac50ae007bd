/*
 * Draws a notice card with cairo, and either wraps that drawing in a GTK widget or writes it to a
 * PNG. layout() fixes the positions first and paint() then draws what the layout holds, so screen
 * and still agree. On screen, a CardView attached to the widget keeps the spec, the layout and the
 * redraw timer together. The card's clock drives the strip: the timer just queues redraws, and
 * each redraw reads the remaining fraction. When the clock reports a pause or a resume, that timer
 * is stopped or restarted.
 */
#include "app/notices/ui/VKNoticeCard.h"

#include "app/notices/VKNotice.h"
#include "app/notices/VKNoticeStyle.h"
#include "menukit/ui/VKDrawing.h"
#include "platform/Bundle.h"
#include "platform/gtk/Painter.h"

#include <pango/pangocairo.h>

#include <cmath>

namespace S = VKNoticeStyle;

namespace {

constexpr double kTileRadius = 9, kKeyRadius = 5, kButtonRadius = 7;
constexpr double kStillMargin = 22;

// The layout was measured against a context of its own, so it is brought in line with this cairo
// context before it is shown. Pango draws from the layout's top-left corner, which is where the
// frame puts it.
void drawText(cairo_t* cr, const VKNoticeCardLayout::Text& t, const VKColor& color) {
    cairo_save(cr);
    VKDrawing::setSource(cr, color);
    cairo_move_to(cr, t.frame.x, t.frame.y);
    pango_cairo_update_layout(cr, t.layout.get());
    pango_cairo_show_layout(cr, t.layout.get());
    cairo_restore(cr);
}

// A fill opacity of 0 skips the fill, which gives the outlined look of the secondary buttons. The
// path is built again for the stroke because cairo_fill uses it up.
void roundedBox(cairo_t* cr, const VKRect& r, double radius, const VKColor& fill, const VKColor& border) {
    auto shape = [&](cairo_t* c) { VKDrawing::roundedRect(c, r, radius); };
    if (fill.opacity > 0) {
        shape(cr);
        VKDrawing::setSource(cr, fill);
        cairo_fill(cr);
    }
    VKDrawing::strokeInside(cr, shape, border, 1);
}

// Our own vector glyphs, centred at (cx, cy), drawn `size` points tall.
void glyph(cairo_t* cr, const std::string& name, double cx, double cy, double size, double weight,
           const VKColor& color) {
    cairo_save(cr);
    VKDrawing::setSource(cr, color);
    cairo_set_line_width(cr, weight);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Offsets below are shares of half the size, measured from the centre. For the tile's size of
    // 15, h is 7.5 and the checkmark runs from 5.4 left of cx to about 5.6 right of it.
    double h = size / 2;
    // The radius is 0.65 of the line weight, so at weight 2.2 the dot is 2.86 wide, a little wider
    // than the strokes. Lines must be stroked before this is called, since the fill consumes the
    // whole pending path.
    auto dot = [&](double x, double y) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, x, y, weight * 0.65, 0, 2 * M_PI);
        cairo_fill(cr);
    };
    if (name == "checkmark") {
        cairo_move_to(cr, cx - h * 0.72, cy + h * 0.05);
        cairo_line_to(cr, cx - h * 0.22, cy + h * 0.55);
        cairo_line_to(cr, cx + h * 0.75, cy - h * 0.6);
        cairo_stroke(cr);
    } else if (name == "exclamationmark") {
        cairo_move_to(cr, cx, cy - h * 0.8);
        cairo_line_to(cr, cx, cy + h * 0.25);
        cairo_stroke(cr);
        dot(cx, cy + h * 0.78);
    } else if (name == "xmark") {
        double a = h * 0.6;
        cairo_move_to(cr, cx - a, cy - a);
        cairo_line_to(cr, cx + a, cy + a);
        cairo_move_to(cr, cx + a, cy - a);
        cairo_line_to(cr, cx - a, cy + a);
        cairo_stroke(cr);
    } else { // info
        dot(cx, cy - h * 0.72);
        cairo_move_to(cr, cx, cy - h * 0.2);
        cairo_line_to(cr, cx, cy + h * 0.8);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

void drawMark(cairo_t* cr, const VKRect& r, const VKNoticeMark& mark, bool asTemplate) {
    if (!mark) return;
    // Cairo does not answer null here: a file that is missing or broken gives a surface in an
    // error state, which is not drawn and still has to be destroyed.
    cairo_surface_t* img = cairo_image_surface_create_from_png(mark->pngFile.c_str());
    if (cairo_surface_status(img) == CAIRO_STATUS_SUCCESS) {
        double w = cairo_image_surface_get_width(img), h = cairo_image_surface_get_height(img);
        if (w > 0 && h > 0) {
            cairo_save(cr);
            cairo_translate(cr, r.x, r.y);
            // The axes scale separately, so the image fills the box exactly: 64 pixels across in a
            // box 16 wide scale by 0.25. The size check above keeps the division off zero.
            cairo_scale(cr, r.width / w, r.height / h);
            if (asTemplate) {
                // The image's shape, tinted with the ink colour.
                VKDrawing::setSource(cr, S::ink);
                cairo_mask_surface(cr, img, 0, 0);
            } else {
                cairo_set_source_surface(cr, img, 0, 0);
                cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
                cairo_paint(cr);
            }
            cairo_restore(cr);
        }
    }
    cairo_surface_destroy(img);
}

struct CardView {
    VKNoticeCardSpec card;
    VKNoticeCardLayout layout;
    GtkWidget* area = nullptr;
    platform::Timer tick;
    bool slowTicks = false; // reduced motion: the bar moves twice a second

    // create() stores a lambda in the clock that holds this view as a bare pointer, so it has to
    // be taken out before the view's memory goes.
    ~CardView() {
        // The engine's dwell tick may keep the clock after the view is gone.
        if (card.clock) card.clock->onPausedChanged = nullptr;
    }

    // Called at creation and after each pause change. It drops the old timer first, so a view
    // never has more than one, and starts none for a card whose strip does not move: sticky,
    // still, paused or without a clock.
    void restartTick() {
        tick.cancel();
        if (card.content.isSticky() || card.still || !card.clock || card.clock->paused()) return;
        // The bar is the only moving part: 30 redraws a second, or 2 when
        // the user asked for reduced motion.
        double interval = slowTicks ? 0.5 : 1.0 / 30;
        tick = platform::Dispatch::repeating(platform::Dispatch::main(), platform::seconds(interval),
                                             [this] { gtk_widget_queue_draw(area); });
    }
};

constexpr const char* kViewKey = "vknotice-card";

} // namespace

namespace VKNoticeCard {

bool reducedMotion() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gboolean enabled = TRUE;
    g_object_get(settings, "gtk-enable-animations", &enabled, nullptr);
    return !enabled;
}

std::string accessibilityLabel(const VKNoticeContent& c) {
    std::string label;
    auto append = [&](const std::string& part) {
        if (part.empty()) return;
        label += label.empty() ? part : ". " + part;
    };
    append(c.title);
    for (const auto& f : c.facts) append(f.label + " " + f.value);
    append(c.body);
    return label;
}

VKNoticeMark fallbackMark() {
    // Asked on every call, so a default mark set later takes over. The icon below is looked up
    // once, and if its file is missing then, the fallback stays null for the life of the process.
    if (VKNotice::defaultMark) return VKNotice::defaultMark;
    static VKNoticeMark icon = []() -> VKNoticeMark {
        auto file = platform::Bundle::resourcesDir() / "quillmar.png";
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) return nullptr;
        return std::make_shared<VKNoticeImage>(VKNoticeImage{file.string()});
    }();
    return icon;
}

VKNoticeCardLayout layout(const VKNoticeCardSpec& card) {
    return VKNoticeCardLayout::make(card.content, card.width, VKNotice::appName(), fallbackMark());
}

void paint(cairo_t* cr, const VKNoticeCardLayout& L, const VKNoticeCardSpec& card, double fraction) {
    const VKNoticeContent& c = card.content;
    const VKColor accent = S::accent(c.tone);
    const VKRect bounds{0, 0, L.width, L.height};
    auto cardShape = [&](cairo_t* ctx) { VKDrawing::roundedRect(ctx, bounds, VKNoticeCardLayout::kCornerRadius); };

    cairo_save(cr);
    // Ground: a vertical gradient in the tone's family.
    auto ground = S::ground(c.tone);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 0, L.height);
    cairo_pattern_add_color_stop_rgba(gradient, 0, ground[0].red, ground[0].green, ground[0].blue, 1);
    cairo_pattern_add_color_stop_rgba(gradient, 1, ground[1].red, ground[1].green, ground[1].blue, 1);
    cardShape(cr);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
    VKDrawing::strokeInside(cr, cardShape, accent.withOpacity(0.35), 1);
    // From here on all drawing is kept within the rounded corners, which matters for the strip, as
    // it runs the card's full width along the bottom edge. The final restore lifts the clip.
    cardShape(cr);
    cairo_clip(cr);

    // Head row.
    if (L.mark) drawMark(cr, *L.mark, L.markImage, c.markIsTemplate);
    drawText(cr, L.appName, S::ink);
    if (L.kind) drawText(cr, *L.kind, S::dim);
    if (L.meta) drawText(cr, *L.meta, S::dim);
    if (L.closeGlyph)
        glyph(cr, "xmark", L.closeGlyph->midX(), L.closeGlyph->midY(), 9, 1.6, S::dim);

    // Tile and text column.
    roundedBox(cr, L.tile, kTileRadius, accent.withOpacity(0.13), accent.withOpacity(0.32));
    glyph(cr, L.symbol, L.tile.midX(), L.tile.midY(), 15, 2.2, accent);
    drawText(cr, L.title, S::ink);
    for (const auto& f : L.facts) {
        drawText(cr, f.label, S::dim);
        drawText(cr, f.value, f.dest ? S::dest : S::ink);
    }
    if (L.body) drawText(cr, *L.body, S::dim);
    for (const auto& k : L.keycaps) {
        roundedBox(cr, k.frame, kKeyRadius, S::ink.withOpacity(k.muted ? 0.05 : 0.10), S::ink.withOpacity(0.14));
        drawText(cr, k.text, k.muted ? S::dim : S::ink);
    }
    if (L.keysNote) drawText(cr, *L.keysNote, S::dim);

    // Buttons.
    for (const auto& b : L.buttons) {
        if (b.action.primary) roundedBox(cr, b.frame, kButtonRadius, accent, VKColor::clear());
        else roundedBox(cr, b.frame, kButtonRadius, VKColor::clear(), S::ink.withOpacity(0.22));
        drawText(cr, b.text, b.action.primary ? S::onFill : S::ink);
    }

    // Dwell strip.
    const VKRect& s = L.strip;
    if (c.isSticky()) {
        VKDrawing::setSource(cr, accent.withOpacity(0.85));
        cairo_rectangle(cr, s.x, s.y, s.width, s.height);
        cairo_fill(cr);
    } else {
        // A still shows a full bar whatever the fraction. Otherwise values outside 0 to 1 are
        // pulled in, so the bar cannot leave its track: 0.25 on a card 300 wide draws 75.
        double f = card.still ? 1 : std::clamp(fraction, 0.0, 1.0);
        VKDrawing::setSource(cr, S::ink.withOpacity(0.08));
        cairo_rectangle(cr, s.x, s.y, s.width, s.height);
        cairo_fill(cr);
        VKDrawing::setSource(cr, accent.withOpacity(0.85));
        cairo_rectangle(cr, s.x, s.y, s.width * f, s.height);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

GtkWidget* create(VKNoticeCardSpec card) {
    // The values are positional, in the order of CardView's fields. Reduced motion is read once
    // here, so a later change of the setting only reaches cards made after it.
    auto* view = new CardView{std::move(card), {}, nullptr, {}, reducedMotion()};
    view->layout = layout(view->card);
    view->area = platform::gtk::newPainterView(
        [view](cairo_t* cr, double, double) {
            double f = view->card.clock ? view->card.clock->fraction() : 1;
            paint(cr, view->layout, view->card, f);
        },
        int(std::ceil(view->layout.width)), int(std::ceil(view->layout.height)));
    // Hands the view to the widget, which deletes it when it is finalised. The bare view pointers
    // given to the painter, the signals and the clock rely on this.
    g_object_set_data_full(G_OBJECT(view->area), kViewKey, view,
                           [](gpointer p) { delete static_cast<CardView*>(p); });

    if (view->card.clock) {
        view->card.clock->onPausedChanged = [view] {
            view->restartTick();
            gtk_widget_queue_draw(view->area);
        };
    }
    // Hover holds the card: the clock stops while the pointer rests on it.
    GtkEventController* motion = gtk_event_controller_motion_new();
    g_signal_connect(motion, "enter", G_CALLBACK(+[](GtkEventControllerMotion*, double, double, gpointer p) {
                         auto* v = static_cast<CardView*>(p);
                         if (v->card.clock) v->card.clock->pause();
                     }),
                     view);
    g_signal_connect(motion, "leave", G_CALLBACK(+[](GtkEventControllerMotion*, gpointer p) {
                         auto* v = static_cast<CardView*>(p);
                         if (v->card.clock) v->card.clock->resume();
                     }),
                     view);
    gtk_widget_add_controller(view->area, motion);
    GtkGesture* click = gtk_gesture_click_new();
    g_signal_connect(click, "released", G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer p) {
                         auto* v = static_cast<CardView*>(p);
                         // The callback is copied before it runs, so it stays alive even if the
                         // click ends in the card, and this view, being destroyed.
                         if (auto cb = v->card.onClick) cb();
                     }),
                     view);
    gtk_widget_add_controller(view->area, GTK_EVENT_CONTROLLER(click));

    const std::string label = accessibilityLabel(view->card.content);
    gtk_accessible_update_property(GTK_ACCESSIBLE(view->area), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   label.c_str(), -1);

    view->restartTick();
    if (view->card.onFrames) view->card.onFrames(view->layout.buttonFrames());
    return view->area;
}

VKSize fittingSize(GtkWidget* cardWidget) {
    auto* view = static_cast<CardView*>(g_object_get_data(G_OBJECT(cardWidget), kViewKey));
    // A widget that create() did not make carries no view and gets an empty size. Otherwise the
    // size is the layout's own, without the rounding up to whole units that the widget itself
    // gets.
    if (!view) return {};
    return {view->layout.width, view->layout.height};
}

std::string renderPng(const VKNoticeContent& content, const VKNoticeTheme& theme, const VKColor& ground,
                      bool /*dark: the card forces its own dark look*/, const std::filesystem::path& file) {
    VKNoticeCardSpec card;
    card.content = content;
    card.theme = theme;
    card.clock = std::make_shared<VKNoticeClock>(1, false);
    card.width = VKNotice::cardWidth;
    card.still = true;
    VKNoticeCardLayout L = layout(card);
    // The ground covers the whole image before the origin moves in by 22, since paint() draws the
    // card from (0, 0). A card 300 by 100 gives an image of 344 by 144 points, which is 688 by 288
    // pixels at scale 2.
    auto painter = [&](cairo_t* cr, double w, double h) {
        VKDrawing::setSource(cr, ground);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        cairo_translate(cr, kStillMargin, kStillMargin);
        paint(cr, L, card, 1);
    };
    return platform::gtk::renderPainterToPng(painter, L.width + 2 * kStillMargin,
                                             L.height + 2 * kStillMargin, file, 2);
}

} // namespace VKNoticeCard
