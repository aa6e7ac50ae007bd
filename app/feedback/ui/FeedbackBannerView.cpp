/*
 * Works out where the parts of the capsule go and paints them with cairo and Pango. layout()
 * derives the rectangles from the panel width and the measured texts, without looking at the
 * model; painter() calls it at each draw, so the picture agrees with the click areas computed from
 * the same function. The painter owns a copy of the model, so a change needs a new painter. The
 * measuring context and the last shadow mask are kept in statics without locks, which ties the
 * code to one thread.
 */
#include "app/feedback/ui/FeedbackBannerView.h"

#include "app/feedback/FeedbackBannerLayout.h"
#include "app/feedback/FeedbackConfig.h"
#include "platform/gtk/SymbolicIcons.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace FeedbackBannerView {

namespace {

namespace L = FeedbackBannerLayout;

constexpr double rowPadX = 14;
constexpr double spacing = 12;
// Added to the usual spacing on both sides of it: text and button stay 12 + 6 + 12 = 30 apart.
constexpr double spacerMin = 6;
constexpr double iconSide = 16;
constexpr double closeSide = 26;
constexpr double buttonPadX = 14;
constexpr double buttonPadY = 7;
constexpr double titleSize = 13;
constexpr double subtitleSize = 11;
constexpr double columnGap = 1;
// Half of this, in device pixels, is the radius of a single blur pass.
constexpr double shadowRadius = 14;
constexpr double shadowOffsetY = 5;
constexpr double shadowOpacity = 0.45;
constexpr double strokeOpacity = 0.14;
constexpr double closeInkOpacity = 0.62;

// The desktop's interface font family ("Cantarell 11" gives "Cantarell").
std::string uiFamily() {
    std::string family = "Sans";
    if (GtkSettings *settings = gtk_settings_get_default()) {
        gchar *name = nullptr;
        g_object_get(settings, "gtk-font-name", &name, nullptr);
        if (name) {
            PangoFontDescription *d = pango_font_description_from_string(name);
            if (const char *f = pango_font_description_get_family(d); f && *f)
                family = f;
            pango_font_description_free(d);
            g_free(name);
        }
    }
    return family;
}

// The caller owns the returned layout. The size is absolute, so it counts in drawing units instead
// of points and the font resolution does not change it: 13 is passed as 13 * 1024 = 13312.
PangoLayout *textLayout(PangoContext *context, const char *text, double size, bool semibold) {
    PangoLayout *layout = pango_layout_new(context);
    PangoFontDescription *d = pango_font_description_new();
    pango_font_description_set_family(d, uiFamily().c_str());
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    pango_font_description_set_weight(d, semibold ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    pango_layout_set_text(layout, text, -1);
    // Line breaks in a text are shown as a glyph and do not start a new line, so the height stays
    // that of one row.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    return layout;
}

// A context for measuring text outside a draw.
PangoContext *measuringContext() {
    static PangoContext *context =
        pango_font_map_create_context(pango_cairo_font_map_get_default());
    return context;
}

// Gives the logical size in whole pixels, which includes the line's full height and not just the
// inked part.
VKSize textSize(const char *text, double size, bool semibold) {
    PangoLayout *layout = textLayout(measuringContext(), text, size, semibold);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    return {double(w), double(h)};
}

void capsulePath(cairo_t *cr, const VKRect &r) {
    const double radius = std::min(r.width, r.height) / 2;
    // Starts afresh: painting text leaves a current point behind, and the arc would otherwise be
    // joined to it by a line.
    cairo_new_sub_path(cr);
    // Two half circles; cairo adds the straight edges between them. A 300 × 44 rectangle has
    // radius 22, with centres 278 and 22 from its left side.
    cairo_arc(cr, r.x + r.width - radius, r.y + radius, radius, -M_PI / 2, M_PI / 2);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI / 2, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void setColor(cairo_t *cr, const VKColor &c, double alpha = 1) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.opacity * alpha);
}

// One pass of a box blur of width 2r+1 along rows (or columns) of an A8 image.
void boxBlur(std::vector<uint8_t> &px, int w, int h, int stride, int r, bool rows) {
    const int lines = rows ? h : w, length = rows ? w : h;
    std::vector<int> line(size_t(length), 0);
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> uint8_t & {
            return rows ? px[size_t(l * stride + i)] : px[size_t(i * stride + l)];
        };
        // The results overwrite the image in place, so the sums have to read from this untouched
        // copy.
        for (int i = 0; i < length; ++i)
            line[size_t(i)] = at(i);
        int sum = 0;
        for (int i = -r; i <= r; ++i)
            sum += (i >= 0 && i < length) ? line[size_t(i)] : 0;
        for (int i = 0; i < length; ++i) {
            at(i) = uint8_t(sum / (2 * r + 1));
            // Moves the window one step on: the leftmost pixel leaves and the next one on the
            // right enters.
            const int out = i - r, in = i + r + 1;
            if (out >= 0)
                sum -= line[size_t(out)];
            if (in < length)
                sum += line[size_t(in)];
        }
    }
}

