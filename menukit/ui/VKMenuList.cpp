/*
 * Shows a VKMenuListCore as a GTK widget or as a still picture, both painted by the same
 * functions. The model holds the highlight, query and selection; input is handed to it, after
 * which the row states are read again and redrawn. build() wires the widgets and the first map
 * runs appear(). relayout() renews the geometry when the width or the query changes, while
 * refresh() renews the row states and scrolls to a moved highlight. The list object belongs to its
 * root widget, so the key and click handlers hold a reference to that widget while they call the
 * model.
 */
#include "menukit/ui/VKMenuList.h"

#include "menukit/ui/VKDrawing.h"
#include "menukit/ui/VKGlyphView.h"
#include "platform/Dispatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

using VKDrawing::TextStyle;
using VKDrawing::Weight;
using L = VKMenuListLayout;
using Key = VKMenuListCore::Key;

namespace {

// build() stores the list on its root widget under this key, and from() looks it up there.
constexpr const char* kListKey = "vk-menu-list";
// Room the list asks for when it has neither rows nor a search field wider than this.
constexpr double kMinNaturalWidth = 160;

// Draws one line with its top left corner at (x, y). A negative maxWidth shows the text in full;
// otherwise it ends in an ellipsis where it does not fit.
void menuShowText(cairo_t* cr, const std::string& text, const TextStyle& style, double x, double y,
              double maxWidth, const VKColor& color) {
    PangoLayout* layout = VKDrawing::textLayout(cr, text, style, -1);
    if (maxWidth >= 0) {
        pango_layout_set_width(layout, int(maxWidth * PANGO_SCALE));
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
    cairo_move_to(cr, x, y);
    VKDrawing::setSource(cr, color);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// Keypad keys count as their main-block twins. An empty result means the key has no list action,
// and listKey() then tries it as type-ahead.
std::optional<Key> namedKey(guint keyval) {
    switch (keyval) {
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return Key::down;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return Key::up;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: return Key::home;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: return Key::end;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: return Key::pageDown;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up: return Key::pageUp;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: return Key::returnKey;
    case GDK_KEY_Escape: return Key::escape;
    default: return std::nullopt;
    }
}

} // namespace

// ---- drawing ----

void VKMenuList::paintSearch(cairo_t* cr, const VKMenuListLayout& layout, const VKEnvironment& env,
                             bool lit, const std::optional<std::string>& stillText) {
    // The text position is read below without a check, so a layout that has a searchBox must have
    // a searchText too.
    if (!layout.searchBox) return;
    const VKResolved r = env.resolved();
    const VKMenuTheme& t = r.t;
    const VKRect box = *layout.searchBox;
    auto shape = [&](cairo_t* c) { VKDrawing::roundedRect(c, box, L::kSearchRadius); };
    VKDrawing::textFieldBox(cr, shape, lit, r);
    // On screen no text is passed, because a real text entry lies over the box and draws its own.
    // A still passes a string, and an empty one shows the placeholder.
    if (stillText) {
        const bool empty = stillText->empty();
        menuShowText(cr, empty ? "Search" : *stillText, TextStyle{L::kSearchFont},
                 layout.searchText->x, layout.searchText->y, layout.searchText->width,
                 empty ? t.muted : t.ink);
    }
}

void VKMenuList::paintRows(cairo_t* cr, const VKMenuListLayout& layout,
                           const std::vector<VKMenuListRow>& rows, const VKEnvironment& env) {
    const VKMenuTheme& t = env.resolved().t;
    if (layout.noMatches)
        menuShowText(cr, "No matches", TextStyle{L::kEmptyFont}, layout.noMatches->x,
                 layout.noMatches->y, -1, t.muted);
    // Rows and boxes belong together by index. Stopping at the shorter list covers a moment when
    // the two differ in length.
    for (size_t i = 0; i < rows.size() && i < layout.rows.size(); ++i) {
        const VKMenuListRow& row = rows[i];
        const L::RowBox& box = layout.rows[i];
        // The header is drawn before the group opens, so it keeps its full strength above a
        // disabled row.
        if (box.header && row.header)
            menuShowText(cr, VKDrawing::upper(*row.header), TextStyle{L::kGroupFont, Weight::semibold, 0.5},
                     box.header->x, box.header->y, -1, t.muted);
        cairo_save(cr);
        // Background, text and check mark are collected here and faded together when the row is
        // disabled.
        cairo_push_group(cr);
        const VKRect f = box.row;
        if (row.selected || row.highlighted) {
            VKDrawing::roundedRect(cr, f, L::kRowRadius);
            // Selection wins over the highlight when a row has both.
            VKDrawing::setSource(cr, row.selected ? t.accentSoft : t.hover);
            cairo_fill(cr);
        }
        const VKColor ink = row.selected ? t.accentInk : t.ink;
        const VKColor detailInk = row.selected ? t.accentInk : t.muted;
        double textRight = f.maxX() - L::kRowPadH;
        // The check mark and the gap before it take their room from the label and the detail
        // alike.
        if (row.selected) textRight -= L::kCheck + L::kRowSpacing;
        const double textW = std::max(0.0, textRight - (f.x + L::kRowPadH));
        PangoLayout* label = VKDrawing::textLayout(
            cr, row.label, TextStyle{L::kRowFont, row.selected ? Weight::semibold : Weight::regular},
            -1);
        pango_layout_set_width(label, int(textW * PANGO_SCALE));
        pango_layout_set_ellipsize(label, PANGO_ELLIPSIZE_END);
        // Becomes the height of the whole text block, which is then centred. A lone label 18 high
        // in a row whose middle is at 50 starts at 41.
        double h = VKDrawing::layoutSize(label).height;
        PangoLayout* detail = nullptr;
        if (row.detail) {
            detail = VKDrawing::textLayout(cr, *row.detail, TextStyle{L::kRowFont - 2}, -1);
            pango_layout_set_width(detail, int(textW * PANGO_SCALE));
            pango_layout_set_ellipsize(detail, PANGO_ELLIPSIZE_END);
            h += L::kDetailGap + VKDrawing::layoutSize(detail).height;
        }
        double y = f.midY() - h / 2;
        cairo_move_to(cr, f.x + L::kRowPadH, y);
        VKDrawing::setSource(cr, ink);
        pango_cairo_show_layout(cr, label);
        if (detail) {
            // The label's height is asked for again, since h now includes the gap and the detail.
            cairo_move_to(cr, f.x + L::kRowPadH, y + VKDrawing::layoutSize(label).height + L::kDetailGap);
            VKDrawing::setSource(cr, detailInk);
            pango_cairo_show_layout(cr, detail);
            g_object_unref(detail);
        }
        g_object_unref(label);
        if (row.selected)
            VKGlyphView{VKGlyph::check, L::kCheck, L::kCheckWeight, t.accentInk}.paint(
                cr, VKRect{f.maxX() - L::kRowPadH - L::kCheck, f.midY() - L::kCheck / 2, L::kCheck,
                           L::kCheck});
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, row.disabled ? 0.45 : 1);
        cairo_restore(cr);
    }
}

double VKMenuList::stillHeight(const VKMenuListCore& model, double width) {
    // Built from the same layout call as paintStill(), so the two agree on the height for a given
    // width.
    return VKMenuListLayout::make(model, model.rows(), width).height();
}

void VKMenuList::paintStill(cairo_t* cr, const VKMenuListCore& model, const VKEnvironment& env,
                            double width, double* height) {
    const auto rows = model.rows();
    const auto layout = VKMenuListLayout::make(model, rows, width);
    if (height) *height = layout.height();
    // A still always shows the search field lit, with the model's preview query or, without one,
    // the placeholder.
    paintSearch(cr, layout, env, true, model.previewQuery().value_or(""));
    cairo_save(cr);
    // Row boxes count from the top of the rows, not of the list. On screen the separate drawing
    // area provides that origin; here the translation does.
    cairo_translate(cr, 0, layout.searchHeight);
    paintRows(cr, layout, rows, env);
    cairo_restore(cr);
}

// ---- on screen ----

VKMenuList::VKMenuList(std::shared_ptr<VKMenuListCore> model, VKEnvironment env)
    : model_(std::move(model)), env_(std::move(env)) {}

VKMenuList::~VKMenuList() {
    // The provider is registered with the display and would outlast the widget if it were not
    // removed. It exists only for a list with a search field. The display can be gone already at
    // shutdown, but the list's own reference still has to be dropped.
    if (css_) {
        if (GdkDisplay* d = gdk_display_get_default())
            gtk_style_context_remove_provider_for_display(d, GTK_STYLE_PROVIDER(css_));
        g_object_unref(css_);
    }
}

GtkWidget* VKMenuList::create(std::shared_ptr<VKMenuListCore> model, VKEnvironment env) {
    // No caller deletes the list: build() ties it to root_, and it goes when that widget is
    // finalized.
    auto* list = new VKMenuList(std::move(model), std::move(env));
    list->build();
    return list->root_;
}

VKMenuList* VKMenuList::from(GtkWidget* widget) {
    // Gives null for a null widget and for one that does not carry a list.
    return widget ? static_cast<VKMenuList*>(g_object_get_data(G_OBJECT(widget), kListKey)) : nullptr;
}

std::optional<VKRect> VKMenuList::rowFrame(size_t row) const {
    // The frame is in the coordinates of the rows area, before scrolling. An index past the end
    // gives no frame.
    if (row >= layout_.rows.size()) return std::nullopt;
    return layout_.rows[row].row;
}

void VKMenuList::build() {
    // Style providers act on the whole display, so a class name of its own keeps one list's
    // colours from reaching the text entry of another.
    static int serial = 0;
    const std::string cls = fmt::format("vk-menu-list-{}", ++serial);
    root_ = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_VERTICAL,
                                    "accessible-role", GTK_ACCESSIBLE_ROLE_LIST, nullptr));
    gtk_accessible_update_property(GTK_ACCESSIBLE(root_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   model_->label().c_str(), -1);
    gtk_widget_add_css_class(root_, cls.c_str());
    // From here on root_ owns this object; the handlers below receive it as a plain pointer.
    g_object_set_data_full(G_OBJECT(root_), kListKey, this,
                           [](gpointer p) { delete static_cast<VKMenuList*>(p); });
    rows_ = model_->rows();
    // No widget has a width yet. Until relayout() replaces it, this layout supplies the search
    // height and the left, top and height of the search text, which place the entry.
    layout_ = VKMenuListLayout::make(*model_, rows_, 0);

    if (model_->showsSearch()) {
        GtkWidget* overlay = gtk_overlay_new();
        searchArea_ = gtk_drawing_area_new();
        gtk_widget_set_size_request(searchArea_, -1, int(std::ceil(layout_.searchHeight)));
        gtk_drawing_area_set_draw_func(
            GTK_DRAWING_AREA(searchArea_),
            [](GtkDrawingArea*, cairo_t* cr, int w, int, gpointer self) {
                auto* me = static_cast<VKMenuList*>(self);
                // The area lays the field out for the width it is drawn at. It passes no rows, as
                // just the search box is painted here.
                auto layout = VKMenuListLayout::make(*me->model_, {}, w);
                paintSearch(cr, layout, me->env_, me->searchFocused_, std::nullopt);
            },
            this, nullptr);
        gtk_overlay_set_child(GTK_OVERLAY(overlay), searchArea_);
        text_ = gtk_text_new();
        gtk_text_set_placeholder_text(GTK_TEXT(text_), "Search");
        const std::string a11y = "Search " + model_->label();
        gtk_accessible_update_property(GTK_ACCESSIBLE(text_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       a11y.c_str(), -1);
        gtk_widget_set_valign(text_, GTK_ALIGN_START);
        // The left inset serves for both sides, so the entry grows with the list and stays centred
        // in the box.
        gtk_widget_set_margin_start(text_, int(layout_.searchText->x));
        gtk_widget_set_margin_end(text_, int(layout_.searchText->x));
        gtk_widget_set_margin_top(text_, int(std::lround(layout_.searchText->y)));
        gtk_widget_set_size_request(text_, -1, int(std::ceil(layout_.searchText->height)));
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), text_);
        gtk_box_append(GTK_BOX(root_), overlay);

        g_signal_connect(text_, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer self) {
                             auto* me = static_cast<VKMenuList*>(self);
                             // Text changes reach the model only once the list has appeared.
                             if (me->syncing_ || !me->appeared_) return;
                             // Read before the query changes, so that refresh() can tell whether
                             // the highlight moved.
                             auto before = me->model_->highlightedRow();
                             me->model_->setQuery(gtk_editable_get_text(e));
                             // The geometry has to be renewed first: a new query can change the
                             // rows, and refresh() scrolls by the frames in layout_.
                             me->relayout();
                             me->refresh(before);
                         }),
                         this);
        g_signal_connect(text_, "activate", G_CALLBACK(+[](GtkText*, gpointer self) {
                             auto* me = static_cast<VKMenuList*>(self);
                             // Keeps root_, and with it this list, alive until the model returns,
                             // even if acting on the key drops the other references.
                             GtkWidget* hold = GTK_WIDGET(g_object_ref(me->root_));
                             me->model_->handleSearchKey(Key::returnKey);
                             g_object_unref(hold);
                         }),
                         this);
        // Down, Up and Escape are the list's even while the field has focus.
        GtkEventController* keys = gtk_event_controller_key_new();
        // In the capture phase this runs before the entry's own key bindings, which would
        // otherwise see the key first.
        gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
        g_signal_connect(keys, "key-pressed",
                         G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint,
                                        GdkModifierType, gpointer self) -> gboolean {
                             auto* me = static_cast<VKMenuList*>(self);
                             auto key = namedKey(keyval);
                             // The remaining keys stay with the entry, so Home and End move its
                             // cursor. Return arrives through the activate signal instead.
                             if (!key || (*key != Key::down && *key != Key::up && *key != Key::escape))
                                 return FALSE;
                             // The list is still needed after the model call, for refresh(), so
                             // the reference is dropped after that.
                             GtkWidget* hold = GTK_WIDGET(g_object_ref(me->root_));
                             auto before = me->model_->highlightedRow();
                             bool used = me->model_->handleSearchKey(*key);
                             me->refresh(before);
                             g_object_unref(hold);
                             // A key the model did not use goes on to the entry and from there up
                             // to the controller on root_.
                             return used;
                         }),
                         this);
        gtk_widget_add_controller(text_, keys);
        GtkEventController* focus = gtk_event_controller_focus_new();
        g_signal_connect(focus, "notify::is-focus",
                         G_CALLBACK(+[](GObject* c, GParamSpec*, gpointer self) {
                             auto* me = static_cast<VKMenuList*>(self);
                             // Focus lights the box, and the box is painted by the area under the
                             // entry, so that area is the one to redraw.
                             me->searchFocused_ = gtk_event_controller_focus_is_focus(
                                 GTK_EVENT_CONTROLLER_FOCUS(c));
                             gtk_widget_queue_draw(me->searchArea_);
                         }),
                         this);
        gtk_widget_add_controller(text_, focus);

        const VKMenuTheme& t = env_.resolved().t;
        css_ = gtk_css_provider_new();
        std::string css = VKDrawing::textEntryCss(cls, t, L::kSearchFont);
        gtk_css_provider_load_from_data(css_, css.c_str(), gssize(css.size()));
        // One step above application priority, so these rules win over the application's own style
        // sheet. Without a display the provider is just kept for the destructor to release.
        if (GdkDisplay* d = gdk_display_get_default())
            gtk_style_context_add_provider_for_display(d, GTK_STYLE_PROVIDER(css_),
                                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    }

    rowsArea_ = gtk_drawing_area_new();
    // Only a list without a search field takes the keyboard itself.
    gtk_widget_set_focusable(rowsArea_, !model_->showsSearch());
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(rowsArea_),
        [](GtkDrawingArea*, cairo_t* cr, int, int, gpointer self) {
            // Draws from the cached rows and layout, so whoever changes the model must renew rows_
            // before asking for a redraw.
            auto* me = static_cast<VKMenuList*>(self);
            paintRows(cr, me->layout_, me->rows_, me->env_);
        },
        this, nullptr);
    // The width decides where texts are cut and where the check marks stand, so a new size calls
    // for a new layout.
    g_signal_connect(rowsArea_, "resize", G_CALLBACK(+[](GtkDrawingArea*, int, int, gpointer self) {
                         static_cast<VKMenuList*>(self)->relayout();
                     }),
                     this);
    scroller_ = gtk_scrolled_window_new();
    // Without horizontal scrolling the rows' requested width becomes the least width of the list.
    // Vertically the scroller passes on the full height of the rows as its natural one and scrolls
    // when it is given less.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller_), TRUE);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller_), TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller_), rowsArea_);
    gtk_widget_set_vexpand(scroller_, TRUE);
    gtk_box_append(GTK_BOX(root_), scroller_);
    // Runs without a width yet, but gives the rows area its first size request.
    relayout();

    GtkEventController* motion = gtk_event_controller_motion_new();
    auto onMotion = +[](GtkEventControllerMotion* c, double x, double y, gpointer self) {
        auto* me = static_cast<VKMenuList*>(self);
        // Only a pointer that moved counts: rows scrolled under a resting
        // pointer (by the keys) must not take the highlight from the keys.
        // The window-relative position tells, the row-relative one does not.
        double sx = 0, sy = 0;
        if (GdkEvent* ev = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(c)))
            gdk_event_get_position(ev, &sx, &sy);
        // With the last position at (100, 40), an event at (100.3, 40.2) is ignored and one at
        // (101, 40) counts. The first event counts in any case, as there is no earlier position.
        if (me->lastPointer_ && std::abs(me->lastPointer_->x - sx) < 0.5 &&
            std::abs(me->lastPointer_->y - sy) < 0.5)
            return;
        // Stored only for events that count, so a slow drift adds up until it passes half a unit.
        me->lastPointer_ = VKPoint{sx, sy};
        // The coordinates are relative to the whole rows area, so the scroll position is already
        // accounted for.
        if (auto row = me->layout_.rowAt(x, y)) {
            me->model_->hoverRow(*row);
            // Redraws without refresh(), which could scroll a partly hidden row into view and so
            // move the rows under the pointer.
            me->rows_ = me->model_->rows();
            gtk_widget_queue_draw(me->rowsArea_);
        }
    };
    g_signal_connect(motion, "enter", G_CALLBACK(onMotion), this);
    g_signal_connect(motion, "motion", G_CALLBACK(onMotion), this);
    gtk_widget_add_controller(rowsArea_, motion);

    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
    g_signal_connect(click, "released",
                     G_CALLBACK(+[](GtkGestureClick*, int, double x, double y, gpointer self) {
                         auto* me = static_cast<VKMenuList*>(self);
                         // Acts on the row under the pointer at release; a point outside the rows
                         // does nothing.
                         auto row = me->layout_.rowAt(x, y);
                         if (!row) return;
                         GtkWidget* hold = GTK_WIDGET(g_object_ref(me->root_));
                         me->model_->clickRow(*row);
                         g_object_unref(hold);
                     }),
                     this);
    gtk_widget_add_controller(rowsArea_, GTK_EVENT_CONTROLLER(click));

    auto onKey = +[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                     gpointer self) -> gboolean {
        auto* me = static_cast<VKMenuList*>(self);
        // Choosing a row or closing the list may drop the last other reference, and listKey()
        // still uses the list after the model returns.
        GtkWidget* hold = GTK_WIDGET(g_object_ref(me->root_));
        bool used = me->listKey(keyval, state);
        g_object_unref(hold);
        return used;
    };
    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed", G_CALLBACK(onKey), this);
    // In the default bubble phase root_ gets the keys that the focused child left unused, among
    // them those from the search entry.
    gtk_widget_add_controller(root_, keys);
    // The scroller's own bindings (Home, End, the page keys) would scroll
    // without moving the highlight: keys aimed at the rows are the list's first.
    GtkEventController* rowKeys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(rowKeys, GTK_PHASE_CAPTURE);
    g_signal_connect(rowKeys, "key-pressed", G_CALLBACK(onKey), this);
    gtk_widget_add_controller(scroller_, rowKeys);

    // The work waits for the map because keyboard focus is of use only once the list is on screen.
    g_signal_connect(root_, "map", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<VKMenuList*>(self)->appear();
                     }),
                     this);
}

