// The reconnect page: layout, painter and the widget that hosts them.
#include "app/reconnect/ui/VKReconnectView.h"

#include "app/reconnect/ui/VKMoveIllustration.h"
#include "app/reconnect/ui/VKReconnectSymbols.h"
#include "menukit/ui/VKDrawing.h"
#include "platform/gtk/Windows.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Lays out the reconnect page as plain rectangles, paints it with cairo and hosts it in one
// drawing area that handles its own keys and clicks. The layout is computed from the model, the
// accent and the dark flag; painting and hit testing both read the same rectangles, on screen and
// in stills. The widget keeps one layout plus a state whose focused and pressed values are indices
// into the layout's buttons. A model change or a switch of appearance replaces the layout, and the
// indices must then be worked out again. Rows are not widgets, so focus, activation and the
// accessible text are all managed here.
constexpr double kPageWidth = VKReconnectViewLayout::kWidth;
constexpr double kPageIllustrationTop = 32;
constexpr double kPageIllustrationBelow = 20;
constexpr double kPageTitleSize = 30;
constexpr double kPageTitleBelow = 10;
constexpr double kPageSubtitleSize = 14;
constexpr double kPageSubtitleSides = 40;
constexpr double kPageSubtitleBelow = 24;
constexpr double kPageSectionSides = 24;
constexpr double kPageHeaderSize = 11;
constexpr double kPageHeaderTracking = 0.6;
constexpr double kPageHeaderAbove = 18;
constexpr double kPageHeaderBelow = 4;
constexpr double kPageRowPadding = 14;
constexpr double kPageRowGap = 14;
constexpr double kPageRowSpacerMin = 12;
constexpr double kPageTile = 36;
constexpr double kPageTileRadius = 9;
constexpr double kPageRowSymbol = 17;
constexpr double kPageRowTitleSize = 15;
constexpr double kPageRowStatusSize = 12;
constexpr double kPageRowTextGap = 2;
// Equals the tile plus one gap (36 + 14), so dividers start where the row text starts; change them
// together.
constexpr double kPageDividerInset = 50;
constexpr double kPageDividerHeight = 1;
// The slot is wider than the spinner: 24 against 16 leaves 4 points on each side of it.
constexpr double kPageSpinnerWidth = 24;
constexpr double kPageSpinnerDiameter = 16;
constexpr double kPageConnectedMark = 20;
constexpr double kPageFooterSpaceMin = 24;
constexpr double kPageFooterSides = 24;
constexpr double kPageFooterBelow = 20;
constexpr double kPageDoneMinWidth = 64;
constexpr VKColor kPageConnectedGreen{0.2, 0.66, 0.33, 1};
constexpr const char *kReconnectViewKey = "vk-reconnect-view";

// Measuring and painting must use the same style for a text, or the drawn lines will not fit the
// frame reserved for them.
struct ReconnectTextStyle {
    double size = 14;
    PangoWeight weight = PANGO_WEIGHT_NORMAL;
    double tracking = 0;
    bool centred = false;
    int maxLines = 0; // 0: as many as it needs
};

