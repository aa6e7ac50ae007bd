/*
 * Draws the dialog card and, on screen, wraps it in widgets that feed keys, clicks, scrolling and
 * typed text to the card model. The model holds focus, text and the answer, the layout holds
 * positions relative to the card, and one paint routine serves both the live view and offscreen
 * rendering. Buttons are only drawn; the text entry is a real widget laid over the drawing, so it
 * must be moved along whenever the words scroll. The root widget owns the card object, so handlers
 * that may answer the dialog hold a reference to the root while they run.
 */
#include "menukit/ui/VKDialogCard.h"

#include "menukit/ui/VKDialogButtonStyle.h"
#include "menukit/ui/VKDrawing.h"
#include "platform/gtk/Windows.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

using VKDrawing::TextStyle;
using VKDrawing::Weight;

namespace {

// Name under which the root widget stores its card; build sets it and from reads it.
constexpr const char* kCardKey = "vk-dialog-card";
// Points moved for one unit of scroll delta.
constexpr double kScrollStep = 24;

// Draws with the layout's top left corner at x, y. A wrapWidth of -1 is passed for text that is
// not to be wrapped.
void showText(cairo_t* cr, const std::string& text, const TextStyle& style, double wrapWidth,
              double x, double y, const VKColor& color) {
    PangoLayout* layout = VKDrawing::textLayout(cr, text, style, wrapWidth);
    cairo_move_to(cr, x, y);
    VKDrawing::setSource(cr, color);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// Draws the picture centred in the box with its proportions kept. A file that cannot be read gives
// a surface in an error state, and then nothing is drawn.
void drawMark(cairo_t* cr, const std::filesystem::path& file, const VKRect& box) {
    cairo_surface_t* image = cairo_image_surface_create_from_png(file.c_str());
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        double iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
        // The smaller ratio wins: a 200 by 100 picture in a 40 by 40 box gets 0.2 and is shown 40
        // by 20, 10 points below the box's top. Small pictures are enlarged in the same way.
        double s = std::min(box.width / iw, box.height / ih); // fit inside the box
        double w = iw * s, h = ih * s;
        VKRect shown{box.midX() - w / 2, box.midY() - h / 2, w, h};
        cairo_save(cr);
        VKDrawing::roundedRect(cr, shown, 5);
        cairo_clip(cr);
        // Moving comes before scaling, so that the offset is in points and not in picture pixels.
        cairo_translate(cr, shown.x, shown.y);
        cairo_scale(cr, s, s);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_surface_destroy(image);
}

// A picture one pixel to a point, never smoothed, so that sharp-edged
// pictures (codes to scan) stay sharp at any scale.
void drawAccessoryImage(cairo_t* cr, const VKDialogContent::Accessory::Image& image,
                        const VKRect& box) {
    // Cairo trusts the given size and would read past the end of a shorter buffer. The product is
    // taken in size_t so that it does not overflow an int.
    if (image.pixels.size() != size_t(image.width) * size_t(image.height)) return;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, image.width);
    // The pixels are packed without padding between rows, so cairo's stride must be exactly four
    // bytes a pixel. A width cairo cannot handle gives -1 and ends here too.
    if (stride != image.width * 4) return;
    // Only read: cairo takes a writable pointer for every image surface.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.pixels.data()));
    // The surface borrows the pixels without copying them; it is destroyed before returning, while
    // the picture still exists.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        data, CAIRO_FORMAT_ARGB32, image.width, image.height, stride);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_save(cr);
        cairo_set_source_surface(cr, surface, box.x, box.y);
        // The filter belongs to the current source pattern, so it has to be set after the source.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_rectangle(cr, box.x, box.y, box.width, box.height);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    cairo_surface_destroy(surface);
}

// What assistive technologies read besides the title: the message, then the
// accessory's picture and line.
std::string spokenDescription(const VKDialogContent& content) {
    std::string out = content.message;
    // The blank line goes only between parts that have text: with an empty message, an accessory
    // text stands alone without a leading gap.
    auto add = [&out](const std::string& part) {
        if (part.empty()) return;
        if (!out.empty()) out += "\n\n";
        out += part;
    };
    if (content.accessory) {
        if (content.accessory->image) add(content.accessory->image->description);
        add(content.accessory->text);
    }
    return out;
}

} // namespace