bool VKMenuList::listKey(guint keyval, GdkModifierType state) {
    // Taken before the model sees the key, for the comparison in refresh().
    auto before = model_->highlightedRow();
    bool used = false;
    if (auto key = namedKey(keyval)) {
        used = model_->handleKey(*key);
    } else {
        // Type-ahead: Shift and Caps Lock are allowed; any other modifier passes the key on.
        const auto others = GdkModifierType(GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK |
                                            GDK_HYPER_MASK | GDK_META_MASK);
        // Keys without a character give 0, and the text stays empty; the model is asked all the
        // same and decides whether the key is used.
        gunichar c = gdk_keyval_to_unicode(keyval);
        std::string text;
        if (c) {
            // A character takes at most six bytes. The buffer is not terminated, so the returned
            // length sets the size: é gives two bytes.
            char buf[8];
            text.assign(buf, size_t(g_unichar_to_utf8(c, buf)));
        }
        // The model gets the character, whether a blocking modifier is held, whether it is a
        // letter or digit, and the current time. Shift+A passes as "A" with no blocking modifier,
        // while Ctrl+A is marked as blocked.
        used = model_->typeAheadKey(text, (state & others) != 0, c && g_unichar_isalnum(c),
                                    platform::Dispatch::clock().wallNow());
    }
    // An unused key changes nothing on screen, and the false result lets it travel on.
    if (used) refresh(before);
    return used;
}