// A layout on `cr`, or on the kit's measuring context when cr is null, so
// that the page measures the same on screen and in stills.
PangoLayout *reconnectText(cairo_t *cr, const std::string &text, const ReconnectTextStyle &style,
                           double wrapWidth) {
    // The kit's style is given only size and tracking; weight, alignment and line limit are set on
    // the finished layout. The caller owns the returned layout and must unref it.
    VKDrawing::TextStyle base;
    base.size = style.size;
    base.tracking = style.tracking;
    PangoLayout *layout = cr ? VKDrawing::textLayout(cr, text, base, wrapWidth)
                             : VKDrawing::measuringLayout(text, base, wrapWidth);
    const PangoFontDescription *current = pango_layout_get_font_description(layout);
    // The current description belongs to the layout and may be null, so a copy is changed. Setting
    // it copies again, which is why the font is freed here.
    PangoFontDescription *font =
        current ? pango_font_description_copy(current) : pango_font_description_new();
    pango_font_description_set_weight(font, style.weight);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    if (style.centred)
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    if (style.maxLines > 0 && wrapWidth > 0) {
        // Pango reads a negative height as a number of lines, so -2 allows two lines per paragraph
        // before the ellipsis. This takes effect only with a wrap width, hence the test above.
        pango_layout_set_height(layout, -style.maxLines);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
    return layout;
}

VKSize reconnectMeasure(const std::string &text, const ReconnectTextStyle &style,
                        double wrapWidth) {
    PangoLayout *layout = reconnectText(nullptr, text, style, wrapWidth);
    const VKSize size = VKDrawing::layoutSize(layout);
    g_object_unref(layout);
    return size;
}

// Only the frame's origin is used; `wrapWidth` alone decides the line breaks and must match the
// width the text was measured with.
void reconnectShow(cairo_t *cr, const std::string &text, const ReconnectTextStyle &style,
                   const VKRect &frame, const VKColor &color, double wrapWidth) {
    PangoLayout *layout = reconnectText(cr, text, style, wrapWidth);
    cairo_move_to(cr, frame.x, frame.y);
    VKDrawing::setSource(cr, color);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

const ReconnectTextStyle kPageTitleStyle{kPageTitleSize, PANGO_WEIGHT_SEMIBOLD, 0, true, 0};
const ReconnectTextStyle kPageSubtitleStyle{kPageSubtitleSize, PANGO_WEIGHT_NORMAL, 0, true, 0};
const ReconnectTextStyle kPageHeaderStyle{kPageHeaderSize, PANGO_WEIGHT_SEMIBOLD,
                                          kPageHeaderTracking, false, 0};
const ReconnectTextStyle kPageRowTitleStyle{kPageRowTitleSize, PANGO_WEIGHT_MEDIUM, 0, false, 0};
// The status line is the one style with a limit: longer text ends in an ellipsis after two lines,
// which bounds the row height.
const ReconnectTextStyle kPageRowStatusStyle{kPageRowStatusSize, PANGO_WEIGHT_NORMAL, 0, false, 2};

VKColor reconnectGrey(double level) {
    return {level, level, level, 1};
}

// Draws eight spokes, the first at twelve o'clock, with the lead spoke opaque and those behind it
// fading. `turns` of 0.3 gives lead 2: spoke 2 has opacity 1, spoke 1 has 0.9, and spoke 3, seven
// steps behind, has 0.3. `turns` must not be negative, as the remainder would then be negative
// too.
void reconnectPaintSpinner(cairo_t *cr, const VKRect &frame, const VKColor &color, double turns) {
    const double cx = frame.midX(), cy = frame.midY();
    const double outer = kPageSpinnerDiameter / 2, inner = outer * 0.45;
    constexpr int spokes = 8;
    const int lead = int(std::floor(turns * spokes)) % spokes;
    cairo_save(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 1.8);
    for (int i = 0; i < spokes; ++i) {
        const double angle = 2 * std::numbers::pi * i / spokes - std::numbers::pi / 2;
        // Adding the spoke count keeps the remainder from going negative when the spoke lies past
        // the lead.
        const int behind = (lead - i + spokes) % spokes;
        VKDrawing::setSource(cr, color.withOpacity(1.0 - 0.8 * behind / double(spokes)));
        cairo_move_to(cr, cx + inner * std::cos(angle), cy + inner * std::sin(angle));
        cairo_line_to(cr, cx + outer * std::cos(angle), cy + outer * std::sin(angle));
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

void reconnectPaintConnectedMark(cairo_t *cr, const VKRect &frame) {
    const double cx = frame.midX(), cy = frame.midY(), r = kPageConnectedMark / 2;
    cairo_save(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * std::numbers::pi);
    VKDrawing::setSource(cr, kPageConnectedGreen);
    cairo_fill(cr);
    // The tick is drawn on a grid of 20 units across the circle, so it scales with the mark; at
    // the current size one unit is one point.
    const double u = kPageConnectedMark / 20;
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 2.2 * u);
    cairo_move_to(cr, cx - 4.5 * u, cy + 0.2 * u);
    cairo_line_to(cr, cx - 1.2 * u, cy + 3.5 * u);
    cairo_line_to(cr, cx + 4.8 * u, cy - 3.6 * u);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_stroke(cr);
    cairo_restore(cr);
}

} // namespace

// ---- layout ---------------------------------------------------------------------

VKReconnectViewLayout VKReconnectViewLayout::of(const VKReconnectModel &model,
                                                const VKAppearanceColor &accent, bool dark) {
    // Works from top to bottom with `y` as the running edge: each block is measured, placed at
    // `y`, and then moves it down by its height and spacing. A block added here must advance `y`
    // too, or the next one overlaps it.
    VKReconnectViewLayout l;
    l.content = VKReconnectViewContent::of(model);
    l.dark = dark;
    // An empty accent function is allowed and gives this blue.
    l.accent = accent ? accent(dark) : VKColor{0.21, 0.52, 0.89, 1};
    const VKColor primary = VKReconnectView::primary(dark);

    double y = kPageIllustrationTop;
    const VKSize art = VKMoveIllustration::size();
    l.illustration = {(kPageWidth - art.width) / 2, y, art.width, art.height};
    y += art.height + kPageIllustrationBelow;

    const double titleWrap = kPageWidth - 2 * kPageSectionSides;
    const VKSize title = reconnectMeasure(l.content.title, kPageTitleStyle, titleWrap);
    l.title = {kPageSectionSides, y, titleWrap, title.height};
    y += title.height + kPageTitleBelow;

    const double subtitleWrap = kPageWidth - 2 * kPageSubtitleSides;
    const VKSize subtitle = reconnectMeasure(l.content.subtitle, kPageSubtitleStyle, subtitleWrap);
    l.subtitle = {kPageSubtitleSides, y, subtitleWrap, subtitle.height};
    y += subtitle.height + kPageSubtitleBelow;

    const double left = kPageSectionSides, width = kPageWidth - 2 * kPageSectionSides;
    for (const auto &section : l.content.sections) {
        // A section without a title gets no header and no space for one. The space above a header
        // is left out for the first section, which already follows the subtitle's spacing.
        if (!section.title.empty()) {
            if (!section.first)
                y += kPageHeaderAbove;
            // Headers are measured with -1, meaning no wrapping, and paint() passes the same
            // value.
            const VKSize header = reconnectMeasure(section.header, kPageHeaderStyle, -1);
            l.headers.push_back({section.header, {left, y, width, header.height}});
            y += header.height + kPageHeaderBelow;
        }
        for (std::size_t i = 0; i < section.rows.size(); ++i) {
            Row row;
            row.content = section.rows[i];
            // The trailing part is sized first because the text gets only the width it leaves. The
            // spinner's size is the default, and the other two kinds replace it.
            VKSize trailing{kPageSpinnerWidth, kPageSpinnerDiameter};
            if (row.content.trailing == VKReconnectViewContent::Row::Trailing::connected) {
                trailing = {kPageConnectedMark, kPageConnectedMark};
            } else if (row.content.trailing == VKReconnectViewContent::Row::Trailing::button) {
                VKDrawnButton face{row.content.buttonTitle, primary.withOpacity(dark ? 0.16 : 0.07),
                                   primary, 0};
                trailing = face.size();
                // Taken before the push, so it is the index the new button is about to get. The
                // button's frame stays empty until the row height is known.
                row.button = int(l.buttons.size());
                l.buttons.push_back({face, {}, row.content.id});
            }
            // Takes off the tile, three gaps, the minimum spacer and the trailing part: beside a
            // spinner the text gets width - 36 - 42 - 12 - 24. The floor of 40 keeps the wrap
            // width positive when a button title is very long.
            const double textWidth = std::max(40.0, width - kPageTile - 3 * kPageRowGap -
                                                        kPageRowSpacerMin - trailing.width);
            const VKSize titleSize =
                reconnectMeasure(row.content.title, kPageRowTitleStyle, textWidth);
            VKSize statusSize{0, 0};
            if (!row.content.statusLine.empty())
                statusSize =
                    reconnectMeasure(row.content.statusLine, kPageRowStatusStyle, textWidth);
            const double textHeight =
                titleSize.height +
                (statusSize.height > 0 ? kPageRowTextGap + statusSize.height : 0);
            // The tallest of tile, text and trailing part sets the height, and all three are
            // centred on `mid`. With a spinner and text no taller than 36 points, the row is 36 +
            // 2 * 14 = 64 high.
            const double inner = std::max({kPageTile, textHeight, trailing.height});
            row.frame = {left, y, width, inner + 2 * kPageRowPadding};
            const double mid = y + kPageRowPadding + inner / 2;
            row.icon = {left, mid - kPageTile / 2, kPageTile, kPageTile};
            const double textX = left + kPageTile + kPageRowGap;
            const double textTop = mid - textHeight / 2;
            row.title = {textX, textTop, textWidth, titleSize.height};
            row.status = {textX, textTop + titleSize.height + kPageRowTextGap, textWidth,
                          statusSize.height};
            row.trailing = {left + width - trailing.width, mid - trailing.height / 2,
                            trailing.width, trailing.height};
            // Only now is the vertical position known, so the button receives the frame that
            // painting and hit testing use.
            if (row.button >= 0)
                l.buttons[std::size_t(row.button)].frame = row.trailing;
            y += row.frame.height;
            // Dividers go between the rows of a section, not after its last one, and take up
            // height of their own.
            if (i + 1 < section.rows.size()) {
                row.divider = VKRect{left + kPageDividerInset, y, width - kPageDividerInset,
                                     kPageDividerHeight};
                y += kPageDividerHeight;
            }
            l.rows.push_back(std::move(row));
        }
    }

    y += kPageFooterSpaceMin;
    const VKColor doneFill = l.accent;
    VKDrawnButton done{l.content.doneTitle, doneFill,
                       VKReconnectContrast::label(VKReconnectContrast::fixed(doneFill), dark),
                       kPageDoneMinWidth};
    const VKSize doneSize = done.size();
    // Done must stay the last button: paint() and the Enter key find it at size - 1. Its empty row
    // id tells it apart from the row buttons, whose id names a model item.
    l.buttons.push_back(
        {done,
         {kPageWidth - kPageFooterSides - doneSize.width, y, doneSize.width, doneSize.height},
         ""});
    y += doneSize.height + kPageFooterBelow;
    // The widget casts this height to int for its size request, so rounding up here keeps a
    // fraction from being cut off: 611.3 becomes 612.
    l.size = {kPageWidth, std::ceil(y)};
    return l;
}

// Returns the index of the first button whose frame holds the point, or -1, the same value the
// state uses for no button.
int VKReconnectViewLayout::buttonAt(double x, double y) const {
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].frame.contains(x, y))
            return int(i);
    return -1;
}