// Changes neither model nor layout, so it can be repeated at will. Layout positions are relative
// to the card: the words get x and y through a translation, the buttons by addition.
void VKDialogCard::paint(cairo_t* cr, double x, double y, const VKDialogCardLayout& layout,
                         const VKDialogCardModel& model, const VKEnvironment& env,
                         const PaintState& state) {
    const VKResolved r = env.resolved();
    const VKMenuTheme& t = r.t;
    const VKDialogContent& content = model.content();
    const VKDialogCardMetrics& m = layout.metrics;
    const VKRect card{x, y, layout.width, layout.height};
    auto shape = [&](cairo_t* c) { VKDrawing::roundedRect(c, card, VKDialogCardLayout::kCornerRadius); };

    // Shadows come before the clip to the card's outline, which would cut them off.
    VKDrawing::dropShadow(cr, shape, card, 0.22, 18, 0, 12);
    VKDrawing::dropShadow(cr, shape, card, 0.10, 2, 0, 1);

    cairo_save(cr);
    shape(cr);
    cairo_clip(cr);
    VKDrawing::setSource(cr, t.panel);
    cairo_paint(cr);

    // Words, clipped to their viewport and moved by the scroll offset.
    cairo_save(cr);
    // The clip is set before the translation, so the viewport stays in place while the words move
    // under it. With a scroll of 30, a title at 20 is drawn from 10 above the card's top and loses
    // that part.
    cairo_rectangle(cr, x, y, layout.width, layout.wordsViewport);
    cairo_clip(cr);
    cairo_translate(cr, x, y - state.scroll);
    const VKMenuStyle& style = env.vkMenuStyle;
    if (layout.mark && style.mark) drawMark(cr, *style.mark, *layout.mark);
    if (layout.brandName && style.brand)
        showText(cr, VKDrawing::upper(*style.brand), TextStyle{m.brandSize, Weight::semibold, 0.6, 0}, -1,
                 layout.brandName->x, layout.brandName->y, t.muted);
    showText(cr, content.title, TextStyle{m.titleSize, Weight::semibold, 0, 0}, layout.title.width,
             layout.title.x, layout.title.y, t.ink);
    if (layout.message)
        showText(cr, content.message, TextStyle{m.bodySize, Weight::regular, 0, m.lineSpacing},
                 layout.message->width, layout.message->x, layout.message->y, t.muted);
    if (const auto& accessory = content.accessory) {
        if (layout.accessoryImage && accessory->image)
            drawAccessoryImage(cr, *accessory->image, *layout.accessoryImage);
        if (const auto& box = layout.accessoryText) {
            // Cuts off whatever part of the text runs past its box.
            cairo_save(cr);
            cairo_rectangle(cr, box->x, box->y, box->width, box->height);
            cairo_clip(cr);
            showText(cr, accessory->text, VKDialogCardLayout::accessoryTextStyle(*accessory), -1,
                     box->x, box->y, t.ink);
            cairo_restore(cr);
        }
    }
    if (layout.field && content.field) {
        const VKRect box = *layout.field;
        // A static render shows the field as focused whatever the model says.
        const bool lit = env.vkStaticRender || model.focus() == Slot::field;
        auto fieldShape = [&](cairo_t* c) { VKDrawing::roundedRect(c, box, t.radius); };
        VKDrawing::textFieldBox(cr, fieldShape, lit, r);
        // A live entry draws its own text on top; painting it here as well would show it twice.
        // Without one, the initial text stands in, or the placeholder in the muted colour.
        if (!state.liveField) {
            const std::string& initial = content.field->initial;
            bool empty = initial.empty();
            cairo_save(cr);
            cairo_rectangle(cr, box.x, box.y, box.width, box.height);
            cairo_clip(cr);
            showText(cr, empty ? content.field->placeholder : initial,
                     TextStyle{m.fieldSize, Weight::regular, 0, 0}, -1, layout.fieldText->x,
                     layout.fieldText->y, empty ? t.muted : t.ink);
            cairo_restore(cr);
        }
    }
    // Ends the scrolling and the viewport clip, so the scroll bar and the buttons stay fixed; the
    // clip to the card remains.
    cairo_restore(cr);

    if (layout.scrolls && layout.wordsHeight > 0) {
        double track = layout.wordsViewport - 8;
        // The thumb takes the visible share of the track: a viewport of 308 over words of 600
        // gives a track of 300 and a thumb of 154. It never gets shorter than 24, so that it stays
        // visible with very long text.
        double thumb = std::max(24.0, track * layout.wordsViewport / layout.wordsHeight);
        // Runs from 0 at the top to 1 at the end. In the example above, halfway puts the thumb 4 +
        // 146 / 2 = 77 points below the card's top. The test avoids dividing by zero.
        double pos = layout.maxScroll() > 0 ? state.scroll / layout.maxScroll() : 0;
        VKRect bar{x + layout.width - 9, y + 4 + (track - thumb) * pos, 5, thumb};
        VKDrawing::roundedRect(cr, bar, 2.5);
        VKDrawing::setSource(cr, t.muted.withOpacity(0.55));
        cairo_fill(cr);
    }

    // Focus and press are compared by slot; with no press under way, state.pressed is empty and
    // matches no button.
    for (const auto& b : layout.buttons) {
        VKDialogButtonStyle bs{r, b.button.kind, model.focus() == b.button.slot, m.buttonSize,
                               m.minButtonHeight};
        VKRect f{x + b.frame.x, y + b.frame.y, b.frame.width, b.frame.height};
        bs.paint(cr, f, b.button.title, state.pressed == b.button.slot);
    }
    cairo_restore(cr);

    // The border comes last and outside the card clip, so that no content covers it.
    VKDrawing::strokeInside(cr, shape, r.line(), r.lineWidth());
}