void VKMenuList::appear() {
    // The map signal comes again whenever the list is hidden and shown; the model's setup and the
    // focus grab happen just the first time.
    if (appeared_) return;
    appeared_ = true;
    auto focus = model_->appear();
    // Read after the model's appear(), so that the first picture shows the state it set up.
    rows_ = model_->rows();
    if (focus == VKMenuListCore::Focus::search && text_)
        gtk_widget_grab_focus(text_);
    else
        gtk_widget_grab_focus(rowsArea_);
    gtk_widget_queue_draw(rowsArea_);
}

void VKMenuList::relayout() {
    rows_ = model_->rows();
    // The width is 0 until the area exists and has been allocated; the resize signal then brings a
    // second run with the real one.
    double w = rowsArea_ ? gtk_widget_get_width(rowsArea_) : 0;
    layout_ = VKMenuListLayout::make(*model_, rows_, w);
    if (rowsArea_) {
        // Rounded up so that a fraction is not cut off: 203.2 asks for 204, while 132.4 is raised
        // to 160.
        int natural = int(std::ceil(std::max(layout_.naturalWidth, kMinNaturalWidth)));
        // The request covers the rows in full height, which is what gives the scroller its range.
        gtk_widget_set_size_request(rowsArea_, natural, int(std::ceil(layout_.rowsHeight)));
        gtk_widget_queue_draw(rowsArea_);
    }
}

// Expects the highlight as it was before the model changed. It does not renew layout_, so a change
// to the set of rows needs relayout() first.
void VKMenuList::refresh(std::optional<size_t> before) {
    rows_ = model_->rows();
    if (rowsArea_) gtk_widget_queue_draw(rowsArea_);
    auto now = model_->highlightedRow();
    // A highlight that stayed put does not scroll, which leaves the user's own scroll position
    // alone. Going from no highlight to row 0 counts as a move.
    if (now && now != before) scrollToRow(*now);
}

void VKMenuList::scrollToRow(size_t row) {
    auto f = rowFrame(row);
    // A row outside the current layout, or a call before the scroller exists, is ignored.
    if (!f || !scroller_) return;
    GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller_));
    // With value 50 and page 100 the view covers 50 to 150. A row from 140 to 170 moves the value
    // to 70, one from 20 to 50 moves it to 20, and one already in full view leaves it.
    double value = gtk_adjustment_get_value(adj), page = gtk_adjustment_get_page_size(adj);
    // The least scrolling that shows the whole row.
    if (f->minY() < value)
        gtk_adjustment_set_value(adj, f->minY());
    else if (f->maxY() > value + page)
        gtk_adjustment_set_value(adj, f->maxY() - page);
}