// ---- painter ----------------------------------------------------------------

namespace VKReconnectView {

VKColor ground(bool dark) {
    return dark ? reconnectGrey(0.16) : reconnectGrey(0.98);
}

VKColor primary(bool dark) {
    return dark ? VKColor{0.96, 0.96, 0.96, 1} : VKColor{0.1, 0.1, 0.1, 1};
}

// Runs a full layout, text measuring included, so callers that need more than the size should keep
// a layout instead. The empty accent selects the fallback colour.
VKSize size(const VKReconnectModel &model, bool dark) {
    return VKReconnectViewLayout::of(model, {}, dark).size;
}

// Draws from the layout without measuring or changing it, so the layout must have been made for
// the content and appearance wanted. The cairo state is saved and restored around the whole page.
void paint(cairo_t *cr, const VKReconnectViewLayout &l, const State &state) {
    const bool dark = l.dark;
    const VKColor ink = primary(dark);
    const VKColor secondary = reconnectGrey(VKReconnectContrast::secondaryWhite(dark));
    cairo_save(cr);
    if (state.ground) {
        VKDrawing::setSource(cr, ground(dark));
        cairo_rectangle(cr, 0, 0, l.size.width, l.size.height);
        cairo_fill(cr);
    }

    VKMoveIllustration::paint(cr, l.illustration.x, l.illustration.y, l.accent, secondary);
    reconnectShow(cr, l.content.title, kPageTitleStyle, l.title, ink, l.title.width);
    reconnectShow(cr, l.content.subtitle, kPageSubtitleStyle, l.subtitle, secondary,
                  l.subtitle.width);
    for (const auto &header : l.headers)
        reconnectShow(cr, header.text, kPageHeaderStyle, header.frame, secondary, -1);

    for (const auto &row : l.rows) {
        VKDrawing::roundedRect(cr, row.icon, kPageTileRadius);
        VKDrawing::setSource(cr, ink.withOpacity(dark ? 0.08 : 0.05));
        cairo_fill(cr);
        bool drewIcon = false;
        // The row's own icon file is tried first, inset by 4 on each side to 28 points. If there
        // is no icon function or the file cannot be read, the symbol is drawn, so the tile is not
        // left empty.
        if (row.content.icon) {
            const VKRect inset{row.icon.x + 4, row.icon.y + 4, row.icon.width - 8,
                               row.icon.height - 8};
            drewIcon =
                VKReconnectSymbols::paintImageFile(cr, row.content.icon(dark).string(), inset);
        }
        if (!drewIcon) {
            const VKRect symbol{row.icon.midX() - kPageRowSymbol / 2,
                                row.icon.midY() - kPageRowSymbol / 2, kPageRowSymbol,
                                kPageRowSymbol};
            VKReconnectSymbols::paint(cr, row.content.systemImage, symbol, l.accent);
        }
        reconnectShow(cr, row.content.title, kPageRowTitleStyle, row.title, ink, row.title.width);
        if (!row.content.statusLine.empty())
            reconnectShow(cr, row.content.statusLine, kPageRowStatusStyle, row.status, secondary,
                          row.status.width);
        switch (row.content.trailing) {
        case VKReconnectViewContent::Row::Trailing::spinner:
            reconnectPaintSpinner(cr, row.trailing, secondary, state.spinTurns);
            break;
        case VKReconnectViewContent::Row::Trailing::connected:
            reconnectPaintConnectedMark(cr, row.trailing);
            break;
        case VKReconnectViewContent::Row::Trailing::button: {
            // The index is valid because the layout sets it for each row with this kind of
            // trailing part.
            const auto &b = l.buttons[std::size_t(row.button)];
            b.face.paint(cr, b.frame.x, b.frame.y, state.focused == row.button,
                         state.pressed == row.button, l.accent);
            break;
        }
        }
        if (row.divider) {
            VKDrawing::setSource(cr, ink.withOpacity(dark ? 0.14 : 0.1));
            // Half a point thick inside a slot of one point; at the still scale of 2 that is
            // exactly one pixel.
            cairo_rectangle(cr, row.divider->x, row.divider->y, row.divider->width, 0.5);
            cairo_fill(cr);
        }
    }

    const int doneIndex = int(l.buttons.size()) - 1;
    const auto &done = l.done();
    done.face.paint(cr, done.frame.x, done.frame.y, state.focused == doneIndex,
                    state.pressed == doneIndex, l.accent);
    cairo_restore(cr);
}

} // namespace VKReconnectView