// Measures with a throwaway model that has no callback, as nothing can be answered here. The
// shadow margin is always counted, unlike on screen, where it depends on blending.
VKSize VKDialogCard::viewSize(const VKDialogContent& content, const VKEnvironment& env) {
    VKDialogCardModel model(content, nullptr);
    auto layout = VKDialogCardLayout::make(model, env);
    return VKSize{layout.width + 2 * shadowRoom, layout.height + 2 * shadowRoom};
}

// One layout serves both the painting and the reported size, so the two agree. A null size is
// allowed and skipped.
void VKDialogCard::paintView(cairo_t* cr, const VKDialogContent& content, const VKEnvironment& env,
                             VKSize* size) {
    VKDialogCardModel model(content, nullptr);
    auto layout = VKDialogCardLayout::make(model, env);
    if (size)
        *size = VKSize{layout.width + 2 * shadowRoom, layout.height + 2 * shadowRoom};
    paint(cr, shadowRoom, shadowRoom, layout, model, env, PaintState{});
}

// ---- on screen ----

VKDialogCard::VKDialogCard(VKDialogContent content, VKEnvironment env,
                           std::function<void(VKDialogResult)> onResult,
                           std::optional<double> maxViewHeight)
    : model_(std::move(content), std::move(onResult)), env_(std::move(env)),
      maxViewHeight_(maxViewHeight), room_(platform::gtk::canBlend() ? shadowRoom : 0) {
    // The limit is for the whole view, so the margins on both sides come off first: 860 with a
    // room_ of 30 would leave the card 800. A view smaller than its margins gives 0, not a
    // negative height. Without a limit, none is passed on.
    std::optional<double> maxCard;
    if (maxViewHeight_) maxCard = std::max(0.0, *maxViewHeight_ - 2 * room_);
    layout_ = VKDialogCardLayout::make(model_, env_, maxCard);
}

// Runs when the root widget lets go of its data. The style provider was added to the whole display
// and would outlive the card if it were not removed here.
VKDialogCard::~VKDialogCard() {
    if (css_) {
        if (GdkDisplay* d = gdk_display_get_default())
            gtk_style_context_remove_provider_for_display(d, GTK_STYLE_PROVIDER(css_));
        g_object_unref(css_);
    }
}

// The returned widget owns the card, so callers must not delete the card themselves. Its reference
// is floating until a container or an explicit sink takes it.
GtkWidget* VKDialogCard::create(VKDialogContent content, VKEnvironment env,
                                std::function<void(VKDialogResult)> onResult,
                                std::optional<double> maxViewHeight) {
    auto* card = new VKDialogCard(std::move(content), std::move(env), std::move(onResult),
                                  maxViewHeight);
    card->build();
    return card->root_;
}