// The capsule's shadow as an A8 mask at device pixels, blurred three times
// (close to a Gaussian). Kept for the last size drawn.
cairo_surface_t *shadowMask(double width, double height, double scale) {
    struct Cached {
        double width = 0, height = 0, scale = 0;
        cairo_surface_t *mask = nullptr;
    };
    static Cached cached;
    if (cached.mask && cached.width == width && cached.height == height && cached.scale == scale)
        return cached.mask;
    if (cached.mask)
        cairo_surface_destroy(cached.mask);
    const int w = std::max(1, int(std::ceil(width * scale)));
    const int h = std::max(1, int(std::ceil(height * scale)));
    cairo_surface_t *mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t *cr = cairo_create(mask);
    cairo_scale(cr, scale, scale);
    VKRect shape = L::capsuleIn(width);
    shape.y += shadowOffsetY;
    capsulePath(cr, shape);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Pending drawing has to reach memory before the bytes are read directly; the mark_dirty call
    // below tells cairo that they were changed.
    cairo_surface_flush(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    unsigned char *data = cairo_image_surface_get_data(mask);
    std::vector<uint8_t> px(data, data + size_t(stride * h));
    // At scale 2 this gives 14, a window of 29 device pixels, so the shadow looks equally soft on
    // any scale.
    const int r = std::max(1, int(std::lround(shadowRadius * scale / 2)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(px, w, h, stride, r, true);
        boxBlur(px, w, h, stride, r, false);
    }
    std::copy(px.begin(), px.end(), data);
    cairo_surface_mark_dirty(mask);
    cached = {width, height, scale, mask};
    return mask;
}

// Asks for the mask at device resolution and scales it back into the box: a 16 wide box at scale 2
// requests 32 pixels, and k = 16 / 32 = 0.5. If no mask is found, the icon is left out and the
// rest is still drawn.
void paintIcon(cairo_t *cr, const char *iconName, const VKRect &box, const VKColor &color) {
    double sx = 1, sy = 1;
    cairo_user_to_device_distance(cr, &sx, &sy);
    const int pixels =
        std::max(1, int(std::ceil(box.width * std::max(std::abs(sx), std::abs(sy)))));
    cairo_surface_t *mask = platform::gtk::symbolicIconMask(iconName, pixels);
    if (!mask)
        return;
    const double k = box.width / double(cairo_image_surface_get_width(mask));
    cairo_save(cr);
    setColor(cr, color);
    cairo_translate(cr, box.x, box.y);
    cairo_scale(cr, k, k);
    cairo_mask_surface(cr, mask, 0, 0);
    cairo_restore(cr);
}

// Draws one line from the box's top left corner and ends it with an ellipsis when it is wider than
// the box.
void paintText(cairo_t *cr, const char *text, const VKRect &box, double size, bool semibold,
               const VKColor &color) {
    PangoContext *context = pango_cairo_create_context(cr);
    PangoLayout *layout = textLayout(context, text, size, semibold);
    g_object_unref(context); // the layout holds its own reference
    pango_layout_set_width(layout, int(box.width * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    cairo_save(cr);
    setColor(cr, color);
    cairo_move_to(cr, box.x, box.y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

void paintClose(cairo_t *cr, const VKRect &box) {
    // A bold cross about 9 wide, centred in its 26 × 26 frame.
    const double arm = 4.5;
    cairo_save(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, closeInkOpacity);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, box.midX() - arm, box.midY() - arm);
    cairo_line_to(cr, box.midX() + arm, box.midY() + arm);
    cairo_move_to(cr, box.midX() + arm, box.midY() - arm);
    cairo_line_to(cr, box.midX() - arm, box.midY() + arm);
    cairo_stroke(cr);
    cairo_restore(cr);
}

} // namespace

// Places icon and text from the left, the close cross and the button from the right, and gives the
// text what remains, all centred on one middle line. For a capsule from 0 to 400 and a button text
// 50 wide, the cross starts at 360, the button at 360 - 12 - 78 = 270, the text at 42, and the
// text is 270 - 30 - 42 = 198 wide.
Layout layout(double panelWidth) {
    Layout out;
    out.capsule = L::capsuleIn(panelWidth);
    const VKRect &c = out.capsule;
    const double mid = c.midY();
    out.icon = {c.x + rowPadX, mid - iconSide / 2, iconSide, iconSide};
    out.close = {c.maxX() - rowPadX - closeSide, mid - closeSide / 2, closeSide, closeSide};
    const VKSize tell = textSize(kTellUs, titleSize, true);
    const double tellW = tell.width + 2 * buttonPadX, tellH = tell.height + 2 * buttonPadY;
    out.tellUs = {out.close.x - spacing - tellW, mid - tellH / 2, tellW, tellH};
    const double textX = out.icon.maxX() + spacing;
    // Never negative: on a very narrow panel the text column shrinks to nothing.
    const double textW = std::max(0.0, out.tellUs.x - spacing - spacerMin - spacing - textX);
    // The model is not known here, so the screenshot title's height serves for both titles.
    const double titleH = textSize(kScreenshotTitle, titleSize, true).height;
    const double subtitleH = textSize(kRewardsLine, subtitleSize, false).height;
    // Centres the two lines as one block: heights of 18 and 15 with the gap make 34, so the block
    // starts 17 above the middle.
    const double top = mid - (titleH + columnGap + subtitleH) / 2;
    out.title = {textX, top, textW, titleH};
    out.subtitle = {textX, top + titleH + columnGap, textW, subtitleH};
    return out;
}

platform::gtk::Painter painter(const Model &model) {
    return [model](cairo_t *cr, double width, double height) {
        // Cuts off the spring's slight overshoot, which would otherwise push the capsule below its
        // resting place.
        const double a = std::clamp(model.appearance, 0.0, 1.0);
        if (a <= 0)
            return;
        const Layout l = layout(width);
        cairo_save(cr);
        // The capsule comes down from above: at a = 0.25 it is still three quarters of this
        // distance up. The picture moves alone; buttons and pointer area stay at the final place.
        cairo_translate(cr, 0, -(1 - a) * (L::shadowTop + L::capsuleHeight));
        // Everything is collected in a group and faded once at the end. Fading the parts one by
        // one would let the shadow show through the half-transparent capsule.
        cairo_push_group(cr);

        if (model.shadow) {
            double sx = 1, sy = 1;
            cairo_user_to_device_distance(cr, &sx, &sy);
            // Device pixels per unit, at least 1. The mask is made that much larger and drawn at 1
            // / scale, so its pixels match the screen's.
            const double scale = std::max(1.0, std::max(std::abs(sx), std::abs(sy)));
            cairo_surface_t *mask = shadowMask(width, height, scale);
            cairo_save(cr);
            cairo_scale(cr, 1 / scale, 1 / scale);
            cairo_set_source_rgba(cr, 0, 0, 0, shadowOpacity);
            cairo_mask_surface(cr, mask, 0, 0);
            cairo_restore(cr);
        }

        capsulePath(cr, l.capsule);
        setColor(cr, capsuleColor);
        cairo_fill(cr);
        // Inset by half the line width, so the 1 wide stroke lies wholly inside the capsule's
        // edge.
        VKRect edge{l.capsule.x + 0.5, l.capsule.y + 0.5, l.capsule.width - 1,
                    l.capsule.height - 1};
        capsulePath(cr, edge);
        cairo_set_source_rgba(cr, 1, 1, 1, strokeOpacity);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);

        paintIcon(cr, model.shake ? "phone-symbolic" : "camera-photo-symbolic", l.icon,
                  model.accent);
        paintText(cr, model.shake ? kShakeTitle : kScreenshotTitle, l.title, titleSize, true,
                  VKColor{1, 1, 1, 1});
        paintText(cr, kRewardsLine, l.subtitle, subtitleSize, false, subtitleInk);

        capsulePath(cr, l.tellUs);
        setColor(cr, model.accent);
        cairo_fill(cr);
        // Takes the padding off again, leaving the measured text width plus 1. The spare unit
        // keeps a small difference in measurement from turning the end of the label into an
        // ellipsis.
        const VKRect label{l.tellUs.x + buttonPadX, l.tellUs.y + buttonPadY,
                           l.tellUs.width - 2 * buttonPadX + 1, l.tellUs.height - 2 * buttonPadY};
        paintText(cr, kTellUs, label, titleSize, true, Feedback::accentInk(model.accent));
        paintClose(cr, l.close);

        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, a);
        cairo_restore(cr);
    };
}

} // namespace FeedbackBannerView