// ---- widget -------------------------------------------------------------------

namespace {

// Everything behind one page widget. The drawing area owns it and deletes it when it goes away,
// while the signal handlers, tick callback and model observer hold plain pointers to it.
struct ReconnectViewHost {
    std::shared_ptr<VKReconnectModel> model;
    VKAppearanceColor accent;
    std::function<void()> onDone;
    VKReconnectModel::ObserverToken token = 0;
    GtkWidget *area = nullptr;
    VKReconnectViewLayout layout;
    VKReconnectView::State state;
    guint tick = 0;
    GtkSettings *settings = nullptr;
    gulong settingsHandler = 0;

    // The settings object and the model can outlive the widget, so both registrations must end
    // here; a later notification would otherwise reach a deleted host. Zero means that nothing was
    // registered.
    ~ReconnectViewHost() {
        if (settings && settingsHandler)
            g_signal_handler_disconnect(settings, settingsHandler);
        if (model && token)
            model->removeObserver(token);
    }

    // Until the area sits in a window, the question is asked with a null window. The answer may
    // differ once it is placed, which reconnectDraw() notices by comparing again.
    bool dark() const {
        GtkRoot *root = area ? gtk_widget_get_root(area) : nullptr;
        GtkWindow *window = root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
        return platform::gtk::appearanceOf(window) == platform::gtk::Appearance::dark;
    }