// Null for a null view and for a widget that is not the root of a card.
VKDialogCard* VKDialogCard::from(GtkWidget* view) {
    return view ? static_cast<VKDialogCard*>(g_object_get_data(G_OBJECT(view), kCardKey)) : nullptr;
}

// Uses room_ and not shadowRoom: where windows cannot blend there is no margin, and the view is as
// large as the card.
VKSize VKDialogCard::fittingSize() const {
    return VKSize{layout_.width + 2 * room_, layout_.height + 2 * room_};
}

VKRect VKDialogCard::cardFrameInView() const {
    return VKRect{room_, room_, layout_.width, layout_.height};
}

// Shifts the frame from card to view coordinates, the reverse of what the click handlers do. Empty
// when the layout has no button for the slot.
std::optional<VKRect> VKDialogCard::buttonFrameInView(Slot slot) const {
    auto f = layout_.buttonFrame(slot);
    if (!f) return std::nullopt;
    return VKRect{f->x + room_, f->y + room_, f->width, f->height};
}

void VKDialogCard::build() {
    // A class name of its own keeps each card's style rules, which are installed for the whole
    // display, from reaching another card's entry.
    static int serial = 0;
    const std::string cls = fmt::format("vk-dialog-card-{}", ++serial);
    // Assistive technologies see one modal alert dialog with the box's title
    // and message; the drawn buttons are reached with Tab, Return and Escape.
    root_ = GTK_WIDGET(g_object_new(GTK_TYPE_OVERLAY, "accessible-role",
                                    GTK_ACCESSIBLE_ROLE_ALERT_DIALOG, nullptr));
    const std::string description = spokenDescription(model_.content());
    gtk_accessible_update_property(GTK_ACCESSIBLE(root_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   model_.content().title.c_str(),
                                   GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   description.c_str(), GTK_ACCESSIBLE_PROPERTY_MODAL,
                                   TRUE, -1);
    gtk_widget_add_css_class(root_, cls.c_str());
    // From here on the root owns this object and deletes it when the root itself is finalized.
    g_object_set_data_full(G_OBJECT(root_), kCardKey, this,
                           [](gpointer p) { delete static_cast<VKDialogCard*>(p); });
    VKSize size = fittingSize();

    area_ = gtk_drawing_area_new();
    gtk_widget_set_focusable(area_, TRUE);
    // The height is rounded up, so that a fraction of a point does not cut the bottom: 200.2 asks
    // for 201.
    gtk_widget_set_size_request(area_, int(size.width), int(std::ceil(size.height)));
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(area_),
        [](GtkDrawingArea*, cairo_t* cr, int, int, gpointer self) {
            auto* me = static_cast<VKDialogCard*>(self);
            // A text_ that exists tells paint to leave the field's text to the live entry.
            paint(cr, me->room_, me->room_, me->layout_, me->model_, me->env_,
                  PaintState{me->pressed_, me->text_ != nullptr, me->scroll_});
        },
        this, nullptr);
    gtk_overlay_set_child(GTK_OVERLAY(root_), area_);

    const VKMenuTheme& t = env_.resolved().t;
    // Without a field text_ stays null, and the other methods test for that.
    if (model_.content().field) {
        text_ = gtk_text_new();
        gtk_text_set_placeholder_text(GTK_TEXT(text_), model_.content().field->placeholder.c_str());
        gtk_accessible_update_property(GTK_ACCESSIBLE(text_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       model_.content().field->placeholder.c_str(), -1);
        // Aligned to the start on both axes, the entry's margins act as its position in the view,
        // which is how placeField moves it.
        gtk_widget_set_halign(text_, GTK_ALIGN_START);
        gtk_widget_set_valign(text_, GTK_ALIGN_START);
        gtk_overlay_add_overlay(GTK_OVERLAY(root_), text_);
        placeField();
        g_signal_connect(text_, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer self) {
                             auto* me = static_cast<VKDialogCard*>(self);
                             // Text that appear copies from the model must not be reported back as
                             // typing.
                             if (!me->syncingText_) me->model_.setText(gtk_editable_get_text(e));
                         }),
                         this);
        g_signal_connect(text_, "activate", G_CALLBACK(+[](GtkText*, gpointer self) {
                             auto* me = static_cast<VKDialogCard*>(self);
                             // Submitting may answer the dialog and take down its windows; the
                             // reference keeps the root, and with it this card, until the call
                             // returns.
                             GtkWidget* hold = GTK_WIDGET(g_object_ref(me->root_));
                             me->model_.submitField();
                             g_object_unref(hold);
                         }),
                         this);
        // A click can move the focus into the entry without passing through the model. This tells
        // the model, so that Return and the drawn focus agree with the toolkit.
        GtkEventController* focus = gtk_event_controller_focus_new();
        g_signal_connect(focus, "enter", G_CALLBACK(+[](GtkEventControllerFocus*, gpointer self) {
                             auto* me = static_cast<VKDialogCard*>(self);
                             me->model_.setFocus(Slot::field);
                             me->redraw();
                         }),
                         this);
        gtk_widget_add_controller(text_, focus);
    }

    css_ = gtk_css_provider_new();
    std::string css = VKDrawing::textEntryCss(cls, t, layout_.metrics.fieldSize);
    gtk_css_provider_load_from_data(css_, css.c_str(), gssize(css.size()));
    // One step above the application's own priority, so that these rules win over its style sheet.
    if (GdkDisplay* d = gdk_display_get_default())
        gtk_style_context_add_provider_for_display(d, GTK_STYLE_PROVIDER(css_),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);

    GtkEventController* keys = gtk_event_controller_key_new();
    // In the capture phase the card sees a key before the entry does, so Tab and Escape can act on
    // the dialog while the user is typing.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(onKey), this);
    gtk_widget_add_controller(root_, keys);

    // The gesture sits on the drawing area, where the buttons are painted; no button widgets exist
    // to receive clicks.
    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
    g_signal_connect(click, "pressed", G_CALLBACK(onPressed), this);
    g_signal_connect(click, "released", G_CALLBACK(onReleased), this);
    g_signal_connect(click, "cancel", G_CALLBACK(onCancelled), this);
    gtk_widget_add_controller(area_, GTK_EVENT_CONTROLLER(click));

    GtkEventController* scroll =
        gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL);
    g_signal_connect(scroll, "scroll", G_CALLBACK(onScroll), this);
    gtk_widget_add_controller(area_, scroll);

    // The signal comes at each mapping, so a view that is hidden and shown again goes through
    // appear again.
    g_signal_connect(root_, "map", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<VKDialogCard*>(self)->appear();
                     }),
                     this);
}

