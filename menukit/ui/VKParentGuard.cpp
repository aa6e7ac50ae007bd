/*
 * Swallows a window's input and passes key status on to another window. Two paths lead to
 * handBack(): onEvent, when it catches a press, and onActive, when the parent turns active.
 * Neither moves key status itself; they queue one idle source that does so later. Both windows are
 * held through weak references, so either may go before the guard does.
 */
#include "menukit/ui/VKParentGuard.h"

#include "platform/gtk/Windows.h"

namespace pg = platform::gtk;

namespace {
// The events a person aims at the window; crossing, focus and the rest pass,
// so the parent keeps drawing and tracking its state.
bool isInput(GdkEventType type) {
    // Releases, motion and updates are listed beside the presses, so a widget in the parent never
    // sees the tail of a gesture whose start was swallowed.
    switch (type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
    case GDK_TOUCHPAD_HOLD:
    case GDK_PAD_BUTTON_PRESS:
    case GDK_PAD_BUTTON_RELEASE:
    case GDK_PAD_RING:
    case GDK_PAD_STRIP:
        return true;
    default:
        return false;
    }
}
} // namespace

VKParentGuard::VKParentGuard(GtkWindow* parent, GtkWindow* keyTarget) {
    g_weak_ref_init(&parent_, parent);
    g_weak_ref_init(&keyTarget_, keyTarget);
    // In the capture phase on the window itself: ahead of every widget in it.
    controller_ = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(controller_, GTK_PHASE_CAPTURE);
    g_signal_connect(controller_, "event", G_CALLBACK(onEvent), this);
    gtk_widget_add_controller(GTK_WIDGET(parent), controller_);
    g_signal_connect(parent, "notify::is-active", G_CALLBACK(onActive), this);
}

VKParentGuard::~VKParentGuard() {
    // The queued source carries a bare pointer to this object, so it has to go before the object
    // does.
    if (handBack_) g_source_remove(handBack_);
    // A null result means the parent is gone, and with it the controller it owned; then there is
    // nothing to disconnect.
    if (auto* parent = static_cast<GtkWidget*>(g_weak_ref_get(&parent_))) {
        g_signal_handlers_disconnect_by_data(parent, this);
        g_signal_handlers_disconnect_by_data(controller_, this);
        if (!gtk_widget_in_destruction(parent)) gtk_widget_remove_controller(parent, controller_);
        g_object_unref(parent);
    }
    g_weak_ref_clear(&parent_);
    g_weak_ref_clear(&keyTarget_);
}

GtkWindow* VKParentGuard::keyTarget() const {
    auto* t = static_cast<GtkWindow*>(g_weak_ref_get(const_cast<GWeakRef*>(&keyTarget_)));
    if (t) g_object_unref(t); // the caller gets a borrowed pointer
    return t;
}

gboolean VKParentGuard::onEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer self) {
    auto* me = static_cast<VKParentGuard*>(self);
    const GdkEventType type = gdk_event_get_event_type(event);
    if (!isInput(type)) return GDK_EVENT_PROPAGATE;
    // Only the start of a press asks for key status; moving or scrolling over the parent is
    // stopped without that.
    if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS || type == GDK_TOUCH_BEGIN)
        me->handBack();
    return GDK_EVENT_STOP;
}

void VKParentGuard::onActive(GObject* window, GParamSpec*, gpointer self) {
    if (gtk_window_is_active(GTK_WINDOW(window))) static_cast<VKParentGuard*>(self)->handBack();
}

void VKParentGuard::handBack() {
    // A click can arrive both as a press and as an activation; the second request finds the source
    // pending and adds none.
    if (handBack_) return;
    handBack_ = g_idle_add(
        +[](gpointer self) {
            auto* me = static_cast<VKParentGuard*>(self);
            // Cleared first, since the source ends with this call: the destructor must not remove
            // a spent id, and a later request must be able to queue again.
            me->handBack_ = 0;
            if (auto* target = static_cast<GtkWindow*>(g_weak_ref_get(&me->keyTarget_))) {
                pg::makeKey(target);
                g_object_unref(target);
            }
            return G_SOURCE_REMOVE;
        },
        this);
}