    bool spinning() const {
        return std::any_of(layout.rows.begin(), layout.rows.end(), [](const auto &row) {
            return row.content.trailing == VKReconnectViewContent::Row::Trailing::spinner;
        });
    }

    // Rebuilds the layout from the model and brings all that depends on it up to date. The focused
    // button's row id is read before the old layout is replaced, because an index may mean another
    // button afterwards: if a button above disappears, index 2 becomes 1.
    void relayout() {
        std::string focusedId;
        bool focusedDone = false;
        if (state.focused >= 0 && state.focused < int(layout.buttons.size())) {
            focusedId = layout.buttons[std::size_t(state.focused)].rowId;
            focusedDone = layout.buttons[std::size_t(state.focused)].isDone();
        }
        layout = VKReconnectViewLayout::of(*model, accent, dark());
        // Focus stays on the same row's button (or Done) when it is still there.
        state.focused = -1;
        // A press under way is dropped, so releasing the mouse after a rebuild activates nothing.
        state.pressed = -1;
        for (std::size_t i = 0; i < layout.buttons.size(); ++i)
            if ((focusedDone && layout.buttons[i].isDone()) ||
                (!focusedId.empty() && layout.buttons[i].rowId == focusedId))
                state.focused = int(i);
        gtk_widget_set_size_request(area, int(layout.size.width), int(layout.size.height));
        describe();
        updateTick();
        gtk_widget_queue_draw(area);
    }