// The model goes first, because the entry's text and the focus are then read from it.
void VKDialogCard::appear() {
    model_.appear();
    if (text_) {
        syncingText_ = true;
        gtk_editable_set_text(GTK_EDITABLE(text_), model_.text().c_str());
        syncingText_ = false;
    }
    syncFocus();
    redraw();
}

// Makes the toolkit's focus follow the model's. For any slot but the field the drawing area takes
// it, since the buttons are not widgets and keys must still arrive inside the card.
void VKDialogCard::syncFocus() {
    if (model_.focus() == Slot::field && text_) {
        gtk_widget_grab_focus(text_);
        // Taking the focus can select the whole text, and typing would then replace it; setting
        // the position afterwards drops the selection and puts the caret at the end.
        gtk_editable_set_position(GTK_EDITABLE(text_), -1);
    } else {
        gtk_widget_grab_focus(area_);
    }
}

// Puts the live entry where the layout has the field's text, less the scroll: with the text at
// 120, a scroll of 30 and a room_ of 20 the top margin is 110. Does nothing without an entry.
void VKDialogCard::placeField() {
    if (!text_ || !layout_.fieldText) return;
    const VKRect& f = *layout_.fieldText;
    double top = f.y - scroll_;
    gtk_widget_set_margin_start(text_, int(std::lround(room_ + f.x)));
    gtk_widget_set_margin_top(text_, int(std::lround(room_ + top)));
    gtk_widget_set_size_request(text_, int(f.width), int(std::ceil(f.height)));
    // Hidden while scrolled (even partly) out of the words viewport.
    gtk_widget_set_child_visible(text_, top >= 0 && top + f.height <= layout_.wordsViewport);
}

