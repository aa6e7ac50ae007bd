/*
 * Runs the drop-down field's widget: it draws the face, turns clicks and keys into `buttonAction`,
 * and opens or closes the popup through the shared presenter. `state_` decides what an activation
 * does and whether focus returns, and holds the token that names this picker's popup. `build` must
 * run once after construction, since it makes the widget and calls virtuals that the derived class
 * supplies. The popup's end comes back through `closed`.
 */
#include "menukit/ui/VKMenuPicker.h"

#include <cmath>

namespace {
constexpr const char* kPickerKey = "vk-menu-picker";
} // namespace

VKMenuPickerBase::VKMenuPickerBase(std::string label, int searchThreshold, VKEnvironment env)
    : label_(std::move(label)), searchThreshold_(searchThreshold), env_(std::move(env)) {}

VKMenuPickerBase::~VKMenuPickerBase() {
    // A popup still showing for this picker goes with it, unheard.
    dying_ = true;
    // The token check leaves alone a popup that some other owner has opened since. `dying_` is set
    // first because the close may call `closed`, which would otherwise grab focus on a widget
    // being destroyed.
    auto& presenter = VKPopupPresenter::shared();
    if (state_.open() && presenter.currentToken() == state_.popup())
        presenter.close(VKPopupClose::dismissed, state_.popup());
}

// False before `build`, and also when a parent widget is insensitive, as GTK reports the effective
// state here.
bool VKMenuPickerBase::enabled() const { return area_ && gtk_widget_is_sensitive(area_); }

VKFieldFace VKMenuPickerBase::face() const {
    VKFieldFace f;
    f.placeholder = !hasCurrent();
    f.text = f.placeholder ? label_ : currentText();
    f.trailing = VKGlyph::chevronDown;
    f.open = state_.open();
    f.focused = focused_;
    f.disabled = !enabled();
    return f;
}

void VKMenuPickerBase::build() {
    area_ = GTK_WIDGET(g_object_new(GTK_TYPE_DRAWING_AREA, "accessible-role",
                                    GTK_ACCESSIBLE_ROLE_COMBO_BOX, nullptr));
    // The widget owns the picker: when it is finalised, this deletes the object, so the handlers
    // below can hold a plain `this`.
    g_object_set_data_full(G_OBJECT(area_), kPickerKey, this,
                           [](gpointer p) { delete static_cast<VKMenuPickerBase*>(p); });
    gtk_widget_set_focusable(area_, TRUE);
    gtk_widget_set_hexpand(area_, TRUE);
    // Leaves room for the halo on both sides, rounded up because GTK takes whole units; the draw
    // function takes the same margin off again.
    const double h = VKFieldFace::height(env_) + 2 * VKFieldFace::kHalo;
    gtk_widget_set_size_request(area_, 120, int(std::ceil(h)));
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(area_),
        [](GtkDrawingArea*, cairo_t* cr, int w, int hh, gpointer self) {
            auto* me = static_cast<VKMenuPickerBase*>(self);
            const double halo = VKFieldFace::kHalo;
            me->face().paint(cr, VKRect{halo, halo, w - 2 * halo, hh - 2 * halo}, me->env_);
        },
        this, nullptr);
    anchor_.setView(area_);

    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
    // A press only moves focus; the release is what opens or closes the popup.
    g_signal_connect(click, "pressed", G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer self) {
                         auto* me = static_cast<VKMenuPickerBase*>(self);
                         if (me->enabled()) gtk_widget_grab_focus(me->area_);
                     }),
                     this);
    g_signal_connect(click, "released",
                     G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer self) {
                         static_cast<VKMenuPickerBase*>(self)->buttonAction();
                     }),
                     this);
    gtk_widget_add_controller(area_, GTK_EVENT_CONTROLLER(click));

    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType,
                                    gpointer self) -> gboolean {
                         auto* me = static_cast<VKMenuPickerBase*>(self);
                         switch (keyval) {
                         case GDK_KEY_space:
                         case GDK_KEY_KP_Space:
                         case GDK_KEY_Return:
                         case GDK_KEY_KP_Enter:
                             me->buttonAction();
                             // TRUE stops the key here; other keys, such as Tab, travel on to
                             // GTK's own handling.
                             return TRUE;
                         default: return FALSE;
                         }
                     }),
                     this);
    gtk_widget_add_controller(area_, keys);

    GtkEventController* focus = gtk_event_controller_focus_new();
    g_signal_connect(focus, "notify::is-focus", G_CALLBACK(+[](GObject* c, GParamSpec*, gpointer self) {
                         auto* me = static_cast<VKMenuPickerBase*>(self);
                         me->focused_ = gtk_event_controller_focus_is_focus(GTK_EVENT_CONTROLLER_FOCUS(c));
                         gtk_widget_queue_draw(me->area_);
                     }),
                     this);
    gtk_widget_add_controller(area_, focus);
    g_signal_connect(area_, "notify::sensitive", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                         gtk_widget_queue_draw(static_cast<VKMenuPickerBase*>(self)->area_);
                     }),
                     this);
    changed();
}

void VKMenuPickerBase::changed() {
    if (!area_) return;
    // With no current option the face shows the label, but assistive technologies hear "None",
    // since the label is already sent as its own property.
    const std::string value = hasCurrent() ? currentText() : std::string("None");
    gtk_accessible_update_property(GTK_ACCESSIBLE(area_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   label_.c_str(), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   "Shows the choices", GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT,
                                   value.c_str(), -1);
    gtk_widget_queue_draw(area_);
}

void VKMenuPickerBase::buttonAction() {
    if (!enabled()) return;
    if (auto open = state_.buttonAction()) setOpen(*open);
}

void VKMenuPickerBase::setOpen(bool open) {
    // The state changes before the presenter is called, because the popup can end inside `present`
    // and `closed` must then find the state open. The token is stored only once `present` returns.
    state_.setOpen(open);
    gtk_widget_queue_draw(area_);
    auto& presenter = VKPopupPresenter::shared();
    if (open) {
        const int token = presenter.present(
            anchor_, env_.vkMenuStyle, env_.colorScheme, kMinPopupWidth,
            [this](VKPopupClose reason) { closed(reason); }, [this] { return makeList(); });
        // The anchor may have had no window: then the popup has already ended.
        state_.setPopup(token);
    } else {
        presenter.close(VKPopupClose::dismissed, state_.popup());
    }
}

void VKMenuPickerBase::closed(VKPopupClose reason) {
    if (dying_) return;
    // `state_.closed` stands first in the test so that the state hears of the close even without a
    // widget.
    if (state_.closed(reason) && area_) gtk_widget_grab_focus(area_);
    gtk_widget_queue_draw(area_);
}