    // Assistive tools see a single drawing area, so the title becomes its label, and the subtitle
    // and each row's text are joined into its description, one per line. The -1 ends the property
    // list.
    void describe() {
        std::string description = layout.content.subtitle;
        for (const auto &row : layout.rows)
            description += "\n" + row.content.accessibleText;
        gtk_accessible_update_property(
            GTK_ACCESSIBLE(area), GTK_ACCESSIBLE_PROPERTY_LABEL, layout.content.title.c_str(),
            GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, description.c_str(), -1);
    }

    // Starts or stops the frame callback to match the rows, so that a page without a spinner does
    // not redraw on each frame. A nonzero `tick` means that one is running, which prevents adding
    // a second.
    void updateTick() {
        if (spinning() && !tick) {
            tick = gtk_widget_add_tick_callback(area, &ReconnectViewHost::onTick, this, nullptr);
        } else if (!spinning() && tick) {
            gtk_widget_remove_tick_callback(area, tick);
            tick = 0;
        }
    }

    static gboolean onTick(GtkWidget *, GdkFrameClock *clock, gpointer data) {
        auto *self = static_cast<ReconnectViewHost *>(data);
        if (!self->spinning()) {
            // Returning G_SOURCE_REMOVE already ends the callback, so the id is cleared to keep
            // updateTick() from removing it again.
            self->tick = 0;
            return G_SOURCE_REMOVE;
        }
        // Frame time is in microseconds, and its fraction of a second is the turn, giving one turn
        // per second: 12.75 s gives 0.75, so spoke 6 leads.
        const double seconds = double(gdk_frame_clock_get_frame_time(clock)) / 1e6;
        self->state.spinTurns = seconds - std::floor(seconds);
        gtk_widget_queue_draw(self->area);
        return G_SOURCE_CONTINUE;
    }