void VKDialogCard::redraw() {
    if (area_) gtk_widget_queue_draw(area_);
}

// Keeps the offset between 0 and the layout's maximum: 130 with a maximum of 100 becomes 100. The
// entry has to be moved as well as the drawing, since repainting does not shift a widget.
void VKDialogCard::setScroll(double offset) {
    double clamped = std::clamp(offset, 0.0, layout_.maxScroll());
    if (clamped == scroll_) return;
    scroll_ = clamped;
    placeField();
    redraw();
}

// True means the key is used up; false lets it travel on to the focused widget, which is how
// ordinary typing reaches the entry.
bool VKDialogCard::handleKey(guint keyval, GdkModifierType state) {
    using Key = VKDialogCardModel::Key;
    switch (keyval) {
    case GDK_KEY_Escape: return model_.handleKey(Key::escape);
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        // Inside the field Return is the field's submission (its "activate").
        if (model_.focus() == Slot::field && text_) return false;
        return model_.handleKey(Key::returnKey);
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
    case GDK_KEY_ISO_Left_Tab: {
        // Shift with Tab arrives as a key of its own on some systems and as Tab with the shift
        // flag on others.
        bool back = keyval == GDK_KEY_ISO_Left_Tab || (state & GDK_SHIFT_MASK);
        bool used = model_.handleKey(back ? Key::backTab : Key::tab);
        // The model has only changed its own slot; the toolkit's focus and the drawn ring have to
        // be brought in line.
        syncFocus();
        redraw();
        return used;
    }
    case GDK_KEY_space:
    case GDK_KEY_KP_Space: return model_.handleKey(Key::space);
    default: return false;
    }
}

gboolean VKDialogCard::onKey(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                             gpointer self) {
    auto* me = static_cast<VKDialogCard*>(self);
    // The answer may take the windows down; the reference keeps this card
    // alive until the handler is done.
    GtkWidget* hold = GTK_WIDGET(g_object_ref(me->root_));
    bool used = me->handleKey(keyval, state);
    g_object_unref(hold);
    return used;
}

void VKDialogCard::onPressed(GtkGestureClick*, int, double x, double y, gpointer self) {
    auto* me = static_cast<VKDialogCard*>(self);
    // Once the dialog has been answered, further presses are ignored.
    if (me->model_.fired()) return;
    // Taking off room_ gives card coordinates. A press beside the buttons leaves pressed_ empty.
    me->pressed_ = me->layout_.buttonAt(x - me->room_, y - me->room_);
    me->redraw();
}

void VKDialogCard::onReleased(GtkGestureClick*, int, double x, double y, gpointer self) {
    auto* me = static_cast<VKDialogCard*>(self);
    auto pressed = me->pressed_;
    me->pressed_.reset();
    // Counts as a click only when released over the button it began on, so dragging away backs
    // out. The first test matters: two empty values are equal, and a click beside the buttons
    // would otherwise pass.
    if (pressed && me->layout_.buttonAt(x - me->room_, y - me->room_) == pressed) {
        // As with keys, the answer may take the windows down, so the root is held during the call.
        GtkWidget* hold = GTK_WIDGET(g_object_ref(me->root_));
        me->model_.press(*pressed);
        g_object_unref(hold);
        return;
    }
    me->redraw();
}

// The toolkit has broken off the gesture: the pressed look goes away and nothing is answered.
void VKDialogCard::onCancelled(GtkGesture*, GdkEventSequence*, gpointer self) {
    auto* me = static_cast<VKDialogCard*>(self);
    me->pressed_.reset();
    me->redraw();
}

gboolean VKDialogCard::onScroll(GtkEventControllerScroll*, double, double dy, gpointer self) {
    auto* me = static_cast<VKDialogCard*>(self);
    // When all the words fit, the event is left for others to handle.
    if (!me->layout_.scrolls) return FALSE;
    // A delta of 1 moves 24 points down and -0.5 moves 12 up. The event counts as used even at
    // either end, where the clamped offset no longer changes.
    me->setScroll(me->scroll_ + dy * kScrollStep);
    return TRUE;
}