    // Runs the button at `index`, whether it came from a click or a key. An index out of range is
    // ignored, and so is a row whose item has left the model.
    void activate(int index) {
        if (index < 0 || index >= int(layout.buttons.size()))
            return;
        const auto &button = layout.buttons[std::size_t(index)];
        if (button.isDone()) {
            // The function is copied before the call because it may close the window and so delete
            // this host, along with the original.
            if (auto done = onDone)
                done();
            return;
        }
        const std::string id = button.rowId;
        for (const auto &item : model->items())
            if (item.id == id) {
                auto keep = model; // the model outlives a window closed meanwhile
                // A copy stays valid even if run() changes the model's items. The return straight
                // after it matters too, since neither the loop nor this host may be usable by
                // then.
                const VKReconnectItem copy = item;
                keep->run(copy);
                return;
            }
    }

    // Moves through the buttons in layout order and wraps around. Going back adds n - 1 instead of
    // subtracting 1, so the remainder stays positive: with three buttons, 0 goes to (0 + 2) % 3 =
    // 2. With nothing focused, it starts at the first button, or at Done when going back.
    void moveFocus(bool backward) {
        const int n = int(layout.buttons.size());
        if (n == 0)
            return;
        if (state.focused < 0)
            state.focused = backward ? n - 1 : 0;
        else
            state.focused = (state.focused + (backward ? n - 1 : 1)) % n;
        gtk_widget_queue_draw(area);
    }
};

// Gives null for a null view or a widget not made by create(), and the accessors below rely on
// that.
ReconnectViewHost *reconnectHostOf(GtkWidget *view) {
    return view ? static_cast<ReconnectViewHost *>(
                      g_object_get_data(G_OBJECT(view), kReconnectViewKey))
                : nullptr;
}

gboolean reconnectKeyPressed(GtkEventControllerKey *, guint keyval, guint,
                             GdkModifierType modifiers, gpointer data) {
    auto *self = static_cast<ReconnectViewHost *>(data);
    // Returning TRUE stops the key here, so that GTK does not also move its own focus or activate
    // something else.
    switch (keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
    case GDK_KEY_ISO_Left_Tab:
        // Shift+Tab can arrive as its own key value or as Tab with the shift modifier, so both are
        // checked.
        self->moveFocus(keyval == GDK_KEY_ISO_Left_Tab || (modifiers & GDK_SHIFT_MASK));
        return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        // Done is the default button.
        self->activate(self->state.focused >= 0 ? self->state.focused
                                                : int(self->layout.buttons.size()) - 1);
        return TRUE;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
        // Unlike Enter, space does not fall back to Done; with no button focused it is consumed
        // without effect.
        if (self->state.focused >= 0)
            self->activate(self->state.focused);
        return TRUE;
    case GDK_KEY_Escape: {
        GtkRoot *root = gtk_widget_get_root(self->area);
        if (root && GTK_IS_WINDOW(root))
            gtk_window_close(GTK_WINDOW(root));
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// Only marks the button under the pointer, or -1 beside them all; the action waits for the
// release.
void reconnectPressed(GtkGestureClick *, int, double x, double y, gpointer data) {
    auto *self = static_cast<ReconnectViewHost *>(data);
    gtk_widget_grab_focus(self->area);
    self->state.pressed = self->layout.buttonAt(x, y);
    gtk_widget_queue_draw(self->area);
}

void reconnectReleased(GtkGestureClick *, int, double x, double y, gpointer data) {
    auto *self = static_cast<ReconnectViewHost *>(data);
    // Read and cleared before activating, because the action may delete the host and nothing may
    // touch `self` after it. Letting go over another button or outside cancels the click.
    const int pressed = self->state.pressed;
    self->state.pressed = -1;
    gtk_widget_queue_draw(self->area);
    if (pressed >= 0 && self->layout.buttonAt(x, y) == pressed)
        self->activate(pressed);
}

void reconnectDraw(GtkDrawingArea *, cairo_t *cr, int, int, gpointer data) {
    auto *self = static_cast<ReconnectViewHost *>(data);
    // A layout carries the colours of one appearance, so a change is picked up here, before
    // painting, and a stale page is not drawn.
    if (self->dark() != self->layout.dark)
        self->relayout();
    VKReconnectView::paint(cr, self->layout, self->state);
}

} // namespace

namespace VKReconnectView {

GtkWidget *create(std::shared_ptr<VKReconnectModel> model, VKAppearanceColor accent,
                  std::function<void()> onDone) {
    // `model` must not be null, since it is observed and laid out below; `accent` and `onDone` may
    // be empty.
    auto *host = new ReconnectViewHost;
    host->model = std::move(model);
    host->accent = std::move(accent);
    host->onDone = std::move(onDone);
    GtkWidget *area = gtk_drawing_area_new();
    host->area = area;
    // Ties the host's life to the area, which is what keeps the raw `host` pointers below valid.
    g_object_set_data_full(G_OBJECT(area), kReconnectViewKey, host,
                           [](gpointer p) { delete static_cast<ReconnectViewHost *>(p); });
    gtk_widget_set_focusable(area, TRUE);
    gtk_widget_set_can_focus(area, TRUE);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), reconnectDraw, host, nullptr);

    GtkEventController *keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed", G_CALLBACK(reconnectKeyPressed), host);
    gtk_widget_add_controller(area, keys);

    GtkGesture *click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
    g_signal_connect(click, "pressed", G_CALLBACK(reconnectPressed), host);
    g_signal_connect(click, "released", G_CALLBACK(reconnectReleased), host);
    gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(click));

    // Takes the keyboard focus as soon as the page is shown, so Enter and Escape work without a
    // click first.
    g_signal_connect(area, "map",
                     G_CALLBACK(+[](GtkWidget *w, gpointer) { gtk_widget_grab_focus(w); }),
                     nullptr);
    // The page follows the desktop's appearance: the next draw lays it out
    // again in the new one.
    host->settings = gtk_settings_get_default();
    // There are no settings without a display; the destructor then finds nothing to disconnect.
    if (host->settings)
        host->settingsHandler = g_signal_connect_swapped(
            host->settings, "notify::gtk-application-prefer-dark-theme",
            G_CALLBACK(+[](gpointer data) {
                gtk_widget_queue_draw(static_cast<ReconnectViewHost *>(data)->area);
            }),
            host);
    // The first relayout is called by hand, so the page has content and a size before the model
    // reports a change. Both calls need the area, so they come after it is set.
    host->token = host->model->observe([host] { host->relayout(); });
    host->relayout();
    return area;
}

// The pointer leads into the live host: it ends with the view, and a rebuild replaces what it
// points to, so callers should not keep references to rows or buttons.
const VKReconnectViewLayout *layoutOf(GtkWidget *view) {
    auto *host = reconnectHostOf(view);
    return host ? &host->layout : nullptr;
}

// Gives -1 both when no button is focused and when the widget is not a reconnect page.
int focusedButtonOf(GtkWidget *view) {
    auto *host = reconnectHostOf(view);
    return host ? host->state.focused : -1;
}

} // namespace VKReconnectView
